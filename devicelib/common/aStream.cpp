// Byte streams over transport procedures, with a push-back ring, record and
// text helpers, and streams over files.

#include "aStream.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "aFile.h"

// First size of the push-back ring and the amount it grows by; 512 bytes hold 511.
#define aSTREAM_RING_STEP 512u

// A stream is a set of procedures that share one ref. Those a transport lacks are null, and the
// functions below then report aErrMode or fall back on a default.
struct aStream {
  aStreamGetProc get;
  aStreamPutProc put;
  aStreamWriteProc write;
  aStreamDeleteProc del;
  aStreamWaitProc wait;
  aStreamWakeProc wake;
  aStreamConnectionsProc connections;
  void* ref;

  // Push-back ring: holds at most size - 1 bytes, oldest at first.
  uint8_t* ring;
  uint32_t ringCount;
  size_t ringSize;
  size_t ringFirst;
  size_t ringNext;

  uint16_t check;
};

namespace {

// Scratch space for reads: on the stack for the small reads a link makes,
// on the heap beyond that.
class Scratch {
 public:
  // Up to 64 bytes use local_; 65 or more go to the heap, where a failed allocation makes data()
  // null, so callers must test it.
  explicit Scratch(size_t size)
      : data_(size <= sizeof(local_) ? local_ : static_cast<uint8_t*>(malloc(size))) {}
  ~Scratch() {
    if (data_ != local_) {
      free(data_);
    }
  }
  // A copy would point into the other object's local_ or free the same heap block twice.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  uint8_t* data() { return data_; }

 private:
  uint8_t local_[64];
  uint8_t* data_;
};

bool sPopRing(aStreamRef stream, uint8_t* byte) {
  // Also covers a ring not allocated yet, whose ringSize of 0 must not reach the modulo below.
  if (stream->ringCount == 0) {
    return false;
  }
  *byte = stream->ring[stream->ringFirst];
  stream->ringFirst = (stream->ringFirst + 1) % stream->ringSize;
  stream->ringCount--;
  return true;
}

// Returns bytes to the ring in order; they come out before anything else.
aErr sPushBack(aStreamRef stream, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    aErr err = aStreamBufferChar(stream, bytes[i]);
    if (err != aErrNone) {
      return err;
    }
  }
  return aErrNone;
}

}  // namespace

// The ring, wait, wake and connections start out null. When null is returned, del has not been
// called and ref still belongs to the caller.
aStreamRef aStream_Create(aStreamGetProc get, aStreamPutProc put, aStreamWriteProc write,
                          aStreamDeleteProc del, void* ref) {
  aStreamRef stream = static_cast<aStreamRef>(calloc(1, sizeof(struct aStream)));
  if (stream == nullptr) {
    return nullptr;
  }
  stream->get = get;
  stream->put = put;
  stream->write = write;
  stream->del = del;
  stream->ref = ref;
  stream->check = aSTREAM_CHECK;
  return stream;
}

bool aVALIDSTREAM(aStreamRef stream) { return stream != nullptr && stream->check == aSTREAM_CHECK; }

aErr aStream_Destroy(aStreamRef* stream) {
  if (stream == nullptr) {
    return aErrParam;
  }
  if (!aVALIDSTREAM(*stream)) {
    *stream = nullptr;
    return aErrParam;
  }
  aStreamRef s = *stream;
  // An error from del is passed on, but the stream is freed all the same, so the caller must not
  // try again with it.
  aErr err = s->del != nullptr ? s->del(s->ref) : aErrNone;
  free(s->ring);
  s->check = 0;
  free(s);
  *stream = nullptr;
  return err;
}

aErr aStreamBufferChar(aStreamRef stream, uint8_t byte) {
  if (!aVALIDSTREAM(stream)) {
    return aErrParam;
  }
  // Allocated on the first push-back, so a stream that never needs one carries no ring.
  if (stream->ring == nullptr) {
    stream->ring = static_cast<uint8_t*>(malloc(aSTREAM_RING_STEP));
    if (stream->ring == nullptr) {
      return aErrMemory;
    }
    stream->ringSize = aSTREAM_RING_STEP;
    stream->ringCount = 0;
    stream->ringFirst = 0;
    stream->ringNext = 0;
  } else if (stream->ringCount == stream->ringSize - 1) {
    // The new buffer is filled before the old one is freed, so a failed allocation leaves the held
    // bytes as they were. Copying by offset also undoes the wrap: with first at 500 of 512, byte
    // 12 comes from index 0 and lands at index 12.
    size_t size = stream->ringSize + aSTREAM_RING_STEP;
    uint8_t* grown = static_cast<uint8_t*>(malloc(size));
    if (grown == nullptr) {
      return aErrMemory;
    }
    // Held bytes move, oldest first, to the start of the new buffer.
    for (size_t i = 0; i < stream->ringCount; i++) {
      grown[i] = stream->ring[(stream->ringFirst + i) % stream->ringSize];
    }
    free(stream->ring);
    stream->ring = grown;
    stream->ringSize = size;
    stream->ringFirst = 0;
    stream->ringNext = stream->ringCount;
  }
  stream->ring[stream->ringNext] = byte;
  stream->ringNext = (stream->ringNext + 1) % stream->ringSize;
  stream->ringCount++;
  return aErrNone;
}

// Collects the bytes in scratch space first, so the caller's buffer changes only on success or at
// the end of the stream.
aErr aStream_Read(aStreamRef stream, void* buffer, size_t length) {
  if (!aVALIDSTREAM(stream) || buffer == nullptr) {
    return aErrParam;
  }
  if (stream->get == nullptr) {
    return aErrMode;
  }
  if (length == 0) {
    return aErrNone;
  }
  Scratch scratch(length);
  uint8_t* bytes = scratch.data();
  if (bytes == nullptr) {
    return aErrResource;
  }

  size_t got = 0;
  aErr err = aErrNone;
  while (got < length) {
    // The ring is asked again for each byte, and the transport only once it is empty, which keeps
    // the bytes in stream order.
    if (sPopRing(stream, &bytes[got])) {
      got++;
      continue;
    }
    err = stream->get(&bytes[got], stream->ref);
    if (err != aErrNone) {
      break;
    }
    got++;
  }

  switch (err) {
    case aErrNone:
      memcpy(buffer, bytes, length);
      return aErrNone;
    case aErrNotReady: {
      // All or nothing: a later read gets these bytes again. The ring was
      // empty when get was asked, so the order is kept.
      aErr pushed = sPushBack(stream, bytes, got);
      return pushed != aErrNone ? pushed : aErrNotReady;
    }
    // The bytes before the end are handed over, though their number is not reported: a read of 4
    // with 2 left copies 2 and returns aErrEOF.
    case aErrEOF:
      memcpy(buffer, bytes, got);
      return aErrEOF;
    default:
      return err;
  }
}

// Bytes go straight to the transport, so after an error some of the data may already have been
// written.
aErr aStream_Write(aStreamRef stream, const void* data, size_t length) {
  if (!aVALIDSTREAM(stream) || data == nullptr) {
    return aErrParam;
  }
  if (stream->write == nullptr && stream->put == nullptr) {
    return aErrMode;
  }
  if (length == 0) {
    return aErrNone;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Two or more bytes go out in one call where the transport has a block procedure. A single byte
  // prefers put and uses write with length 1 when there is no put.
  if (length >= 2 && stream->write != nullptr) {
    return stream->write(bytes, length, stream->ref);
  }
  for (size_t i = 0; i < length; i++) {
    aErr err = stream->put != nullptr ? stream->put(&bytes[i], stream->ref)
                                      : stream->write(&bytes[i], 1, stream->ref);
    if (err != aErrNone) {
      return err;
    }
  }
  return aErrNone;
}

// Hands out bytes up to the separator, which is taken from the stream but not stored, or up to
// maxLength bytes. buffer and count are left alone when the stream is not ready or fails, so the
// caller can simply call again after aErrNotReady.
aErr aStream_ReadRecord(aStreamRef stream, uint8_t* buffer, size_t* count, size_t maxLength,
                        const uint8_t* separator, size_t separatorLength) {
  if (!aVALIDSTREAM(stream) || buffer == nullptr || separator == nullptr ||
      separatorLength == 0) {
    return aErrParam;
  }
  // The record itself, and every byte taken (separator bytes included) so
  // that a stream that is not ready gets them all back.
  if (maxLength > (SIZE_MAX - separatorLength) / 2) {
    return aErrResource;
  }
  // One allocation serves both arrays. With maxLength 4 and a 2-byte separator, record gets 4
  // bytes and taken gets 6, the most the loop can take.
  size_t recordRoom = maxLength > 0 ? maxLength : 1;
  uint8_t* record = static_cast<uint8_t*>(malloc(recordRoom + maxLength + separatorLength));
  if (record == nullptr) {
    return aErrResource;
  }
  uint8_t* taken = record + recordRoom;

  size_t stored = 0;
  size_t takenCount = 0;
  size_t match = 0;
  aErr err = aErrNone;
  // A record that reaches maxLength ends the loop before its separator is read. With maxLength 3,
  // "abc" followed by a newline returns "abc" and leaves the newline for the next read.
  while (stored < maxLength && match < separatorLength) {
    uint8_t byte = 0;
    err = aStream_Read(stream, &byte, 1);
    if (err != aErrNone) {
      break;
    }
    taken[takenCount++] = byte;
    if (byte == separator[match]) {
      match++;
    } else {
      record[stored++] = byte;
    }
  }

  if (err == aErrEOF) {
    // The last record of a stream may lack its separator; only an end with nothing stored is
    // reported as aErrEOF.
    err = stored > 0 ? aErrNone : aErrEOF;
  } else if (err == aErrNotReady) {
    // The failed read has just found the ring empty, so the bytes go back in their old order. The
    // next call starts this record afresh.
    aErr pushed = sPushBack(stream, taken, takenCount);
    free(record);
    return pushed != aErrNone ? pushed : aErrNotReady;
  } else if (err != aErrNone) {
    free(record);
    return err;
  }

  memcpy(buffer, record, stored);
  if (count != nullptr) {
    *count = stored;
  }
  free(record);
  return err;
}

aErr aStream_WriteRecord(aStreamRef stream, const void* data, size_t length,
                         const void* separator, size_t separatorLength) {
  if (!aVALIDSTREAM(stream) || data == nullptr || separator == nullptr ||
      separatorLength == 0) {
    return aErrParam;
  }
  // Data and separator are separate writes: if the second fails, the data is already out without
  // its separator.
  aErr err = aStream_Write(stream, data, length);
  if (err != aErrNone) {
    return err;
  }
  return aStream_Write(stream, separator, separatorLength);
}

// A text record into buffer, terminated after the stored bytes.
static aErr sReadText(aStreamRef stream, char* buffer, size_t size, const uint8_t* separator,
                      size_t separatorLength) {
  // size 0 leaves no room for the terminator.
  if (buffer == nullptr || size == 0) {
    return aErrParam;
  }
  size_t count = 0;
  // One byte is kept for the terminator. With size 1 nothing is read and the result is an empty
  // string.
  aErr err = aStream_ReadRecord(stream, reinterpret_cast<uint8_t*>(buffer), &count, size - 1,
                                separator, separatorLength);
  // Only success terminates the text; after any error, aErrEOF included, the buffer must not be
  // used as a string.
  if (err == aErrNone) {
    buffer[count] = '\0';
  }
  return err;
}

// The zero byte that ends the text is the separator here, so it is consumed and then written again
// by sReadText as the terminator.
aErr aStream_ReadCString(aStreamRef stream, char* buffer, size_t size) {
  static const uint8_t kNul = 0;
  return sReadText(stream, buffer, size, &kNul, 1);
}

aErr aStream_WriteCString(aStreamRef stream, const char* text) {
  if (text == nullptr) {
    return aErrParam;
  }
  aErr err = aStream_Write(stream, text, strlen(text));
  if (err != aErrNone) {
    return err;
  }
  const uint8_t nul = 0;
  return aStream_Write(stream, &nul, 1);
}

aErr aStream_ReadCStringRecord(aStreamRef stream, char* buffer, size_t size,
                               const char* separator) {
  if (separator == nullptr) {
    return aErrParam;
  }
  // strlen leaves the separator's own terminator out of the match, and an empty separator is
  // refused with aErrParam.
  return sReadText(stream, buffer, size, reinterpret_cast<const uint8_t*>(separator),
                   strlen(separator));
}

aErr aStream_WriteCStringRecord(aStreamRef stream, const char* text, const char* separator) {
  if (text == nullptr || separator == nullptr) {
    return aErrParam;
  }
  return aStream_WriteRecord(stream, text, strlen(text), separator, strlen(separator) + 1);
}

// Copies byte by byte until the source ends, which counts as success. Any other error from either
// side stops it, aErrNotReady from the source included, and what was copied by then stays written.
aErr aStream_Flush(aStreamRef from, aStreamRef to) {
  if (!aVALIDSTREAM(from) || !aVALIDSTREAM(to)) {
    return aErrParam;
  }
  // The target needs put itself; a stream that has only write is refused.
  if (from->get == nullptr || to->put == nullptr) {
    return aErrMode;
  }
  aErr result = aErrNone;
  for (;;) {
    uint8_t byte = 0;
    // Bytes pushed back come before what the transport still holds.
    if (!sPopRing(from, &byte)) {
      aErr err = from->get(&byte, from->ref);
      if (err == aErrEOF) {
        return result;
      }
      if (err != aErrNone) {
        return err;
      }
    }
    result = to->put(&byte, to->ref);
    if (result != aErrNone) {
      return result;
    }
  }
}

// File streams: the reference is an aFileRef owned by the stream.

static aErr sFileStreamGet(uint8_t* byte, void* ref) {
  if (ref == nullptr) {
    return aErrIO;
  }
  return aFile_Read(static_cast<aFileRef>(ref), byte, 1, nullptr);
}

static aErr sFileStreamPut(const uint8_t* byte, void* ref) {
  if (ref == nullptr) {
    return aErrIO;
  }
  return aFile_Write(static_cast<aFileRef>(ref), byte, 1, nullptr);
}

static aErr sFileStreamWrite(const uint8_t* data, size_t length, void* ref) {
  if (ref == nullptr) {
    return aErrIO;
  }
  // The count is asked for because aFile_Write may report no error and still have written less
  // than length.
  size_t written = 0;
  aErr err = aFile_Write(static_cast<aFileRef>(ref), data, length, &written);
  // A short write has lost the rest of the data.
  if (err == aErrNone && written < length) {
    return aErrIO;
  }
  return err;
}

static aErr sFileStreamDelete(void* ref) {
  if (ref == nullptr) {
    return aErrIO;
  }
  // aFile_Close takes the address of a handle, so it is given a local copy.
  aFileRef file = static_cast<aFileRef>(ref);
  return aFile_Close(&file);
}

// An input stream gets only get and an output stream only put and write, so using one in the wrong
// direction returns aErrMode. Null arguments are reported as aErrResource, like a failed open.
static aErr sCreateFileStream(const char* path, int mode, aStreamRef* stream) {
  if (path == nullptr || stream == nullptr) {
    return aErrResource;
  }
  aFileRef file = aFile_Open(path, mode);
  if (file == nullptr) {
    return aErrResource;
  }
  aStreamRef created =
      mode == aFileModeRead
          ? aStream_Create(sFileStreamGet, nullptr, nullptr, sFileStreamDelete, file)
          : aStream_Create(nullptr, sFileStreamPut, sFileStreamWrite, sFileStreamDelete, file);
  if (created == nullptr) {
    // No stream exists to own the file yet, so it has to be closed here.
    aFile_Close(&file);
    return aErrResource;
  }
  *stream = created;
  return aErrNone;
}

// The caller ends the stream with aStream_Destroy, which also closes the file.
aErr aStream_CreateFileInput(const char* path, aStreamRef* stream) {
  return sCreateFileStream(path, aFileModeRead, stream);
}

aErr aStream_CreateFileOutput(const char* path, aStreamRef* stream) {
  return sCreateFileStream(path, aFileModeWrite, stream);
}

// A null wait brings back the short nap of aStream_WaitReadable.
aErr aStream_SetWaitProc(aStreamRef stream, aStreamWaitProc wait) {
  if (!aVALIDSTREAM(stream)) {
    return aErrParam;
  }
  stream->wait = wait;
  return aErrNone;
}

aErr aStream_WaitReadable(aStreamRef stream, uint32_t timeoutMs) {
  if (!aVALIDSTREAM(stream)) {
    return aErrParam;
  }
  // Pushed-back bytes can be read at once; waiting on the transport could sleep while they are at
  // hand.
  if (stream->ringCount > 0) {
    return aErrNone;
  }
  if (stream->wait != nullptr) {
    return stream->wait(timeoutMs, stream->ref);
  }
  // No way to wait on this transport: a short nap keeps the reader from
  // spinning without adding much latency.
  const uint32_t napMs = timeoutMs < 1 ? timeoutMs : 1;
  // A timeout of 0 does not sleep and any other sleeps 1 ms, however long it is. aErrNone then
  // does not promise data, so the reader must still expect aErrNotReady.
  const struct timespec nap = {0, static_cast<long>(napMs) * 1000000L};
  nanosleep(&nap, nullptr);
  return aErrNone;
}

aErr aStream_SetWakeProc(aStreamRef stream, aStreamWakeProc wake) {
  if (!aVALIDSTREAM(stream)) {
    return aErrParam;
  }
  stream->wake = wake;
  return aErrNone;
}

// Lets a caller find out beforehand whether aStream_Wake can work or would return aErrMode.
bool aStream_IsWakeable(aStreamRef stream) { return aVALIDSTREAM(stream) && stream->wake != nullptr; }

aErr aStream_Wake(aStreamRef stream) {
  if (!aVALIDSTREAM(stream)) {
    return aErrParam;
  }
  if (stream->wake == nullptr) {
    return aErrMode;
  }
  return stream->wake(stream->ref);
}

aErr aStream_SetConnectionsProc(aStreamRef stream, aStreamConnectionsProc connections) {
  if (!aVALIDSTREAM(stream)) {
    return aErrParam;
  }
  stream->connections = connections;
  return aErrNone;
}

aErr aStream_GetConnections(aStreamRef stream, uint32_t* count) {
  if (!aVALIDSTREAM(stream) || count == nullptr) {
    return aErrParam;
  }
  // Without a procedure to ask, the stream counts as connected once, when it was opened.
  if (stream->connections == nullptr) {
    *count = 1;
    return aErrNone;
  }
  return stream->connections(count, stream->ref);
}
