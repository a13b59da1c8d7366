// Number and IPv4 parsing and formatting, file-name parts and big-endian
// storing of the aUtil family.

#include <stdio.h>
#include <string.h>

#include "aIOInternal.h"
#include "aKorvane2/aUtil.h"

namespace {

// Converts text to integers, floats and IPv4 addresses, formats addresses, splits file names at
// the extension and moves numbers in and out of big-endian bytes. The parsers walk the text once
// and write the result only after its last character has passed, so a refused text leaves the
// caller's variable untouched. Both file-name functions find the split through one helper and copy
// through another that bounds the length. The store and retrieve functions are typed fronts for
// two templates and report no errors. Nothing is kept between calls.
int sHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Position of the extension's ".": the last "." after the first character.
const char* sExtension(const char* name) {
  // An empty name must leave here, because the search starts at name + 1, which would lie past its
  // terminator.
  if (!name || !*name) return nullptr;
  // Skipping the first character makes ".profile" a name without an extension, while "a.tar.gz"
  // yields ".gz".
  const char* dot = strrchr(name + 1, '.');
  return dot;
}

// The caller's buffer needs 128 bytes for the longest result: 127 characters and the terminator.
// Longer text is cut without an error.
void sCopy127(char* out, const char* text, size_t n) {
  if (n > 127) n = 127;
  memcpy(out, text, n);
  out[n] = '\0';
}

template <typename T>
T sLoadBigEndian(const void* data) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  T value = 0;
  // Going byte by byte makes the result independent of the host's byte order and of the alignment
  // of data: 0x12, 0x34 gives 0x12, then 0x1234.
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

// Writes the highest byte first and returns those same bytes read back in host order. On a
// little-endian host 0x01020304 is stored as 01 02 03 04 and returned as 0x04030201, so the result
// is not the value passed in.
template <typename T>
T sStoreBigEndian(void* out, T value) {
  unsigned char* p = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
  T stored;
  memcpy(&stored, out, sizeof stored);
  return stored;
}

}  // namespace

extern "C" {

int aUtil_ParseInt(int* out, const char* text, aErr* pErr) {
  if (!out || !text) return sResult(aErrParam, pErr);
  // Unsigned arithmetic: the value wraps at 32 bits instead of overflowing.
  uint32_t value = 0;
  // Decimal until an "x" is met; only the lower-case letter switches the base.
  uint32_t base = 10;
  bool negative = false;
  for (const char* p = text; *p; ++p) {
    int digit = sHexDigit(*p);
    if (*p == 'x' || *p == 'X') {
      if (*p == 'X' || base == 16) return sResult(aErrParam, pErr);
      base = 16;
    } else if (*p == '-') {
      if (negative || value != 0) return sResult(aErrParam, pErr);
      negative = true;
    } else if (digit >= 0 && (digit < 10 || base == 16)) {
      // For "0x1F" the value goes 0, then base 16, then 1, then 1 * 16 + 15 = 31. Without the "x"
      // the "F" is refused.
      value = value * base + static_cast<uint32_t>(digit);
    } else {
      return sResult(aErrParam, pErr);
    }
  }
  // Negating in unsigned arithmetic also handles 0x80000000, whose signed negation would overflow.
  // Empty text reaches this point with 0 and succeeds.
  if (negative) value = 0u - value;
  *out = static_cast<int>(value);
  return sResult(aErrNone, pErr);
}

int aUtil_ParseFloat(float* out, const char* text, aErr* pErr) {
  if (!out || !text) return sResult(aErrParam, pErr);
  float value = 0.0f;
  float scale = 0.1f;
  bool negative = false;
  bool fraction = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '-') {
      if (negative) return sResult(aErrParam, pErr);
      negative = true;
    } else if (*p == '.') {
      if (fraction) return sResult(aErrParam, pErr);
      fraction = true;
    } else if (*p >= '0' && *p <= '9') {
      float digit = static_cast<float>(*p - '0');
      if (fraction) {
        // After the point each digit counts a tenth of the one before: "2.75" goes 2, 2.7, 2.75,
        // within float rounding.
        value += digit * scale;
        scale *= 0.1f;
      } else {
        value = value * 10.0f + digit;
      }
    } else {
      return sResult(aErrParam, pErr);
    }
  }
  *out = negative ? -value : value;
  return sResult(aErrNone, pErr);
}

int aUtil_UInt32FromIP4Address(uint32_t* out, const char* text, aErr* pErr) {
  if (!out || !text) return sResult(aErrParam, pErr);
  uint32_t address = 0;
  uint32_t part = 0;
  int dots = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      if (++dots > 3) return sResult(aErrParse, pErr);
      address |= part << (8 * (4 - dots));
      part = 0;
    } else if (*p >= '0' && *p <= '9') {
      part = part * 10 + static_cast<uint32_t>(*p - '0');
      // Checked after every digit, so a long run of digits is refused before part can overflow.
      if (part > 255) return sResult(aErrParse, pErr);
    } else {
      return sResult(aErrParse, pErr);
    }
  }
  *out = address + part;
  return sResult(aErrNone, pErr);
}

int aUtil_FormatIP4Address(char* out, uint32_t address, aErr* pErr) {
  if (!out) return sResult(aErrParam, pErr);
  snprintf(out, 16, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
           address & 0xFF);
  return sResult(aErrNone, pErr);
}

int aUtil_GetFileExtension(char* out, const char* name, aErr* pErr) {
  if (!out) return sResult(aErrParam, pErr);
  const char* dot = sExtension(name);
  if (dot) {
    // The extension is copied with its ".". A null or empty name has none and gives an empty
    // string.
    sCopy127(out, dot, strlen(dot));
  } else {
    out[0] = '\0';
  }
  return sResult(aErrNone, pErr);
}

int aUtil_GetFileRoot(char* out, const char* name, aErr* pErr) {
  if (!out) return sResult(aErrParam, pErr);
  if (!name) {
    out[0] = '\0';
    return sResult(aErrNone, pErr);
  }
  const char* dot = sExtension(name);
  sCopy127(out, name, dot ? static_cast<size_t>(dot - name) : strlen(name));
  return sResult(aErrNone, pErr);
}

void aUtil_StoreShort(void* out, unsigned short value) { sStoreBigEndian<uint16_t>(out, value); }

uint32_t aUtil_StoreInt(void* out, int value) { return sStoreBigEndian<uint32_t>(out, static_cast<uint32_t>(value)); }

uint32_t aUtil_StoreInt32(void* out, int value) { return sStoreBigEndian<uint32_t>(out, static_cast<uint32_t>(value)); }

uint32_t aUtil_StoreFloat(void* out, float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return sStoreBigEndian<uint32_t>(out, bits);
}

uint64_t aUtil_StoreLong(void* out, long value) {
  // Widening through int64_t carries the sign along where long has 32 bits, so eight bytes are
  // written on every platform.
  return sStoreBigEndian<uint64_t>(out, static_cast<uint64_t>(static_cast<int64_t>(value)));
}

short aUtil_RetrieveShort(const void* data) { return static_cast<short>(sLoadBigEndian<uint16_t>(data)); }

unsigned short aUtil_RetrieveUShort(const void* data) { return sLoadBigEndian<uint16_t>(data); }

int aUtil_RetrieveInt(const void* data) { return static_cast<int>(sLoadBigEndian<uint32_t>(data)); }

float aUtil_RetrieveFloat(const void* data) {
  uint32_t bits = sLoadBigEndian<uint32_t>(data);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

}  // extern "C"
