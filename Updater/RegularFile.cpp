// Opening a file of the update store for reading, regular files only.

#include "RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"

int OpenRegularFile(const std::string& path, int flags) {
  struct stat status;
  const int found = (flags & O_NOFOLLOW) != 0 ? lstat(path.c_str(), &status) : stat(path.c_str(), &status);
  if (found != 0 || S_ISREG(status.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags, 0666);
    if (fd < 0) return -1;
    // Checked again on what was opened: the name may have changed since.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
    close(fd);
  }
  Log::FPrintf(stderr, 0, "Warning: [%s] is not a regular file\n", Log::Printable(path).c_str());
  errno = EINVAL;
  return -1;
}
