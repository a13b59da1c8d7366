// Link: multi-packet transfers. Store slots (command 4) are opened for a
// handle, moved in chunks of 25 bytes and closed; factory data (command
// 0x5E) goes in chunks of 26 bytes closed by an end-of-transfer request that
// carries the byte count. Every request is answered before the next is sent.

#include <string.h>

#include <algorithm>

#include "LinkImpl.h"

namespace Tessivar {
namespace Korvane {

namespace {

const uint8_t kSlotCommand = 4;
enum SlotOp : uint8_t {
  kOpCapacity = 1,
  kOpSize = 2,
  kOpOpenRead = 3,
  kOpOpenWrite = 4,
  kOpRead = 6,
  kOpWrite = 7,
  kOpClose = 8
};
const uint8_t kSlotRefused = 0x80;
const uint8_t kNoHandle = 0xFF;
const size_t kSlotChunk = 25;

const uint8_t kFactoryCommand = 0x5E;
const uint8_t kFactoryWrite = 0x10;
const uint8_t kFactoryEnd = 0x20;
const uint8_t kFactoryFirst = 0x40;
const uint8_t kFactoryRefused = 0x80;
const uint8_t kFactoryCodeMask = 0x0F;
const uint8_t kMaxFactoryCode = 15;
const size_t kFactoryChunk = 26;
const size_t kMaxFactoryLength = 0xFFFF;  // the end-of-transfer count is 16 bits

// --- Store slots ---

// The request's op, and its store and slot (ops 1-4) or handle (ops 5-8).
struct SlotMatch {
  uint8_t op;
  uint8_t first;
  uint8_t second;
};

bool sNamesSlot(uint8_t op) { return op >= kOpCapacity && op <= kOpOpenWrite; }

// A reply or refusal of that op; the module address is not compared.
bool sSlotFilter(const aPacket* packet, void* ref) {
  const SlotMatch* m = static_cast<const SlotMatch*>(ref);
  const uint8_t* d = packet->data;
  if (packet->length < 4 || d[0] != kSlotCommand || (d[1] & ~kSlotRefused) != m->op) return false;
  if (d[2] != m->first) return false;
  return !sNamesSlot(m->op) || d[3] == m->second;
}

bool sSlotRefused(const aPacket& reply) { return (reply.data[1] & kSlotRefused) != 0; }

// Where a refusal carries its code: after store and slot, or after the handle.
uint8_t sSlotCodeAt(uint8_t op) { return sNamesSlot(op) ? 4 : 3; }

aErr sSlotRequest(const Channel& channel, uint8_t module, const uint8_t* data, uint8_t length, uint64_t waitMs,
                  PacketPtr* reply) {
  SlotMatch match{data[1], data[2], length > 3 ? data[3] : static_cast<uint8_t>(0)};
  return channel.request(module, length, data, sSlotFilter, &match, waitMs, reply);
}

uint8_t sSlotOpen(const Channel& channel, uint8_t module, uint8_t store, uint8_t slot, uint8_t op) {
  const uint8_t request[4] = {kSlotCommand, op, store, slot};
  PacketPtr reply;
  if (sSlotRequest(channel, module, request, sizeof request, kSlotOpenWaitMs, &reply) != aErrNone || !reply)
    return kNoHandle;
  if (sSlotRefused(*reply) || reply->length < 5) return kNoHandle;  // no handle in it
  return reply->data[4];
}

aErr sSlotClose(const Channel& channel, uint8_t module, uint8_t handle) {
  const uint8_t request[3] = {kSlotCommand, kOpClose, handle};
  PacketPtr reply;
  const aErr err = sSlotRequest(channel, module, request, sizeof request, kReplyWaitMs, &reply);
  if (err != aErrNone) return err;
  if (!reply) return aErrTimeout;
  if (sSlotRefused(*reply)) return refusalCode(*reply, sSlotCodeAt(kOpClose));
  return reply->length == 4 ? aErrNone : aErrIO;
}

// Capacity or size of a slot: a 16-bit value.
aErr sSlotValue(const Channel& channel, uint8_t module, uint8_t op, uint8_t store, uint8_t slot, size_t* value) {
  if (!value) return aErrParam;
  const uint8_t request[4] = {kSlotCommand, op, store, slot};
  PacketPtr reply;
  const aErr err = sSlotRequest(channel, module, request, sizeof request, kReplyWaitMs, &reply);
  if (err != aErrNone) return err;
  if (!reply) return aErrTimeout;
  if (sSlotRefused(*reply)) return refusalCode(*reply, sSlotCodeAt(op));
  if (reply->length != 6) return aErrUnknown;
  *value = aUEI_RetrieveShort(reply->data + 4);
  return aErrNone;
}

// One op-7 chunk and its acknowledgement, the 8-bit sum of the chunk.
aErr sSlotWriteChunk(const Channel& channel, uint8_t module, uint8_t handle, const uint8_t* data, size_t n) {
  uint8_t request[3 + kSlotChunk] = {kSlotCommand, kOpWrite, handle};
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    request[3 + i] = data[i];
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  PacketPtr reply;
  const aErr err = sSlotRequest(channel, module, request, static_cast<uint8_t>(3 + n), kReplyWaitMs, &reply);
  if (err != aErrNone) return err;
  if (!reply) return aErrTimeout;
  if (sSlotRefused(*reply)) return refusalCode(*reply, sSlotCodeAt(kOpWrite));
  // The filter takes 4 bytes or more: the sum is checked whatever the length.
  return reply->data[3] == sum ? aErrNone : aErrIO;
}

// One op-6 chunk, appended to buffer[*got..limit).
aErr sSlotReadChunk(const Channel& channel, uint8_t module, uint8_t handle, uint8_t* buffer, size_t limit,
                    size_t* got) {
  const uint8_t request[3] = {kSlotCommand, kOpRead, handle};
  PacketPtr reply;
  const aErr err = sSlotRequest(channel, module, request, sizeof request, kReplyWaitMs, &reply);
  if (err != aErrNone) return err;
  if (!reply) return aErrTimeout;
  if (sSlotRefused(*reply)) return refusalCode(*reply, sSlotCodeAt(kOpRead));
  // The filter takes 4 bytes or more: every accepted chunk carries data.
  const size_t n = std::min<size_t>(reply->length - 3u, limit - *got);
  memcpy(buffer + *got, reply->data + 3, n);
  *got += n;
  return aErrNone;
}

// --- Factory data ---

// The reply to a request carries the request's code (0 for the end of a
// transfer), with bit 7 set for a refusal.
bool sFactoryFilter(const aPacket* packet, void* ref) {
  const uint8_t code = *static_cast<const uint8_t*>(ref);
  return packet->length >= 2 && packet->data[0] == kFactoryCommand &&
         (packet->data[1] == code || packet->data[1] == (code | kFactoryRefused));
}

aErr sFactoryRequest(const Channel& channel, uint8_t module, const uint8_t* data, uint8_t length, PacketPtr* reply) {
  uint8_t code = data[1] & kFactoryCodeMask;
  return channel.request(module, length, data, sFactoryFilter, &code, kReplyWaitMs, reply);
}

bool sFactoryRefused(const aPacket& reply) { return (reply.data[1] & kFactoryRefused) != 0; }

aErr sFactoryEnd(const Channel& channel, uint8_t module, size_t count) {
  const uint8_t request[4] = {kFactoryCommand, kFactoryEnd, static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count)};
  PacketPtr reply;
  const aErr err = sFactoryRequest(channel, module, request, sizeof request, &reply);
  if (err != aErrNone) return err;
  if (!reply) return aErrTimeout;
  return sFactoryRefused(*reply) ? refusalCode(*reply, 2) : aErrNone;
}

}  // namespace

aErr Link::loadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, const uint8_t* data, size_t length) {
  if (!zit->usable()) return aErrConnection;
  if (length > 0 && !data) return aErrParam;
  const Channel channel = zit->channel();
  const uint8_t handle = sSlotOpen(channel, module, store, slot, kOpOpenWrite);
  if (handle == kNoHandle) return aErrMedia;
  aErr err = aErrNone;
  for (size_t done = 0; done < length && err == aErrNone; done += kSlotChunk)
    err = sSlotWriteChunk(channel, module, handle, data + done, std::min(kSlotChunk, length - done));
  const aErr closed = sSlotClose(channel, module, handle);
  return err != aErrNone ? err : closed;
}

aErr Link::unloadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, uint8_t* buffer, size_t capacity,
                           size_t* count) {
  if (!zit->usable()) return aErrConnection;
  if (!count || (capacity > 0 && !buffer)) return aErrParam;
  size_t size = 0;
  aErr err = storeSlotSize(module, store, slot, &size);
  if (err != aErrNone) return err;
  const Channel channel = zit->channel();
  const uint8_t handle = sSlotOpen(channel, module, store, slot, kOpOpenRead);
  if (handle == kNoHandle) return aErrMedia;
  const size_t toRead = std::min(size, capacity);
  size_t got = 0;
  while (got < toRead && err == aErrNone) err = sSlotReadChunk(channel, module, handle, buffer, toRead, &got);
  const aErr closed = sSlotClose(channel, module, handle);
  if (err != aErrNone) return err;
  if (closed != aErrNone) return closed;
  *count = got;
  return size > capacity ? aErrOverrun : aErrNone;
}

aErr Link::storeSlotSize(uint8_t module, uint8_t store, uint8_t slot, size_t* size) {
  if (!zit->usable()) return aErrConnection;
  return sSlotValue(zit->channel(), module, kOpSize, store, slot, size);
}

aErr Link::storeSlotCapacity(uint8_t module, uint8_t store, uint8_t slot, size_t* capacity) {
  if (!zit->usable()) return aErrConnection;
  return sSlotValue(zit->channel(), module, kOpCapacity, store, slot, capacity);
}

aErr Link::getFactoryData(uint8_t module, uint8_t code, uint8_t* buffer, size_t capacity, size_t* length) {
  if (!zit->usable()) return aErrConnection;
  if (code > kMaxFactoryCode || !length || (capacity > 0 && !buffer)) return aErrParam;
  const Channel channel = zit->channel();
  size_t total = 0;
  bool more = true;
  for (bool first = true; more; first = false) {
    const uint8_t request[2] = {kFactoryCommand, static_cast<uint8_t>(first ? code | kFactoryFirst : code)};
    PacketPtr reply;
    const aErr err = sFactoryRequest(channel, module, request, sizeof request, &reply);
    if (err != aErrNone) return err;
    if (!reply) return aErrTimeout;
    if (sFactoryRefused(*reply)) return refusalCode(*reply, 2);
    const size_t n = reply->length - 2u;
    if (total + n >= capacity) return aErrOverrun;  // the data must stay below capacity
    memcpy(buffer + total, reply->data + 2, n);
    total += n;
    more = reply->length == aPACKET_MAX_DATA;
  }
  const aErr err = sFactoryEnd(channel, module, total);
  if (err != aErrNone) return err;
  *length = total;
  return aErrNone;
}

aErr Link::setFactoryData(uint8_t module, uint8_t code, const uint8_t* data, size_t length) {
  if (!zit->usable()) return aErrConnection;
  // The protocol has no empty write: an end of transfer alone leaves the old data.
  if (code > kMaxFactoryCode || !data || length == 0 || length > kMaxFactoryLength) return aErrParam;
  const Channel channel = zit->channel();
  for (size_t done = 0; done < length; done += kFactoryChunk) {
    const size_t n = std::min(kFactoryChunk, length - done);
    uint8_t request[2 + kFactoryChunk] = {kFactoryCommand,
                                          static_cast<uint8_t>(code | kFactoryWrite | (done == 0 ? kFactoryFirst : 0))};
    memcpy(request + 2, data + done, n);
    PacketPtr reply;
    const aErr err = sFactoryRequest(channel, module, request, static_cast<uint8_t>(2 + n), &reply);
    if (err != aErrNone) return err;
    if (!reply) return aErrTimeout;
    if (sFactoryRefused(*reply)) return refusalCode(*reply, 2);
    if (reply->length != 2) return aErrSize;
  }
  return sFactoryEnd(channel, module, length);
}

}  // namespace Korvane
}  // namespace Tessivar
