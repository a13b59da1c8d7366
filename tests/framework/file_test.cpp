// Files in file areas: open, read, write, seek, size, exists, delete.

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "aKorvane2/aFile.h"
#include "fw_support.h"

namespace {

using FwFile = FwSandbox;

TEST_F(FwFile, AreasMapToDirectoriesBesideTheWorkingDirectory) {
  // Area 11 is missing from the table because it has no directory of its own; it is checked
  // separately below.
  const struct {
    aFileArea area;
    const char* directory;  // relative to the work directory
  } areas[] = {{0, "../aUser"},   {1, "../aSystem"}, {2, "../aObject"},  {3, "."},
               {4, "../aTest"},   {5, "../aInclude"}, {6, "../aSource"}, {7, "../aAsset"},
               {8, "../aPlugin"}, {9, "../aSymonym"}, {10, "../aDocumentation"}, {12, ".."}};
  for (const auto& a : areas) {
    // These two exist already, and mkdir on them would fail.
    if (strcmp(a.directory, ".") != 0 && strcmp(a.directory, "..") != 0) {
      ASSERT_EQ(0, mkdir(a.directory, 0700));
    }
    // The area number is part of the name (f0, f1, up to f12), so a file found through the wrong
    // area cannot satisfy the check.
    std::string name = "f" + std::to_string(a.area);
    writeFile(std::string(a.directory) + "/" + name, "x");
    EXPECT_EQ(aErrNone, AERR(aFile_Exists(lib, name.c_str(), a.area, ERR))) << a.area;
  }
  // Area 11: the name is the path.
  writeFile("plain", "x");
  std::string absolute = root + "/work/plain";
  // Area 11 takes an absolute path as well as one relative to the working directory.
  EXPECT_EQ(aErrNone, AERR(aFile_Exists(lib, absolute.c_str(), 11, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Exists(lib, "plain", 11, ERR)));
}

TEST_F(FwFile, OpenReadWrite) {
  // Starts as a non-null dummy, so the check after the failed open proves that the call itself
  // clears the reference.
  aFileRef file = reinterpret_cast<aFileRef>(0x1);
  EXPECT_EQ(aErrNotFound, AERR(aFile_Open(lib, "missing", 0, 3, &file, ERR)));
  EXPECT_EQ(nullptr, file);
  // Mode 1 opens for writing and creates the file; mode 0, used further down, opens for reading
  // only.
  ASSERT_EQ(aErrNone, AERR(aFile_Open(lib, "data", 1, 3, &file, ERR)));
  size_t n = 0;
  // The file is open for writing only, so the read is refused; &n merely serves as a buffer here.
  EXPECT_EQ(aErrMode, AERR(aFile_Read(lib, file, &n, 1, nullptr, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Write(lib, file, "hello", 5, &n, ERR)));
  EXPECT_EQ(5u, n);
  // Closed before the content is checked, so no written byte can still be waiting in a buffer.
  EXPECT_EQ(aErrNone, AERR(aFile_Close(lib, file, ERR)));
  EXPECT_EQ("hello", readFile("data"));

  ASSERT_EQ(aErrNone, AERR(aFile_Open(lib, "data", 0, 3, &file, ERR)));
  EXPECT_EQ(aErrMode, AERR(aFile_Write(lib, file, "x", 1, &n, ERR)));
  size_t size = 0;
  EXPECT_EQ(aErrNone, AERR(aFile_GetSize(lib, file, &size, ERR)));
  EXPECT_EQ(5u, size);
  char buffer[8] = {};
  EXPECT_EQ(aErrNone, AERR(aFile_Read(lib, file, buffer, 2, &n, ERR)));
  EXPECT_EQ(2u, n);
  // A short read is a success: 2 of the 5 bytes are gone, 5 are asked for and 3 arrive. Only the
  // next read, which gets nothing, reports aErrEOF.
  EXPECT_EQ(aErrNone, AERR(aFile_Read(lib, file, buffer, 5, &n, ERR)));  // 3 left
  EXPECT_EQ(3u, n);
  EXPECT_EQ(0, memcmp(buffer, "llo", 3));
  EXPECT_EQ(aErrEOF, AERR(aFile_Read(lib, file, buffer, 5, &n, ERR)));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(aErrParam, AERR(aFile_Read(lib, file, nullptr, 5, &n, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Close(lib, file, ERR)));
  // Only the modes 0 and 1 are used successfully here; 2 is refused as a parameter.
  EXPECT_EQ(aErrParam, AERR(aFile_Open(lib, "data", 2, 3, &file, ERR)));
  EXPECT_EQ(aErrParam, AERR(aFile_Close(lib, nullptr, ERR)));
}

TEST_F(FwFile, WritingWhereNoFileCanBeMadeIsAnIOError) {
  aFileRef file = nullptr;
  // Opening for writing creates the file but not its parent directory, and the failure is aErrIO
  // rather than aErrNotFound.
  EXPECT_EQ(aErrIO, AERR(aFile_Open(lib, "nodir/data", 1, 3, &file, ERR)));
  EXPECT_EQ(nullptr, file);
  ASSERT_EQ(0, mkdir("adir", 0700));
  // A directory is found but cannot be opened as a file, hence aErrMode.
  EXPECT_EQ(aErrMode, AERR(aFile_Open(lib, "adir", 0, 3, &file, ERR)));
}

TEST_F(FwFile, NamesOutsideAreaElevenAreLimitedTo127Characters) {
  std::string name127(127, 'n');
  std::string name128(128, 'n');
  aFileRef file = nullptr;
  // The limit is inclusive: 127 characters pass and 128 fail, in open and in both exists calls.
  EXPECT_EQ(aErrNone, AERR(aFile_Open(lib, name127.c_str(), 1, 3, &file, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Close(lib, file, ERR)));
  EXPECT_EQ(aErrFileNameLength, AERR(aFile_Open(lib, name128.c_str(), 1, 3, &file, ERR)));
  EXPECT_EQ(aErrFileNameLength, AERR(aFile_Exists(lib, name128.c_str(), 3, ERR)));
  EXPECT_EQ(aErrFileNameLength, AERR(aDirectory_Exists(lib, 3, name128.c_str(), ERR)));
  // The same 128 characters are accepted in area 11, and the file is really created, as the exists
  // call shows.
  EXPECT_EQ(aErrNone, AERR(aFile_Open(lib, name128.c_str(), 1, 11, &file, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Close(lib, file, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Exists(lib, name128.c_str(), 11, ERR)));
}

TEST_F(FwFile, Seek) {
  writeFile("ten", "0123456789");
  aFileRef file = nullptr;
  ASSERT_EQ(aErrNone, AERR(aFile_Open(lib, "ten", 0, 3, &file, ERR)));
  // Reads one byte and so moves the position on by one; the relative seeks below count from there.
  auto next = [&] {
    char byte = 0;
    size_t n = 0;
    aFile_Read(lib, file, &byte, 1, &n, nullptr);
    return n ? byte : '$';  // '$': the end
  };
  EXPECT_EQ(aErrEOF, AERR(aFile_Seek(lib, file, -1, 0, ERR)));  // before the start
  // Origin 1 counts from the start of the file. The end itself is a valid position, one byte
  // further is not.
  EXPECT_EQ(aErrNone, AERR(aFile_Seek(lib, file, 10, 1, ERR)));  // exactly the end
  EXPECT_EQ('$', next());
  EXPECT_EQ(aErrEOF, AERR(aFile_Seek(lib, file, 11, 1, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Seek(lib, file, 4, 1, ERR)));
  EXPECT_EQ('4', next());
  // Reading '4' left the position at 5, so this lands on 7.
  EXPECT_EQ(aErrNone, AERR(aFile_Seek(lib, file, 2, 0, ERR)));  // relative: 5 + 2
  EXPECT_EQ('7', next());
  // Reading '7' left the position at 8, and 8 - 8 is the start.
  EXPECT_EQ(aErrNone, AERR(aFile_Seek(lib, file, -8, 7, ERR)));  // any origin but 1 is relative
  EXPECT_EQ('0', next());
  // Position 1 plus 10 is 11, past the size of 10. The '1' read below shows that the refused seek
  // did not move the position either.
  EXPECT_EQ(aErrEOF, AERR(aFile_Seek(lib, file, 10, 0, ERR)));  // 1 + 10
  size_t size = 0;
  EXPECT_EQ(aErrNone, AERR(aFile_GetSize(lib, file, &size, ERR)));
  EXPECT_EQ(10u, size);
  EXPECT_EQ('1', next());  // the size did not move the position
  EXPECT_EQ(aErrNone, AERR(aFile_Close(lib, file, ERR)));
  // An empty file accepts a seek to its start.
  writeFile("empty", "");
  ASSERT_EQ(aErrNone, AERR(aFile_Open(lib, "empty", 0, 3, &file, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Seek(lib, file, 0, 1, ERR)));
  EXPECT_EQ(aErrEOF, AERR(aFile_Seek(lib, file, 1, 1, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Close(lib, file, ERR)));
}

TEST_F(FwFile, ExistsAndDelete) {
  writeFile("file", "x");
  ASSERT_EQ(0, mkdir("dir", 0700));
  EXPECT_EQ(aErrNone, AERR(aFile_Exists(lib, "file", 3, ERR)));
  // The wrong kind of entry gives aErrMode, which keeps it apart from a missing one; files and
  // directories mirror each other here.
  EXPECT_EQ(aErrMode, AERR(aFile_Exists(lib, "dir", 3, ERR)));
  EXPECT_EQ(aErrNotFound, AERR(aFile_Exists(lib, "none", 3, ERR)));
  EXPECT_EQ(aErrNone, AERR(aDirectory_Exists(lib, 3, "dir", ERR)));
  EXPECT_EQ(aErrMode, AERR(aDirectory_Exists(lib, 3, "file", ERR)));
  EXPECT_EQ(aErrNotFound, AERR(aDirectory_Exists(lib, 3, "none", ERR)));
  EXPECT_EQ(aErrParam, AERR(aFile_Exists(lib, nullptr, 3, ERR)));
  EXPECT_EQ(aErrNone, AERR(aFile_Delete(lib, "file", 3, ERR)));
  // The repeated call shows that the first one removed the file.
  EXPECT_EQ(aErrNotFound, AERR(aFile_Delete(lib, "file", 3, ERR)));
  // Deleting a file does not extend to directories, not even an empty one.
  EXPECT_EQ(aErrIO, AERR(aFile_Delete(lib, "dir", 3, ERR)));
}

}  // namespace
