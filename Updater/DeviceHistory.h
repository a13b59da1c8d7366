#pragma once
// Update history of one store directory: a ".history" text file of UTC time
// stamped lines, only ever appended to, read back line by line.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "aFile.h"

class DeviceHistory {
 public:
  static const char* const DEFAULT_FILENAME;
  static const char* const TIMESTAMP_FORMAT;
  static const char* const SEPARATOR;

  DeviceHistory(const char* path, int level);
  ~DeviceHistory();
  DeviceHistory(const DeviceHistory&) = delete;
  DeviceHistory& operator=(const DeviceHistory&) = delete;

  // Closes an open file; level >= 0 replaces the threshold; a path opens
  // that file for appending (created when missing), writes unbuffered.
  void Init(const char* path, int level);
  void Close();

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Written only when level is at most the object's threshold.
  void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void WriteLog(const char* message);

  void GetTimestamp(char* buffer, size_t size) const;
  // A line (newline kept) or a piece of at most size - 1 characters of a
  // longer one; null at the end, without a file, or with no room.
  char* ReadFirstLine(char* buffer, size_t size);
  char* ReadNextLine(char* buffer, size_t size);

  bool IsOpen() const { return file != nullptr; }
  const std::string& FileName() const { return fileName; }

 private:
  char* ReadLineAt(char* buffer, size_t size);

  std::string fileName;
  aFileRef file;
  uint32_t level;
  uint64_t readPosition;
};
