// The stream record and its operations: create, read, write, lines, flush,
// destroy, and the push-back ring.

#include <stdlib.h>
#include <string.h>

#include "aStreamInternal.h"

namespace {

// Builds byte streams on procedures given by the creator, with a growable push-back ring in front
// of the input. A read takes bytes from the ring first and then from the get procedure, so bytes
// that were unread come back in their old order. aStream_Read and aStream_ReadLine rely on this
// when input runs dry with aErrNotReady: they put back what they took, and the caller can repeat
// the whole call later. Output goes straight to the put or write procedure and does not pass
// through the ring.
constexpr uint32_t kRingStep = 128;

// Room for one more byte in the ring, which always keeps one byte free.
aErr sRingMakeRoom(aStreamRef stream) {
  // A new stream has no ring and a capacity of 0, so the first push allocates 128 bytes. That ring
  // holds 127; the next push finds 127 + 1 not below 128 and grows it to 256.
  if (stream->ring && stream->count + 1 < stream->capacity) return aErrNone;
  uint32_t capacity = stream->capacity + kRingStep;
  unsigned char* ring = static_cast<unsigned char*>(malloc(capacity));
  if (!ring) return aErrMemory;
  // The bytes are unrolled in reading order to the start of the new ring, because their wrapped
  // positions hold for the old capacity alone. With count 0 the loop is skipped, so a capacity of
  // 0 is not used as a divisor.
  for (uint32_t i = 0; i < stream->count; ++i) ring[i] = stream->ring[(stream->readIndex + i) % stream->capacity];
  free(stream->ring);
  stream->ring = ring;
  stream->capacity = capacity;
  stream->readIndex = 0;
  stream->writeIndex = stream->count;
  return aErrNone;
}

bool sRingTake(aStreamRef stream, unsigned char* byte) {
  if (stream->count == 0) return false;
  *byte = stream->ring[stream->readIndex];
  stream->readIndex = (stream->readIndex + 1) % stream->capacity;
  --stream->count;
  return true;
}

bool sArgsValid(aIOLibRef ref, aStreamRef stream) { return sLibValid(ref) && sStreamValid(stream); }

}  // namespace

// Pushes in front of the unread bytes, so the last byte pushed is the first one read.
aErr aStreamBufferChar(aStreamRef stream, char byte) {
  aErr err = sRingMakeRoom(stream);
  if (err != aErrNone) return err;
  // Steps back by one without going below zero in unsigned arithmetic: with capacity 128, index 0
  // becomes 127.
  stream->readIndex = (stream->readIndex + stream->capacity - 1) % stream->capacity;
  stream->ring[stream->readIndex] = static_cast<unsigned char>(byte);
  ++stream->count;
  return aErrNone;
}

// Pushes from the last byte to the first, so that "abc" is read again as a, b, c.
aErr sStreamUnread(aStreamRef stream, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    aErr err = aStreamBufferChar(stream, static_cast<char>(bytes[--n]));
    if (err != aErrNone) return err;
  }
  return aErrNone;
}

// Calls get without a test, so callers must have made sure that the stream has one.
aErr sStreamGetByte(aStreamRef stream, unsigned char* byte) {
  if (sRingTake(stream, byte)) return aErrNone;
  return stream->get(byte, stream->procReference);
}

extern "C" {

// Any of the procedures may be null; an operation that lacks the one it needs answers aErrMode. If
// creation fails, del is not called and procReference stays with the caller.
int aStream_Create(aIOLibRef ref, aStreamGetProc get, aStreamPutProc put, aStreamWriteProc write,
                   aStreamDeleteProc del, void* procReference, aStreamRef* pStream, aErr* pErr) {
  if (!sLibValid(ref) || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  aStream* stream = static_cast<aStream*>(calloc(1, sizeof(aStream)));
  if (!stream) return sResult(aErrMemory, pErr);
  stream->lib = ref;
  stream->get = get;
  stream->put = put;
  stream->write = write;
  stream->del = del;
  stream->procReference = procReference;
  stream->check = aCHECK_STREAM;
  *pStream = stream;
  return sResult(aErrNone, pErr);
}

int aStream_Read(aIOLibRef ref, aStreamRef stream, void* buffer, size_t length, aErr* pErr) {
  if (!sArgsValid(ref, stream) || !buffer) return sResult(aErrParam, pErr);
  if (!stream->get) return sResult(aErrMode, pErr);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t taken = 0;
  aErr err = aErrNone;
  while (taken < length) {
    err = sStreamGetByte(stream, &out[taken]);
    if (err != aErrNone) break;
    ++taken;
  }
  // A read that must wait takes nothing: if 2 of 4 bytes arrived, both go back and the next call
  // starts with them. At aErrEOF or another error the bytes taken remain in buffer, and their
  // number is not reported.
  if (err == aErrNotReady && taken > 0) {
    aErr pushed = sStreamUnread(stream, out, taken);
    if (pushed != aErrNone) err = pushed;
  }
  return sResult(err, pErr);
}

int aStream_Write(aIOLibRef ref, aStreamRef stream, const void* data, size_t length, aErr* pErr) {
  if (!sArgsValid(ref, stream) || !data) return sResult(aErrParam, pErr);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Blocks go to write in one call, while a single byte prefers put. Each serves as the fallback
  // for the other.
  if (length > 1 && stream->write) return sResult(stream->write(bytes, length, stream->procReference), pErr);
  if (stream->put) {
    for (size_t i = 0; i < length; ++i) {
      // A failure midway leaves the earlier bytes written, and their number is not reported.
      aErr err = stream->put(&bytes[i], stream->procReference);
      if (err != aErrNone) return sResult(err, pErr);
    }
    return sResult(aErrNone, pErr);
  }
  if (stream->write) return sResult(length ? stream->write(bytes, length, stream->procReference) : aErrNone, pErr);
  return sResult(aErrMode, pErr);
}

int aStream_ReadLine(aIOLibRef ref, aStreamRef stream, char* buffer, size_t size, aErr* pErr) {
  if (!sArgsValid(ref, stream) || !buffer || size == 0) return sResult(aErrParam, pErr);
  buffer[0] = '\0';
  if (!stream->get) return sResult(aErrMode, pErr);
  unsigned char* line = reinterpret_cast<unsigned char*>(buffer);
  size_t stored = 0;
  aErr err = aErrNone;
  // One byte stays free for the terminator. When the buffer fills first, the call succeeds and the
  // rest of the line is left for the next call.
  while (stored < size - 1) {
    unsigned char byte;
    err = sStreamGetByte(stream, &byte);
    if (err == aErrEOF) {
      // A last line without a line end still counts as a line; the following call then reports
      // aErrEOF.
      err = stored > 0 ? aErrNone : aErrEOF;
      break;
    }
    if (err == aErrNotReady) {
      line[stored] = '\0';
      aErr pushed = sStreamUnread(stream, line, stored);
      return sResult(pushed != aErrNone ? pushed : aErrNotReady, pErr);
    }
    if (err != aErrNone || byte == '\n') break;
    // A line may end in LF, CR or CR LF, so the byte after a CR has to be looked at, and is pushed
    // back unless it is LF.
    if (byte == '\r') {
      unsigned char next;
      err = sStreamGetByte(stream, &next);
      if (err == aErrNone) {
        if (next != '\n') err = aStreamBufferChar(stream, static_cast<char>(next));
      } else if (err == aErrEOF) {
        err = aErrNone;
      } else if (err == aErrNotReady) {
        // Whether an LF follows is not known yet, so the CR goes back along with the text. If it
        // were dropped, a late LF would be read as an empty line. The slot is free because stored
        // is below size - 1.
        line[stored] = '\r';
        aErr pushed = sStreamUnread(stream, line, stored + 1);
        line[stored] = '\0';
        return sResult(pushed != aErrNone ? pushed : aErrNotReady, pErr);
      }
      break;
    }
    line[stored++] = byte;
  }
  line[stored] = '\0';
  return sResult(err, pErr);
}

int aStream_WriteLine(aIOLibRef ref, aStreamRef stream, const char* text, aErr* pErr) {
  if (!text) return sResult(aErrParam, pErr);
  aErr err = aErrNone;
  if (aStream_Write(ref, stream, text, strlen(text), &err) == 0) aStream_Write(ref, stream, "\n", 1, &err);
  return sResult(err, pErr);
}

// Moves the remaining input, pushed-back bytes first, to target, or discards it when target is
// null. The end of input is the successful outcome; with aErrNotReady the bytes already moved stay
// moved.
int aStream_Flush(aIOLibRef ref, aStreamRef stream, aStreamRef target, aErr* pErr) {
  if (!sArgsValid(ref, stream) || (target && !sStreamValid(target))) return sResult(aErrParam, pErr);
  if (!stream->get || (target && !target->put)) return sResult(aErrMode, pErr);
  for (;;) {
    unsigned char byte;
    aErr err = sStreamGetByte(stream, &byte);
    if (err == aErrEOF) return sResult(aErrNone, pErr);
    if (err != aErrNone) return sResult(err, pErr);
    if (target) {
      err = target->put(&byte, target->procReference);
      if (err != aErrNone) return sResult(err, pErr);
    }
  }
}

int aStream_Destroy(aIOLibRef ref, aStreamRef stream, aErr* pErr) {
  if (!sArgsValid(ref, stream)) return sResult(aErrParam, pErr);
  aErr err = aErrNone;
  // Cleared before del runs, so a call on this stream from within del is refused with aErrParam.
  // The memory is freed even when del reports an error, which is then returned.
  stream->check = 0;
  if (stream->del) err = stream->del(stream->procReference);
  free(stream->ring);
  free(stream);
  return sResult(err, pErr);
}

}  // extern "C"
