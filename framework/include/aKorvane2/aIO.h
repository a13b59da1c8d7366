#ifndef AKORVANE2_AIO_H
#define AKORVANE2_AIO_H
/* Library frame: the library reference every procedural call takes first,
 * version, sleep, local time, millisecond ticks, the element pool and the
 * bounded string copies strlcpy/strlcat.
 *
 * Calling convention: the library reference (or the function's own handle)
 * comes first and an optional aErr* last; the result is 0 on success and
 * non-zero on failure, the code going to the aErr* when it is given. */

#include <stddef.h>
#include <stdint.h>

#include "aErr.h"

#if defined(AKORVANE2_BUILDING)
#define aKV_EXPORT __attribute__((visibility("default")))
#else
#define aKV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aIOLib* aIOLibRef;

/* Local date and time. */
typedef struct aTime {
  uint16_t year;  /* four digits */
  uint8_t month;  /* 1..12 */
  uint8_t day;    /* 1..31 */
  uint8_t hour;   /* 0..23 */
  uint8_t minute; /* 0..59 */
  uint8_t second; /* 0..60 */
} aTime;

typedef struct aMemPool* aMemPoolRef;

/* The packed library version: 2.1.1. */
#define aKORVANE2_VERSION 0x21000001UL

aKV_EXPORT int aIO_GetLibRef(aIOLibRef* pRef, aErr* pErr);
aKV_EXPORT int aIO_ReleaseLibRef(aIOLibRef ref, aErr* pErr);
aKV_EXPORT int aIO_GetVersion(aIOLibRef ref, unsigned long* pVersion, aErr* pErr);
aKV_EXPORT int aIO_MSSleep(aIOLibRef ref, unsigned long ms, aErr* pErr);
aKV_EXPORT int aIO_GetTime(aIOLibRef ref, aTime* pTime, aErr* pErr);
/* Wall-clock milliseconds modulo 10,000 s: 0..9,999,999, wrapping to 0. */
aKV_EXPORT int aIO_GetMSTicks(aIOLibRef ref, unsigned long* pTicks, aErr* pErr);

aKV_EXPORT int aMemPool_Create(aIOLibRef ref, size_t elementSize, size_t elementsPerBlock,
                               aMemPoolRef* pPool, aErr* pErr);
aKV_EXPORT int aMemPool_Alloc(aIOLibRef ref, aMemPoolRef pool, void** pElement, aErr* pErr);
aKV_EXPORT int aMemPool_Free(aIOLibRef ref, aMemPoolRef pool, void* element, aErr* pErr);
aKV_EXPORT int aMemPool_Destroy(aIOLibRef ref, aMemPoolRef pool, aErr* pErr);

/* BSD bounded copies, for C libraries that lack them: glibc before 2.38
 * declares neither, and the library exports its own there. */
#if defined(__GLIBC__) && !__GLIBC_PREREQ(2, 38)
#define AKORVANE2_OWN_STRL 1
aKV_EXPORT size_t strlcpy(char* destination, const char* source, size_t size);
aKV_EXPORT size_t strlcat(char* destination, const char* source, size_t size);
#endif

#ifdef __cplusplus
}
#endif

#endif
