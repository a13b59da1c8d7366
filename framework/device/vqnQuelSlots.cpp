// Store-slot transfers of vqnQuel (command 4, SLOT): capacity and size,
// loading and unloading through handles in chunks of five bytes, and the
// enable and disable switches (command 77, STORE).

#include <memory>

#include "aKorvane2/aUtil.h"
#include "aKorvane2/vqnQuel.h"
#include "device/aQuelInternal.h"

namespace {

using Reply = std::unique_ptr<vqnPacket>;

constexpr uint8_t kSlot = 4;
constexpr uint8_t kStore = 77;
constexpr uint8_t kError = 0x80;
constexpr uint8_t kNoHandle = 255;
constexpr unsigned kChunk = 5;
// Unanswered read requests of an unload are sent this many times in all.
constexpr unsigned kReadTries = 3;

enum : uint8_t { kCapacity = 1, kSize = 2, kOpenRead = 3, kOpenWrite = 4, kRead = 6, kWrite = 7, kClose = 8 };

// What the slot filter compares: the request's operation, and its store
// and slot (operations 1-4) or its handle (5-8).
struct SlotRequest {
  uint8_t op;
  uint8_t first;   // store, or handle
  uint8_t second;  // slot
};

bool sSlotFilter(uint8_t, const uint8_t* data, uint8_t length, const void* reference) {
  const SlotRequest* r = static_cast<const SlotRequest*>(reference);
  if (length < 4 || data[0] != kSlot || (data[1] & 0x7F) != r->op) return false;
  if (r->op <= 4) return data[2] == r->first && data[3] == r->second;
  return data[2] == r->first;
}

// A reply with bit 7 of its operation set is a refusal, whatever its length.
bool sFailed(const vqnPacket* r) { return (const_cast<vqnPacket*>(r)->getData()[1] & kError) != 0; }

uint8_t sSum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

// The module's code in an error reply at index at; code 32 when it is
// missing or 0, so that a refusal never reads as success.
aErr sModuleCode(vqnPacket* r, uint8_t at) {
  const aErr code = r->getLength() > at ? static_cast<aErr>(r->getData()[at]) : aErrAny;
  return code == aErrNone ? aErrAny : code;
}

// Keeps the first failure.
void sKeep(aErr& result, aErr err) {
  if (result == aErrNone) result = err;
}

// The outcome of closing a handle: [4][8][handle][sum], checked against
// the sum when one is expected.
aErr sCloseOutcome(vqnPacket* r, const uint8_t* expectedSum) {
  if (!r) return aErrTimeout;
  if (sFailed(r)) return sModuleCode(r, 3);
  if (r->getLength() != 4) return aErrIO;
  if (expectedSum && r->getData()[3] != *expectedSum) return aErrIO;
  return aErrNone;
}

}  // namespace

vqnPacket* vqnQuel::slotExchange(uint8_t module, const uint8_t* request, uint8_t length) {
  SlotRequest want{request[1], request[2], static_cast<uint8_t>(length > 3 ? request[3] : 0)};
  return exchange(request, length, {module, kSlot, sSlotFilter, &want}, static_cast<unsigned>(m_replyTimeout));
}

vqnPacket* vqnQuel::slotExchange(uint8_t module, std::initializer_list<uint8_t> request) {
  return slotExchange(module, request.begin(), static_cast<uint8_t>(request.size()));
}

aErr vqnQuel::slotValue(uint8_t module, uint8_t op, uint8_t store, uint8_t slot, uint16_t& value) {
  Reply r(slotExchange(module, {kSlot, op, store, slot}));
  if (!r) return aErrTimeout;
  if (sFailed(r.get())) return sModuleCode(r.get(), 4);
  if (r->getLength() != 6) return aErrAny;
  value = aUtil_RetrieveUShort(r->getData() + 4);
  return aErrNone;
}

aErr vqnQuel::storeSlotCapacity(uint8_t module, uint8_t store, uint8_t slot, uint16_t& capacity) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before getting slot capacity");
  return slotValue(module, kCapacity, store, slot, capacity);
}

aErr vqnQuel::storeSlotSize(uint8_t module, uint8_t store, uint8_t slot, uint16_t& size) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before getting slot size");
  return slotValue(module, kSize, store, slot, size);
}

aErr vqnQuel::loadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, const uint8_t* data, unsigned long length) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before load");
  // Nothing to send from: the slot is left as it is.
  if (length > 0 && !data) return aErrParam;
  aErr result = aErrNone;
  uint8_t handle = kNoHandle;
  {
    // An open without a usable answer goes on with handle 255.
    Reply r(slotExchange(module, {kSlot, kOpenWrite, store, slot}));
    if (r && sFailed(r.get()))
      result = sModuleCode(r.get(), 4);
    else if (r && r->getLength() == 5)
      handle = r->getData()[4];
  }
  uint8_t total = 0;
  for (unsigned long at = 0; result == aErrNone && at < length; at += kChunk) {
    unsigned n = length - at < kChunk ? static_cast<unsigned>(length - at) : kChunk;
    uint8_t packet[3 + kChunk] = {kSlot, kWrite, handle};
    for (unsigned i = 0; i < n; ++i) packet[3 + i] = data[at + i];
    uint8_t sum = sSum(data + at, n);
    total = static_cast<uint8_t>(total + sum);
    Reply r(slotExchange(module, packet, static_cast<uint8_t>(3 + n)));
    // The filter takes 4 bytes or more: a refusal or the chunk's sum at any length.
    if (!r)
      result = aErrTimeout;
    else if (sFailed(r.get()))
      result = sModuleCode(r.get(), 3);
    else if (r->getData()[3] != sum)
      result = aErrIO;
  }
  if (handle == kNoHandle) return result;
  Reply r(slotExchange(module, {kSlot, kClose, handle}));
  sKeep(result, sCloseOutcome(r.get(), &total));
  return result;
}

aErr vqnQuel::unloadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, uint8_t* buffer, unsigned long capacity,
                              unsigned long* received) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before unload");
  if (received) *received = 0;
  uint16_t size = 0;
  aErr result = slotValue(module, kSize, store, slot, size);
  if (result != aErrNone) return result;
  uint8_t handle = kNoHandle;
  {
    Reply r(slotExchange(module, {kSlot, kOpenRead, store, slot}));
    if (r) {
      if (sFailed(r.get()))
        result = sModuleCode(r.get(), 4);
      else if (r->getLength() == 5)
        handle = r->getData()[4];
      else
        result = aErrAny;
    }
  }
  unsigned long wanted = size < capacity ? size : capacity;
  if (!buffer) wanted = 0;
  unsigned long got = 0;
  unsigned tries = 0;
  while (result == aErrNone && got < wanted) {
    Reply r(slotExchange(module, {kSlot, kRead, handle}));
    if (!r) {
      if (++tries >= kReadTries) result = aErrTimeout;
      continue;
    }
    tries = 0;
    if (sFailed(r.get())) {
      result = sModuleCode(r.get(), 3);
      break;
    }
    const uint8_t* d = r->getData();
    for (uint8_t i = 3; i < r->getLength() && got < wanted; ++i) buffer[got++] = d[i];
    // A read that brings nothing would repeat for ever: the slot ended early.
    if (r->getLength() == 3) result = aErrIO;
  }
  if (handle != kNoHandle) {
    Reply r(slotExchange(module, {kSlot, kClose, handle}));
    sKeep(result, sCloseOutcome(r.get(), nullptr));
  }
  if (result != aErrNone) return result;
  if (received) *received = wanted;
  return size > capacity ? aErrOverrun : aErrNone;
}

namespace {

struct StoreReply {
  uint8_t module;
  uint8_t option;
  uint8_t store;
};

bool sStoreFilter(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  const StoreReply* r = static_cast<const StoreReply*>(reference);
  return address == r->module && length >= 3 && data[0] == kStore && data[1] == (r->option | 0xC0) &&
         (data[2] & 0x1F) == r->store;
}

}  // namespace

aErr vqnQuel::storeSlotSwitch(uint8_t module, uint8_t option, uint8_t store, uint8_t slot) {
  StoreReply want{module, option, store};
  Reply r(exchange({kStore, static_cast<uint8_t>(option | 0x80), static_cast<uint8_t>(store | 0x20), slot},
                   {module, kStore, sStoreFilter, &want}));
  if (!r) return aErrTimeout;
  if (r->getData()[2] & 0x80) return sModuleCode(r.get(), 3);
  return aErrNone;
}

aErr vqnQuel::enableStoreSlot(uint8_t module, uint8_t store, uint8_t slot) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before enabling slot");
  return storeSlotSwitch(module, 1, store, slot);
}

aErr vqnQuel::disableStoreSlot(uint8_t module, uint8_t store, uint8_t slot) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before disabling slot");
  return storeSlotSwitch(module, 2, store, slot);
}
