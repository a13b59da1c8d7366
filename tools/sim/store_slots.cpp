/*
 * Answers the store slot requests from an in-memory map of slots and a map of open handles.
 * handle() checks the length, then passes the request on by its op; opening ties a new handle to a
 * slot, and reads, writes and closes find the slot through that handle. Written bytes gather in
 * the handle and reach the slot only at close, so reset() can drop a half-done write without
 * touching stored data.
 */
#include "sim/store_slots.h"

#include <algorithm>

#include "sim/protocol.h"

namespace korvsim {
namespace {

enum Op : uint8_t { kCapacity = 1, kSize = 2, kOpenRead = 3, kOpenWrite = 4, kRead = 6, kWrite = 7, kClose = 8 };
constexpr uint8_t kRefused = 0x80;
constexpr uint8_t kNoHandle = 0xFF;

bool namesSlot(uint8_t op) { return op >= kCapacity && op <= kOpenWrite; }

}  // namespace

StoreSlots::StoreSlots() {
  for (uint8_t store = 0; store < 2; ++store)
    for (uint8_t slot = 0; slot < 12; ++slot) configure(store, slot, 1024);
}

bool StoreSlots::handles(uint8_t command) const { return command == kStoreSlotCommand; }

Bytes StoreSlots::refusal(const Bytes& request, uint8_t code) const {
  const uint8_t op = request.size() > 1 ? request[1] : 0;
  Bytes reply{kStoreSlotCommand, static_cast<uint8_t>(op | kRefused)};
  const size_t echoed = namesSlot(op) ? 2 : 1;  // store and slot, or the handle
  // Bytes the request did not bring are filled with 0, so a refusal keeps its full length: [4, 3,
  // 1] is too short and gives [4, 0x83, 1, 0, code].
  for (size_t i = 0; i < echoed; ++i) reply.push_back(request.size() > 2 + i ? request[2 + i] : 0);
  reply.push_back(code);
  return reply;
}

Bytes StoreSlots::handle(const Bytes& request) {
  if (request.size() < 2) return refusal(request, kErrShortCommand);
  const uint8_t op = request[1];
  // This check lets the methods below index the request freely: bytes 2 and 3 exist for ops 1 to
  // 4, byte 2 for the others. It comes before the op is judged, so an unknown op without a third
  // byte is refused as short.
  if (request.size() < (namesSlot(op) ? 4u : 3u)) return refusal(request, kErrShortCommand);
  switch (op) {
    case kCapacity:
    case kSize:
      return slotValue(request, op);
    case kOpenRead:
    case kOpenWrite:
      return openSlot(request, op);
    case kRead:
      return readChunk(request);
    case kWrite:
      return writeChunk(request);
    case kClose:
      return closeHandle(request);
    default:
      return refusal(request, kErrInvalidOption);
  }
}

Bytes StoreSlots::slotValue(const Bytes& request, uint8_t op) {
  auto it = slots_.find(key(request[2], request[3]));
  if (it == slots_.end()) return refusal(request, kErrIndexRange);
  Bytes reply(request.begin(), request.begin() + 4);
  appendBigEndian(reply, op == kCapacity ? it->second.capacity : it->second.data.size(), 2);
  return reply;
}

Bytes StoreSlots::openSlot(const Bytes& request, uint8_t op) {
  const uint16_t k = key(request[2], request[3]);
  if (slots_.find(k) == slots_.end()) return refusal(request, kErrIndexRange);
  // The limit also guarantees that the search below ends, since at most three handles are taken at
  // that point.
  if (open_.size() >= kMaxOpen) return refusal(request, kErrBusy);
  while (nextHandle_ == kNoHandle || open_.count(nextHandle_)) ++nextHandle_;
  // Numbers move on even after a close or reset(), so a stale handle is not soon mistaken for a
  // new one. After 254 the search skips 255 and goes on at 0.
  const uint8_t handle = nextHandle_++;
  open_[handle] = Open{k, op == kOpenWrite, 0, {}};
  Bytes reply(request.begin(), request.begin() + 4);
  reply.push_back(handle);
  return reply;
}

Bytes StoreSlots::readChunk(const Bytes& request) {
  auto it = open_.find(request[2]);
  if (it == open_.end() || it->second.writing) return refusal(request, kErrParam);
  // The slot exists, because opening checked it and slots are never removed. Its data is read
  // live: a write closed between two chunks shows in the next one, and the position check covers
  // data that has become shorter.
  const Bytes& data = slots_[it->second.key].data;
  const size_t position = it->second.position;
  if (position >= data.size()) return refusal(request, kErrEOF);
  // A slot of 60 bytes is read as 25, 25 and 10; the fourth read is refused with the end-of-file
  // code.
  const size_t n = std::min<size_t>(kChunk, data.size() - position);
  Bytes reply{kStoreSlotCommand, kRead, request[2]};
  reply.insert(reply.end(), data.begin() + static_cast<std::ptrdiff_t>(position),
               data.begin() + static_cast<std::ptrdiff_t>(position + n));
  it->second.position += n;
  return reply;
}

Bytes StoreSlots::writeChunk(const Bytes& request) {
  auto it = open_.find(request[2]);
  if (it == open_.end() || !it->second.writing) return refusal(request, kErrParam);
  const size_t n = request.size() - 3;
  if (n == 0 || n > kChunk) return refusal(request, kErrSize);
  Bytes& written = it->second.written;
  // Checked before a byte is taken, so a refused chunk leaves the handle as it was. With 1000 of
  // 1024 bytes written, 25 more are refused but 24 still fit.
  if (written.size() + n > slots_[it->second.key].capacity) return refusal(request, kErrOverrun);
  uint8_t sum = 0;
  for (size_t i = 3; i < request.size(); ++i) {
    written.push_back(request[i]);
    // The sum covers this chunk alone and wraps at 256: bytes 200 and 100 give 44.
    sum = static_cast<uint8_t>(sum + request[i]);
  }
  return {kStoreSlotCommand, kWrite, request[2], sum};
}

Bytes StoreSlots::closeHandle(const Bytes& request) {
  auto it = open_.find(request[2]);
  if (it == open_.end()) return refusal(request, kErrParam);
  // The slot's old contents are replaced as a whole, so closing a write handle that received
  // nothing empties the slot. Of two writers to one slot, the last to close wins.
  if (it->second.writing) slots_[it->second.key].data = std::move(it->second.written);
  open_.erase(it);
  return {kStoreSlotCommand, kClose, request[2], 0};
}

void StoreSlots::reset() { open_.clear(); }

void StoreSlots::configure(uint8_t store, uint8_t slot, uint16_t capacity, Bytes contents) {
  if (contents.size() > capacity) contents.resize(capacity);
  slots_[key(store, slot)] = Slot{capacity, std::move(contents)};
}

std::optional<Bytes> StoreSlots::contents(uint8_t store, uint8_t slot) const {
  auto it = slots_.find(key(store, slot));
  if (it == slots_.end()) return std::nullopt;
  return it->second.data;
}

}  // namespace korvsim
