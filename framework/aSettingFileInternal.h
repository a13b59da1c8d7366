#pragma once
// The settings record, shared by the settings file and the argument splitter.

#include "aIOInternal.h"
#include "aKorvane2/aSettingFile.h"
#include "aKorvane2/aSymbolTable.h"

struct aSettingFile {
  aIOLibRef lib;
  uint32_t valueSize;     // room for the longest value and its terminator
  aMemPoolRef valuePool;  // the values, one element each
  aSymbolTableRef table;
  char line[256];
  uint32_t check;
};

inline bool sSettingsValid(aIOLibRef ref, aSettingFileRef settings) {
  return sLibValid(ref) && settings && settings->check == aCHECK_SETTINGS;
}

// Parses a settings file (working directory) into the table; a file that
// cannot be opened adds nothing.
void aSettingFile_Read(aSettingFileRef settings, const char* fileName);
