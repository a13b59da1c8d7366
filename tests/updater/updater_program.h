#pragma once
// Runs the Updater program as a child with its own HOME, on an emulated USB
// bus (empty unless the test puts devices on it), and compares its console
// output with golden texts line by line, with history times and the
// temporary HOME masked.
//
// Golden texts live in tests/updater/golden/. After a deliberate change of
// an output, run the test with KORVANE_WRITE_GOLDEN=1 to rewrite the files,
// then read the difference before committing it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "read_all.h"
#include "usbbed/test_bed.h"

struct UpdaterRun {
  int status = -1;
  std::string out;
  std::string err;
};

// One run of the program; a run still going after the timeout is killed
// and reported with status -1.
inline UpdaterRun RunUpdater(const korvusb::TestBed& bed, const std::string& home, const std::vector<std::string>& args,
                             std::chrono::seconds timeout = std::chrono::seconds(90)) {
  std::vector<std::string> argv = {UPDATER_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  korvusb::SpawnOptions options;
  options.environment = {"HOME=" + home};
  auto child = bed.spawn(argv, options);
  UpdaterRun run;
  auto status = child->wait(timeout);
  run.status = status ? *status : -1;
  run.out = child->output();
  run.err = child->errors();
  return run;
}

// History time stamps ("2026:12:17:12:17:51") become <time>; the HOME of
// the run becomes <home>.
inline std::string Masked(std::string text, const std::string& home) {
  for (size_t at = text.find(home); !home.empty() && at != std::string::npos; at = text.find(home, at)) {
    text.replace(at, home.size(), "<home>");
  }
  static const std::regex kTime("[0-9]{4}(:[0-9]{2}){5}");
  return std::regex_replace(text, kTime, "<time>");
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!text.empty() && text.back() != '\n') lines.back() += "<no newline>";
  return lines;
}

inline std::string GoldenPath(const std::string& name) { return std::string(GOLDEN_DIR) + "/" + name; }
inline std::string Golden(const std::string& name) { return ReadAll(GoldenPath(name)); }

// Compares text with the concatenation of golden files, line by line.
inline void ExpectGolden(const std::string& text, const std::vector<std::string>& names) {
  const char* write = getenv("KORVANE_WRITE_GOLDEN");
  if (write != nullptr && write[0] == '1' && names.size() == 1) {
    std::ofstream(GoldenPath(names[0]), std::ios::binary) << text;
    return;
  }
  std::string expected;
  std::string label;
  for (const std::string& name : names) {
    expected += Golden(name);
    label += name + " ";
  }
  ASSERT_FALSE(expected.empty()) << "no golden text " << label;
  const std::vector<std::string> got = Lines(text);
  const std::vector<std::string> want = Lines(expected);
  for (size_t i = 0; i < got.size() && i < want.size(); i++) {
    EXPECT_EQ(got[i], want[i]) << label << "line " << i + 1;
  }
  EXPECT_EQ(got.size(), want.size()) << label << "\n--- got:\n" << text;
}
