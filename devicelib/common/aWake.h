#pragma once
// Wake descriptors: a descriptor that a thread waiting in poll() on its
// transport watches too, so that another thread can end that wait at once.
// A signal stays pending until the waiter takes it, so a signal given just
// before the wait begins is not lost.

#include <stdint.h>

#include "aError.h"

// A new wake descriptor, or -1 when the system has none to give.
int aWake_Create(void);
void aWake_Close(int* wake);
void aWake_Signal(int wake);

// Waits up to timeoutMs for input on descriptor (a hang-up or an error
// counts as input: the next read reports it) or for a signal on wake, which
// it takes. aErrNone when the descriptor is readable, aErrNotReady when the
// time ran out or the wait was woken. A descriptor below 0 is not watched;
// a timeout of UINT32_MAX waits without a time limit (and without a timer).
aErr aWake_Poll(int descriptor, int wake, uint32_t timeoutMs);
