// Buffered files on the standard I/O library.

#include "aFile.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

// Wraps a stdio stream in a heap-allocated handle that carries the open mode and a check value.
// aFile_Open hands the handle to the caller, who owns it until aFile_Close flushes, frees it and
// nulls the caller's pointer. Operations on a handle first test the check value, then, where they
// transfer data, whether the mode permits it, and only then touch the stream. Position and size
// come from the stream itself, so nothing is cached in the handle. Existence tests and deletion
// work on paths alone.
#define aFILE_CHECK 0xFEED

struct aFile {
  FILE* fp;
  int mode;
  uint16_t check;
};

namespace {

bool sValid(aFileRef file) { return file != nullptr && file->check == aFILE_CHECK; }

// Append counts as readable and writable, matching its "ab+" stream. C requires a positioning call
// or flush between a write and a following read on such a stream; aFile_Seek supplies one.
bool sCanRead(aFileRef file) { return file->mode == aFileModeRead || file->mode == aFileModeAppend; }

bool sCanWrite(aFileRef file) { return file->mode == aFileModeWrite || file->mode == aFileModeAppend; }

// The scan stops one byte past the limit, so a path of exactly aFILE_MAX_PATH bytes passes.
bool sPathTooLong(const char* path) { return strnlen(path, aFILE_MAX_PATH + 1) > aFILE_MAX_PATH; }

// End position of the file; the current position is kept.
aErr sSize(FILE* fp, off_t* size) {
  off_t here = ftello(fp);
  if (here < 0 || fseeko(fp, 0, SEEK_END) != 0) {
    return aErrIO;
  }
  off_t end = ftello(fp);
  // The seek back comes before the test of end, so the position is restored even when ftello
  // failed.
  if (fseeko(fp, here, SEEK_SET) != 0 || end < 0) {
    return aErrIO;
  }
  *size = end;
  return aErrNone;
}

}  // namespace

bool aFile_Exists(const char* path) {
  if (path == nullptr || sPathTooLong(path)) {
    return false;
  }
  struct stat info;
  return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

aFileRef aFile_Open(const char* path, int mode) {
  if (path == nullptr || path[0] == '\0' || sPathTooLong(path)) {
    return nullptr;
  }
  const char* how = nullptr;
  switch (mode) {
    case aFileModeRead:
      how = "rb";
      break;
    case aFileModeWrite:
      // Truncates an existing file.
      how = "wb";
      break;
    case aFileModeAppend:
      // Writes land at the end of the file wherever a seek has left the position; seeks matter for
      // reading.
      how = "ab+";
      break;
    default:
      return nullptr;
  }
  FILE* fp = fopen(path, how);
  if (fp == nullptr) {
    return nullptr;
  }
  // C leaves the initial position of an append stream to the implementation; this fixes it at the
  // end.
  if (mode == aFileModeAppend && fseeko(fp, 0, SEEK_END) != 0) {
    fclose(fp);
    return nullptr;
  }
  aFileRef file = static_cast<aFileRef>(malloc(sizeof(struct aFile)));
  if (file == nullptr) {
    fclose(fp);
    return nullptr;
  }
  file->fp = fp;
  file->mode = mode;
  file->check = aFILE_CHECK;
  return file;
}

aErr aFile_Close(aFileRef* file) {
  if (file == nullptr || !sValid(*file)) {
    return aErrParam;
  }
  // A close that cannot flush what was written has lost data.
  aErr err = fclose((*file)->fp) == 0 ? aErrNone : aErrIO;
  (*file)->check = 0;
  // fclose gives up the stream even when it fails, so the handle is freed on both outcomes and a
  // close cannot be retried.
  free(*file);
  *file = nullptr;
  return err;
}

aErr aFile_Read(aFileRef file, void* buffer, size_t length, size_t* count) {
  if (!sValid(file) || buffer == nullptr) {
    return aErrParam;
  }
  if (!sCanRead(file)) {
    return aErrMode;
  }
  size_t read = fread(buffer, 1, length, file->fp);
  if (count != nullptr) {
    *count = read;
  }
  // A short read succeeds: with 10 bytes left and length 16, count is 10 and the result aErrNone;
  // the next call returns aErrEOF.
  return (read == 0 && length > 0) ? aErrEOF : aErrNone;
}

aErr aFile_Write(aFileRef file, const void* data, size_t length, size_t* count) {
  if (!sValid(file) || data == nullptr) {
    return aErrParam;
  }
  if (!sCanWrite(file)) {
    return aErrMode;
  }
  size_t written = fwrite(data, 1, length, file->fp);
  if (count != nullptr) {
    *count = written;
  }
  return (written == 0 && length > 0) ? aErrIO : aErrNone;
}

aErr aFile_Seek(aFileRef file, int64_t offset, int origin) {
  if (!sValid(file)) {
    return aErrParam;
  }
  off_t size = 0;
  if (sSize(file->fp, &size) != aErrNone) {
    return aErrIO;
  }
  off_t base = 0;
  // An origin other than aSeekCurrent or aSeekEnd leaves base at 0, the start of the file.
  if (origin == aSeekCurrent) {
    base = ftello(file->fp);
    if (base < 0) {
      return aErrIO;
    }
  } else if (origin == aSeekEnd) {
    base = size;
  }
  // Compared against the room on either side of base, so that no sum overflows.
  if (offset < -static_cast<int64_t>(base) || offset > static_cast<int64_t>(size - base)) {
    // With size 100 and base 40, offsets from -40 to 60 pass; -41 and 61 end here, leaving the
    // position unchanged.
    return aErrRange;
  }
  if (fseeko(file->fp, static_cast<off_t>(base + offset), SEEK_SET) != 0) {
    return aErrIO;
  }
  return aErrNone;
}

aErr aFile_GetSize(aFileRef file, size_t* size) {
  // Cleared before the checks, so failures also leave a defined value.
  if (size != nullptr) {
    *size = 0;
  }
  if (!sValid(file) || size == nullptr) {
    return aErrParam;
  }
  off_t end = 0;
  if (sSize(file->fp, &end) != aErrNone) {
    return aErrIO;
  }
  *size = static_cast<size_t>(end);
  return aErrNone;
}

aErr aFile_GetPosition(aFileRef file, size_t* position) {
  if (!sValid(file) || position == nullptr) {
    return aErrParam;
  }
  off_t here = ftello(file->fp);
  if (here < 0) {
    return aErrIO;
  }
  *position = static_cast<size_t>(here);
  return aErrNone;
}

aErr aFile_Delete(const char* path) {
  if (path == nullptr) {
    return aErrParam;
  }
  if (sPathTooLong(path)) {
    return aErrFileNameLength;
  }
  if (remove(path) == 0) {
    return aErrNone;
  }
  switch (errno) {
    case ENOENT:
      return aErrNotFound;
    case EACCES:
      return aErrPermission;
    default:
      return aErrIO;
  }
}

aErr aFile_ReadLine(aFileRef file, char* buffer, size_t size, size_t* length) {
  if (length != nullptr) {
    *length = 0;
  }
  if (buffer != nullptr && size > 0) {
    buffer[0] = '\0';
  }
  // A buffer without room for the terminator cannot take a line.
  if (!sValid(file) || buffer == nullptr || length == nullptr || size == 0) {
    return aErrParam;
  }
  if (!sCanRead(file)) {
    return aErrMode;
  }
  // Read as fgets would, but counting the bytes: a NUL byte in the line must
  // not hide its length.
  size_t count = 0;
  bool failed = false;
  // getc_unlocked does no locking of its own, so the stream lock is held across the whole loop.
  flockfile(file->fp);
  while (count < size - 1) {
    int c = getc_unlocked(file->fp);
    if (c == EOF) {
      // EOF stands for both end of file and a read error; only the error discards the bytes
      // gathered so far.
      failed = feof_unlocked(file->fp) == 0;
      break;
    }
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  funlockfile(file->fp);
  if (failed) {
    buffer[0] = '\0';
    return aErrIO;
  }
  if (count == 0) {
    // Only the terminator fits: nothing read, nothing taken.
    return size == 1 ? aErrOverrun : aErrEOF;
  }
  buffer[count] = '\0';
  *length = count;
  bool filled = count == size - 1;
  bool endsLine = buffer[count - 1] == '\n';
  // With size 4, "abc\n" yields "abc" and aErrOverrun, then the next call yields "\n" and
  // aErrNone. A final "abc" without a newline also gives aErrOverrun, followed by aErrEOF.
  return (filled && !endsLine) ? aErrOverrun : aErrNone;
}

aErr aFile_SetUnbuffered(aFileRef file) {
  if (!sValid(file)) {
    return aErrParam;
  }
  if (!sCanWrite(file)) {
    return aErrMode;
  }
  // To be called before the first read or write, as setvbuf requires.
  return setvbuf(file->fp, nullptr, _IONBF, 0) == 0 ? aErrNone : aErrMode;
}

aErr aFile_Printf(aFileRef file, const char* format, ...) {
  if (!sValid(file) || format == nullptr) {
    return aErrParam;
  }
  if (!sCanWrite(file)) {
    return aErrMode;
  }
  va_list args;
  va_start(args, format);
  int written = vfprintf(file->fp, format, args);
  va_end(args);
  // Zero characters written, as for an empty format, is a success.
  return written < 0 ? aErrIO : aErrNone;
}
