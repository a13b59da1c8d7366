#pragma once
// Full paths of names in file areas.

#include <string.h>

#include "aKorvane2/aFile.h"
#include "aKorvane2/vqnString.h"

// Longest name outside area 11.
constexpr size_t aFILE_MAX_NAME = 127;

// Builds the full path of name in area.
void unix_aFileFullPath(vqnString& path, const char* name, aFileArea area);

// The length rule of names outside area 11.
inline bool sNameTooLong(const char* name, aFileArea area) {
  return area != aFileAreaPath && strnlen(name, aFILE_MAX_NAME + 1) > aFILE_MAX_NAME;
}
