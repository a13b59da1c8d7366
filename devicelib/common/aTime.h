#pragma once
// Millisecond time and sleep.

#include <stddef.h>
#include <stdint.h>

#include "aError.h"

// Wall-clock milliseconds since the Unix epoch; 0 when the clock cannot be
// read. For time of day only: never measure a wait with it.
uint64_t aTime_GetMSTicks(void);

// Milliseconds of a monotonic clock: every deadline and timeout uses this, so
// that a step of the wall clock cannot stretch or cut a wait.
uint64_t aTime_GetMonotonicMSTicks(void);

aErr aTime_MSSleep(uint64_t ms);
