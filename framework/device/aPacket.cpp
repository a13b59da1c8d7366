// Packet records: parsing one byte at a time, writing to streams, and the
// exported create, read, destroy and big-endian value calls.

#include <stdlib.h>
#include <string.h>

#include "aKorvane2/aUtil.h"
#include "device/aQuelInternal.h"

namespace {

// Address, length and the eight data bytes.
constexpr size_t kWireMax = 2 + aPACKET_MAX_DATA;

}  // namespace

void aPacket_Init(aPacket* packet, uint8_t flags) {
  // The whole record is cleared, including the fill count and the list pointer, so the same call
  // also readies a receive record for its next packet.
  if (!packet) return;
  memset(packet, 0, sizeof *packet);
  packet->check = aCHECK_PACKET;
  packet->flags = flags;
}

// The flags record which part comes next: address, then length, then data. For the bytes 02 01 00
// the fill count runs 1, 2, 3 and the last byte lands in data[0]. After an error the record must
// be initialised again, because the refused byte has already been counted.
aErr aPacket_AddByte(aPacket* packet, uint8_t byte) {
  if (!packet) return aErrParam;
  if (++packet->fillCount > kWireMax) return aErrAny;
  if (!(packet->flags & aPACKET_ADDRESS_RECEIVED)) {
    if (byte == 0 || (byte & 1)) return aErrPacket;
    packet->address = byte;
    packet->flags |= aPACKET_ADDRESS_RECEIVED;
  } else if (!(packet->flags & aPACKET_LENGTH_RECEIVED)) {
    packet->length = byte;
    packet->flags |= aPACKET_LENGTH_RECEIVED;
    if (byte > aPACKET_MAX_DATA) return aErrPacket;
  } else {
    // The fill count never passes length + 2 here: the caller takes the
    // packet once it is complete, and the length was checked.
    size_t at = packet->fillCount - 3u;
    if (at >= aPACKET_MAX_DATA) return aErrAny;
    packet->data[at] = byte;
  }
  return aErrNone;
}

bool aPacket_Complete(const aPacket* packet) {
  // A packet without data is complete after two bytes. The length flag is tested first because the
  // length field is still 0 before it arrives.
  return packet && (packet->flags & aPACKET_LENGTH_RECEIVED) && packet->fillCount == packet->length + 2u;
}

size_t sPacketWireForm(const aPacket* packet, uint8_t* out) {
  // Limits the copy to the eight bytes the record holds; aPacket_AddByte stores a length before it
  // refuses it, so a larger value can be present.
  size_t length = packet->length > aPACKET_MAX_DATA ? aPACKET_MAX_DATA : packet->length;
  out[0] = packet->address;
  out[1] = packet->length;
  memcpy(out + 2, packet->data, length);
  return length + 2;
}

aErr aPacket_WriteToStream(const aPacket* packet, aStreamRef stream) {
  uint8_t wire[kWireMax];
  size_t n = sPacketWireForm(packet, wire);
  aErr err = aErrNone;
  aStream_Write(stream ? stream->lib : nullptr, stream, wire, n, &err);
  return err;
}

aErr aPacket_WritePacketsToStream(aPacket* const* packets, uint32_t count, aStreamRef stream) {
  // Leaves before the allocation, since malloc(0) may return null and would look like a lack of
  // memory.
  if (count == 0) return aErrNone;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(count) * kWireMax));
  if (!buffer) return aErrMemory;
  size_t at = 0;
  // Packets are laid end to end without padding: data lengths 0 and 3 take 2 and 5 bytes, so 7 of
  // the 20 allocated bytes are written.
  for (uint32_t i = 0; i < count; ++i) at += sPacketWireForm(packets[i], buffer + at);
  aErr err = aErrNone;
  aStream_Write(stream ? stream->lib : nullptr, stream, buffer, at, &err);
  free(buffer);
  return err;
}

aErr sQuelAllocPacket(aQuel* quel, aPacket** pPacket) {
  void* element = nullptr;
  aErr err = aErrNone;
  {
    // The lock covers just the pool call; once allocated, the element belongs to this caller and
    // can be initialised without it.
    QuelPoolLock lock(quel);
    aMemPool_Alloc(quel->lib, quel->pool, &element, &err);
  }
  if (err != aErrNone) return err;
  aPacket* packet = static_cast<aPacket*>(element);
  aPacket_Init(packet, 0);
  *pPacket = packet;
  return aErrNone;
}

aErr sQuelFreePacket(aQuel* quel, aPacket* packet) {
  // Cleared before the element returns to the pool, so the record no longer passes sPacketValid.
  packet->check = 0;
  aErr err = aErrNone;
  QuelPoolLock lock(quel);
  aMemPool_Free(quel->lib, quel->pool, packet, &err);
  return err;
}

extern "C" {

// The new packet comes from the connection's pool and must go back through aPacket_Destroy or a
// send call. On failure the output pointer is not written.
int aPacket_Create(aQuel* quel, uint8_t address, uint8_t length, const uint8_t* data, aPacket** pPacket,
                   aErr* pErr) {
  if (!sQuelValid(quel) || !pPacket || (length > 0 && !data)) return sResult(aErrParam, pErr);
  if (length > aPACKET_MAX_DATA) return sResult(aErrSize, pErr);
  // Odd addresses are refused except the probe address, which aLink::getModuleAddress needs.
  if ((address & 1) && address != aPACKET_PROBE_ADDRESS) return sResult(aErrParam, pErr);
  aPacket* packet = nullptr;
  aErr err = sQuelAllocPacket(quel, &packet);
  if (err != aErrNone) return sResult(err, pErr);
  packet->address = address;
  packet->length = length;
  if (length > 0) memcpy(packet->data, data, length);
  *pPacket = packet;
  return sResult(aErrNone, pErr);
}

// The data buffer needs room for eight bytes, the most that is copied. Failure is reported by the
// return value 1 alone, with no error code.
int aPacket_GetData(aQuel* quel, const aPacket* packet, uint8_t* pAddress, uint8_t* pLength, uint8_t* data) {
  if (!sQuelValid(quel) || !sPacketValid(packet) || !pAddress || !pLength || !data) return 1;
  uint8_t length = packet->length > aPACKET_MAX_DATA ? aPACKET_MAX_DATA : packet->length;
  *pAddress = packet->address;
  *pLength = length;
  memcpy(data, packet->data, length);
  return 0;
}

int aPacket_Destroy(aQuel* quel, aPacket* packet, aErr* pErr) {
  if (!sQuelValid(quel) || !sPacketValid(packet)) return sResult(aErrParam, pErr);
  return sResult(sQuelFreePacket(quel, packet), pErr);
}

short vEroduv_RetrieveShort(const uint8_t* data) { return aUtil_RetrieveShort(data); }

// The cast keeps the bit pattern, so -1 is stored as 0xFFFF.
void vEroduv_StoreShort(uint8_t* out, short value) { aUtil_StoreShort(out, static_cast<unsigned short>(value)); }

int vEroduv_RetrieveInt(const uint8_t* data) { return aUtil_RetrieveInt(data); }

void vEroduv_StoreInt(uint8_t* out, int value) { aUtil_StoreInt(out, value); }

}  // extern "C"
