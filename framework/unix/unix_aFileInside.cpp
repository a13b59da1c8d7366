// Where a file really is, links resolved: inside a folder or not.

#include "unix_aFileInside.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// Resolves a path to its real form and tests, as plain text, whether that form lies strictly below
// a folder. The check on an open file prefers the path the system reports for the descriptor and
// falls back to resolving the name again.
bool unix_aFileRealPath(const char* path, std::string* real) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return false;
  *real = resolved;
  free(resolved);
  return true;
}

bool unix_aFileLiesInside(const std::string& real, const std::string& folder) {
  if (folder == "/") return real.size() > 1 && real[0] == '/';
  // The separator test keeps out siblings that share a prefix: with folder "/a/b", "/a/bcd"
  // matches the first 4 characters, but real[4] is 'c'. The folder itself fails the size test.
  return real.size() > folder.size() + 1 && real.compare(0, folder.size(), folder) == 0 && real[folder.size()] == '/';
}

bool unix_aFileOpenLiesInside(int fd, const struct stat& info, const std::string& real, const std::string& folder) {
#if defined(__linux__)
  // The kernel's own name of what the descriptor holds.
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0 && path[0] == '/') return unix_aFileLiesInside(std::string(path, static_cast<size_t>(n)), folder);
#elif defined(F_GETPATH)
  char path[PATH_MAX];
  if (fcntl(fd, F_GETPATH, path) == 0) return unix_aFileLiesInside(path, folder);
#else
  (void)fd;
#endif
  std::string now;
  struct stat again;
  // The name alone could by now lead to another file, so device and inode must also match those of
  // the open one.
  return unix_aFileRealPath(real.c_str(), &now) && now == real && unix_aFileLiesInside(now, folder) &&
         stat(now.c_str(), &again) == 0 && again.st_dev == info.st_dev && again.st_ino == info.st_ino;
}
