// Byte helpers shared by the simulator: big-endian values as they travel in
// entity requests and replies, and the packed firmware version word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvsim {

using Bytes = std::vector<uint8_t>;

// Appends the low `width` bytes of value, most significant first (width 0,
// 1, 2 or 4).
inline void appendBigEndian(Bytes& out, uint32_t value, unsigned width) {
  for (unsigned i = width; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// Reads `width` bytes, most significant first.
inline uint32_t readBigEndian(const uint8_t* p, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Mask of the bits a value of `width` bytes can hold.
inline uint32_t widthMask(unsigned width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u;
}

// Firmware version word: major in bits 31-28, minor in 27-24, patch in 23-0.
constexpr uint32_t packVersion(unsigned major, unsigned minor, unsigned patch) {
  return ((major & 0xFu) << 28) | ((minor & 0xFu) << 24) | (patch & 0xFFFFFFu);
}

}  // namespace korvsim
