// vqnPacket: one received packet as the class interface hands it out.

#include <string.h>

#include "device/aQuelInternal.h"

// Wraps one packet and destroys it through the same quel in the destructor. The getters call
// fill(), which copies address, length and data out of the packet at first use. A default-built
// object instead takes its bytes through addByte(), and writeToStream() sends them and clears
// m_flags, so the next byte starts a new packet.
vqnPacket::vqnPacket(aQuel* quel, aPacket* packet)
    : m_quel(quel),
      m_packet(packet),
      m_flags(aPACKET_ADDRESS_RECEIVED | aPACKET_LENGTH_RECEIVED),
      m_byteCount(0),
      m_address(0),
      m_length(0),
      m_data() {}

vqnPacket::vqnPacket()
    : m_quel(nullptr), m_packet(nullptr), m_flags(0), m_byteCount(0), m_address(0), m_length(0), m_data() {}

vqnPacket::~vqnPacket() {
  if (m_packet) aPacket_Destroy(m_quel, m_packet, nullptr);
}

void vqnPacket::process() {}

void vqnPacket::fill() {
  // A nonzero address marks the fields as already decoded; without a packet they keep the bytes
  // from addByte().
  if (m_address != 0 || !m_packet) return;
  if (aPacket_GetData(m_quel, m_packet, &m_address, &m_length, m_data) == 0) m_byteCount = m_length;
}

uint8_t vqnPacket::getAddress() {
  fill();
  return m_address;
}

uint8_t vqnPacket::getLength() {
  fill();
  return m_length;
}

uint8_t* vqnPacket::getData() {
  fill();
  return m_data;
}

void vqnPacket::addByte(uint8_t byte) {
  // Bytes are taken in wire order: first the address, then the length, then data.
  if (!(m_flags & aPACKET_ADDRESS_RECEIVED)) {
    m_address = byte;
    m_flags |= aPACKET_ADDRESS_RECEIVED;
  } else if (!(m_flags & aPACKET_LENGTH_RECEIVED)) {
    m_length = byte;
    m_flags |= aPACKET_LENGTH_RECEIVED;
    m_byteCount = 0;
  } else if (m_byteCount < aPACKET_MAX_DATA) {
    m_data[m_byteCount++] = byte;
  }
}

aErr vqnPacket::writeToStream(void* stream) {
  aStreamRef s = static_cast<aStreamRef>(stream);
  uint8_t wire[2 + aPACKET_MAX_DATA];
  uint8_t length = m_length > aPACKET_MAX_DATA ? aPACKET_MAX_DATA : m_length;
  wire[0] = m_address;
  wire[1] = m_length;
  memcpy(wire + 2, m_data, length);
  aErr err = aErrNone;
  aStream_Write(s ? s->lib : nullptr, s, wire, length + 2u, &err);
  m_flags = 0;
  return err == aErrEOF ? aErrNone : err;
}
