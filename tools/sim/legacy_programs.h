// Program files in the slots of a simulated older-generation module: the
// host opens a slot ([5][slot], answered [5][slot]), then either writes
// ([6][up to 7 bytes] each) or reads ([7], answered [6][bytes] or [8] at
// the end), asks for the 8-bit sum of the bytes moved ([9] -> [9][sum])
// and closes ([8]), which stores a written file. Not thread-safe:
// LegacyModule calls it under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace korvsim {

class LegacyPrograms {
 public:
  using Bytes = std::vector<uint8_t>;

  void set(uint8_t slot, Bytes file) { files_[slot] = std::move(file); }
  std::optional<Bytes> get(uint8_t slot) const;
  // The replies to one request of commands 5 to 9; none for another.
  std::optional<std::vector<Bytes>> handle(const Bytes& request);

 private:
  std::map<uint8_t, Bytes> files_;
  std::optional<uint8_t> open_;
  Bytes written_;
  size_t readAt_ = 0;
  uint8_t sum_ = 0;
};

}  // namespace korvsim
