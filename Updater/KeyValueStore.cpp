// Settings files of key=value lines.

#include "KeyValueStore.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "Log.h"
#include "aFile.h"

const char* const KeyValueStore::DEFAULT_FILENAME = ".settings";

namespace {

std::string sTrimmed(const char* begin, const char* end) {
  while (begin < end && isspace(static_cast<unsigned char>(*begin))) {
    begin++;
  }
  while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) {
    end--;
  }
  return std::string(begin, end);
}

std::string sFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string sFormat(const char* format, ...) {
  char text[400];  // "%f" of the largest double fits
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// One line per entry: a key or value with a line break would make lines of
// its own in the file, so it is refused with a warning.
bool sRefused(const char* key, const std::string& value) {
  const std::string name = key != nullptr ? key : "";
  if (name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos) {
    return false;
  }
  Log::FPrintf(stderr, 0, "Warning: setting [%s] not stored: its value holds a line break\n",
               Log::Printable(name).c_str());
  return true;
}

// The system error of a call that failed; never 0, so that it marks the failure.
int sErrno() { return errno != 0 ? errno : EIO; }

void sWarnNotSaved(const std::string& file, int error) {
  Log::FPrintf(stderr, 0, "Warning: could not save the settings file [%s] ==> %d\n",
               Log::Printable(file).c_str(), error);
}

// A new file beside `file` with a name no other save uses, opened for
// writing; its name goes to `name`. Null with errno set when none can be made.
FILE* sCreateTemporary(const std::string& file, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; attempt++) {
    *name = file + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // left by an earlier process of that number
      return nullptr;
    }
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
      const int error = errno;
      close(fd);
      unlink(name->c_str());
      errno = error;
    }
    return out;
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace

KeyValueStore::KeyValueStore(const char* file) : changed(false) {
  if (file != nullptr) {
    Load(file);
  }
}

bool KeyValueStore::Load(const char* file) {
  errno = 0;
  aFileRef in = aFile_Open(file, aFileModeRead);
  if (in == nullptr) {
    Log::FPrintf(stderr, Log::DEBUG_Attributes, "Attibutes: Error - cannot open attributes file: '%s' (%d)\n",
                 file != nullptr ? file : "", errno);
    return false;
  }
  char line[LINE_LIMIT + 1];
  size_t length = 0;
  bool skipping = false;  // inside a line too long to take
  for (;;) {
    aErr err = aFile_ReadLine(in, line, sizeof(line), &length);
    if (err == aErrOverrun) {
      skipping = true;
      continue;
    }
    if (err != aErrNone) {
      break;
    }
    if (skipping) {
      // The last piece of a long line: dropped with the rest of it.
      skipping = false;
      continue;
    }
    if (memchr(line, '\0', length) != nullptr) {
      // Not a text line: its key or value would end early at the NUL.
      continue;
    }
    ParseLine(line);
  }
  aFile_Close(&in);
  fileName = file;
  changed = false;
  return true;
}

void KeyValueStore::ParseLine(const char* line) {
  size_t length = strlen(line);
  if (length < 3 || line[0] == '#') {
    return;
  }
  const char* end = line + length;
  const char* equals = strchr(line, '=');
  if (equals == nullptr) {
    // No value: the whole line names the key.
    entries[sTrimmed(line, end)] = std::string();
    return;
  }
  entries[sTrimmed(line, equals)] = sTrimmed(equals + 1, end);
}

bool KeyValueStore::Save(const char* file) {
  if (file != nullptr) {
    fileName = file;
  } else if (fileName.empty()) {
    fileName = DEFAULT_FILENAME;
    Log::FPrintf(stderr, Log::DEBUG_Attributes,
                 "Attibutes: no filename given for attributes, using default:[%s]\n", fileName.c_str());
  }
  // The lines go to a temporary file of this save's own that then replaces
  // the old one, so an interrupted run or another updater saving the same
  // file at once leaves the old file or a new one, never half of one.
  std::string temporary;
  errno = 0;
  FILE* out = sCreateTemporary(fileName, &temporary);
  if (out == nullptr) {
    const int error = errno;
    Log::FPrintf(stderr, Log::DEBUG_Attributes,
                 "Attibutes: Error - cannot open attributes file for writting: '%s' (%d)\n", fileName.c_str(),
                 error);
    sWarnNotSaved(fileName, error);
    return false;
  }
  int error = 0;
  for (const auto& entry : entries) {
    if (sRefused(entry.first.c_str(), entry.second)) continue;
    if (error == 0 && fprintf(out, "%s=%s\n", entry.first.c_str(), entry.second.c_str()) < 0) error = sErrno();
  }
  if (fclose(out) != 0 && error == 0) error = sErrno();
  if (error == 0 && rename(temporary.c_str(), fileName.c_str()) != 0) error = sErrno();
  if (error != 0) {
    unlink(temporary.c_str());
    sWarnNotSaved(fileName, error);
    return false;
  }
  changed = false;
  return true;
}

const char* KeyValueStore::operator[](const char* key) const {
  if (key == nullptr) {
    return nullptr;
  }
  auto found = entries.find(key);
  return found != entries.end() ? found->second.c_str() : nullptr;
}

std::string& KeyValueStore::Slot(const char* key) { return entries[key != nullptr ? key : ""]; }

int KeyValueStore::GetInt(const char* key, int defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : static_cast<int>(strtol(value.c_str(), nullptr, 10));
}

unsigned KeyValueStore::GetHex(const char* key, unsigned defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : static_cast<unsigned>(strtoll(value.c_str(), nullptr, 16));
}

bool KeyValueStore::GetBOOL(const char* key, bool defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : strtol(value.c_str(), nullptr, 10) != 0;
}

double KeyValueStore::GetDouble(const char* key, double defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : atof(value.c_str());
}

std::string KeyValueStore::GetString(const char* key, const char* defaultValue) const {
  const char* value = (*this)[key];
  if (value != nullptr) {
    return value;
  }
  return defaultValue != nullptr ? defaultValue : "";
}

bool KeyValueStore::SetText(const char* key, const std::string& text) {
  if (sRefused(key, text)) return false;
  std::string& value = Slot(key);
  if (value != text) {
    value = text;
    changed = true;
  }
  return true;
}

bool KeyValueStore::Add(const char* key, int value) { return SetText(key, sFormat("%d", value)); }

bool KeyValueStore::Add(const char* key, double value) { return SetText(key, sFormat("%f", value)); }

bool KeyValueStore::Add(const char* key, const char* value) {
  return SetText(key, value != nullptr ? value : "");
}

bool KeyValueStore::AddHex(const char* key, unsigned value) { return SetText(key, sFormat("0x%08X", value)); }

bool KeyValueStore::Add(const char* key, std::string& value) {
  if (sRefused(key, value)) return false;
  Slot(key) = value;
  return true;
}

bool KeyValueStore::Add(const KeyValueStore& other) {
  for (const auto& entry : other.entries) {
    entries[entry.first] = entry.second;
    changed = true;
  }
  return true;
}

bool KeyValueStore::Clear() {
  entries.clear();
  changed = true;
  return true;
}
