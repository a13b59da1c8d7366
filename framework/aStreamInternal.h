#pragma once
// The stream record and the helpers the stream kinds share.

#include "aIOInternal.h"
#include "aKorvane2/aStream.h"

struct aStream {
  aIOLibRef lib;
  aStreamGetProc get;
  aStreamPutProc put;
  aStreamWriteProc write;
  aStreamDeleteProc del;
  void* procReference;
  // Ring of pushed-back bytes, read before the get procedure.
  unsigned char* ring;
  uint32_t count;
  uint32_t capacity;
  uint32_t readIndex;
  uint32_t writeIndex;
  uint32_t check;
};

inline bool sStreamValid(aStreamRef stream) { return stream && stream->check == aCHECK_STREAM; }

// Pushes one byte back in front of the bytes still to be read, so that it is
// the next byte read.
aErr aStreamBufferChar(aStreamRef stream, char byte);

// Pushes bytes back in front of the bytes still to be read, in their order.
aErr sStreamUnread(aStreamRef stream, const unsigned char* bytes, size_t n);

// One byte: a pushed-back one first, else from the get procedure (which the
// caller has checked is present).
aErr sStreamGetByte(aStreamRef stream, unsigned char* byte);

// Changes what an empty stream buffer or pipe reports (aErrEOF, aErrNotReady).
aErr sStreamBuffer_SetEmptyCode(aStreamRef stream, aErr code);

// A file input stream over a regular file only, inside folder when one is
// given (sFile_OpenRegular), with the file's identity.
int sStream_CreateRegularFileInput(aIOLibRef ref, const char* name, aFileArea area, const char* folder,
                                   aStreamRef* pStream, aFileIdentity* pIdentity, aErr* pErr);
