#ifndef AKORVANE2_ASTREAMFILTER_H
#define AKORVANE2_ASTREAMFILTER_H
/* Filter streams laid over a base stream, which they never own: destroy the
 * filter first (a writing filter finishes its output then), the base after.
 * Direction 0 reads and decodes from the base, 1 encodes what is written
 * into the base. */

#include "aStream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { aFilterRead = 0, aFilterWrite = 1 };

/* Certificate description of a secure connection (used by the HTTP client). */
typedef struct aSSLInfoStruct aSSLInfoStruct;

/* zlib format (RFC 1950): inflate while reading, deflate while writing. */
aKV_EXPORT int aStream_CreateZLibFilter(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream,
                                        aErr* pErr);
/* Base64 (RFC 4648 alphabet); the encoder breaks lines after 76 characters
 * with CR LF. */
aKV_EXPORT int aStream_CreateBase64Filter(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream,
                                          aErr* pErr);
/* URL escapes of space, double quote, plus, slash and percent. */
aKV_EXPORT int aStream_CreateURLFilter(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream,
                                       aErr* pErr);
/* Not available in this build: always aErrUnimplemented. */
aKV_EXPORT int aStream_CreateSSLFilter(aIOLibRef ref, aStreamRef base, aSSLInfoStruct* local,
                                       aSSLInfoStruct* remote, aStreamRef* pStream, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
