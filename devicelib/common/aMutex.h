#pragma once
// Named mutexes. They are error-checking: relocking from the owning thread
// reports aErrDuplicate instead of deadlocking.

#include "aError.h"

#define aMUTEX_MAX_NAME 255

typedef struct aMutex aMutex;

aMutex* aMutex_Create(const char* name);
const char* aMutex_Identifier(aMutex* mutex);
aErr aMutex_Destroy(aMutex** mutex);
aErr aMutex_Lock(aMutex* mutex);
aErr aMutex_TryLock(aMutex* mutex);
aErr aMutex_Unlock(aMutex* mutex);
