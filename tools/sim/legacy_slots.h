// Store slots of a simulated older-generation module (command 4): capacity
// and size queries, and transfers through handles opened for reading or
// writing, in chunks of at most five bytes, each chunk and the close
// answered with an 8-bit sum; a closed handle is handed out again. Not
// thread-safe: LegacyModule calls it under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace korvsim {

class LegacySlots {
 public:
  using Bytes = std::vector<uint8_t>;

  void configure(uint8_t store, uint8_t slot, uint16_t capacity, Bytes contents);
  std::optional<Bytes> contents(uint8_t store, uint8_t slot) const;
  size_t openHandles() const { return handles_.size(); }
  // The reply to one request [4][op]...; none for a request it does not know.
  std::optional<Bytes> handle(const Bytes& request);

 private:
  struct Slot {
    uint16_t capacity = 0;
    Bytes contents;
  };
  struct Handle {
    std::pair<uint8_t, uint8_t> slot;
    bool writing = false;
    Bytes data;      // written so far, or still to read
    size_t read = 0;
    uint8_t sum = 0;
  };

  std::map<std::pair<uint8_t, uint8_t>, Slot> slots_;
  std::map<uint8_t, Handle> handles_;
};

}  // namespace korvsim
