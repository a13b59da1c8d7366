// Settings and history files on a full disk (a small tmpfs in a private
// mount namespace): a history entry is written whole or not at all, a
// settings file keeps its old content, and each failed write says so in
// one warning line on standard error.

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "DeviceHistory.h"
#include "KeyValueStore.h"
#include "read_all.h"
#include "support/small_disk.h"

namespace {

const std::string kStamp = "[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}";
// tmpfs gives files whole pages.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

class UpdaterFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.ready()) {
      if (disk_.unavailable()) GTEST_SKIP() << disk_.reason();
      FAIL() << disk_.reason();
    }
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(disk_.path())) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  korvtest::SmallDisk disk_{16 * kPage};
  std::string fill_ = disk_.path() + "/fill";
};

TEST_F(UpdaterFullDisk, AHistoryEntryIsWrittenWholeOrNotAtAll) {
  const std::string path = disk_.path() + "/.history";
  // Earlier lines end 40 bytes short of a page: room for a short entry,
  // not for a long one, once the disk is full.
  std::string earlier;
  while (earlier.size() < kPage - 40) earlier += "2020:01:01:00:00:00 | earlier entry\n";
  earlier.resize(kPage - 40 - 1);
  earlier += "\n";
  std::ofstream(path, std::ios::binary) << earlier;
  ASSERT_TRUE(korvtest::SmallDisk::Fill(fill_));

  DeviceHistory history(path.c_str(), 0);
  ASSERT_TRUE(history.IsOpen());
  testing::internal::CaptureStderr();
  history.Log("%s", std::string(200, 'm').c_str());
  history.Log("short entry");
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(warned, std::regex("Warning: could not write the history file \\[" + path +
                                                  "\\] ==> 28\n")))
      << warned;

  std::filesystem::remove(fill_);
  history.Log("after room was made");
  const std::string text = ReadAll(path);
  ASSERT_EQ(text.rfind(earlier, 0), 0u);
  EXPECT_TRUE(std::regex_match(text.substr(earlier.size()),
                               std::regex(kStamp + " \\| short entry\n" + kStamp + " \\| after room was made\n")))
      << text.substr(earlier.size());
}

TEST_F(UpdaterFullDisk, ASettingsFileKeepsItsOldContent) {
  const std::string path = disk_.path() + "/.settings";
  KeyValueStore store;
  store.Add("LINK_TYPE", "USB");
  ASSERT_TRUE(store.Save(path.c_str()));
  ASSERT_TRUE(korvtest::SmallDisk::Fill(fill_));

  store.Add("LAST_TRANSFER_VERSION", "/store/1400.bird");
  testing::internal::CaptureStderr();
  const bool saved = store.Save();
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(saved);
  EXPECT_TRUE(store.Changed());
  EXPECT_EQ(warned, "Warning: could not save the settings file [" + path + "] ==> 28\n");
  EXPECT_EQ(ReadAll(path), "LINK_TYPE=USB\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{".settings", "fill"})) << "no temporary file is left";

  std::filesystem::remove(fill_);
  EXPECT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(path), "LAST_TRANSFER_VERSION=/store/1400.bird\nLINK_TYPE=USB\n");
}

}  // namespace
