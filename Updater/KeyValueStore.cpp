// Settings files of key=value lines.

#include "KeyValueStore.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
  // The lines go to a temporary file that then replaces the old one, so an
  // interrupted run leaves the old file or the new one, never half of one.
  const std::string temporary = fileName + ".tmp";
  errno = 0;
  aFileRef out = aFile_Open(temporary.c_str(), aFileModeWrite);
  if (out == nullptr) {
    Log::FPrintf(stderr, Log::DEBUG_Attributes,
                 "Attibutes: Error - cannot open attributes file for writting: '%s' (%d)\n", fileName.c_str(),
                 errno);
    return false;
  }
  // Write errors print nothing, but a file that did not get every line is
  // not reported as saved.
  bool written = true;
  for (const auto& entry : entries) {
    written = aFile_Printf(out, "%s=%s\n", entry.first.c_str(), entry.second.c_str()) == aErrNone && written;
  }
  written = aFile_Close(&out) == aErrNone && written;
  written = written && rename(temporary.c_str(), fileName.c_str()) == 0;
  if (!written) {
    remove(temporary.c_str());
  }
  if (written) {
    changed = false;
  }
  return written;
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
