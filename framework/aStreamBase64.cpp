// The base64 filter: encodes bytes put into it (76-character lines), decodes
// bytes read through it up to the first padded group.

#include <stdlib.h>
#include <string.h>

#include "aStreamFilterInternal.h"

namespace {

// Converts between raw bytes and base64 text as a stream layered on another stream. A writing
// filter gathers three bytes, encodes them to four characters and puts those into the base; a
// reading filter gathers four characters, decodes them and hands the bytes out one per call. The
// group and counter fields mean different things in the two directions, so a state keeps one
// direction for life. Deleting a writing filter sends out the last incomplete group, so the base
// must still be usable then.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kLine = 76;

struct Base64Filter {
  aStreamRef base;
  aIOLibRef lib;
  uint32_t direction;
  unsigned char group[3];
  uint32_t groupCount;  // encoding: bytes in the group; decoding: what the group yields
  uint32_t counter;     // encoding: characters written; decoding: bytes still to hand out
  // Decoding: the characters of a group taken so far, kept when the base
  // runs dry in the middle of a group.
  unsigned char quad[4];
  // Between calls this is 0 to 3: the call that takes the fourth character also decodes the group
  // and resets the count.
  uint32_t quadCount;
  uint32_t padding;
  uint32_t check;
};

Base64Filter* sState(void* reference) {
  Base64Filter* state = static_cast<Base64Filter*>(reference);
  return state && state->check == aCHECK_BASE64 ? state : nullptr;
}

int sValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Puts encoded characters into the base with the line-break rule.
aErr sEmit(Base64Filter* state, const char* characters, int n) {
  for (int i = 0; i < n; ++i) {
    aErr err = sFilterBasePut(state->base, static_cast<unsigned char>(characters[i]));
    if (err != aErrNone) return err;
    // The counter leaves out the CR and LF themselves. A break falls after 19 whole groups, that
    // is after 57 input bytes.
    if (++state->counter % kLine == 0) {
      if ((err = sFilterBasePut(state->base, '\r')) != aErrNone) return err;
      if ((err = sFilterBasePut(state->base, '\n')) != aErrNone) return err;
    }
  }
  return aErrNone;
}

// Splits 24 bits into four 6-bit indexes. The bytes 0x4D 0x61 0x6E give 19, 22, 5 and 46, which is
// "TWFu".
void sEncodeGroup(const unsigned char* b, char* out) {
  out[0] = kAlphabet[b[0] >> 2];
  out[1] = kAlphabet[((b[0] & 0x03) << 4) | (b[1] >> 4)];
  out[2] = kAlphabet[((b[1] & 0x0F) << 2) | (b[2] >> 6)];
  out[3] = kAlphabet[b[2] & 0x3F];
}

aErr sB64_Put(const unsigned char* byte, void* reference) {
  Base64Filter* state = sState(reference);
  if (!state) return aErrParam;
  if (state->direction != aFilterWrite) return aErrMode;
  state->group[state->groupCount++] = *byte;
  if (state->groupCount < 3) return aErrNone;
  char out[4];
  sEncodeGroup(state->group, out);
  state->groupCount = 0;
  return sEmit(state, out, 4);
}

aErr sB64_Get(unsigned char* byte, void* reference) {
  Base64Filter* state = sState(reference);
  if (!state) return aErrParam;
  if (state->direction != aFilterRead) return aErrMode;
  // After a full group the first byte was returned at once and counter is 2, so the next two calls
  // read group[3 - 2] and group[3 - 1].
  if (state->counter > 0) {
    *byte = state->group[state->groupCount - state->counter--];
    return aErrNone;
  }
  if (state->groupCount != 0 && state->groupCount < 3) return aErrEOF;  // after a padded group
  while (state->quadCount < 4) {
    unsigned char c;
    aErr err = sFilterBaseGet(state->base, &c);
    if (err != aErrNone) return err;
    // Padding counts only from the third place on, because one byte needs two characters. Line
    // breaks and other characters outside the alphabet match neither branch and are skipped.
    if (c == '=' && state->quadCount >= 2) {
      state->quad[state->quadCount++] = 0;
      ++state->padding;
    } else if (!(c & 0x80) && sValue(c) >= 0) {
      state->quad[state->quadCount++] = static_cast<unsigned char>(sValue(c));
    }
  }
  const unsigned char* q = state->quad;
  // The casts drop the high bits already used by the byte before: 19, 22, 5, 46 give back 0x4D,
  // 0x61, 0x6E.
  state->group[0] = static_cast<unsigned char>((q[0] << 2) | (q[1] >> 4));
  state->group[1] = static_cast<unsigned char>((q[1] << 4) | (q[2] >> 2));
  state->group[2] = static_cast<unsigned char>((q[2] << 6) | q[3]);
  state->groupCount = 3 - state->padding;
  state->quadCount = 0;
  state->padding = 0;
  *byte = state->group[0];
  state->counter = state->groupCount - 1;
  return aErrNone;
}

aErr sB64_Delete(void* reference) {
  Base64Filter* state = sState(reference);
  if (!state) return aErrParam;
  aErr err = aErrNone;
  // One or two bytes left over are encoded with zeros behind them, then the characters that carry
  // no data become '='. A lone 0x4D gives "TQ==".
  if (state->direction == aFilterWrite && state->groupCount > 0) {
    unsigned char b[3] = {0, 0, 0};
    memcpy(b, state->group, state->groupCount);
    char out[4];
    sEncodeGroup(b, out);
    out[3] = '=';
    if (state->groupCount == 1) out[2] = '=';
    err = sEmit(state, out, 4);
  }
  state->check = 0;
  free(state);
  return err;
}

}  // namespace

extern "C" {

int aStream_CreateBase64Filter(aIOLibRef ref, aStreamRef base, uint32_t direction, aStreamRef* pStream,
                               aErr* pErr) {
  aErr err = sFilterCheck(ref, base, direction, pStream);
  if (err != aErrNone) return sResult(err, pErr);
  Base64Filter* state = static_cast<Base64Filter*>(calloc(1, sizeof(Base64Filter)));
  if (!state) return sResult(aErrMemory, pErr);
  state->base = base;
  state->lib = ref;
  state->direction = direction;
  state->check = aCHECK_BASE64;
  if (aStream_Create(ref, direction == aFilterRead ? sB64_Get : nullptr,
                     direction == aFilterWrite ? sB64_Put : nullptr, nullptr, sB64_Delete, state, pStream, &err)) {
    free(state);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}

}  // extern "C"
