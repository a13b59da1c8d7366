// The URL-escape filter, and the secure-socket filter that this build does
// not have.

#include <stdlib.h>

#include "aStreamFilterInternal.h"

namespace {

// Escapes five characters as "%" and two hex digits on the way into a base stream, and turns those
// escapes back on the way out of one. Writing needs no memory between calls, as each byte becomes
// one or three puts. Reading may stop inside an escape when the base reports an error, so the part
// already taken stays in the state and the next call continues from it. The base is used but not
// owned.
struct URLFilter {
  aStreamRef base;
  aIOLibRef lib;
  uint32_t direction;
  // Reading: the characters of an escape taken so far ("%", then a digit),
  // kept when the base runs dry in the middle of it.
  unsigned char escape[2];
  uint32_t escapeCount;
  uint32_t check;
};

// The escaped characters and their two hex digits after "%".
const struct {
  unsigned char plain;
  char code[3];
} kEscapes[] = {{' ', "20"}, {'"', "22"}, {'%', "25"}, {'+', "2B"}, {'/', "2F"}};

URLFilter* sState(void* reference) {
  URLFilter* state = static_cast<URLFilter*>(reference);
  return state && state->check == aCHECK_URL ? state : nullptr;
}

aErr sURL_Put(const unsigned char* byte, void* reference) {
  URLFilter* state = sState(reference);
  if (!state) return aErrParam;
  if (state->direction != aFilterWrite) return aErrMode;
  for (const auto& e : kEscapes) {
    // Bytes that match no entry fall through to the plain put after the loop; '+' goes out as
    // "%2B", while 'A' stays 'A'.
    if (e.plain != *byte) continue;
    const unsigned char escaped[3] = {'%', static_cast<unsigned char>(e.code[0]), static_cast<unsigned char>(e.code[1])};
    for (unsigned char c : escaped) {
      aErr err = sFilterBasePut(state->base, c);
      if (err != aErrNone) return err;
    }
    return aErrNone;
  }
  return sFilterBasePut(state->base, *byte);
}

aErr sURL_Get(unsigned char* byte, void* reference) {
  URLFilter* state = sState(reference);
  if (!state) return aErrParam;
  if (state->direction != aFilterRead) return aErrMode;
  // A nonzero count means an earlier call stopped inside an escape, so the "%" must not be looked
  // for again. If the base ran dry after "%2", the count is 2 and the next byte is taken as the
  // second digit.
  if (state->escapeCount == 0) {
    unsigned char c;
    aErr err = sFilterBaseGet(state->base, &c);
    if (err != aErrNone) return err;
    if (c != '%') {
      *byte = c;
      return aErrNone;
    }
    state->escape[state->escapeCount++] = c;
  }
  while (state->escapeCount < 3) {
    unsigned char c;
    aErr err = sFilterBaseGet(state->base, &c);
    if (err != aErrNone) return err;
    if (state->escapeCount == 1) {
      state->escape[1] = c;
      state->escapeCount = 2;
      continue;
    }
    // Cleared before the lookup, so that the next call starts with a new character whether or not
    // this escape is known.
    state->escapeCount = 0;
    for (const auto& e : kEscapes) {
      if (state->escape[1] == static_cast<unsigned char>(e.code[0]) && c == static_cast<unsigned char>(e.code[1])) {
        *byte = e.plain;
        return aErrNone;
      }
    }
    // Only escapes in the table are decoded: "%2F" gives '/', but "%41" ends here although it is
    // well-formed hex.
    return aErrIO;
  }
  return aErrIO;
}

aErr sURL_Delete(void* reference) {
  URLFilter* state = sState(reference);
  if (!state) return aErrParam;
  state->check = 0;
  free(state);
  return aErrNone;
}

}  // namespace

extern "C" {

int aStream_CreateURLFilter(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream, aErr* pErr) {
  aErr err = sFilterCheck(ref, base, direction, pStream);
  if (err != aErrNone) return sResult(err, pErr);
  URLFilter* state = static_cast<URLFilter*>(calloc(1, sizeof(URLFilter)));
  if (!state) return sResult(aErrMemory, pErr);
  state->base = base;
  state->lib = ref;
  state->direction = direction;
  state->check = aCHECK_URL;
  if (aStream_Create(ref, direction == aFilterRead ? sURL_Get : nullptr,
                     direction == aFilterWrite ? sURL_Put : nullptr, nullptr, sURL_Delete, state, pStream, &err)) {
    free(state);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}

// The out handle is not touched, so only the result tells the caller that no stream was made.
int aStream_CreateSSLFilter(aIOLibRef, aStreamRef, aSSLInfoStruct*, aSSLInfoStruct*, aStreamRef*, aErr* pErr) {
  return sResult(aErrUnimplemented, pErr);
}

}  // extern "C"
