// Settings files of key=value lines: reading, typed access, change
// tracking and writing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KeyValueStore.h"
#include "temp_dir.h"

namespace {

using Map = std::map<std::string, std::string>;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class UpdaterSettings : public ::testing::Test {
 protected:
  // A store loaded from a file of the given text.
  Map Loaded(const std::string& text) {
    WriteAll(path_, text);
    KeyValueStore store;
    EXPECT_TRUE(store.Load(path_.c_str()));
    return store.Entries();
  }

  TempDir tmp_;
  std::string path_ = tmp_ / ".settings";
};

TEST_F(UpdaterSettings, ReadCommentsShortLinesSpacesAndRepeats) {
  EXPECT_EQ(Loaded("# comment\na\n b = two words \nc==x\nb=3\n"), (Map{{"b", "3"}, {"c", "=x"}}));
}

TEST_F(UpdaterSettings, ParseEachLineKind) {
  struct Case {
    const char* line;
    Map expected;
  } const cases[] = {
      {"=v\n", {{"", "v"}}},
      {"key=\n", {{"key", ""}}},
      {"k = v = w \t\n", {{"k", "v = w"}}},
      {"  #x=1\n", {{"#x", "1"}}},
      {"#x=1\n", {}},
      {"ab\n", {{"ab", ""}}},
      {"a\n", {}},
      {"a=", {}},  // two characters without a newline: too short
      {"last=line", {{"last", "line"}}},
      {"\t key\t=\tvalue\r\n", {{"key", "value"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Loaded(c.line), c.expected);
  }
  // A line holding a NUL byte is not text: neither its key nor a value cut
  // short at the NUL is taken; the lines around it are.
  for (const std::string& nul : {std::string("key\0=1", 7), std::string("k=v\0w", 6), std::string("\0k=v", 4)}) {
    SCOPED_TRACE(testing::PrintToString(nul));
    EXPECT_EQ(Loaded("a=1\n" + nul + "\nz=2\n"), (Map{{"a", "1"}, {"z", "2"}}));
  }
}

TEST_F(UpdaterSettings, SkipALineTooLongAndKeepEveryOtherKey) {
  std::string longest(2046 - 2, 'v');  // "k=" and the value: 2046 characters before the newline
  std::string tooLong(2047 - 2, 'w');
  std::string huge(3000, 'x');
  struct Case {
    const char* name;
    std::string text;
    Map expected;
  } const cases[] = {
      {"longest line taken", "a=1\nk=" + longest + "\nz=2\n", {{"a", "1"}, {"k", longest}, {"z", "2"}}},
      {"one character more", "a=1\nk=" + tooLong + "\nz=2\n", {{"a", "1"}, {"z", "2"}}},
      {"3000 in the middle", "a=1\n" + huge + "\nz=2\n", {{"a", "1"}, {"z", "2"}}},
      {"first line too long", huge + "=1\nz=2\n", {{"z", "2"}}},
      {"last line too long", "a=1\n" + huge, {{"a", "1"}}},
      // The NUL must not hide the length: the rest is not an entry of its own.
      {"NUL in a line too long", "a=1\nk" + std::string(1, '\0') + std::string(2045, 'x') + "evil=1\nz=2\n",
       {{"a", "1"}, {"z", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Loaded(c.text), c.expected);
  }
  // A save after such a load keeps what came after the long line.
  WriteAll(path_, "a=1\n" + huge + "\nz=2\n");
  KeyValueStore store(path_.c_str());
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(path_), "a=1\nz=2\n");
}

TEST_F(UpdaterSettings, TypedGetters) {
  KeyValueStore store;
  store.Add("hex", "0x40F5849A");
  store.Add("hexbare", "ff");
  store.Add("minus", "-1");
  store.Add("int", "12abc");
  store.Add("none", "abc");
  store.Add("yes", "2");
  store.Add("no", "0");
  store.Add("real", "2.5kg");
  store.Add("empty", "");

  EXPECT_EQ(store.GetHex("hex", 0), 0x40F5849Au);
  EXPECT_EQ(store.GetHex("hexbare", 0), 0xFFu);
  EXPECT_EQ(store.GetHex("minus", 0), 0xFFFFFFFFu);
  EXPECT_EQ(store.GetInt("int", 7), 12);
  EXPECT_EQ(store.GetInt("none", 7), 0);
  EXPECT_EQ(store.GetInt("minus", 7), -1);
  EXPECT_TRUE(store.GetBOOL("yes", false));
  EXPECT_FALSE(store.GetBOOL("no", true));
  EXPECT_DOUBLE_EQ(store.GetDouble("real", 0), 2.5);
  EXPECT_EQ(store.GetInt("empty", 7), 7);
  EXPECT_EQ(store.GetHex("empty", 0x7FFFFFFF), 0x7FFFFFFFu);
  EXPECT_EQ(store.GetString("empty", "default"), "");
  EXPECT_EQ(store.GetString("absent", "default"), "default");
  EXPECT_EQ(store.GetString("absent", nullptr), "");
  EXPECT_EQ(store["absent"], nullptr) << "GetString adds nothing";
  EXPECT_STREQ(store["int"], "12abc");
}

TEST_F(UpdaterSettings, GettersOfMissingKeysAddThemEmpty) {
  KeyValueStore store;
  EXPECT_EQ(store.GetInt("MODEL_NUMBER", -1), -1);
  EXPECT_EQ(store.GetHex("SERIAL_NUMBER", 0x7FFFFFFF), 0x7FFFFFFFu);
  EXPECT_FALSE(store.GetBOOL("FLAG", false));
  EXPECT_DOUBLE_EQ(store.GetDouble("RATIO", 1.5), 1.5);
  ASSERT_TRUE(store.Save(path_.c_str()));
  EXPECT_EQ(ReadAll(path_), "FLAG=\nMODEL_NUMBER=\nRATIO=\nSERIAL_NUMBER=\n");
}

TEST_F(UpdaterSettings, SettersFormatAndTrackChanges) {
  KeyValueStore store;
  EXPECT_FALSE(store.Changed());
  struct Step {
    const char* name;
    std::function<void()> act;
    const char* key;
    const char* value;
    bool changed;  // after the step, starting from false
  };
  std::string text = "kept";
  const Step steps[] = {
      {"int", [&] { store.Add("i", -5); }, "i", "-5", true},
      {"same int", [&] { store.Add("i", -5); }, "i", "-5", false},
      {"double", [&] { store.Add("d", 1.5); }, "d", "1.500000", true},
      {"text", [&] { store.Add("t", "x y"); }, "t", "x y", true},
      {"same text", [&] { store.Add("t", "x y"); }, "t", "x y", false},
      {"new key, empty text", [&] { store.Add("n", static_cast<const char*>(nullptr)); }, "n", "", false},
      {"hex", [&] { store.AddHex("h", 0xAB); }, "h", "0x000000AB", true},
      {"string", [&] { store.Add("s", text); }, "s", "kept", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(store.Save(path_.c_str()));
    EXPECT_FALSE(store.Changed());
    s.act();
    EXPECT_STREQ(store[s.key], s.value);
    EXPECT_EQ(store.Changed(), s.changed);
  }

  KeyValueStore other;
  other.Add("i", 9);
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(store.Add(other));
  EXPECT_TRUE(store.Changed());
  EXPECT_STREQ(store["i"], "9");
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(store.Clear());
  EXPECT_TRUE(store.Changed());
  EXPECT_TRUE(store.Entries().empty());
}

TEST_F(UpdaterSettings, RoundTripInKeyOrder) {
  KeyValueStore store;
  store.Add("MODEL_NAME", "Ovra4");
  store.Add("LINK_TYPE", "USB");
  store.Add("LAST_TRANSFER_VERSION", "/x/99528558.bird");
  store.Add("LAST_TRANSFER_DATE", "2021:02:05");
  store.AddHex("SERIAL_NUMBER", 0x40F5849A);
  ASSERT_TRUE(store.Save(path_.c_str()));
  EXPECT_FALSE(store.Changed());
  EXPECT_EQ(ReadAll(path_),
            "LAST_TRANSFER_DATE=2021:02:05\nLAST_TRANSFER_VERSION=/x/99528558.bird\nLINK_TYPE=USB\n"
            "MODEL_NAME=Ovra4\nSERIAL_NUMBER=0x40F5849A\n");

  KeyValueStore again(path_.c_str());
  EXPECT_EQ(again.Entries(), store.Entries());
  EXPECT_EQ(again.FileName(), path_);
  EXPECT_FALSE(again.Changed());
  // A save without changes still writes the file.
  std::string saved = ReadAll(path_);
  WriteAll(path_, "");
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadAll(path_), saved);
}

TEST_F(UpdaterSettings, LoadAddsToWhatIsHeld) {
  KeyValueStore store;
  store.Add("keep", "1");
  store.Add("b", "old");
  WriteAll(path_, "b=new\n");
  ASSERT_TRUE(store.Load(path_.c_str()));
  EXPECT_EQ(store.Entries(), (Map{{"keep", "1"}, {"b", "new"}}));
  EXPECT_FALSE(store.Changed());
}

TEST_F(UpdaterSettings, FailuresLeaveTheStoreAsItWas) {
  KeyValueStore store;
  store.Add("a", "1");
  std::string missing = tmp_ / "missing/.settings";
  EXPECT_FALSE(store.Load(missing.c_str()));
  EXPECT_EQ(store.FileName(), "");
  EXPECT_EQ(store.Entries(), (Map{{"a", "1"}}));
  EXPECT_TRUE(store.Changed());
  EXPECT_FALSE(store.Save(missing.c_str()));
  EXPECT_TRUE(store.Changed()) << "nothing was written";

  WriteAll(path_, "");
  ASSERT_TRUE(store.Load(path_.c_str()));
  EXPECT_EQ(store.FileName(), path_) << "an empty file loads";
  EXPECT_FALSE(store.Changed());
}

// Two updaters of one device save its settings at once while a third reads
// them: every save succeeds, every read finds all the keys, and no
// temporary file is left behind.
TEST_F(UpdaterSettings, TwoSaversAndAReaderOfOneFile) {
  const int kKeys = 20;
  const int kSaves = 300;
  auto filled = [&](const std::string& tag) {
    KeyValueStore store;
    for (int k = 0; k < kKeys; k++) store.Add(("KEY_" + std::to_string(k)).c_str(), (tag + std::to_string(k)).c_str());
    return store;
  };
  ASSERT_TRUE(filled("first").Save(path_.c_str()));

  std::atomic<int> saving{2};
  std::atomic<int> failedSaves{0};
  auto saver = [&](const std::string& tag) {
    KeyValueStore store = filled(tag);
    for (int i = 0; i < kSaves; i++) {
      if (!store.Save(path_.c_str())) failedSaves++;
    }
    saving--;
  };
  int reads = 0;
  int shortReads = 0;
  std::thread a(saver, "a");
  std::thread b(saver, "b");
  while (saving > 0) {
    KeyValueStore reader;
    reads++;
    if (!reader.Load(path_.c_str()) || reader.Entries().size() != kKeys) shortReads++;
  }
  a.join();
  b.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(shortReads, 0) << "of " << reads << " reads";
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(tmp_.path())) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".settings"});
}

TEST_F(UpdaterSettings, SaveWithoutANameUsesTheDefaultInTheCurrentDirectory) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  KeyValueStore store;
  store.Add("k", "v");
  bool saved = store.Save();
  ASSERT_EQ(chdir(here), 0);
  EXPECT_TRUE(saved);
  EXPECT_EQ(store.FileName(), KeyValueStore::DEFAULT_FILENAME);
  EXPECT_EQ(ReadAll(tmp_ / ".settings"), "k=v\n");
}

}  // namespace
