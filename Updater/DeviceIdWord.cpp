/*
 * Turns one line of decimal digits ended by CR LF into a 32-bit word, or refuses the whole line.
 */
#include "DeviceIdWord.h"

bool ParseDeviceIdWord(const char* line, size_t n, uint32_t* word) {
  if (line == nullptr || n < 3 || line[n - 2] != '\r' || line[n - 1] != '\n') return false;
  uint64_t value = 0;
  for (size_t i = 0; i < n - 2; i++) {
    const char c = line[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow on a long line.
    if (value > UINT32_MAX) return false;
  }
  *word = static_cast<uint32_t>(value);
  return true;
}
