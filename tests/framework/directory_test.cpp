// Directories in file areas: ensure, list, delete, working directory.

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aKorvane2/aFile.h"
#include "fw_support.h"

namespace {

using FwDirectory = FwSandbox;

// Uses lstat, so a symbolic link to a directory does not count as one. Relative paths start at the
// test's working directory, which area 3 maps to.
bool isDirectory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Also lstat: a link counts as present even when its target is gone, so a link left behind by a
// delete would still be seen.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// What one listing call delivered; names[i] and sizes[i] belong to the same entry.
struct Listing {
  std::vector<std::string> names;
  std::vector<unsigned long> sizes;
  size_t stopAfter = 0;  // 0: never
};

// The reference must point to a Listing. The entry is stored before the count is compared, so with
// stopAfter 2 the second entry is kept and its call returns aErrCancel.
aErr listed(const char* name, unsigned long size, void* reference) {
  Listing* listing = static_cast<Listing*>(reference);
  listing->names.push_back(name);
  listing->sizes.push_back(size);
  return listing->stopAfter && listing->names.size() == listing->stopAfter ? aErrCancel : aErrNone;
}

TEST_F(FwDirectory, EnsureCreatesEveryMissingLevel) {
  EXPECT_EQ(aErrNone, AERR(aDirectory_Ensure(lib, 3, "a/b/c", ERR)));
  EXPECT_TRUE(isDirectory("a/b/c"));
  // Ensuring a path that already exists succeeds, and area 3 accepts the leading slash.
  EXPECT_EQ(aErrNone, AERR(aDirectory_Ensure(lib, 3, "/a/b/c", ERR)));
  // The area's own directory is never created.
  EXPECT_EQ(aErrIO, AERR(aDirectory_Ensure(lib, 0, "x", ERR)));
  // The refused call must not leave the area's directory behind; once mkdir has made it, the
  // levels below it are created as usual.
  EXPECT_FALSE(exists("../aUser"));
  ASSERT_EQ(0, mkdir("../aUser", 0700));
  EXPECT_EQ(aErrNone, AERR(aDirectory_Ensure(lib, 0, "x/y", ERR)));
  EXPECT_TRUE(isDirectory("../aUser/x/y"));
  // A file in the way is an error.
  writeFile("a/file", "x");
  // Here the obstacle is a middle level, a/file, not the last one.
  EXPECT_EQ(aErrIO, AERR(aDirectory_Ensure(lib, 3, "a/file/d", ERR)));
  EXPECT_EQ(aErrParam, AERR(aDirectory_Ensure(lib, 3, nullptr, ERR)));
}

TEST_F(FwDirectory, EnsureInAreaElevenCountsFromTheRoot) {
  // "tmp/..." names /tmp; a leading ".." stays relative.
  std::string relativeToRoot = (root + "/work/r/s").substr(1);
  // substr(1) cut the leading slash. If the name were taken as relative, a nested copy would
  // appear below the working directory and r/s would be missing.
  EXPECT_EQ(aErrNone, AERR(aDirectory_Ensure(lib, 11, relativeToRoot.c_str(), ERR)));
  EXPECT_TRUE(isDirectory("r/s"));
  EXPECT_EQ(aErrNone, AERR(aDirectory_Ensure(lib, 11, "../up/down", ERR)));
  EXPECT_TRUE(isDirectory("../up/down"));
}

TEST_F(FwDirectory, ListFiltersByExtensionInNameOrder) {
  ASSERT_EQ(0, mkdir("src", 0700));
  // Near misses for ".c": a longer ending, a name without a dot, the bare extension, and upper
  // case. Only names with something before an exact ".c" pass.
  const char* names[] = {"main.c", "main.cc", "c", ".c", "MAIN.C", "b.c", "x.y.c", "notes.txt"};
  // Each file is as long as its name, so the sizes 3, 6 and 5 below prove that size and name stay
  // paired.
  for (const char* name : names) writeFile(std::string("src/") + name, std::string(strlen(name), 'z'));
  Listing byExtension;
  EXPECT_EQ(aErrNone, AERR(aDirectory_List(lib, 3, "src", ".c", listed, &byExtension, ERR)));
  EXPECT_EQ((std::vector<std::string>{"b.c", "main.c", "x.y.c"}), byExtension.names);
  EXPECT_EQ((std::vector<unsigned long>{3, 6, 5}), byExtension.sizes);
  Listing every;
  EXPECT_EQ(aErrNone, AERR(aDirectory_List(lib, 3, "src", "", listed, &every, ERR)));
  // An empty extension filters nothing, so even ".c" is listed.
  EXPECT_EQ(8u, every.names.size());
  for (const std::string& name : every.names) EXPECT_TRUE(name != "." && name != "..");
  Listing stopped;
  stopped.stopAfter = 2;
  // The callback's error ends the listing and becomes the result of the call.
  EXPECT_EQ(aErrCancel, AERR(aDirectory_List(lib, 3, "src", "", listed, &stopped, ERR)));
  EXPECT_EQ(2u, stopped.names.size());
  Listing none;
  // A missing directory lists as empty without an error, whereas aDirectory_Delete reports
  // aErrNotFound for one.
  EXPECT_EQ(aErrNone, AERR(aDirectory_List(lib, 3, "absent", "", listed, &none, ERR)));
  EXPECT_TRUE(none.names.empty());
  EXPECT_EQ(aErrParam, AERR(aDirectory_List(lib, 3, "src", nullptr, listed, &none, ERR)));
  EXPECT_EQ(aErrParam, AERR(aDirectory_List(lib, 3, "src", "", nullptr, &none, ERR)));
  Listing byPath;
  std::string full = root + "/work/src";
  EXPECT_EQ(aErrNone, AERR(aDirectory_List(lib, 11, full.c_str(), ".txt", listed, &byPath, ERR)));
  EXPECT_EQ((std::vector<std::string>{"notes.txt"}), byPath.names);
}

TEST_F(FwDirectory, DeleteRemovesTheTreeWithoutFollowingLinks) {
  ASSERT_EQ(0, mkdir("keep", 0700));
  writeFile("keep/precious", "p");
  ASSERT_EQ(aErrNone, AERR(aDirectory_Ensure(lib, 3, "tree/a/b", ERR)));
  writeFile("tree/top", "1");
  writeFile("tree/a/b/deep", "2");
  ASSERT_EQ(0, symlink("../keep", "tree/a/link"));
  // Seen from tree/a this target is the real keep/precious, so a delete that went through the link
  // would lose the file read back below.
  ASSERT_EQ(0, symlink("../../keep/precious", "tree/a/filelink"));
  EXPECT_EQ(aErrNone, AERR(aDirectory_Delete(lib, 3, "tree", ERR)));
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ("p", readFile("keep/precious"));
  // A link named directly is not followed either.
  ASSERT_EQ(0, symlink("keep", "alias"));
  // The link leads to an existing directory, yet the answer is aErrNotFound and the target keeps
  // its content.
  EXPECT_EQ(aErrNotFound, AERR(aDirectory_Delete(lib, 3, "alias", ERR)));
  EXPECT_EQ("p", readFile("keep/precious"));
  EXPECT_EQ(aErrNotFound, AERR(aDirectory_Delete(lib, 3, "absent", ERR)));
}

TEST_F(FwDirectory, DeleteRefusesNamesThatLeaveTheArea) {
  ASSERT_EQ(0, mkdir("../aUser", 0700));
  ASSERT_EQ(0, mkdir("../aUser/inner", 0700));
  // Names for the area itself, names with a ".." anywhere, and an absolute path. "a/../b" is
  // refused although it would end inside the area.
  const char* refused[] = {"", ".", "./", "..", "../work", "inner/../..", "/tmp", "a/../b"};
  for (const char* name : refused) EXPECT_EQ(aErrParam, AERR(aDirectory_Delete(lib, 0, name, ERR))) << name;
  EXPECT_EQ(aErrParam, AERR(aDirectory_Delete(lib, 0, nullptr, ERR)));
  std::string full = root + "/aUser/inner";
  // Delete refuses this path in area 11 although the directory exists; ensure and list do accept
  // that area.
  EXPECT_EQ(aErrParam, AERR(aDirectory_Delete(lib, 11, full.c_str(), ERR)));
  EXPECT_TRUE(isDirectory("../aUser/inner"));
  EXPECT_TRUE(isDirectory("."));
  // A leading "./" and a trailing slash are harmless, and only the named directory goes, not the
  // area above it.
  EXPECT_EQ(aErrNone, AERR(aDirectory_Delete(lib, 0, "./inner/", ERR)));
  EXPECT_FALSE(exists("../aUser/inner"));
  EXPECT_TRUE(isDirectory("../aUser"));
}

TEST_F(FwDirectory, WorkingDirectory) {
  char buffer[4096];
  EXPECT_EQ(aErrNone, AERR(aDirectory_CWD(lib, buffer, sizeof buffer, ERR)));
  char real[4096];
  // The sandbox root may itself be reached through a link, so the expected path is resolved before
  // the comparison.
  ASSERT_NE(nullptr, realpath((root + "/work").c_str(), real));
  EXPECT_STREQ(real, buffer);
  // Three bytes cannot hold the path, which is an I/O error; a size of zero is already a parameter
  // error.
  EXPECT_EQ(aErrIO, AERR(aDirectory_CWD(lib, buffer, 3, ERR)));
  EXPECT_EQ(aErrParam, AERR(aDirectory_CWD(lib, buffer, 0, ERR)));
  EXPECT_EQ(aErrParam, AERR(aDirectory_CWD(lib, nullptr, 10, ERR)));
}

}  // namespace
