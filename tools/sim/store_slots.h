// Store slots (command 4): numbered byte areas in numbered stores that the
// host reads and writes through a handle, 25 bytes at a time.
//
//   [4, 1, store, slot]        -> [4, 1, store, slot, capacity high, low]
//   [4, 2, store, slot]        -> [4, 2, store, slot, size high, low]
//   [4, 3|4, store, slot]      -> [4, 3|4, store, slot, handle]   open to read / write
//   [4, 6, handle]             -> [4, 6, handle, 1..25 bytes]     next chunk
//   [4, 7, handle, 1..25 bytes]-> [4, 7, handle, 8-bit sum]       append a chunk
//   [4, 8, handle]             -> [4, 8, handle, 0]               close (a write takes effect)
//
// A refusal sets bit 7 of the op and ends with the error code:
// [4, op|0x80, store, slot, code] or [4, op|0x80, handle, code].
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "sim/request_handler.h"

namespace korvsim {

class StoreSlots : public RequestHandler {
 public:
  static constexpr uint8_t kChunk = 25;
  static constexpr size_t kMaxOpen = 4;

  // Stores 0 and 1 with 12 empty slots of 1024 bytes each.
  StoreSlots();

  bool handles(uint8_t command) const override;
  Bytes handle(const Bytes& request) override;
  Bytes refusal(const Bytes& request, uint8_t code) const override;
  void reset() override;  // closes every handle; unfinished writes are lost

  // Adds or replaces a slot; contents beyond the capacity are cut off.
  void configure(uint8_t store, uint8_t slot, uint16_t capacity, Bytes contents = {});
  std::optional<Bytes> contents(uint8_t store, uint8_t slot) const;
  size_t openHandles() const { return open_.size(); }

 private:
  struct Slot {
    uint16_t capacity = 0;
    Bytes data;
  };
  struct Open {
    uint16_t key;
    bool writing;
    size_t position = 0;  // reading: bytes handed out
    Bytes written;        // writing: bytes received, stored at close
  };

  static uint16_t key(uint8_t store, uint8_t slot) { return static_cast<uint16_t>(store << 8 | slot); }
  Bytes slotValue(const Bytes& request, uint8_t op);
  Bytes openSlot(const Bytes& request, uint8_t op);
  Bytes readChunk(const Bytes& request);
  Bytes writeChunk(const Bytes& request);
  Bytes closeHandle(const Bytes& request);

  std::map<uint16_t, Slot> slots_;
  std::map<uint8_t, Open> open_;
  uint8_t nextHandle_ = 1;
};

}  // namespace korvsim
