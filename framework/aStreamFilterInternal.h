#pragma once
// What the filter streams share: the checks of their creation.

#include "aKorvane2/aStreamFilter.h"
#include "aStreamInternal.h"

// The common checks of a filter's creation: reference, out pointer,
// direction, a stamped base with the procedure the direction needs. Clears
// the out handle.
inline aErr sFilterCheck(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream) {
  if (!sLibValid(ref) || !pStream || direction > aFilterWrite || !sStreamValid(base)) return aErrParam;
  *pStream = nullptr;
  if (direction == aFilterRead && !base->get) return aErrMode;
  if (direction == aFilterWrite && !base->put) return aErrMode;
  return aErrNone;
}

// One byte from the base through the stream layer (pushed-back bytes first).
inline aErr sFilterBaseGet(aStreamRef base, unsigned char* byte) { return sStreamGetByte(base, byte); }

inline aErr sFilterBasePut(aStreamRef base, unsigned char byte) { return base->put(&byte, base->procReference); }
