// Plain string helpers of the aString family.

#include <string.h>

#include "aIOInternal.h"
#include "aKorvane2/aUtil.h"

extern "C" {

// Small string helpers that report how far they got: each returns a pointer into text where
// reading may go on, with null for a failed match or a refused copy. aString_CopyToWS cuts a long
// word short instead.
const char* aString_StartsWith(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

const char* aString_CopyToWS(char* out, int size, const char* text) {
  if (!out || !text || size <= 0) return text;
  int n = 0;
  while (n < size - 1 && text[n] != '\0' && text[n] != '\t' && text[n] != ' ') {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
  return text + n;
}

const char* aString_CopyToChar(char* out, size_t size, const char* text, char stop) {
  if (!out || size == 0) return nullptr;
  out[0] = '\0';
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n] != '\0' && text[n] != stop) ++n;
  if (n >= size) return nullptr;  // would not fit: refused
  memcpy(out, text, n);
  out[n] = '\0';
  // With "ab,c" and ',' this returns "c"; without a stop it returns the terminator.
  return text[n] == stop && stop != '\0' ? text + n + 1 : text + n;
}

}  // extern "C"
