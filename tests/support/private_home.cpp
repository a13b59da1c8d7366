// Linked into every test: before main, points HOME and the XDG directories at
// a folder of the build tree, so that no test (Qt's file dialogs and settings
// included) reads or writes the configuration of the user who runs it.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#ifndef KORVANE_TEST_HOME
#error "KORVANE_TEST_HOME names the tests' home folder"
#endif

namespace {

void makeFolder(const std::string& path) { mkdir(path.c_str(), 0700); }

const bool homeIsPrivate = [] {
  const std::string home = KORVANE_TEST_HOME;
  makeFolder(home);
  const struct { const char* name; const char* leaf; } folders[] = {
      {"XDG_CONFIG_HOME", "/.config"}, {"XDG_CACHE_HOME", "/.cache"},
      {"XDG_DATA_HOME", "/.local-share"}, {"XDG_STATE_HOME", "/.local-state"}};
  setenv("HOME", home.c_str(), 1);
  for (const auto& f : folders) {
    makeFolder(home + f.leaf);
    setenv(f.name, (home + f.leaf).c_str(), 1);
  }
  return true;
}();

}  // namespace
