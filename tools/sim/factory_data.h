// Factory data (command 0x5E): sixteen byte blocks, one per code 0-15, read
// and written in chunks of up to 26 bytes and closed by an end-of-transfer
// request that carries the byte count.
//
//   [0x5E, code|0x40]            -> [0x5E, code, 0..26 bytes]   first chunk of a read
//   [0x5E, code]                 -> [0x5E, code, 0..26 bytes]   next chunk
//   [0x5E, code|0x50, 1..26]     -> [0x5E, code]                first chunk of a write
//   [0x5E, code|0x10, 1..26]     -> [0x5E, code]                next chunk
//   [0x5E, 0x20, count high, low]-> [0x5E, 0x00]                end (a write takes effect)
//
// A refusal is [0x5E, code|0x80, error] (end of transfer: [0x5E, 0x80, error]).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/request_handler.h"

namespace korvsim {

class FactoryData : public RequestHandler {
 public:
  static constexpr uint8_t kCodes = 16;
  static constexpr uint8_t kChunk = 26;
  static constexpr size_t kCapacity = 512;  // bytes per code

  bool handles(uint8_t command) const override;
  Bytes handle(const Bytes& request) override;
  Bytes refusal(const Bytes& request, uint8_t code) const override;
  void reset() override;  // ends a transfer under way; an unfinished write is lost

  void set(uint8_t code, Bytes data);  // data beyond the capacity is cut off
  Bytes get(uint8_t code) const;

 private:
  enum class Mode { None, Reading, Writing };

  Bytes readChunk(const Bytes& request, uint8_t code, bool first);
  Bytes writeChunk(const Bytes& request, uint8_t code, bool first);
  Bytes endTransfer(const Bytes& request);

  std::array<Bytes, kCodes> data_;
  Mode mode_ = Mode::None;
  uint8_t code_ = 0;
  size_t position_ = 0;  // reading: bytes handed out
  Bytes written_;        // writing: bytes received
};

}  // namespace korvsim
