// The compression filter: zlib-format inflate while reading, deflate while
// writing, exchanging 16,384-byte blocks with the base.

#include <stdlib.h>
#include <zlib.h>

#include "aStreamFilterInternal.h"

namespace {

constexpr size_t kBlock = 16384;
constexpr int kBaseFailed = -1;  // last result after a failure of the base

struct ZLibFilter {
  aIOLibRef lib;
  z_stream zs;
  int last;           // last zlib result, or kBaseFailed
  aErr baseEnd;       // what the last refill ended with (aErrEOF or the base's failure)
  bool streamEnded;   // zlib reported the end of the compressed stream
  unsigned char* buffer;
  aStreamRef base;
  uint32_t direction;
  uint32_t check;
};

ZLibFilter* sState(void* reference) {
  ZLibFilter* state = static_cast<ZLibFilter*>(reference);
  return state && state->check == aCHECK_ZLIB ? state : nullptr;
}

// Takes up to a block of compressed bytes from the base into the empty
// input buffer. aErrNotReady ends the refill with what was taken pending;
// the end or a failure of the base is remembered.
aErr sRefill(ZLibFilter* state) {
  size_t taken = 0;
  aErr err = aErrNone;
  while (taken < kBlock) {
    err = sFilterBaseGet(state->base, &state->buffer[taken]);
    if (err != aErrNone) break;
    ++taken;
  }
  state->zs.next_in = state->buffer;
  state->zs.avail_in = static_cast<uInt>(taken);
  if (err != aErrNone && err != aErrNotReady) state->baseEnd = err;
  return err;
}

aErr sZLF_Get(unsigned char* byte, void* reference) {
  ZLibFilter* state = sState(reference);
  if (!state) return aErrParam;
  if (state->direction != aFilterRead) return aErrMode;
  if (state->last == Z_DATA_ERROR || state->last == kBaseFailed) return aErrIO;
  if (state->streamEnded) return aErrEOF;
  state->zs.next_out = byte;
  state->zs.avail_out = 1;
  for (;;) {
    if (state->zs.avail_in == 0 && state->baseEnd == aErrNone) {
      if (sRefill(state) == aErrNotReady && state->zs.avail_in == 0) return aErrNotReady;
    }
    // zlib may still hold decoded bytes when no input is left.
    int result = inflate(&state->zs, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      state->last = result;
      state->streamEnded = true;
      return state->zs.avail_out == 0 ? aErrNone : aErrEOF;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      state->last = Z_DATA_ERROR;
      return aErrIO;
    }
    state->last = result;
    if (state->zs.avail_out == 0) return aErrNone;
    if (state->zs.avail_in == 0 && state->baseEnd != aErrNone) {
      if (state->baseEnd == aErrEOF) {
        // The base ended before the compressed stream did: cut-short data.
        state->last = Z_DATA_ERROR;
        return aErrIO;
      }
      state->last = kBaseFailed;
      return state->baseEnd;
    }
  }
}

aErr sFlushBlock(ZLibFilter* state) {
  size_t pending = kBlock - state->zs.avail_out;
  if (pending > 0) {
    aErr err = aErrNone;
    aStream_Write(state->lib, state->base, state->buffer, pending, &err);
    if (err != aErrNone) {
      state->last = kBaseFailed;
      return err;
    }
  }
  state->zs.next_out = state->buffer;
  state->zs.avail_out = kBlock;
  return aErrNone;
}

aErr sZLF_Write(const unsigned char* data, size_t length, void* reference) {
  ZLibFilter* state = sState(reference);
  if (!state) return aErrParam;
  if (state->direction != aFilterWrite) return aErrMode;
  if (state->last == kBaseFailed) return aErrIO;
  while (length > 0) {
    uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    state->zs.next_in = const_cast<Bytef*>(data);
    state->zs.avail_in = chunk;
    while (state->zs.avail_in > 0) {
      if (state->zs.avail_out == 0) {
        aErr err = sFlushBlock(state);
        if (err != aErrNone) return err;
      }
      state->last = deflate(&state->zs, Z_NO_FLUSH);
      if (state->last == Z_STREAM_ERROR) return aErrIO;
    }
    data += chunk;
    length -= chunk;
  }
  return aErrNone;
}

aErr sZLF_Put(const unsigned char* byte, void* reference) { return sZLF_Write(byte, 1, reference); }

// Finishes a writing filter's compressed stream into the base.
aErr sFinish(ZLibFilter* state) {
  if (state->last == kBaseFailed) return aErrIO;
  state->zs.next_in = nullptr;
  state->zs.avail_in = 0;
  for (;;) {
    int result = deflate(&state->zs, Z_FINISH);
    state->last = result;
    bool finished = result == Z_STREAM_END;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return aErrIO;
    bool pending = state->zs.avail_out < kBlock;
    aErr err = sFlushBlock(state);
    if (err != aErrNone) return err;
    if (finished || (result == Z_BUF_ERROR && !pending)) return aErrNone;
  }
}

aErr sZLF_Delete(void* reference) {
  ZLibFilter* state = sState(reference);
  if (!state) return aErrParam;
  aErr err = aErrNone;
  if (state->direction == aFilterWrite) {
    err = sFinish(state);
    deflateEnd(&state->zs);
  } else {
    inflateEnd(&state->zs);
  }
  state->check = 0;
  free(state->buffer);
  free(state);
  return err;
}

}  // namespace

extern "C" {

int aStream_CreateZLibFilter(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream, aErr* pErr) {
  aErr err = sFilterCheck(ref, base, direction, pStream);
  if (err != aErrNone) return sResult(err, pErr);
  ZLibFilter* state = static_cast<ZLibFilter*>(calloc(1, sizeof(ZLibFilter)));
  unsigned char* buffer = static_cast<unsigned char*>(malloc(kBlock));
  if (!state || !buffer) {
    free(state);
    free(buffer);
    return sResult(aErrMemory, pErr);
  }
  state->lib = ref;
  state->buffer = buffer;
  state->base = base;
  state->direction = direction;
  state->baseEnd = aErrNone;
  int result;
  if (direction == aFilterRead) {
    state->zs.next_in = buffer;
    state->zs.avail_in = 0;
    result = inflateInit2(&state->zs, 15);
  } else {
    result = deflateInit2(&state->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    state->zs.next_out = buffer;
    state->zs.avail_out = kBlock;
  }
  if (result != Z_OK) {
    free(buffer);
    free(state);
    return sResult(aErrIO, pErr);
  }
  state->last = Z_OK;
  state->check = aCHECK_ZLIB;
  if (aStream_Create(ref, direction == aFilterRead ? sZLF_Get : nullptr,
                     direction == aFilterWrite ? sZLF_Put : nullptr, sZLF_Write, sZLF_Delete, state, pStream, &err)) {
    if (direction == aFilterRead) {
      inflateEnd(&state->zs);
    } else {
      deflateEnd(&state->zs);
    }
    free(buffer);
    free(state);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}

}  // extern "C"
