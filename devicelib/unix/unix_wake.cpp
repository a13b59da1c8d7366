// Wake descriptors over eventfd.

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "aWake.h"

// Starts the counter at zero, so no wake is pending; a negative result means creation failed, and
// the other functions here tolerate it. Nonblocking mode keeps the drain in aWake_Poll from
// hanging on an empty counter.
int aWake_Create(void) { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void aWake_Close(int* wake) {
  if (wake == nullptr || *wake < 0) return;
  close(*wake);
  *wake = -1;
}

void aWake_Signal(int wake) {
  if (wake < 0) return;
  const uint64_t one = 1;
  // The counter saturates long before it matters; a failed write means a
  // signal is pending already.
  ssize_t written;
  do {
    written = write(wake, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

aErr aWake_Poll(int descriptor, int wake, uint32_t timeoutMs) {
  pollfd fds[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
  const int timeout = timeoutMs == UINT32_MAX ? -1 : timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
  int ready;
  // An interrupted wait starts over with the full timeout.
  do {
    ready = poll(fds, 2, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return aErrNotReady;
  // One read resets the counter, so several signals sent before it end only one wait.
  if (fds[1].revents != 0) {
    uint64_t count;
    while (read(wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  return descriptor >= 0 && fds[0].revents != 0 ? aErrNone : aErrNotReady;
}
