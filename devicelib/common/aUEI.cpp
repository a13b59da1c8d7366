// Big-endian values of entity requests and replies.

#include "aUEI.h"

// Shifts put the high byte first whatever the host's byte order: 0x1234 is stored as 0x12, 0x34.
void aUEI_StoreShort(uint8_t* destination, uint16_t value) {
  destination[0] = static_cast<uint8_t>(value >> 8);
  destination[1] = static_cast<uint8_t>(value);
}

void aUEI_StoreInt(uint8_t* destination, uint32_t value) {
  destination[0] = static_cast<uint8_t>(value >> 24);
  destination[1] = static_cast<uint8_t>(value >> 16);
  destination[2] = static_cast<uint8_t>(value >> 8);
  destination[3] = static_cast<uint8_t>(value);
}

uint16_t aUEI_RetrieveShort(const uint8_t* source) {
  return static_cast<uint16_t>((source[0] << 8) | source[1]);
}

uint32_t aUEI_RetrieveInt(const uint8_t* source) {
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of
  // 0x80 or more would reach the sign bit.
  return (static_cast<uint32_t>(source[0]) << 24) | (static_cast<uint32_t>(source[1]) << 16) |
         (static_cast<uint32_t>(source[2]) << 8) | static_cast<uint32_t>(source[3]);
}
