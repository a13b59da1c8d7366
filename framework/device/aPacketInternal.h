#pragma once
// The packet record, its byte-by-byte parser, stream writes and packet
// lists: what the connection and the class interface share inside the
// library.

#include "aStreamInternal.h"
#include "aKorvane2/aQuel.h"

// Flags of a packet record.
enum : uint8_t {
  aPACKET_ADDRESS_RECEIVED = 0x01,
  aPACKET_LENGTH_RECEIVED = 0x02,
  aPACKET_INCOMING = 0x04,
};

struct aPacket {
  uint8_t address;
  uint8_t length;
  uint8_t fillCount;  // bytes received so far, address and length included
  uint8_t flags;
  uint8_t data[aPACKET_MAX_DATA];
  uint32_t check;
  aPacket* next;  // in the list the record sits in
};

struct aPacketList {
  uint32_t count;
  aMemPoolRef pool;
  aPacket* head;
  aPacket* tail;
};

inline bool sPacketValid(const aPacket* packet) { return packet && packet->check == aCHECK_PACKET; }

// A heartbeat: length 2 and command 0.
inline bool sPacketIsHeartbeat(const aPacket* packet) { return packet->length == 2 && packet->data[0] == 0; }

// Zeroes the record and sets the check word and the flags (0 or incoming).
void aPacket_Init(aPacket* packet, uint8_t flags);
// One received byte: aErrPacket for a framing error, code 32 past ten bytes.
aErr aPacket_AddByte(aPacket* packet, uint8_t byte);
bool aPacket_Complete(const aPacket* packet);
// One write of the wire form.
aErr aPacket_WriteToStream(const aPacket* packet, aStreamRef stream);
// The wire forms of all packets in one write; the packets stay the caller's.
aErr aPacket_WritePacketsToStream(aPacket* const* packets, uint32_t count, aStreamRef stream);
// The wire form into out (room for 10 bytes); its size.
size_t sPacketWireForm(const aPacket* packet, uint8_t* out);

aErr aPacketList_Create(aMemPoolRef pool, aPacketList** pList);
// Appends a pool copy of the packet.
aErr aPacketList_AddCopy(aQuel* quel, aPacketList* list, const aPacket* packet);
// Unlinks the first element the filter accepts (heartbeats always pass);
// aErrNotFound when none does.
aErr aPacketList_GetFirst(aPacketList* list, aPacketFilter filter, void* reference, aPacket** pPacket);
// Unlinks and frees every element the filter accepts (heartbeats only when
// it accepts them too).
void aPacketList_Drop(aQuel* quel, aPacketList* list, aPacketFilter filter, void* reference);
aErr aPacketList_Destroy(aQuel* quel, aPacketList* list);
