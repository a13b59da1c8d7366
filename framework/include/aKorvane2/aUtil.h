#ifndef AKORVANE2_AUTIL_H
#define AKORVANE2_AUTIL_H
/* Text and number utilities on plain zero-terminated strings: no library
 * reference, failures (where there can be any) through the aErr*. */

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Just after prefix when text starts with it, else null; "" gives text. */
aKV_EXPORT const char* aString_StartsWith(const char* text, const char* prefix);
/* Copies up to the first NUL, tab or space, at most size - 1 characters, and
 * terminates; returns the first character not copied. */
aKV_EXPORT const char* aString_CopyToWS(char* out, int size, const char* text);
/* Copies up to the first stop character or the end and terminates; returns a
 * pointer just after the stop character or to the terminator. A copy that
 * does not fit size bytes is refused: null result, out empty. */
aKV_EXPORT const char* aString_CopyToChar(char* out, size_t size, const char* text, char stop);

aKV_EXPORT int aUtil_ParseInt(int* out, const char* text, aErr* pErr);
aKV_EXPORT int aUtil_ParseFloat(float* out, const char* text, aErr* pErr);
aKV_EXPORT int aUtil_UInt32FromIP4Address(uint32_t* out, const char* text, aErr* pErr);
/* out needs room for 16 bytes. */
aKV_EXPORT int aUtil_FormatIP4Address(char* out, uint32_t address, aErr* pErr);
/* out needs room for 128 bytes. */
aKV_EXPORT int aUtil_GetFileExtension(char* out, const char* name, aErr* pErr);
aKV_EXPORT int aUtil_GetFileRoot(char* out, const char* name, aErr* pErr);

/* Big-endian storing and retrieving. */
aKV_EXPORT void aUtil_StoreShort(void* out, unsigned short value);
aKV_EXPORT uint32_t aUtil_StoreInt(void* out, int value);
aKV_EXPORT uint32_t aUtil_StoreInt32(void* out, int value);
aKV_EXPORT uint32_t aUtil_StoreFloat(void* out, float value);
aKV_EXPORT uint64_t aUtil_StoreLong(void* out, long value);
aKV_EXPORT short aUtil_RetrieveShort(const void* data);
aKV_EXPORT unsigned short aUtil_RetrieveUShort(const void* data);
aKV_EXPORT int aUtil_RetrieveInt(const void* data);
aKV_EXPORT float aUtil_RetrieveFloat(const void* data);

#ifdef __cplusplus
}
#endif

#endif
