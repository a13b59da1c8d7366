// Directories: whole-path creation, joining, listing, removal, and the
// current, program and home directories.

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "aDirectory.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the aDirectory functions on real directories and checks the outcome with std::filesystem,
// mostly inside a fresh temporary directory. Path creation and joining are driven by tables, where
// a row holds the input and the expected error. Listing is tested through two callbacks that keep
// their results behind the untyped reference pointer: one gathers entries, the other stops at
// once. The file mode mask and HOME belong to the whole process, so the tests that change them put
// them back.
void MakeFile(const std::string& path, const std::string& content = "") {
  std::ofstream(path) << content;
}

struct EnsureCase {
  const char* name;
  // Parents must come before children, as in a, a/b, because each is made with a call that creates
  // one level.
  std::vector<std::string> dirs;   // made before, relative to the temporary directory
  std::vector<std::string> files;  // made before
  std::string path;
  aErr expected;
};

TEST(UpdaterDirectory, EnsureMakesEveryMissingDirectoryAndOnlyReportsADirectory) {
  const EnsureCase cases[] = {
      {"only the first level exists", {"a"}, {}, "a/b/c", aErrNone},
      {"nothing exists", {}, {}, "x/y/z", aErrNone},
      {"already there", {"a", "a/b"}, {}, "a/b", aErrNone},
      {"doubled separators", {}, {}, "d//e///f", aErrNone},
      {"trailing separator", {}, {}, "g/h/", aErrNone},
      {"a file on the way", {"a"}, {"a/b"}, "a/b/c", aErrPermission},
      {"the path itself is a file", {}, {"f"}, "f", aErrPermission},
  };
  for (const EnsureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so that nothing made by an earlier row can satisfy a later
    // one.
    TempDir tmp;
    for (const std::string& d : c.dirs) {
      fs::create_directory(tmp / d);
    }
    for (const std::string& f : c.files) {
      MakeFile(tmp / f);
    }
    std::string path = tmp / c.path;
    EXPECT_EQ(aDirectory_Ensure(path.c_str(), 0755), c.expected);
    // The two functions must agree: where a plain file blocks the path, Ensure fails and Exists is
    // false as well.
    EXPECT_EQ(aDirectory_Exists(path.c_str()), c.expected == aErrNone);
  }
}

TEST(UpdaterDirectory, EnsureUsesTheGivenMode) {
  TempDir tmp;
  // The system removes the mask's bits from the mode of a new directory; a mask of 077 would turn
  // 0750 into 0700.
  mode_t old = umask(0);
  std::string path = tmp / "m/n";
  EXPECT_EQ(aDirectory_Ensure(path.c_str(), 0750), aErrNone);
  umask(old);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0750));
  // The directory made on the way gets the requested mode too, not a default.
  EXPECT_EQ(fs::status(tmp / "m").permissions(), fs::perms(0750));
}

TEST(UpdaterDirectory, ExistsOnlyForDirectories) {
  TempDir tmp;
  MakeFile(tmp / "file");
  EXPECT_TRUE(aDirectory_Exists(tmp.path().c_str()));
  EXPECT_FALSE(aDirectory_Exists((tmp / "file").c_str()));
  EXPECT_FALSE(aDirectory_Exists((tmp / "missing").c_str()));
  EXPECT_FALSE(aDirectory_Exists(nullptr));
}

// The size is what the join is told, not the real size of the array. A null result leaves the
// buffer's content unchecked, while an empty one demands that it was emptied.
struct BuildCase {
  const char* name;
  size_t size;
  std::vector<const char*> parts;
  aErr expected;
  const char* result;
};

// Calls the variadic join with a list of parts (at most 11).
aErr Build(char* out, size_t size, const std::vector<const char*>& p) {
  std::vector<const char*> a(p);
  // Unused places become null, and the first null ends the argument list. With eleven parts the
  // last one is followed by the explicit null in the call.
  a.resize(12, nullptr);
  return aDirectory_BuildPath(out, size, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                              nullptr);
}

TEST(UpdaterDirectory, BuildPathJoinsPartsWithinTheBuffer) {
  // The limits in a buffer of 10 are stricter than the terminator alone requires: a first part may
  // have 7 characters but not 8, and a joined path may have 8 (abc/defg) but not 9 (abc/defgh).
  const BuildCase cases[] = {
      {"three parts", 2048, {"/home/u", ".tessivar", "updater"}, aErrNone, "/home/u/.tessivar/updater"},
      {"first ends with the separator", 2048, {"/home/u/", ".tessivar"}, aErrNone, "/home/u/.tessivar"},
      {"part begins with the separator", 2048, {"a", "/b"}, aErrNone, "a/b"},
      {"empty part adds a separator", 2048, {"a", ""}, aErrNone, "a/"},
      {"dots are kept", 2048, {"a", "..", "."}, aErrNone, "a/../."},
      {"first part alone", 2048, {"only"}, aErrNone, "only"},
      {"first of 7 in 10", 10, {"1234567"}, aErrNone, "1234567"},
      {"first of 8 in 10", 10, {"12345678"}, aErrOverrun, ""},
      {"later part fits", 10, {"abc", "defg"}, aErrNone, "abc/defg"},
      {"later part too long", 10, {"abc", "defgh"}, aErrOverrun, nullptr},
      {"ten parts", 2048, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, aErrNone, "1/2/3/4/5/6/7/8/9/10"},
      {"eleven parts", 2048, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, aErrParam, nullptr},
      {"no buffer", 0, {"a"}, aErrParam, nullptr},
      {"no first part", 2048, {}, aErrParam, nullptr},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting text makes an emptied buffer distinguishable from one that was never touched.
    char out[2048] = "unchanged";
    EXPECT_EQ(Build(out, c.size, c.parts), c.expected);
    if (c.result != nullptr) {
      EXPECT_STREQ(out, c.result);
    }
  }
}

TEST(UpdaterDirectory, BuildPathRefusesItsOwnBufferAsAPart) {
  char out[64] = "a";
  // The output buffer is refused as a later part and as the first one, and its old content must
  // survive both calls.
  EXPECT_EQ(aDirectory_BuildPath(out, sizeof(out), "x", out, nullptr), aErrParam);
  EXPECT_EQ(aDirectory_BuildPath(out, sizeof(out), out, "y", nullptr), aErrParam);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(aDirectory_BuildPath(nullptr, 10, "x", nullptr), aErrParam);
  EXPECT_EQ(aDirectory_JoinPath(out, sizeof(out), "dir", "name"), aErrNone);
  EXPECT_STREQ(out, "dir/name");
}

struct Listed {
  uint32_t size;
  uint32_t isDirectory;
};

bool Collect(const aDirectoryListData* entry, void* ref) {
  auto* seen = static_cast<std::map<std::string, Listed>*>(ref);
  (*seen)[entry->path] = {entry->size, entry->isDirectory};
  return true;
}

// The reference is a plain counter here; returning false asks the listing to end.
bool StopAtFirst(const aDirectoryListData*, void* ref) {
  ++*static_cast<int*>(ref);
  return false;
}

TEST(UpdaterDirectory, ListCallsBackForEveryEntryWithItsPathSizeAndKind) {
  TempDir tmp;
  std::map<std::string, Listed> seen;
  ASSERT_EQ(aDirectory_List(tmp.path().c_str(), Collect, &seen), aErrNone);
  EXPECT_EQ(seen.size(), 2u) << "an empty directory still lists . and ..";
  EXPECT_EQ(seen.count(tmp / "."), 1u);
  EXPECT_EQ(seen.count(tmp / ".."), 1u);

  MakeFile(tmp / "five", "12345");
  fs::create_directory(tmp / "sub");
  seen.clear();
  ASSERT_EQ(aDirectory_List(tmp.path().c_str(), Collect, &seen), aErrNone);
  // The two files of the empty listing plus five and sub. This has to stop the test on failure,
  // since the lookups below would insert a zero entry for a missing path.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[tmp / "five"].size, 5u);
  EXPECT_EQ(seen[tmp / "five"].isDirectory, 0u);
  EXPECT_EQ(seen[tmp / "sub"].isDirectory, 1u);

  int calls = 0;
  // Ending early through the callback is not an error, although three more entries remain.
  EXPECT_EQ(aDirectory_List(tmp.path().c_str(), StopAtFirst, &calls), aErrNone);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(aDirectory_List((tmp / "missing").c_str(), Collect, &seen), aErrNotFound);
}

TEST(UpdaterDirectory, DeleteTreeRemovesEverythingButFollowsNoLink) {
  TempDir tmp;
  fs::create_directories(tmp / "tree/a/b");
  fs::create_directory(tmp / "outside");
  MakeFile(tmp / "outside/keep", "x");
  MakeFile(tmp / "tree/a/b/file", "y");
  MakeFile(tmp / "tree/top", "z");
  // A removal that went through this link would delete outside/keep, which lies beyond the tree.
  fs::create_directory_symlink(tmp / "outside", tmp / "tree/a/link");

  EXPECT_EQ(aDirectory_DeleteTree((tmp / "tree").c_str()), aErrNone);
  EXPECT_FALSE(fs::exists(tmp / "tree"));
  EXPECT_TRUE(fs::exists(tmp / "outside/keep"));
  EXPECT_EQ(aDirectory_DeleteTree((tmp / "tree").c_str()), aErrNotFound);
}

TEST(UpdaterDirectory, DeleteRemovesOnlyAnEmptyDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "full/inner");
  fs::create_directory(tmp / "empty");
  EXPECT_EQ(aDirectory_Delete((tmp / "empty").c_str()), aErrNone);
  // A directory with content is refused with the general error and left as it was.
  EXPECT_EQ(aDirectory_Delete((tmp / "full").c_str()), aErrUnknown);
  EXPECT_TRUE(fs::exists(tmp / "full/inner"));
}

TEST(UpdaterDirectory, CurrentAndProgramDirectories) {
  char buffer[4096];
  ASSERT_EQ(aDirectory_CWD(buffer, sizeof(buffer)), aErrNone);
  EXPECT_EQ(fs::path(buffer), fs::current_path());
  // Two bytes hold just the root directory and its terminator, so the test expects to run
  // somewhere deeper.
  EXPECT_EQ(aDirectory_CWD(buffer, 2), aErrParam);

  ASSERT_EQ(aDirectory_ExecutableFilePath(buffer, sizeof(buffer)), aErrNone);
  EXPECT_EQ(fs::path(buffer), fs::read_symlink("/proc/self/exe"));
  // A short buffer gives a read error here, unlike the parameter error for the current directory.
  EXPECT_EQ(aDirectory_ExecutableFilePath(buffer, 4), aErrRead);
}

TEST(UpdaterDirectory, HomeComesFromThePasswordEntryBeforeTheEnvironment) {
  struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr) << "the test user needs a password entry";
  // Copied at once, because the password entry lies in static storage that a later lookup may
  // overwrite.
  std::string expected = entry->pw_dir;
  const char* oldHome = getenv("HOME");
  std::string saved = oldHome != nullptr ? oldHome : "";
  // A wrong value on purpose: an answer taken from the environment would differ from the password
  // entry.
  setenv("HOME", "/somewhere/else", 1);

  char home[2048];
  EXPECT_EQ(aDirectory_GetHomeDirectory(home, sizeof(home)), aErrNone);
  EXPECT_EQ(home, expected);
  char small[3];
  EXPECT_EQ(aDirectory_GetHomeDirectory(small, sizeof(small)), aErrNone);
  // Three bytes leave two characters and the terminator, so /home/u would become /h, and the call
  // still reports success.
  EXPECT_EQ(std::string(small), expected.substr(0, 2)) << "cut to fit with its terminator";

  // A variable that was unset before is removed again rather than left as an empty one.
  if (oldHome != nullptr) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
