#pragma once
// Writes BIRD test files from given blocks: a "bird" header, two version
// bytes and one zlib stream of the recorded block count, the blocks and a
// trailing checksum. Firmware images can be scrambled for one device, as
// recovery files are.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bird {

using Bytes = std::vector<uint8_t>;

// Bytes of a test image: a pattern that differs from seed to seed and does
// not repeat within 256 bytes.
inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

inline void PutBigEndian(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// Inverse of the device-specific descrambling: each plain byte is the
// running XOR of key and scrambled bytes.
inline Bytes Scramble(const Bytes& plain, const uint32_t deviceId[4]) {
  uint8_t key[16];
  for (int w = 0; w < 4; w++) {
    for (int b = 0; b < 4; b++) {
      key[4 * w + b] = static_cast<uint8_t>(deviceId[w] >> (24 - 8 * b));
    }
  }
  Bytes out(plain.size());
  uint8_t previous = 0;
  for (size_t i = 0; i < plain.size(); i++) {
    out[i] = static_cast<uint8_t>(plain[i] ^ previous ^ key[i % 16]);
    previous = plain[i];
  }
  return out;
}

// Header and compressed block data; version bytes as given.
inline Bytes Wrap(const Bytes& blockData, uint8_t version0 = 1, uint8_t version1 = 1) {
  Bytes file = {'b', 'i', 'r', 'd', version0, version1};
  uLongf size = compressBound(blockData.size());
  Bytes packed(size);
  compress2(packed.data(), &size, blockData.data(), blockData.size(), Z_BEST_COMPRESSION);
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<long>(size));
  return file;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

class Writer {
 public:
  enum Type : uint8_t { LOADER = 0, FIRMWARE = 1, OFFSETS = 2, INFO = 4, JUMP = 5 };

  // Any block, its data as given; flags go into the top three bits.
  Writer& Block(uint8_t type, const Bytes& data, uint8_t flags = 0) {
    blocks_.push_back({static_cast<uint8_t>((type & 0x1F) | (flags << 5)), data});
    return *this;
  }
  Writer& Loader(uint32_t address, const Bytes& image, uint8_t flags = 0) {
    return Block(LOADER, Addressed(address, image), flags);
  }
  Writer& Firmware(uint32_t address, const Bytes& image, uint8_t flags = 0) {
    return Block(FIRMWARE, Addressed(address, image), flags);
  }
  // Offline file: where the serial number and the descriptor text go.
  Writer& Offsets(uint32_t serialOffset, uint32_t descriptorOffset) {
    Bytes data;
    PutBigEndian(data, serialOffset);
    PutBigEndian(data, descriptorOffset);
    return Block(OFFSETS, data);
  }
  // Device-specific file: build, version, serial and model, blank padded.
  Writer& Info(const std::string& build, const std::string& version, const std::string& serial,
               const std::string& model) {
    Bytes data;
    for (const std::string& field : {build, version, serial, model}) {
      std::string padded = field.substr(0, 16);
      padded.resize(16, ' ');
      data.insert(data.end(), padded.begin(), padded.end());
    }
    return Block(INFO, data);
  }
  Writer& Jump(uint32_t address) {
    Bytes data;
    PutBigEndian(data, address);
    return Block(JUMP, data);
  }
  // Firmware images scrambled for this device identification.
  Writer& ScrambledFor(const uint32_t deviceId[4]) {
    for (int i = 0; i < 4; i++) {
      deviceId_[i] = deviceId[i];
    }
    scrambled_ = true;
    return *this;
  }
  // A count other than the number of blocks.
  Writer& RecordedCount(uint32_t count) {
    recordedCount_ = count;
    countGiven_ = true;
    return *this;
  }

  Bytes BlockData() const {
    Bytes out;
    PutBigEndian(out, countGiven_ ? recordedCount_ : static_cast<uint32_t>(blocks_.size()));
    for (const auto& block : blocks_) {
      Bytes data = block.data;
      if (scrambled_ && (block.head & 0x1F) == FIRMWARE && data.size() > 4) {
        Bytes image = Scramble(Bytes(data.begin() + 4, data.end()), deviceId_);
        std::copy(image.begin(), image.end(), data.begin() + 4);
      }
      out.push_back(block.head);
      PutBigEndian(out, static_cast<uint32_t>(data.size()));
      out.insert(out.end(), data.begin(), data.end());
    }
    // The checksum is only logged by readers: a plain byte sum.
    uint32_t sum = 0;
    for (uint8_t byte : out) {
      sum += byte;
    }
    PutBigEndian(out, sum);
    return out;
  }
  Bytes File() const { return Wrap(BlockData()); }

 private:
  struct Entry {
    uint8_t head;
    Bytes data;
  };
  static Bytes Addressed(uint32_t address, const Bytes& image) {
    Bytes data;
    PutBigEndian(data, address);
    data.insert(data.end(), image.begin(), image.end());
    return data;
  }

  std::vector<Entry> blocks_;
  uint32_t deviceId_[4] = {0, 0, 0, 0};
  bool scrambled_ = false;
  uint32_t recordedCount_ = 0;
  bool countGiven_ = false;
};

}  // namespace bird
