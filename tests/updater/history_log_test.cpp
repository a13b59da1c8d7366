// History files of the store (UTC stamped lines, appended, read back line
// by line) and the console log filtered by package bits.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceHistory.h"
#include "Log.h"
#include "read_all.h"
#include "temp_dir.h"

namespace {

// The history tests write through DeviceHistory to a file in a temporary directory, then check the
// raw bytes with ReadAll or read them back through ReadFirstLine and ReadNextLine. Expected text
// is matched against this stamp pattern, because the time of writing varies from run to run. The
// log tests send messages through Log::FPrintf into a temporary file and compare what got past the
// filter. Log::package_bitmask is shared by the whole process, so a test that sets it puts it back
// to 0 before it ends.
const std::string kStamp = "[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}";

class UpdaterHistory : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ has to stay above this line, which uses
  // it.
  std::string path_ = tmp_ / ".history";
};

TEST_F(UpdaterHistory, LinesAreStampedAndEndWithOneNewline) {
  DeviceHistory history(path_.c_str(), 0);
  ASSERT_TRUE(history.IsOpen());
  history.Log("%s", "A");
  history.Log("B\n");
  history.Log("%s", "");
  history.Log("C%d", 1);
  // An empty message gets its stamp and separator but no newline, so the entry for C1 continues on
  // the same line.
  std::regex expected(kStamp + " \\| A\n" + kStamp + " \\| B\n" + kStamp + " \\| " + kStamp + " \\| C1\n");
  EXPECT_TRUE(std::regex_match(ReadAll(path_), expected)) << ReadAll(path_);
}

TEST_F(UpdaterHistory, StampsAreUtcWhateverTheLocalZone) {
  const char* oldZone = getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = oldZone != nullptr ? oldZone : "";
  // Five hours west of UTC: a stamp in local time would lie five hours before the time taken below
  // and fail the range check.
  setenv("TZ", "EST+5", 1);
  tzset();
  time_t before = time(nullptr);
  DeviceHistory history(path_.c_str(), 0);
  history.WriteLog("now");
  time_t after = time(nullptr);
  char stamp[32];
  history.GetTimestamp(stamp, sizeof(stamp));
  // The zone is restored before the first assertion, since a failing ASSERT returns at once and
  // would leave it changed for later tests. A null oldZone means TZ was unset, which differs from
  // set but empty.
  if (oldZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  std::string line = ReadAll(path_);
  ASSERT_GE(line.size(), 19u);
  struct tm parsed = {};
  ASSERT_NE(strptime(line.substr(0, 19).c_str(), "%Y:%m:%d:%H:%M:%S", &parsed), nullptr);
  // timegm takes the fields as UTC, where mktime would apply the local zone.
  time_t written = timegm(&parsed);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
  EXPECT_EQ(strlen(stamp), 19u);
}

TEST_F(UpdaterHistory, ReadsLinesBackOneByOne) {
  DeviceHistory history(path_.c_str(), 0);
  char line[64];
  EXPECT_EQ(history.ReadFirstLine(line, sizeof(line)), nullptr) << "empty file";
  history.Log("one");
  history.Log("two");
  history.Log("three");
  std::vector<std::string> got;
  for (char* l = history.ReadFirstLine(line, sizeof(line)); l != nullptr; l = history.ReadNextLine(line, sizeof(line))) {
    got.push_back(l);
    if (got.size() == 2) {
      history.Log("four");  // written to the end, the reading goes on where it was
    }
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[0].find(" | one\n"), std::string::npos);
  EXPECT_NE(got[2].find(" | three\n"), std::string::npos);
  EXPECT_NE(got[3].find(" | four\n"), std::string::npos);
  EXPECT_EQ(history.ReadNextLine(line, sizeof(line)), nullptr);
  EXPECT_NE(history.ReadFirstLine(line, sizeof(line)), nullptr) << "first line again";
  EXPECT_NE(std::string(line).find(" | one\n"), std::string::npos);
}

TEST_F(UpdaterHistory, ALineBeginningWithNulDoesNotEndTheReading) {
  {
    // The explicit length of 15 (4 + 5 + 6) carries the text past the NUL, where a plain C string
    // would end.
    std::ofstream(path_, std::ios::binary) << std::string("one\n\0two\nthree\n", 15);
  }
  DeviceHistory history(path_.c_str(), 0);
  char line[64];
  std::vector<std::string> got;
  for (char* l = history.ReadFirstLine(line, sizeof(line)); l != nullptr; l = history.ReadNextLine(line, sizeof(line))) {
    got.push_back(l);
  }
  // The middle line looks empty as a C string, so only a null pointer may end the loop, not an
  // empty result.
  EXPECT_EQ(got, (std::vector<std::string>{"one\n", "", "three\n"}));
}

TEST_F(UpdaterHistory, LongLinesComeBackInPieces) {
  DeviceHistory history(path_.c_str(), 0);
  history.Log("0123456789");  // 19 + 3 + 10 + newline = 33 characters
  char piece[12];
  std::string whole;
  int pieces = 0;
  for (char* p = history.ReadFirstLine(piece, sizeof(piece)); p != nullptr; p = history.ReadNextLine(piece, sizeof(piece))) {
    EXPECT_LE(strlen(p), 11u);
    whole += p;
    pieces++;
  }
  // A buffer of 12 holds 11 characters and the terminator, so 33 characters make exactly three
  // pieces, with no empty fourth.
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(whole, ReadAll(path_));
}

TEST_F(UpdaterHistory, LevelsDecideWhatIsWritten) {
  DeviceHistory history(path_.c_str(), 0);
  history.Log(0u, "level %d", 0);
  history.Log(1u, "level %d", 1);
  // A message is written when its level is at most the threshold: 0 lets level 0 through and stops
  // 1, while 2 lets 2 through and stops 3. Opening the same path again keeps the earlier lines.
  history.Init(path_.c_str(), 2);
  history.Log(2u, "level %d", 2);
  history.Log(3u, "level %d", 3);
  history.Init(path_.c_str(), -1);  // keeps the threshold
  history.Log(2u, "again %d", 2);
  std::string text = ReadAll(path_);
  EXPECT_NE(text.find("level 0"), std::string::npos);
  EXPECT_EQ(text.find("level 1"), std::string::npos);
  EXPECT_NE(text.find("level 2"), std::string::npos);
  EXPECT_EQ(text.find("level 3"), std::string::npos);
  EXPECT_NE(text.find("again 2"), std::string::npos);
}

TEST_F(UpdaterHistory, CutsMessagesAndAppendsToWhatIsThere) {
  {
    std::ofstream(path_) << "earlier line\n";
  }
  DeviceHistory history(path_.c_str(), 0);
  history.Log("%s", std::string(5000, 'm').c_str());
  std::string text = ReadAll(path_);
  ASSERT_EQ(text.rfind("earlier line\n", 0), 0u);
  std::string second = text.substr(13);
  // Stamp, separator, the message cut from 5000 to 2047 characters, and the newline, which is
  // still added after the cut.
  EXPECT_EQ(second.size(), 19 + 3 + 2047 + 1u);
}

TEST_F(UpdaterHistory, WithoutAFileDoesNothing) {
  // Set before the constructor runs, because the constructor itself opens the file and prints the
  // error.
  Log::package_bitmask = Log::DEBUG_History;
  std::string missing = tmp_ / "missing/.history";
  testing::internal::CaptureStderr();
  DeviceHistory history(missing.c_str(), 0);
  std::string printed = testing::internal::GetCapturedStderr();
  Log::package_bitmask = 0;
  EXPECT_FALSE(history.IsOpen());
  EXPECT_EQ(printed.rfind("History: Error opening file [" + missing + "] ==> ", 0), 0u) << printed;
  history.Log("lost");
  history.WriteLog("lost");
  char line[32];
  EXPECT_EQ(history.ReadFirstLine(line, sizeof(line)), nullptr);
  EXPECT_EQ(history.ReadNextLine(line, sizeof(line)), nullptr);

  DeviceHistory unnamed(nullptr, 0);
  EXPECT_FALSE(unnamed.IsOpen());
  unnamed.WriteLog("lost");
}

// What FPrintf prints into a temporary file under the given mask.
std::string Printed(uint32_t mask, unsigned bits, const char* text) {
  Log::package_bitmask = mask;
  FILE* out = tmpfile();
  Log::FPrintf(out, bits, "%s", text);
  Log::package_bitmask = 0;
  // A stream open for update must be repositioned between writing and reading.
  rewind(out);
  std::string got;
  // An int, so that EOF stays distinct from a byte of 0xFF.
  int c;
  while ((c = fgetc(out)) != EOF) {
    got.push_back(static_cast<char>(c));
  }
  fclose(out);
  return got;
}

TEST(UpdaterLog, PackageBitsFilterMessages) {
  struct Case {
    uint32_t mask;
    unsigned bits;
    // Bits of 0 print under an empty mask; otherwise one shared bit is enough. 0x10 & 0x110 leaves
    // 0x10 and prints, 0x200 & 0x110 leaves 0 and does not.
    bool prints;
  } const cases[] = {
      {0, 0, true},
      {0, 0x20, false},
      {0x20, 0x20, true},
      {0x1F, 0x20, false},
      {0x10, 0x110, true},
      {0x100, 0x110, true},
      {0x200, 0x110, false},
      {0xFFFFFFFF, 0x10000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.bits);
    EXPECT_EQ(Printed(c.mask, c.bits, "line"), c.prints ? "line" : "");
  }
}

TEST(UpdaterLog, LongMessagesAreCutAndNullStreamsPrintNothing) {
  EXPECT_EQ(Printed(0, 0, std::string(3000, 'x').c_str()), std::string(2047, 'x'));
  // Passes by returning without a crash; there is no output to compare.
  Log::FPrintf(nullptr, 0, "nowhere");
}

TEST(UpdaterLog, PackagesAreActivatedAndDeactivated) {
  Log::package_bitmask = 0;
  Log::ActivatePackage(Log::DEBUG_ServerComm);
  Log::ActivatePackage(Log::DEBUG_BirdFile | Log::DEBUG_Network);
  EXPECT_EQ(Log::package_bitmask, 0x128u);
  Log::DeactivatePackage(Log::DEBUG_BirdFile);
  EXPECT_EQ(Log::package_bitmask, 0x120u);
  Log::package_bitmask = 0;

  // The help lists every package bit once, DEBUG_Network under two bits.
  uint32_t all = 0;
  for (size_t i = 0; i < Log::PACKAGE_COUNT; i++) {
    // Checked before the bit is added, so a bit listed twice fails under the name of its second
    // entry.
    EXPECT_EQ(all & Log::PACKAGES[i].bit, 0u) << Log::PACKAGES[i].name;
    all |= Log::PACKAGES[i].bit;
  }
  // Pins the whole set: adding, removing or moving a package bit means changing this value too.
  EXPECT_EQ(all, 0x1001773Fu);
}

}  // namespace
