// Packet records: creation, byte-by-byte assembly by the receive thread, and
// destruction.

#include "aPacket.h"

#include <cstdlib>
#include <cstring>

// Address, length and a full data payload.
static const unsigned sMaxFrameBytes = aPACKET_MAX_DATA + 2u;

aPacket* aPacket_Create(void) {
  aPacket* packet = static_cast<aPacket*>(std::calloc(1, sizeof(aPacket)));
  if (packet != NULL) packet->check = aPACKET_CHECK;
  return packet;
}

aPacket* aPacket_CreateWithData(uint8_t address, uint8_t length, const uint8_t* data) {
  if (length > aPACKET_MAX_DATA) return NULL;
  if (length > 0 && data == NULL) return NULL;
  aPacket* packet = aPacket_Create();
  if (packet == NULL) return NULL;
  packet->address = address;
  packet->length = length;
  if (length > 0) std::memcpy(packet->data, data, length);
  packet->fill = static_cast<uint8_t>(length + 2u);
  return packet;
}

aErr aPacket_Reset(aPacket* packet) {
  if (!aVALIDPACKET(packet)) return aErrParam;
  packet->fill = 0;
  packet->address = 0;
  packet->length = 0;
  std::memset(packet->data, 0, sizeof(packet->data));
  return aErrNone;
}

aErr aPacket_AddByte(aPacket* packet, uint8_t byte) {
  if (!aVALIDPACKET(packet)) return aErrParam;

  // Every byte counts, accepted or not. The count sticks at its maximum so a
  // record fed endlessly without a reset keeps reporting the overrun instead
  // of wrapping back into the data range.
  if (packet->fill < UINT8_MAX) packet->fill++;
  if (packet->fill > sMaxFrameBytes) return aErrOverrun;

  if (packet->address == 0) {
    // Host-bound packets come from even, non-zero module addresses.
    if (byte == 0 || (byte & 1u) != 0) return aErrPacket;
    packet->address = byte;
    return aErrNone;
  }

  if (packet->length == 0) {
    packet->length = byte;
    if (byte > aPACKET_MAX_DATA) return aErrPacket;
    return aErrNone;
  }

  if (packet->length + 2u < packet->fill) return aErrPacket;
  packet->data[packet->fill - 3u] = byte;
  return aErrNone;
}

bool aPacket_IsComplete(const aPacket* packet) {
  return aVALIDPACKET(packet) && packet->fill == packet->length + 2u;
}

aErr aPacket_Destroy(aPacket** packet) {
  if (packet == NULL || *packet == NULL) return aErrParam;
  if (!aVALIDPACKET(*packet)) return aErrParam;
  (*packet)->check = 0;
  std::free(*packet);
  *packet = NULL;
  return aErrNone;
}
