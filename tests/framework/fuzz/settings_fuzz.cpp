// libFuzzer target: any text as the updater's settings file, loaded, saved
// and loaded again. The second load must give the entries of the first, and
// a second save must leave the file as the first one wrote it: a save writes
// what the reader reads back, and drops no line it cannot read.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "KeyValueStore.h"

namespace {

std::string FileText(const std::string& path) {
  std::string text;
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) abort();
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) text.append(chunk, n);
  fclose(in);
  return text;
}

// A settings file in a directory of its own below the working directory
// (the runner's scratch directory), removed at the end.
std::string sDirectory;
std::string sPath;

void RemoveFiles() {
  unlink(sPath.c_str());
  rmdir(sDirectory.c_str());
}

const std::string& SettingsPath() {
  if (sPath.empty()) {
    char dir[] = "settings-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    sDirectory = dir;
    sPath = sDirectory + "/.settings";
    atexit(RemoveFiles);
  }
  return sPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = SettingsPath();
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0) abort();
  KeyValueStore first(path.c_str());
  if (!first.Save()) abort();
  const std::string written = FileText(path);
  KeyValueStore second(path.c_str());
  if (second.Entries() != first.Entries()) abort();
  if (!second.Save() || FileText(path) != written) abort();
  return 0;
}
