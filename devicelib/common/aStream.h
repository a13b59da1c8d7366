#pragma once
// Byte streams: four transport procedures over an opaque reference, plus a
// push-back ring that lets a reader return bytes it cannot use yet.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "aError.h"

#define aSTREAM_CHECK 0x4321

// One byte; aErrNotReady when none is available yet, aErrEOF at the end.
typedef aErr (*aStreamGetProc)(uint8_t* byte, void* ref);
typedef aErr (*aStreamPutProc)(const uint8_t* byte, void* ref);
typedef aErr (*aStreamWriteProc)(const uint8_t* data, size_t length, void* ref);
typedef aErr (*aStreamDeleteProc)(void* ref);

typedef struct aStream* aStreamRef;

// Waits up to timeoutMs for input: aErrNone when a byte may be ready,
// aErrNotReady when the time ran out. Lets a reader sleep on the transport
// instead of polling it. aSTREAM_WAIT_FOREVER waits without a time limit,
// which only a transport that can be woken should be asked to do.
typedef aErr (*aStreamWaitProc)(uint32_t timeoutMs, void* ref);
#define aSTREAM_WAIT_FOREVER UINT32_MAX

// Ends the wait for input under way, or the next one when none is, at once
// (the wait then returns aErrNotReady). Lets a reader that waits without a
// time limit be stopped by another thread.
typedef aErr (*aStreamWakeProc)(void* ref);

// How many connections the transport has made to its peer so far: 1 once
// open, one more each time it connected again by itself after the peer
// dropped the connection (which its reader would otherwise never see).
typedef aErr (*aStreamConnectionsProc)(uint32_t* count, void* ref);

aStreamRef aStream_Create(aStreamGetProc get, aStreamPutProc put, aStreamWriteProc write,
                          aStreamDeleteProc del, void* ref);
aErr aStream_Destroy(aStreamRef* stream);
bool aVALIDSTREAM(aStreamRef stream);
aErr aStreamBufferChar(aStreamRef stream, uint8_t byte);

// Optional: a transport that can wait for input gives its wait procedure.
aErr aStream_SetWaitProc(aStreamRef stream, aStreamWaitProc wait);
// Returns at once when pushed-back bytes are waiting; otherwise the wait
// procedure, or a short sleep for transports without one.
aErr aStream_WaitReadable(aStreamRef stream, uint32_t timeoutMs);

// Optional: a transport whose wait can be ended early gives its wake
// procedure. Waits on a transport without one must be kept short.
aErr aStream_SetWakeProc(aStreamRef stream, aStreamWakeProc wake);
bool aStream_IsWakeable(aStreamRef stream);
// aErrMode when the transport cannot be woken.
aErr aStream_Wake(aStreamRef stream);

// Optional: a transport that reconnects by itself gives its count.
aErr aStream_SetConnectionsProc(aStreamRef stream, aStreamConnectionsProc connections);
// The transport's count of connections; 1 for a transport that never
// reconnects by itself (it fails instead).
aErr aStream_GetConnections(aStreamRef stream, uint32_t* count);

aErr aStream_Read(aStreamRef stream, void* buffer, size_t length);
aErr aStream_Write(aStreamRef stream, const void* data, size_t length);
aErr aStream_ReadRecord(aStreamRef stream, uint8_t* buffer, size_t* count, size_t maxLength,
                        const uint8_t* separator, size_t separatorLength);
aErr aStream_WriteRecord(aStreamRef stream, const void* data, size_t length,
                         const void* separator, size_t separatorLength);
aErr aStream_ReadCString(aStreamRef stream, char* buffer, size_t size);
aErr aStream_WriteCString(aStreamRef stream, const char* text);
aErr aStream_ReadCStringRecord(aStreamRef stream, char* buffer, size_t size,
                               const char* separator);
aErr aStream_WriteCStringRecord(aStreamRef stream, const char* text, const char* separator);
aErr aStream_Flush(aStreamRef from, aStreamRef to);

aErr aStream_CreateFileInput(const char* path, aStreamRef* stream);
aErr aStream_CreateFileOutput(const char* path, aStreamRef* stream);
