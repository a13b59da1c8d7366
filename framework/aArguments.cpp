// aArguments_Separate: command-line arguments into settings and the rest.

#include <string.h>

#include "aSettingFileInternal.h"

namespace {

// The argument without surrounding double quotes.
vqnString sUnquoted(const char* text) {
  size_t n = strlen(text);
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    vqnString inner(text + 1);
    inner.substring(0, n - 2);
    if (n == 2) inner = "";
    return inner;
  }
  return vqnString(text);
}

// Replaces the settings' table by the content of one file.
void sApplyConfig(aSettingFileRef settings, const char* fileName) {
  aSymbolTableRef table = nullptr;
  // The new table exists before the old one is destroyed, so a failure here leaves the settings as
  // they were.
  if (aSymbolTable_Create(settings->lib, &table, nullptr)) return;
  aSymbolTable_Destroy(settings->lib, settings->table, nullptr);
  settings->table = table;
  aSettingFile_Read(settings, fileName);
}

}  // namespace

// Returns the number of arguments that are neither options nor option values, counted even when
// rest is null.
int aArguments_Separate(aSettingFileRef settings, vqnList<vqnString>* rest, int argc, const char** argv) {
  if (!argv || argc < 2) return 0;
  if (settings && settings->check != aCHECK_SETTINGS) settings = nullptr;
  // Files are applied in a pass of their own, before keys are set: each replaces the whole table
  // and would wipe keys given earlier on the command line. With several -config options, the last
  // one's table remains.
  if (settings) {
    for (int i = 1; i < argc; ++i) {
      if (!argv[i] || strcmp(argv[i], "-config") != 0) continue;
      const char* name = "";
      if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-') name = argv[++i];
      sApplyConfig(settings, sUnquoted(name).c_str());
    }
  }
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!argument) continue;
    if (argument[0] != '-') {
      ++plain;
      if (rest) rest->toBack(new vqnString(sUnquoted(argument)));
      continue;
    }
    const char* key = argument + 1;
    const char* value = "true";
    // One-letter keys never take a value: "-v log" sets v to "true" and counts log as plain, while
    // "-port 80" sets port to "80". A following "-5" starts another option.
    if (strlen(key) >= 2 && i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-') value = argv[++i];
    if (settings) aSettingFile_SetKey(settings->lib, settings, key, sUnquoted(value).c_str(), nullptr);
  }
  return plain;
}
