// Fuzz target for the packet parser and the connection's stream drain. The
// bytes are fed one at a time to a packet record and checked against a
// plain model of the wire form; then the same bytes, cut into pieces where
// the first byte says, reach a connection as its module stream, and every
// packet handed out must be one the model found, and format within its
// buffer.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "aKorvane2/aQuel.h"
#include "device/aPacketInternal.h"

namespace {

struct Wire {
  std::deque<uint8_t> input;
  static aErr get(unsigned char* byte, void* reference) {
    Wire* self = static_cast<Wire*>(reference);
    if (self->input.empty()) return aErrNotReady;
    *byte = self->input.front();
    self->input.pop_front();
    return aErrNone;
  }
  static aErr write(const unsigned char*, size_t, void*) { return aErrNone; }
};

// The model: address even and non-zero, length at most 8, then the data.
// Gives the packets before the first framing error and the index of the
// byte that makes it (size when there is none).
std::vector<std::vector<uint8_t>> modelPackets(const uint8_t* data, size_t size, size_t* errorAt) {
  std::vector<std::vector<uint8_t>> packets;
  *errorAt = size;
  size_t at = 0;
  while (at < size) {
    if (data[at] == 0 || (data[at] & 1)) {
      *errorAt = at;
      break;
    }
    if (at + 1 >= size) break;
    if (data[at + 1] > 8) {
      *errorAt = at + 1;
      break;
    }
    if (at + 2 + data[at + 1] > size) break;
    packets.emplace_back(data + at, data + at + 2 + data[at + 1]);
    at += 2 + data[at + 1];
  }
  return packets;
}

void checkRecord(const uint8_t* data, size_t size) {
  size_t errorAt = 0;
  std::vector<std::vector<uint8_t>> expected = modelPackets(data, size, &errorAt);
  aPacket packet;
  aPacket_Init(&packet, aPACKET_INCOMING);
  size_t found = 0;
  for (size_t i = 0; i < size; ++i) {
    aErr err = aPacket_AddByte(&packet, data[i]);
    if (err != aErrNone) {
      if (err != aErrPacket || i != errorAt) abort();
      break;
    }
    if (i == errorAt || packet.fillCount > 10) abort();
    if (aPacket_Complete(&packet)) {
      if (found >= expected.size()) abort();
      const std::vector<uint8_t>& e = expected[found++];
      if (packet.address != e[0] || packet.length != e[1] || memcmp(packet.data, e.data() + 2, e[1]) != 0) abort();
      aPacket_Init(&packet, aPACKET_INCOMING);
    }
  }
  if (found != expected.size()) abort();
}

void checkConnection(const uint8_t* data, size_t size) {
  if (size < 1) return;
  size_t piece = data[0] % 16 + 1;
  ++data;
  --size;
  aQuel* quel = nullptr;
  if (aQuel_GetLibRef(&quel, nullptr) != 0) abort();
  aIOLibRef lib = nullptr;
  aIO_GetLibRef(&lib, nullptr);
  Wire wire;
  aStreamRef stream = nullptr;
  aStream_Create(lib, Wire::get, nullptr, Wire::write, nullptr, &wire, &stream, nullptr);
  aQuel_SetStream(quel, stream, aQuelModuleStream, nullptr);
  size_t at = 0;
  // Enough passes for every byte, and for the synchronisation's byte a call.
  for (size_t pass = 0; pass < 4 * size + 8; ++pass) {
    for (size_t i = 0; i < piece && at < size; ++i) wire.input.push_back(data[at++]);
    aPacket* packet = nullptr;
    if (aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, nullptr) == 0) {
      uint8_t address = 0, length = 0, bytes[8];
      if (aPacket_GetData(quel, packet, &address, &length, bytes) != 0) abort();
      if (address == 0 || (address & 1) || length > 8) abort();
      // Formatted into a buffer cut short where the packet says: the text
      // ends inside it and nothing behind it is touched.
      char text[80];
      memset(text, 'x', sizeof text);
      uint16_t cut = static_cast<uint16_t>(1 + (length + address) % 64);
      if (aPacket_Format(quel, packet, text, cut, nullptr) != 0) abort();
      if (strnlen(text, cut) >= cut) abort();
      for (size_t i = cut; i < sizeof text; ++i)
        if (text[i] != 'x') abort();
      aPacket_Destroy(quel, packet, nullptr);
    }
    if (at >= size && wire.input.empty() && pass > size + 8) break;
  }
  aQuel_ReleaseLibRef(quel, nullptr);
  aIO_ReleaseLibRef(lib, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  checkRecord(data, size);
  checkConnection(data, size);
  return 0;
}
