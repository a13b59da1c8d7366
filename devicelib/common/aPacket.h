#pragma once
// One packet of the device protocol: [address][length][0..28 data bytes].
// The record is assembled byte by byte by the receive thread and copied
// through the packet queues.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "aError.h"

#define aPACKET_MAX_DATA 28
#define aPACKET_CHECK 0xBEEF

typedef struct aPacket {
  uint16_t check;    // aPACKET_CHECK while valid
  uint8_t fill;      // frame bytes received so far, address and length included
  uint8_t address;   // frame bytes from here on: address, length, data
  uint8_t length;
  uint8_t data[aPACKET_MAX_DATA];
} aPacket;

// The frame as written to a stream: length + 2 bytes starting at the address.
#define aPACKET_FRAME(p) (&(p)->address)
#define aPACKET_FRAME_SIZE(p) ((size_t)(p)->length + 2u)

aPacket* aPacket_Create(void);
aPacket* aPacket_CreateWithData(uint8_t address, uint8_t length, const uint8_t* data);
aErr aPacket_Reset(aPacket* packet);
aErr aPacket_AddByte(aPacket* packet, uint8_t byte);
bool aPacket_IsComplete(const aPacket* packet);
aErr aPacket_Destroy(aPacket** packet);

static inline bool aVALIDPACKET(const aPacket* packet) {
  return packet != NULL && packet->check == aPACKET_CHECK;
}
