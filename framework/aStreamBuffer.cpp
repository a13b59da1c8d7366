// Growing stream buffers and pipes: a ring of bytes under a mutex.

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnThread.h"
#include "aMutexLockInternal.h"
#include "aStreamInternal.h"

namespace {

constexpr size_t kPipeGrowth = 512;

}  // namespace

struct aStreamBufferData {
  aIOLibRef lib;
  size_t readIndex;
  size_t count;
  size_t growth;
  size_t capacity;
  uint32_t emptyCode;  // aErrEOF for a buffer, aErrNotReady for a pipe
  unsigned char* storage;
  vqnMutex* mutex;
  uint32_t check;
};

// Rearranges a wrapped ring so that its bytes start at index 0.
void sEnsureContinuous(aStreamBufferData* data) {
  if (data->readIndex == 0 || data->count == 0) {
    data->readIndex = 0;
    return;
  }
  if (data->readIndex + data->count <= data->capacity) {
    memmove(data->storage, data->storage + data->readIndex, data->count);
  } else {
    // Rotate in place: reverse both parts, then the whole.
    auto reverse = [](unsigned char* first, unsigned char* last) {
      while (first < last) {
        unsigned char t = *first;
        *first++ = *--last;
        *last = t;
      }
    };
    unsigned char* s = data->storage;
    reverse(s, s + data->readIndex);
    reverse(s + data->readIndex, s + data->capacity);
    reverse(s, s + data->capacity);
  }
  data->readIndex = 0;
}

namespace {

// Moves the content, in order from index 0, into new storage of at least
// capacity bytes, and of half as much again as the content and the needed
// bytes when that is more: a buffer filled a few bytes at a time then
// copies each byte a bounded number of times, whatever its growth step.
aErr sGrow(aStreamBufferData* data, size_t needed, size_t capacity) {
  const size_t grown = needed + needed / 2;
  if (grown > capacity) capacity = grown;
  unsigned char* storage = static_cast<unsigned char*>(malloc(capacity));
  if (!storage) return aErrMemory;
  if (data->count) {
    const size_t first = data->capacity - data->readIndex < data->count ? data->capacity - data->readIndex : data->count;
    memcpy(storage, data->storage + data->readIndex, first);
    memcpy(storage + first, data->storage, data->count - first);
  }
  free(data->storage);
  data->storage = storage;
  data->capacity = capacity;
  data->readIndex = 0;
  return aErrNone;
}

}  // namespace

aErr sStreamBufferGet(unsigned char* byte, void* reference) {
  aStreamBufferData* data = static_cast<aStreamBufferData*>(reference);
  if (!data || data->check != aCHECK_STREAMBUFFER) return aErrParam;
  MutexLock lock(data->mutex);
  if (data->count == 0) return static_cast<aErr>(data->emptyCode);
  *byte = data->storage[data->readIndex];
  if (++data->readIndex == data->capacity) data->readIndex = 0;
  --data->count;
  return aErrNone;
}

aErr sStreamBufferPut(const unsigned char* byte, void* reference) {
  aStreamBufferData* data = static_cast<aStreamBufferData*>(reference);
  if (!data || data->check != aCHECK_STREAMBUFFER) return aErrParam;
  MutexLock lock(data->mutex);
  if (data->count + 1 > data->capacity) {
    const size_t capacity = data->capacity + data->growth;
    if (capacity < data->capacity) return aErrMemory;
    aErr err = sGrow(data, data->count + 1, capacity);
    if (err != aErrNone) return err;
  }
  data->storage[(data->readIndex + data->count) % data->capacity] = *byte;
  ++data->count;
  return aErrNone;
}

aErr sStreamBufferWrite(const unsigned char* bytes, size_t length, void* reference) {
  aStreamBufferData* data = static_cast<aStreamBufferData*>(reference);
  if (!data || data->check != aCHECK_STREAMBUFFER) return aErrParam;
  if (length == 0) return aErrNone;
  MutexLock lock(data->mutex);
  if (data->count == 0) data->readIndex = 0;
  if (length <= data->capacity - data->count) {
    size_t end = (data->readIndex + data->count) % (data->capacity ? data->capacity : 1);
    size_t first = data->capacity - end < length ? data->capacity - end : length;
    memcpy(data->storage + end, bytes, first);
    memcpy(data->storage, bytes + first, length - first);
  } else {
    size_t capacity = data->capacity + length + data->growth;
    if (capacity < length || data->count + length < length) return aErrMemory;
    aErr err = sGrow(data, data->count + length, capacity);
    if (err != aErrNone) return err;
    memcpy(data->storage + data->count, bytes, length);
  }
  data->count += length;
  return aErrNone;
}

aErr sStreamBufferDelete(void* reference) {
  aStreamBufferData* data = static_cast<aStreamBufferData*>(reference);
  if (!data || data->check != aCHECK_STREAMBUFFER) return aErrParam;
  data->check = 0;
  free(data->storage);
  delete data->mutex;
  free(data);
  return aErrNone;
}

namespace {

int sCreateBuffer(aIOLibRef ref, size_t growth, aErr emptyCode, aStreamRef* pStream, aErr* pErr) {
  if (!sLibValid(ref) || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  if (growth == 0) return sResult(aErrRange, pErr);
  aStreamBufferData* data = static_cast<aStreamBufferData*>(calloc(1, sizeof(aStreamBufferData)));
  if (!data) return sResult(aErrMemory, pErr);
  try {
    data->mutex = vqnOSFactory::mutex("aStreamBuffer");
  } catch (...) {
    free(data);
    return sResult(aErrMemory, pErr);
  }
  data->lib = ref;
  data->growth = growth;
  data->emptyCode = emptyCode;
  data->check = aCHECK_STREAMBUFFER;
  aErr err = aErrNone;
  if (aStream_Create(ref, sStreamBufferGet, sStreamBufferPut, sStreamBufferWrite, sStreamBufferDelete, data, pStream,
                     &err)) {
    sStreamBufferDelete(data);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}

// The buffer state of a stream that is a buffer or a pipe, else null.
aStreamBufferData* sBufferOf(aStreamRef stream) {
  if (!sStreamValid(stream) || stream->get != sStreamBufferGet) return nullptr;
  aStreamBufferData* data = static_cast<aStreamBufferData*>(stream->procReference);
  return data && data->check == aCHECK_STREAMBUFFER ? data : nullptr;
}

}  // namespace

extern "C" {

int aStreamBuffer_Create(aIOLibRef ref, size_t growthStep, aStreamRef* pStream, aErr* pErr) {
  return sCreateBuffer(ref, growthStep, aErrEOF, pStream, pErr);
}

int aStream_CreatePipe(aIOLibRef ref, aStreamRef* pStream, aErr* pErr) {
  return sCreateBuffer(ref, kPipeGrowth, aErrNotReady, pStream, pErr);
}

int aStreamBuffer_Get(aIOLibRef ref, aStreamRef stream, size_t* pCount, const void** pData, aErr* pErr) {
  aStreamBufferData* data = sBufferOf(stream);
  if (!sLibValid(ref) || !data) return sResult(aErrParam, pErr);
  MutexLock lock(data->mutex);
  if (pCount) *pCount = data->count;
  if (pData) {
    sEnsureContinuous(data);
    *pData = data->storage ? data->storage + data->readIndex : nullptr;
  }
  return sResult(aErrNone, pErr);
}

int aStreamBuffer_Flush(aIOLibRef ref, aStreamRef stream, aStreamRef target, aErr* pErr) {
  if (!sLibValid(ref) || !sStreamValid(stream) || (target && !sStreamValid(target)) || target == stream)
    return sResult(aErrParam, pErr);
  if (!stream->get || (target && !target->put && !target->write)) return sResult(aErrMode, pErr);
  aStreamBufferData* data = sBufferOf(stream);
  if (!data) return sResult(aErrParam, pErr);
  MutexLock lock(data->mutex);
  aErr err = aErrNone;
  if (target && data->count > 0) {
    sEnsureContinuous(data);
    const unsigned char* bytes = data->storage;
    if ((data->count >= 2 && target->write) || !target->put) {
      err = target->write(bytes, data->count, target->procReference);
    } else {
      size_t sent = 0;
      while (sent < data->count && err == aErrNone) {
        err = target->put(&bytes[sent], target->procReference);
        if (err == aErrNone) ++sent;
      }
      // Bytes the target took are gone from the buffer even when a later one failed.
      data->readIndex = sent;
      data->count -= sent;
    }
  }
  if (err == aErrNone) {
    data->count = 0;
    data->readIndex = 0;
  }
  return sResult(err, pErr);
}

}  // extern "C"

// What an empty pipe or buffer gives from now on: a pipe whose writer has
// finished gives aErrEOF.
aErr sStreamBuffer_SetEmptyCode(aStreamRef stream, aErr code) {
  aStreamBufferData* data = sBufferOf(stream);
  if (!data) return aErrParam;
  MutexLock lock(data->mutex);
  data->emptyCode = code;
  return aErrNone;
}
