// Library reference, version, sleep, local time and millisecond ticks.

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "aIOInternal.h"

// Makes and frees the zeroed, check-worded record that callers pass back as the library reference,
// and wraps nanosleep and the system clocks. The sleep, local time and tick calls test that check
// word first, then answer through sResult: 0 with aErrNone, or 1 with a code. Sleeping is cut into
// slices of at most 999999 microseconds, because nanosleep refuses a tv_nsec of a full second:
// 2500 ms becomes 999999, 999999 and 500002.
void osMSSleep(unsigned long ms) {
  unsigned long long remaining = static_cast<unsigned long long>(ms) * 1000ULL;
  while (remaining > 0) {
    unsigned long long slice = remaining > 999999ULL ? 999999ULL : remaining;
    struct timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = static_cast<long>(slice * 1000ULL);
    // A signal can end nanosleep early; it then leaves the unslept time in ts, so the retry sleeps
    // just the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
    remaining -= slice;
  }
}

uint64_t sMonotonicUS() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
}

extern "C" {

int aIO_GetLibRef(aIOLibRef* pRef, aErr* pErr) {
  if (!pRef) return sResult(aErrParam, pErr);
  aIOLib* lib = static_cast<aIOLib*>(calloc(1, sizeof(aIOLib)));
  if (!lib) return sResult(aErrMemory, pErr);
  lib->check = aCHECK_LIBREF;
  *pRef = lib;
  return sResult(aErrNone, pErr);
}

int aIO_ReleaseLibRef(aIOLibRef ref, aErr* pErr) {
  if (!sLibValid(ref)) return sResult(aErrParam, pErr);
  ref->check = 0;
  free(ref);
  return sResult(aErrNone, pErr);
}

int aIO_GetVersion(aIOLibRef ref, unsigned long* pVersion, aErr* pErr) {
  if (!ref || !pVersion) return sResult(aErrParam, pErr);
  *pVersion = aKORVANE2_VERSION;
  return sResult(aErrNone, pErr);
}

int aIO_MSSleep(aIOLibRef ref, unsigned long ms, aErr* pErr) {
  if (!sLibValid(ref)) return sResult(aErrParam, pErr);
  osMSSleep(ms);
  return sResult(aErrNone, pErr);
}

int aIO_GetTime(aIOLibRef ref, aTime* pTime, aErr* pErr) {
  if (!sLibValid(ref) || !pTime) return sResult(aErrParam, pErr);
  time_t now = time(nullptr);
  struct tm local;
  if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local)) return sResult(aErrIO, pErr);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  pTime->year = static_cast<uint16_t>(local.tm_year + 1900);
  pTime->month = static_cast<uint8_t>(local.tm_mon + 1);
  pTime->day = static_cast<uint8_t>(local.tm_mday);
  pTime->hour = static_cast<uint8_t>(local.tm_hour);
  pTime->minute = static_cast<uint8_t>(local.tm_min);
  pTime->second = static_cast<uint8_t>(local.tm_sec);
  return sResult(aErrNone, pErr);
}

// The modulo keeps the count between 0 and 9999999, so it starts again at 0 after 10000 seconds of
// wall-clock time.
int aIO_GetMSTicks(aIOLibRef ref, unsigned long* pTicks, aErr* pErr) {
  if (!sLibValid(ref) || !pTicks) return sResult(aErrParam, pErr);
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return sResult(aErrIO, pErr);
  *pTicks = static_cast<unsigned long>(tv.tv_sec % 10000) * 1000UL + static_cast<unsigned long>(tv.tv_usec) / 1000UL;
  return sResult(aErrNone, pErr);
}

}  // extern "C"
