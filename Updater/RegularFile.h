#pragma once
// Opening a file of the update store for reading: only a regular file is
// opened, and opening never waits on a FIFO or reaches a device.

#include <string>

// The descriptor of `path` opened read-only (and non-blocking) when it is a
// regular file; links are followed unless `flags` holds O_NOFOLLOW, and
// O_CREAT in `flags` makes a missing file. Anything else there is left
// alone with a warning on standard error: -1 with errno set (EINVAL when it
// is not a regular file; a missing file warns of nothing).
int OpenRegularFile(const std::string& path, int flags = 0);
