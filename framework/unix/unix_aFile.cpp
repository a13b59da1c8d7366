// Plain files through stdio, and the full paths of file areas.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../aIOInternal.h"
#include "unix_aFileInside.h"
#include "unix_aFilePath.h"

// The record behind an aFileRef ties a stdio handle to the mode it was opened in. Both open
// functions build it through sFileFromHandle, which sets check to aCHECK_FILE; the calls that take
// a file test that mark before using the handle. Reading and writing also compare mode, so a file
// serves one direction. aFile_Close closes the handle and frees the record, after which the
// reference must not be used.
struct aFile {
  FILE* handle;
  uint32_t mode;
  uint32_t check;
};

namespace {

// Indexed by the area's number, so the order must follow the aFileArea values. aFileAreaWorking
// and aFileAreaPath are handled before the table is consulted.
const char* const kAreaWords[] = {"aUser", "aSystem", "aObject", nullptr, "aTest", "aInclude",
                                  "aSource", "aAsset", "aPlugin", "aSymonym", "aDocumentation"};

bool sFileValid(aFileRef file) { return file && file->check == aCHECK_FILE && file->handle; }

// The file record over an open handle (closed when the record cannot be made).
aErr sFileFromHandle(FILE* handle, uint32_t mode, aFileRef* pFile) {
  // The handle belongs to this function from the call on: it ends up in the record or is closed,
  // so callers do not close it after a failure.
  aFile* file = static_cast<aFile*>(calloc(1, sizeof(aFile)));
  if (!file) {
    fclose(handle);
    return aErrMemory;
  }
  file->check = aCHECK_FILE;
  file->mode = mode;
  file->handle = handle;
  *pFile = file;
  return aErrNone;
}

}  // namespace

// For the name "x", aFileAreaPath gives "x", aFileAreaWorking gives "./x", and the area whose word
// is "aTest" gives "../aTest/x". A null name counts as empty, which yields the area's own
// directory.
void unix_aFileFullPath(vqnString& path, const char* name, aFileArea area) {
  if (!name) name = "";
  if (area == aFileAreaPath) {
    path = name;
  } else if (area == aFileAreaWorking) {
    path = "./";
    path += name;
  } else {
    path = "../";
    if (area < aFileAreaPath) path += kAreaWords[area];
    path += "/";
    path += name;
  }
}

extern "C" {

// The counterpart of aDirectory_Exists: here a directory is what gives aErrMode.
int aFile_Exists(aIOLibRef ref, const char* name, aFileArea area, aErr* pErr) {
  if (!sLibValid(ref) || !name) return sResult(aErrParam, pErr);
  if (sNameTooLong(name, area)) return sResult(aErrFileNameLength, pErr);
  vqnString path;
  unix_aFileFullPath(path, name, area);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return sResult(aErrNotFound, pErr);
  return sResult(S_ISDIR(info.st_mode) ? aErrMode : aErrNone, pErr);
}

int aFile_Open(aIOLibRef ref, const char* name, uint32_t mode, aFileArea area, aFileRef* pFile, aErr* pErr) {
  if (!sLibValid(ref) || !name || !pFile) return sResult(aErrParam, pErr);
  if (sNameTooLong(name, area)) return sResult(aErrFileNameLength, pErr);
  if (mode != aFileModeRead && mode != aFileModeWrite) return sResult(aErrParam, pErr);
  *pFile = nullptr;
  vqnString path;
  unix_aFileFullPath(path, name, area);
  // "wb" creates the file or empties an existing one, so opening for writing discards the old
  // contents at once.
  FILE* handle = fopen(path.c_str(), mode == aFileModeRead ? "rb" : "wb");
  if (!handle) return sResult(mode == aFileModeRead ? aErrNotFound : aErrIO, pErr);
  // A directory opens for reading on this system but reads nothing.
  struct stat info;
  if (fstat(fileno(handle), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(handle);
    return sResult(aErrMode, pErr);
  }
  return sResult(sFileFromHandle(handle, mode, pFile), pErr);
}

int aFile_Close(aIOLibRef ref, aFileRef file, aErr* pErr) {
  if (!sLibValid(ref) || !sFileValid(file)) return sResult(aErrParam, pErr);
  // fclose writes out buffered data, so a failed write may first show here as aErrIO. The stream
  // is gone even then, hence the record is freed in both cases.
  int closed = fclose(file->handle);
  file->check = 0;
  free(file);
  return sResult(closed == 0 ? aErrNone : aErrIO, pErr);
}

int aFile_Read(aIOLibRef ref, aFileRef file, void* buffer, size_t length, size_t* pRead, aErr* pErr) {
  if (pRead) *pRead = 0;
  if (!sLibValid(ref) || !sFileValid(file) || !buffer) return sResult(aErrParam, pErr);
  if (file->mode != aFileModeRead) return sResult(aErrMode, pErr);
  size_t n = fread(buffer, 1, length, file->handle);
  if (pRead) *pRead = n;
  // A short read is a success, with the count in *pRead. Reading 10 bytes in blocks of 8 gives 8,
  // then 2, then aErrEOF with 0; a length of 0 is no error.
  return sResult(length != 0 && n == 0 ? aErrEOF : aErrNone, pErr);
}

int aFile_Write(aIOLibRef ref, aFileRef file, const void* buffer, size_t length, size_t* pWritten, aErr* pErr) {
  if (pWritten) *pWritten = 0;
  if (!sLibValid(ref) || !sFileValid(file) || !buffer) return sResult(aErrParam, pErr);
  if (file->mode != aFileModeWrite) return sResult(aErrMode, pErr);
  size_t n = fwrite(buffer, 1, length, file->handle);
  if (pWritten) *pWritten = n;
  // aErrWrite means that nothing was accepted. After a partial write the result is aErrNone, so
  // callers must compare *pWritten with length.
  return sResult(length != 0 && n == 0 ? aErrWrite : aErrNone, pErr);
}

int aFile_GetSize(aIOLibRef ref, aFileRef file, size_t* pSize, aErr* pErr) {
  if (!sLibValid(ref) || !sFileValid(file) || !pSize) return sResult(aErrParam, pErr);
  *pSize = 0;
  // The size is found by moving to the end and back, so the position is noted first and restored
  // before end is judged. Handles that cannot seek fail here with aErrIO.
  long position = ftell(file->handle);
  if (position < 0 || fseek(file->handle, 0, SEEK_END) != 0) return sResult(aErrIO, pErr);
  long end = ftell(file->handle);
  if (fseek(file->handle, position, SEEK_SET) != 0 || end < 0) return sResult(aErrIO, pErr);
  *pSize = static_cast<size_t>(end);
  return sResult(aErrNone, pErr);
}

int aFile_Seek(aIOLibRef ref, aFileRef file, long offset, int origin, aErr* pErr) {
  if (!sLibValid(ref) || !sFileValid(file)) return sResult(aErrParam, pErr);
  long position = ftell(file->handle);
  if (position < 0) return sResult(aErrIO, pErr);
  size_t size = 0;
  aErr err = aErrNone;
  if (aFile_GetSize(ref, file, &size, &err)) return sResult(err, pErr);
  long target;
  // Origin 1 counts from the start of the file, and other values count from the current position.
  // At position 40 of 100 bytes, a relative 60 reaches 100, the end, which is allowed; 61 or -41
  // gives aErrEOF and leaves the position alone.
  if (origin == 1) {
    target = offset;
  } else if (__builtin_add_overflow(position, offset, &target)) {
    return sResult(aErrEOF, pErr);
  }
  if (target < 0 || static_cast<unsigned long>(target) > size) return sResult(aErrEOF, pErr);
  if (fseek(file->handle, target, SEEK_SET) != 0 || ftell(file->handle) != target) return sResult(aErrIO, pErr);
  return sResult(aErrNone, pErr);
}

int aFile_Delete(aIOLibRef ref, const char* name, aFileArea area, aErr* pErr) {
  if (!sLibValid(ref) || !name) return sResult(aErrParam, pErr);
  vqnString path;
  unix_aFileFullPath(path, name, area);
  // unlink removes a symbolic link itself, not its target.
  if (unlink(path.c_str()) != 0) return sResult(errno == ENOENT ? aErrNotFound : aErrIO, pErr);
  return sResult(aErrNone, pErr);
}

}  // extern "C"

int sFile_OpenRegular(aIOLibRef ref, const char* name, aFileArea area, const char* folder, aFileRef* pFile,
                      aFileIdentity* pIdentity, aErr* pErr) {
  if (!sLibValid(ref) || !name || !pFile || !pIdentity) return sResult(aErrParam, pErr);
  if (sNameTooLong(name, area)) return sResult(aErrFileNameLength, pErr);
  *pFile = nullptr;
  vqnString path;
  unix_aFileFullPath(path, name, area);
  std::string real, inside;
  if (folder) {
    vqnString folderPath;
    unix_aFileFullPath(folderPath, folder, area);
    // Both paths are resolved before they are compared, so that links and ".." are judged by where
    // they lead. A null folder skips this check and the later one.
    if (!unix_aFileRealPath(folderPath.c_str(), &inside) || !unix_aFileRealPath(path.c_str(), &real))
      return sResult(aErrNotFound, pErr);
    if (!unix_aFileLiesInside(real, inside)) return sResult(aErrPermission, pErr);
  }
  // Not blocking: a pipe without a writer would hold the open otherwise.
  int fd = open(folder ? real.c_str() : path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return sResult(aErrNotFound, pErr);
  struct stat info;
  // The type is read from the open descriptor, so it describes the very file that will be read,
  // whatever happens to the path meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return sResult(aErrMode, pErr);
  }
  // The first check concerned the path before the open; this one uses the descriptor and its fstat
  // data to test what was actually opened.
  if (folder && !unix_aFileOpenLiesInside(fd, info, real, inside)) {
    close(fd);
    return sResult(aErrPermission, pErr);
  }
  int flags = fcntl(fd, F_GETFL);
  // O_NONBLOCK served the open alone and is cleared before stdio reads. Once fdopen succeeds the
  // handle owns fd, so fd is closed by hand just when there is no handle.
  FILE* handle = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
  if (!handle) {
    close(fd);
    return sResult(aErrIO, pErr);
  }
  pIdentity->device = static_cast<uint64_t>(info.st_dev);
  pIdentity->inode = static_cast<uint64_t>(info.st_ino);
  return sResult(sFileFromHandle(handle, aFileModeRead, pFile), pErr);
}
