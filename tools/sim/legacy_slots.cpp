/*
 * Answers command 4 in two groups: operations 1 to 4 name a store and slot, the others a handle
 * that an open (3 to read, 4 to write) gave out. Each handle carries its own data, read position
 * and sum between requests. What is written stays in the handle until the close puts it in the
 * slot. Errors repeat the operation with the top bit set, so a failed open for reading answers
 * 0x83.
 */
#include "sim/legacy_slots.h"

namespace korvsim {
namespace {

constexpr uint8_t kCommand = 4;
constexpr uint8_t kError = 0x80;
constexpr uint8_t kErrNotFound = 3;
constexpr uint8_t kErrBusy = 5;
constexpr uint8_t kErrOverrun = 15;
constexpr uint8_t kChunk = 5;

uint8_t sum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

}  // namespace

void LegacySlots::configure(uint8_t store, uint8_t slot, uint16_t capacity, Bytes contents) {
  slots_[{store, slot}] = Slot{capacity, std::move(contents)};
}

std::optional<LegacySlots::Bytes> LegacySlots::contents(uint8_t store, uint8_t slot) const {
  auto it = slots_.find({store, slot});
  if (it == slots_.end()) return std::nullopt;
  return it->second.contents;
}

std::optional<LegacySlots::Bytes> LegacySlots::handle(const Bytes& r) {
  if (r.size() < 3 || r[0] != kCommand) return std::nullopt;
  const uint8_t op = r[1];
  if (op >= 1 && op <= 4) {
    if (r.size() < 4) return std::nullopt;
    auto key = std::make_pair(r[2], r[3]);
    auto it = slots_.find(key);
    if (it == slots_.end()) return Bytes{kCommand, static_cast<uint8_t>(op | kError), r[2], r[3], kErrNotFound};
    if (op == 1 || op == 2) {
      uint16_t v = op == 1 ? it->second.capacity : static_cast<uint16_t>(it->second.contents.size());
      // High byte first: a capacity of 300 goes out as 1, 44.
      return Bytes{kCommand, op, r[2], r[3], static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }
    if (op == 3 || op == 4) {
      // A slot has at most one open handle, whether for reading or writing.
      for (const auto& h : handles_)
        if (h.second.slot == key) return Bytes{kCommand, static_cast<uint8_t>(op | kError), r[2], r[3], kErrBusy};
      // The lowest handle free, as a module with a few handles hands them out.
      uint8_t id = 1;
      while (id < 255 && handles_.count(id)) ++id;
      // Handles run from 1 to 254; reaching 255 means all of them are taken.
      if (id == 255) return Bytes{kCommand, static_cast<uint8_t>(op | kError), r[2], r[3], kErrBusy};
      Handle h;
      h.slot = key;
      h.writing = op == 4;
      // A reader works on a copy, so configuring the slot meanwhile does not disturb it. A writer
      // starts empty and so replaces the old contents.
      if (!h.writing) h.data = it->second.contents;
      handles_[id] = h;
      return Bytes{kCommand, op, r[2], r[3], id};
    }
    return std::nullopt;
  }
  auto it = handles_.find(r[2]);
  if (it == handles_.end()) return Bytes{kCommand, static_cast<uint8_t>(op | kError), r[2], kErrNotFound};
  Handle& h = it->second;
  switch (op) {
    case 6: {  // read a chunk
      Bytes reply{kCommand, 6, r[2]};
      // At the end of the data the reply carries no bytes after the handle.
      for (uint8_t i = 0; i < kChunk && h.read < h.data.size(); ++i) reply.push_back(h.data[h.read++]);
      return reply;
    }
    case 7: {  // write a chunk
      const size_t n = r.size() - 3;
      const Slot& slot = slots_[h.slot];
      // Checked before anything changes, so a refused chunk leaves data and sum alone: with
      // capacity 10 and 8 bytes held, 2 more fit and 3 do not.
      if (h.data.size() + n > slot.capacity) return Bytes{kCommand, 7 | kError, r[2], kErrOverrun};
      h.data.insert(h.data.end(), r.begin() + 3, r.end());
      const uint8_t s = sum(r.data() + 3, n);
      h.sum = static_cast<uint8_t>(h.sum + s);
      return Bytes{kCommand, 7, r[2], s};
    }
    case 8: {  // close
      // A reader's total covers only the bytes it has fetched, not the whole slot.
      const uint8_t total = h.writing ? h.sum : sum(h.data.data(), h.read);
      if (h.writing) slots_[h.slot].contents = h.data;
      handles_.erase(it);
      return Bytes{kCommand, 8, r[2], total};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace korvsim
