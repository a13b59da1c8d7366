// History file of a store directory.

#include "DeviceHistory.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Log.h"

const char* const DeviceHistory::DEFAULT_FILENAME = ".history";
const char* const DeviceHistory::TIMESTAMP_FORMAT = "%Y:%m:%d:%H:%M:%S";
const char* const DeviceHistory::SEPARATOR = " | ";

// The members get their values before Init runs, because Init first calls Close, which tests file,
// and a negative level leaves the threshold at 0.
DeviceHistory::DeviceHistory(const char* path, int level)
    : file(nullptr), level(0), readPosition(0) {
  Init(path, level);
}

DeviceHistory::~DeviceHistory() { Close(); }

// A null path leaves the history closed, and the log and read methods then do nothing, since they
// test file first. The file name keeps its earlier value.
void DeviceHistory::Init(const char* path, int newLevel) {
  Close();
  if (newLevel >= 0) {
    level = static_cast<uint32_t>(newLevel);
  }
  if (path == nullptr) {
    return;
  }
  fileName = path;
  readPosition = 0;
  // Cleared so that the message below does not report an error left by an earlier call.
  errno = 0;
  file = aFile_Open(path, aFileModeAppend);
  if (file == nullptr) {
    Log::FPrintf(stderr, Log::DEBUG_History, "History: Error opening file [%s] ==> %d\n", path, errno);
    return;
  }
  // WriteLog measures the file and cuts it by name, which is right only when no written bytes
  // still wait in a buffer.
  aFile_SetUnbuffered(file);
}

void DeviceHistory::Close() {
  if (file != nullptr) {
    aFile_Close(&file);
  }
}

void DeviceHistory::Log(const char* format, ...) {
  if (file == nullptr || format == nullptr) {
    return;
  }
  // Longer text is cut by vsnprintf to fit; WriteLog then still ends the line.
  char message[::Log::MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  WriteLog(message);
}

// With a threshold of 2, levels 0 to 2 are written and 3 is dropped before any formatting.
void DeviceHistory::Log(unsigned messageLevel, const char* format, ...) {
  if (file == nullptr || format == nullptr || messageLevel > level) {
    return;
  }
  char message[::Log::MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  WriteLog(message);
}

void DeviceHistory::WriteLog(const char* message) {
  if (message == nullptr || file == nullptr) {
    return;
  }
  char stamp[32];
  GetTimestamp(stamp, sizeof(stamp));
  size_t length = strlen(message);
  // A message that brings its own newline gets no second one, so "done" with or without it makes
  // one line.
  bool newline = length > 0 && message[length - 1] != '\n';
  std::string entry = std::string(stamp) + SEPARATOR + message + (newline ? "\n" : "");
  // The entry goes out in one write; one that fails part way (a full disk)
  // is cut off again, so that the next entry does not continue its line.
  size_t before = 0;
  // Stays 0 when the seek or the size query fails, which keeps the cut below from running with a
  // size that was not read.
  size_t written = 0;
  errno = 0;
  aErr err = aFile_Seek(file, 0, aSeekEnd);
  if (err == aErrNone) err = aFile_GetSize(file, &before);
  if (err == aErrNone) err = aFile_Write(file, entry.data(), entry.size(), &written);
  if (err == aErrNone && written == entry.size()) {
    return;
  }
  // Saved here because the calls below can change errno before it is printed.
  const int error = errno;
  size_t now = 0;
  // An entry that stops after 15 bytes in a file of 100 must leave 115. Another size means that
  // something else changed the file, and a cut to 100 could remove foreign entries.
  if (written > 0 && aFile_GetSize(file, &now) == aErrNone && now == before + written) {
    if (truncate(fileName.c_str(), static_cast<off_t>(before)) == 0) {
      aFile_Seek(file, 0, aSeekEnd);
    }
  }
  ::Log::FPrintf(stderr, 0, "Warning: could not write the history file [%s] ==> %d\n",
                 ::Log::Printable(fileName).c_str(), error);
}

void DeviceHistory::GetTimestamp(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) {
    return;
  }
  buffer[0] = '\0';
  // A failed gmtime_r leaves the empty text set above. When strftime returns 0 the buffer's
  // contents are undefined, so it is emptied again.
  time_t now = time(nullptr);
  struct tm utc;
  if (gmtime_r(&now, &utc) != nullptr && strftime(buffer, size, TIMESTAMP_FORMAT, &utc) == 0) {
    buffer[0] = '\0';
  }
}

char* DeviceHistory::ReadFirstLine(char* buffer, size_t size) {
  readPosition = 0;
  return ReadLineAt(buffer, size);
}

char* DeviceHistory::ReadNextLine(char* buffer, size_t size) { return ReadLineAt(buffer, size); }

char* DeviceHistory::ReadLineAt(char* buffer, size_t size) {
  if (file == nullptr || buffer == nullptr || size == 0) {
    return nullptr;
  }
  buffer[0] = '\0';
  // Writes always go to the end, so the reader keeps its own position.
  if (aFile_Seek(file, static_cast<int64_t>(readPosition), aSeekStart) != aErrNone) {
    return nullptr;
  }
  size_t length = 0;
  aErr err = aFile_ReadLine(file, buffer, size, &length);
  // An overrun means the line is longer than the buffer: the piece read is returned, and the next
  // call goes on behind it.
  if ((err != aErrNone && err != aErrOverrun) || length == 0) {
    return nullptr;
  }
  size_t position = 0;
  readPosition = aFile_GetPosition(file, &position) == aErrNone ? position : readPosition + length;
  return buffer;
}
