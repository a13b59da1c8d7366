#ifndef AKORVANE2_ASTREAM_H
#define AKORVANE2_ASTREAM_H
/* Byte streams: a record of up to four procedures (get one byte, put one
 * byte, write a block, delete) and the reference handed to them, plus a ring
 * of pushed-back bytes. Files, memory blocks, growing buffers, pipes and
 * filters are all streams. */

#include "aFile.h"
#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aStream* aStreamRef;

/* One byte, aErrNotReady when none is waiting yet, aErrEOF at the end. */
typedef aErr (*aStreamGetProc)(unsigned char* byte, void* reference);
typedef aErr (*aStreamPutProc)(const unsigned char* byte, void* reference);
typedef aErr (*aStreamWriteProc)(const unsigned char* data, size_t length, void* reference);
/* Releases the kind's state; called once by aStream_Destroy. */
typedef aErr (*aStreamDeleteProc)(void* reference);

aKV_EXPORT int aStream_Create(aIOLibRef ref, aStreamGetProc get, aStreamPutProc put, aStreamWriteProc write,
                              aStreamDeleteProc del, void* procReference, aStreamRef* pStream, aErr* pErr);
/* Reads exactly length bytes. When the stream runs dry (aErrNotReady) part
 * way, the bytes taken are pushed back and aErrNotReady is reported. */
aKV_EXPORT int aStream_Read(aIOLibRef ref, aStreamRef stream, void* buffer, size_t length, aErr* pErr);
aKV_EXPORT int aStream_Write(aIOLibRef ref, aStreamRef stream, const void* data, size_t length, aErr* pErr);
/* One line (ended by LF, CR or CR LF, not stored) of at most size - 1
 * characters, always terminated. */
aKV_EXPORT int aStream_ReadLine(aIOLibRef ref, aStreamRef stream, char* buffer, size_t size, aErr* pErr);
aKV_EXPORT int aStream_WriteLine(aIOLibRef ref, aStreamRef stream, const char* text, aErr* pErr);
/* Moves every byte the stream can give (pushed-back ones first) into the
 * target, or drops them without a target; the stream's end is success. */
aKV_EXPORT int aStream_Flush(aIOLibRef ref, aStreamRef stream, aStreamRef target, aErr* pErr);
aKV_EXPORT int aStream_Destroy(aIOLibRef ref, aStreamRef stream, aErr* pErr);

aKV_EXPORT int aStream_CreateFileInput(aIOLibRef ref, const char* name, aFileArea area, aStreamRef* pStream,
                                       aErr* pErr);
aKV_EXPORT int aStream_CreateFileOutput(aIOLibRef ref, const char* name, aFileArea area, aStreamRef* pStream,
                                        aErr* pErr);
/* Over the caller's block; reading and writing share one position. */
aKV_EXPORT int aStream_CreateMemory(aIOLibRef ref, void* memory, size_t size, aStreamRef* pStream, aErr* pErr);

/* A growing buffer (reads of an empty one give aErrEOF) and a pipe between
 * threads (growth 512; reads of an empty one give aErrNotReady). Their
 * content is guarded by their own mutex. */
aKV_EXPORT int aStreamBuffer_Create(aIOLibRef ref, size_t growthStep, aStreamRef* pStream, aErr* pErr);
/* What the buffer holds, without consuming it; data stays valid until the
 * buffer changes. */
aKV_EXPORT int aStreamBuffer_Get(aIOLibRef ref, aStreamRef stream, size_t* pCount, const void** pData,
                                 aErr* pErr);
aKV_EXPORT int aStreamBuffer_Flush(aIOLibRef ref, aStreamRef stream, aStreamRef target, aErr* pErr);
aKV_EXPORT int aStream_CreatePipe(aIOLibRef ref, aStreamRef* pStream, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
