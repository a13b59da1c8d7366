#pragma once
// The console of one command: standard output and standard error captured
// while it runs, and the same text with what changes from run to run (the
// temporary directories, times and dates) masked for golden comparison.

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

struct Console {
  std::string out;
  std::string err;
};

inline Console CaptureConsole(const std::function<void()>& run) {
  fflush(stdout);
  fflush(stderr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  fflush(stdout);
  fflush(stderr);
  Console console;
  console.out = testing::internal::GetCapturedStdout();
  console.err = testing::internal::GetCapturedStderr();
  return console;
}

// `text` with every occurrence of each path replaced by its label, and the
// durations and dates the commands print replaced by fixed words.
inline std::string Masked(std::string text, const std::vector<std::pair<std::string, std::string>>& paths) {
  for (const auto& [path, label] : paths) {
    for (size_t at = text.find(path); !path.empty() && at != std::string::npos; at = text.find(path, at + label.size())) {
      text.replace(at, path.size(), label);
    }
  }
  text = std::regex_replace(text, std::regex("Update time: [0-9.]+ sec"), "Update time: <T> sec");
  text = std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}"), "<DATE>");
  return text;
}

// The text as lines, so that a golden comparison shows the first line that differs.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
