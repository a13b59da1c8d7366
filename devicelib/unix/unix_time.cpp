// Millisecond time and sleep on POSIX clocks.

#include "aTime.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include "unix_time_internal.h"

uint64_t aTime_GetMSTicks(void) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) {
    return 0;
  }
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
  // The all-ones value is reserved by callers as "no time".
  return ms == UINT64_MAX ? 0 : ms;
}

uint64_t aTime_GetMonotonicMSTicks(void) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

aErr aTime_SleepInSteps(uint64_t ms, aTimeSleepStepProc step, void* ref) {
  if (step == nullptr) {
    return aErrParam;
  }
  // A count too large for microseconds sleeps as long as can be expressed.
  uint64_t remaining = ms > UINT64_MAX / 1000u ? UINT64_MAX : ms * 1000u;
  while (remaining > 0) {
    uint32_t us = remaining > aTIME_MAX_SLEEP_STEP_US ? aTIME_MAX_SLEEP_STEP_US
                                                     : static_cast<uint32_t>(remaining);
    aErr err = step(us, ref);
    if (err != aErrNone) {
      return err;
    }
    remaining -= us;
  }
  return aErrNone;
}

// One step of real sleep; a signal does not cut it short.
static aErr sSleepStep(uint32_t us, void*) {
  struct timespec request;
  request.tv_sec = 0;
  request.tv_nsec = static_cast<long>(us) * 1000L;
  struct timespec left;
  while (nanosleep(&request, &left) != 0) {
    if (errno != EINTR) {
      return aErrUnknown;
    }
    request = left;
  }
  return aErrNone;
}

aErr aTime_MSSleep(uint64_t ms) { return aTime_SleepInSteps(ms, sSleepStep, nullptr); }
