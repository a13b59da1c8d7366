#pragma once
// Internals of the millisecond sleep, exposed so that the step plan can be
// checked without sleeping.

#include <stdint.h>

#include "aError.h"

// Longest single sleep step in microseconds.
#define aTIME_MAX_SLEEP_STEP_US 999999u

// Sleeps (or pretends to) for `us` microseconds; `us` never exceeds
// aTIME_MAX_SLEEP_STEP_US.
typedef aErr (*aTimeSleepStepProc)(uint32_t us, void* ref);

// Splits ms milliseconds into steps of at most aTIME_MAX_SLEEP_STEP_US and
// hands them to step in order, stopping at the first step that fails.
aErr aTime_SleepInSteps(uint64_t ms, aTimeSleepStepProc step, void* ref);
