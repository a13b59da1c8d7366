// Settings files of key=value lines: reading, typed access, change
// tracking and writing.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KeyValueStore.h"
#include "read_all.h"
#include "store_snapshot.h"
#include "temp_dir.h"

// Reads of one file fail once they reach a given offset, as on a disk that
// fails part-way. The test program is linked with --wrap=read, so that the
// reads of the code under test pass through here.
namespace {
std::atomic<bool> gReadsFail{false};
dev_t gFailingDevice;
ino_t gFailingInode;
off_t gFailingAt;
}  // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  struct stat status;
  if (gReadsFail.load(std::memory_order_acquire) && fstat(fd, &status) == 0 && status.st_dev == gFailingDevice &&
      status.st_ino == gFailingInode) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= gFailingAt) {
      errno = EIO;
      return -1;
    }
    count = std::min(count, static_cast<size_t>(gFailingAt - at));
  }
  return __real_read(fd, buffer, count);
}

namespace {

// While it lives, reads of the file `path` fail from byte `at` on.
class ReadsFailFrom {
 public:
  ReadsFailFrom(const std::string& path, off_t at) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    gFailingDevice = status.st_dev;
    gFailingInode = status.st_ino;
    gFailingAt = at;
    gReadsFail.store(true, std::memory_order_release);
  }
  ~ReadsFailFrom() { gReadsFail.store(false, std::memory_order_release); }
  ReadsFailFrom(const ReadsFailFrom&) = delete;
  ReadsFailFrom& operator=(const ReadsFailFrom&) = delete;
};

using Map = std::map<std::string, std::string>;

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

  // The names in the test's directory, or in one below it, sorted.
  std::vector<std::string> Names(const std::string& below = "") const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(tmp_.path() + "/" + below)) {
      names.push_back(item.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the test's directory holds.
  Map Snapshot() const { return StoreSnapshot(tmp_.path()); }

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
      // CR, LF and CR LF each end a line.
      {"a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
      {"a=1\r\nb=2\rc=3\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1\n\rb=2", {{"a", "1"}, {"b", "2"}}},
      {"ab\r", {{"ab", ""}}},
      {"a\rb\r", {}},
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
      {"longest line taken, ending in CR", "a=1\rk=" + longest + "\rz=2\r", {{"a", "1"}, {"k", longest}, {"z", "2"}}},
      {"one character more, ending in CR", "a=1\rk=" + tooLong + "\rz=2\r", {{"a", "1"}, {"z", "2"}}},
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
  // A save after such a load keeps what came after the long line, and the
  // long line itself after the entries.
  WriteAll(path_, "a=1\n" + huge + "\nz=2\n");
  KeyValueStore store(path_.c_str());
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(path_), "a=1\nz=2\n" + huge + "\n");
}

// The lines the reader skips are not the store's to drop: a save writes
// them back byte for byte, line ends included, after the entries.
TEST_F(UpdaterSettings, ASaveKeepsTheLinesTheReaderSkipsByteForByte) {
  const std::string longLine = "long=" + std::string(2100, 'v');
  const std::string nulLine = std::string("nul=a") + '\0' + "b";
  const std::string hugeLine = "huge=" + std::string(10000, 'h');  // over several reads
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once b=2 is added and the store saved
  } const cases[] = {
      {"a long line", "a=1\n" + longLine + "\nz=2\n", "a=1\nb=2\nz=2\n" + longLine + "\n"},
      {"a NUL line", "a=1\n" + nulLine + "\nz=2\n", "a=1\nb=2\nz=2\n" + nulLine + "\n"},
      {"both, with their CR LF and CR ends", "a=1\r\n" + longLine + "\r\n" + nulLine + "\rz=2\n",
       "a=1\nb=2\nz=2\n" + longLine + "\r\n" + nulLine + "\r"},
      {"a line over several reads", hugeLine + "\n" + nulLine + "\n", "b=2\n" + hugeLine + "\n" + nulLine + "\n"},
      {"the last line without its end", "a=1\n" + longLine, "a=1\nb=2\n" + longLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, c.before);
    KeyValueStore store(path_.c_str());
    EXPECT_EQ(store["long"], nullptr) << "still skipped on reading";
    EXPECT_EQ(store["nul"], nullptr);
    store.Add("b", "2");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(path_), c.after);
    // A second run's save keeps them as they are.
    KeyValueStore again(path_.c_str());
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadAll(path_), c.after);
  }
}

// A save writes what the reader reads back: load, save and load again give
// the same entries, and every line the reader skips is kept. An entry that
// no key=value line reads back as stays the line it was read from, byte for
// byte, after the written entries and in file order among the skipped lines.
TEST_F(UpdaterSettings, ASaveWritesWhatTheReaderReadsBack) {
  const std::string keyOnly(2046, 'k');  // as key= one byte too long for the reader
  const std::string shorter(2045, 'k');
  const std::string longLine = "long=" + std::string(2100, 'v');
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } const cases[] = {
      {"a key alone of 2046 characters", "a=1\n" + keyOnly + "\nz=2\n", "a=1\nz=2\n" + keyOnly + "\n"},
      {"a key alone of 2045 characters", "a=1\n" + shorter + "\n", "a=1\n" + shorter + "=\n"},
      {"a key starting with # behind a blank", " #port=9000\nport=1\n", "port=1\n #port=9000\n"},
      {"an empty key and value", "= \na=1\n", "a=1\n= \n"},
      {"an empty key with a value", "=v\n", "=v\n"},
      {"blanks and tabs around key and value", "\t k \t= v \r\n", "k=v\n"},
      {"kept lines and skipped ones in file order, line ends as they were",
       " #b=2\r" + longLine + "\r\n= \nz=1\n", "z=1\n #b=2\r" + longLine + "\r\n= \n"},
      {"the last line without its end", "a=1\n #b=2", "a=1\n #b=2"},
      {"a key on two lines: the later one", " #b=1\n #b=2\n", " #b=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, c.before);
    KeyValueStore store(path_.c_str());
    const Map loaded = store.Entries();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(path_), c.after);
    EXPECT_EQ(store.Entries(), loaded);
    KeyValueStore again(path_.c_str());
    EXPECT_EQ(again.Entries(), loaded);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadAll(path_), c.after);
  }
  // A key set here that no line would read back as is not written, with a
  // warning: the line read stays, and no other key is overwritten. A value
  // with blanks around it is written as given (the reader trims them).
  WriteAll(path_, " #port=9000\na=1\n");
  KeyValueStore store(path_.c_str());
  EXPECT_TRUE(store.Add("#port", "1"));
  EXPECT_TRUE(store.Add("a=b", "2"));
  EXPECT_TRUE(store.Add("VERSIONx", "  1.0.3"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: setting [#port] not stored: it would not read back as written\n"
            "Warning: setting [a=b] not stored: it would not read back as written\n");
  EXPECT_EQ(ReadAll(path_), "VERSIONx=  1.0.3\na=1\n #port=9000\n");
  EXPECT_EQ(store.Entries(), (Map{{"#port", "9000"}, {"VERSIONx", "  1.0.3"}, {"a", "1"}}))
      << "the store holds what it saved";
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
  // A save without changes still writes the file: what it holds now, in key
  // order; keys removed there since the load stay removed.
  WriteAll(path_, "# by hand\nLINK_TYPE=TCPIP\nA=1\n");
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadAll(path_), "A=1\nLINK_TYPE=TCPIP\n");
  EXPECT_EQ(again.Entries(), (Map{{"A", "1"}, {"LINK_TYPE", "TCPIP"}})) << "the store holds what it saved";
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
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.Save(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not save the settings file [" + missing + "] ==> " + std::to_string(ENOENT) + "\n");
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
  EXPECT_EQ(Names(), std::vector<std::string>{".settings"});
}

// Two runs of the updater load one device's settings; each changes its own
// keys and saves. A save writes the file as it is then, with only the keys
// its own run set or removed since it loaded.
TEST_F(UpdaterSettings, ASaveKeepsWhatAnotherRunSavedSinceTheLoad) {
  using Change = std::function<void(KeyValueStore&)>;
  struct Case {
    const char* name;
    std::string file;
    bool secondLoads;  // else the second store starts empty, as a new entry's does
    Change first;
    Change second;
    std::string expected;  // after first, second and first again have saved
  } const cases[] = {
      {"an update and a discovery",
       "LINK_TYPE=USB\nSERIAL_NUMBER=0x0000ABCD\n",
       true,
       [](KeyValueStore& s) {
         std::string version = "/store/1400.bird";
         s.Add("LAST_TRANSFER_VERSION", version);
       },
       [](KeyValueStore& s) {
         s.Add("MODEL_NAME", "Ovra4");
         s.Add("VERSIONx", "2.8.7");
       },
       "LAST_TRANSFER_VERSION=/store/1400.bird\nLINK_TYPE=USB\nMODEL_NAME=Ovra4\nSERIAL_NUMBER=0x0000ABCD\n"
       "VERSIONx=2.8.7\n"},
      {"a removed key stays removed",
       "GONE=x\nKEEP=1\n",
       true,
       [](KeyValueStore& s) {
         s.Clear();
         s.Add("KEEP", "1");
       },
       [](KeyValueStore& s) { s.Add("NEW", 2); },
       "KEEP=1\nNEW=2\n"},
      {"a key removed by the later save",
       "GONE=x\nKEEP=1\n",
       true,
       [](KeyValueStore& s) { s.Add("NEW", 2); },
       [](KeyValueStore& s) { s.Clear(); },
       "NEW=2\n"},
      {"one key set by both: the later save's value",
       "A=1\n",
       true,
       [](KeyValueStore& s) { s.Add("A", "first"); },
       [](KeyValueStore& s) { s.Add("A", "second"); },
       "A=second\n"},
      {"a getter's empty key does not hide a value saved since",
       "A=1\n",
       true,
       [](KeyValueStore& s) { s.Add("MODEL_NUMBER", 5); },
       [](KeyValueStore& s) { EXPECT_EQ(s.GetInt("MODEL_NUMBER", -1), -1); },
       "A=1\nMODEL_NUMBER=5\n"},
      {"a value set empty replaces the one loaded",
       "A=1\nB=2\n",
       true,
       [](KeyValueStore& s) { s.Add("C", 3); },
       [](KeyValueStore& s) { s.Add("A", ""); },
       "A=\nB=2\nC=3\n"},
      {"a new store adds its keys to the file",
       "KEEP=1\n",
       false,
       [](KeyValueStore& s) { s.Add("OTHER", "x"); },
       [](KeyValueStore& s) { s.Add("LINK_TYPE", "TCPIP"); },
       "KEEP=1\nLINK_TYPE=TCPIP\nOTHER=x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, c.file);
    KeyValueStore first(path_.c_str());
    KeyValueStore second(c.secondLoads ? path_.c_str() : nullptr);
    second.SetFileName(path_.c_str());
    c.first(first);
    c.second(second);
    ASSERT_TRUE(first.Save());
    ASSERT_TRUE(second.Save());
    EXPECT_EQ(second.Entries(), KeyValueStore(path_.c_str()).Entries()) << "the store holds what it saved";
    ASSERT_TRUE(first.Save()) << "again, with nothing changed since its last save";
    EXPECT_EQ(ReadAll(path_), c.expected);
  }
}

// Savers of one file in threads or processes, each with keys of its own,
// while this thread reads the file: every key of every saver is there at
// the end, no read finds part of a file, and nothing is left beside it.
TEST_F(UpdaterSettings, ConcurrentSaversKeepEachOthersKeys) {
  const int kBase = 20;
  const int kSavers = 3;
  const int kSaves = 60;
  std::string base;
  for (int k = 0; k < kBase; k++) base += "BASE_" + std::to_string(k) + "=" + std::to_string(k) + "\n";
  const std::string target = tmp_ / "settings.real";
  struct Case {
    const char* name;
    bool processes;
    bool link;  // .settings links to the file; the first saver names the file itself
  } const cases[] = {
      {"threads", false, false},
      {"processes", true, false},
      {"threads through a link and the file", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::filesystem::remove(target);
    if (c.link) {
      WriteAll(target, base);
      std::filesystem::create_symlink("settings.real", path_);
    } else {
      WriteAll(path_, base);
    }
    // Every saver loads before any saves, as two runs started together.
    std::vector<KeyValueStore> stores(kSavers);
    for (int s = 0; s < kSavers; s++) ASSERT_TRUE(stores[s].Load((c.link && s == 0 ? target : path_).c_str()));
    auto save = [&](int s) {
      int failed = 0;
      for (int i = 0; i < kSaves; i++) {
        stores[s].Add(("SAVER_" + std::to_string(s) + "_" + std::to_string(i)).c_str(), i);
        if (!stores[s].Save()) failed++;
      }
      return failed;
    };

    std::atomic<int> saving{kSavers};
    std::atomic<int> failedSaves{0};
    std::vector<std::thread> threads;
    std::vector<pid_t> children;
    for (int s = 0; s < kSavers; s++) {
      if (c.processes) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(save(s) == 0 ? 0 : 1);
        children.push_back(child);
      } else {
        threads.emplace_back([&, s] {
          failedSaves += save(s);
          saving--;
        });
      }
    }
    int reads = 0;
    int shortReads = 0;
    for (;;) {
      for (auto it = children.begin(); it != children.end();) {
        int status = 0;
        const pid_t done = waitpid(*it, &status, WNOHANG);
        if (done == 0) {
          ++it;
          continue;
        }
        if (done != *it || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failedSaves++;
        it = children.erase(it);
        saving--;
      }
      if (saving == 0) break;
      KeyValueStore reader;
      reads++;
      if (!reader.Load(path_.c_str())) {
        shortReads++;
        continue;
      }
      for (int k = 0; k < kBase; k++) {
        if (reader[("BASE_" + std::to_string(k)).c_str()] == nullptr) {
          shortReads++;
          break;
        }
      }
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(shortReads, 0) << "of " << reads << " reads";

    KeyValueStore last(path_.c_str());
    std::vector<std::string> missing;
    for (int s = 0; s < kSavers; s++) {
      for (int i = 0; i < kSaves; i++) {
        const std::string key = "SAVER_" + std::to_string(s) + "_" + std::to_string(i);
        if (last[key.c_str()] == nullptr) missing.push_back(key);
      }
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(last.Entries().size(), static_cast<size_t>(kBase + kSavers * kSaves));
    EXPECT_EQ(Names(), c.link ? (std::vector<std::string>{".settings", "settings.real"})
                              : std::vector<std::string>{".settings"});
    if (c.link) {
      EXPECT_TRUE(std::filesystem::is_symlink(path_));
    }
  }
}

// A save replaces the file with one of the same permission bits.
TEST_F(UpdaterSettings, ASaveKeepsThePermissionBits) {
  for (const mode_t mode : {0600, 0640, 0644, 0664, 0400}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    WriteAll(path_, "A=1\n");
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    KeyValueStore store(path_.c_str());
    store.Add("B", "2");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(path_), "A=1\nB=2\n");
    struct stat saved;
    ASSERT_EQ(stat(path_.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 07777, mode);
    std::filesystem::remove(path_);
  }
}

// A settings file that is a symbolic link: the save writes the file it
// names (through a chain of links, or one that names no file yet) and the
// link stays as it was, with nothing left beside either.
TEST_F(UpdaterSettings, ASaveWritesThroughASymbolicLink) {
  const std::string real = tmp_ / "real";
  std::filesystem::create_directory(real);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names; the first is .settings
    std::string file;                                         // the file written
    bool exists;
  } const cases[] = {
      {"absolute", {{".settings", real + "/dev.settings"}}, "real/dev.settings", true},
      {"relative", {{".settings", "real/dev.settings"}}, "real/dev.settings", true},
      {"a link to a link", {{".settings", "real/hop"}, {"real/hop", "dev.settings"}}, "real/dev.settings", true},
      {"to a file not made yet", {{".settings", "real/dev.settings"}}, "real/dev.settings", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = tmp_ / c.file;
    if (c.exists) {
      WriteAll(file, "A=1\n");
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    for (const auto& link : c.links) std::filesystem::create_symlink(link.second, tmp_ / link.first);
    KeyValueStore store(path_.c_str());
    store.Add("B", "2");
    ASSERT_TRUE(store.Save(path_.c_str()));
    EXPECT_EQ(ReadAll(file), c.exists ? "A=1\nB=2\n" : "B=2\n");
    for (const auto& link : c.links) {
      ASSERT_TRUE(std::filesystem::is_symlink(tmp_ / link.first)) << link.first;
      EXPECT_EQ(std::filesystem::read_symlink(tmp_ / link.first), link.second);
    }
    if (c.exists) {
      struct stat saved;
      ASSERT_EQ(stat(file.c_str(), &saved), 0);
      EXPECT_EQ(saved.st_mode & 07777, 0600u);
    }
    std::vector<std::string> beside{"dev.settings"};
    if (c.links.size() > 1) beside.push_back("hop");
    EXPECT_EQ(Names("real"), beside);
    EXPECT_EQ(Names(), (std::vector<std::string>{".settings", "real"}));
    for (const auto& link : c.links) std::filesystem::remove(tmp_ / link.first);
    std::filesystem::remove(file);
  }
}

// Lines ended by CR alone or by CR LF: every key survives a save, by a store
// that loaded the file or by one that did not, and comes back ended by LF.
// A value given with a line break is still refused.
TEST_F(UpdaterSettings, EveryLineEndKeepsItsKeysThroughASave) {
  struct Case {
    const char* name;
    std::string file;
    bool loads;
  } const cases[] = {
      {"CR, loaded", "serial=40F5849A\rurl=http://x/\rflag=1\r", true},
      {"CR, not loaded", "serial=40F5849A\rurl=http://x/\rflag=1\r", false},
      {"CR LF", "serial=40F5849A\r\nurl=http://x/\r\nflag=1\r\n", true},
      {"mixed, no end on the last line", "serial=40F5849A\r\nurl=http://x/\rflag=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, c.file);
    KeyValueStore store(c.loads ? path_.c_str() : nullptr);
    store.SetFileName(path_.c_str());
    store.Add("LINK_TYPE", "USB");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.Save());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(path_), "LINK_TYPE=USB\nflag=1\nserial=40F5849A\nurl=http://x/\n");
  }
  KeyValueStore store(path_.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.Add("url", "http://y/\rflag=0"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: setting [url] not stored: its value holds a line break\n");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(path_), "LINK_TYPE=USB\nflag=1\nserial=40F5849A\nurl=http://x/\n");
}

// A read that fails part-way through the file (a failing disk) is not its
// end: the save fails with its warning and the file stays as it was, every
// key in it; a load fails and leaves the store as it was.
TEST_F(UpdaterSettings, AFileThatFailsToReadPartWayIsLeftAsItIs) {
  std::string text;
  for (int k = 0; k < 600; k++) text += "KEY_" + std::to_string(k) + "=value " + std::to_string(k) + "\n";
  ASSERT_GT(text.size(), 8192u) << "longer than two reads";
  struct Case {
    const char* name;
    off_t failsFrom;
  } const cases[] = {
      {"at the first byte", 0},
      {"after the first line", 12},
      {"in a line", 101},
      {"past the first read", 5000},
      {"on the last line", static_cast<off_t>(text.size()) - 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, text);
    KeyValueStore store(path_.c_str());
    store.Add("NEW", "1");
    const Map before = Snapshot();
    {
      ReadsFailFrom failing(path_, c.failsFrom);
      // The fault is where the reads of this program see it.
      const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      std::vector<char> whole(text.size());
      EXPECT_EQ(read(fd, whole.data(), whole.size()), c.failsFrom > 0 ? c.failsFrom : -1);
      close(fd);

      testing::internal::CaptureStderr();
      EXPECT_FALSE(store.Save());
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Warning: could not save the settings file [" + path_ + "] ==> " + std::to_string(EIO) + "\n");
      KeyValueStore other;
      other.Add("held", "1");
      EXPECT_FALSE(other.Load(path_.c_str()));
      EXPECT_EQ(other.Entries(), (Map{{"held", "1"}}));
      EXPECT_EQ(other.FileName(), "");
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(store.Changed()) << "nothing was saved";
    ASSERT_TRUE(store.Save()) << "once the file reads again";
    EXPECT_EQ(KeyValueStore(path_.c_str()).Entries().size(), 601u);
  }
}

// A FIFO or a symbolic link where the lock file goes, or a FIFO where the
// settings file is: a run that loads and saves neither waits nor writes
// anywhere else. It warns, the save fails, and the folder is as it was.
TEST_F(UpdaterSettings, ALockOrSettingsFileThatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> notRegular;  // named by the warnings, in order
  } const cases[] = {
      {"a FIFO at the lock",
       [&] {
         WriteAll(path_, "A=1\n");
         ASSERT_EQ(mkfifo((path_ + ".lock").c_str(), 0600), 0);
       },
       {".settings.lock"}},
      {"a link at the lock to a file not made",
       [&] {
         WriteAll(path_, "A=1\n");
         std::filesystem::create_symlink("elsewhere", path_ + ".lock");
       },
       {".settings.lock"}},
      {"a link at the lock to another file",
       [&] {
         WriteAll(path_, "A=1\n");
         WriteAll(tmp_ / "other", "other's\n");
         std::filesystem::create_symlink(tmp_ / "other", path_ + ".lock");
       },
       {".settings.lock"}},
      {"a FIFO at the settings file",
       [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); },
       {".settings", ".settings"}},
      {"a link at the settings file to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink("fifo", path_);
       },
       {".settings", "fifo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& item : std::filesystem::directory_iterator(tmp_.path())) std::filesystem::remove(item.path());
    c.make();
    const Map before = Snapshot();
    // In a child given a generous time to end, so that a wait shows as a
    // failure and not as a run that never ends.
    const std::string errors = tmp_.path() + "-errors";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(3);
      KeyValueStore store(path_.c_str());
      store.SetFileName(path_.c_str());
      store.Add("B", "2");
      _exit(store.Save() ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the load and save did not end within 30 s";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the save fails; status " << status;
    }
    std::string expected;
    for (const std::string& name : c.notRegular) expected += "Warning: [" + (tmp_ / name) + "] is not a regular file\n";
    expected += "Warning: could not save the settings file [" + path_ + "] ==> " + std::to_string(EINVAL) + "\n";
    EXPECT_EQ(ReadAll(errors), expected);
    std::filesystem::remove(errors);
    EXPECT_EQ(Snapshot(), before);
  }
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
