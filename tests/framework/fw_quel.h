#pragma once
// Helpers of the device-connection tests: a connection per test, packets
// as byte vectors, and a connection's module stream played from a script.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "aKorvane2/aQuel.h"
#include "fw_support.h"

using Bytes = std::vector<uint8_t>;

// A stream the test plays: it hands out the bytes pushed into it (and
// reports nothing ready when there are none) and collects what is written.
struct Wire {
  std::deque<uint8_t> input;
  Bytes received;
  size_t writeCalls = 0;
  aErr writeError = aErrNone;

  void push(const Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  static aErr get(unsigned char* byte, void* reference) {
    Wire* self = static_cast<Wire*>(reference);
    if (self->input.empty()) return aErrNotReady;
    *byte = self->input.front();
    self->input.pop_front();
    return aErrNone;
  }
  static aErr write(const unsigned char* data, size_t length, void* reference) {
    Wire* self = static_cast<Wire*>(reference);
    if (self->writeError != aErrNone) return self->writeError;
    self->received.insert(self->received.end(), data, data + length);
    ++self->writeCalls;
    return aErrNone;
  }
};

class FwQuel : public FwLib {
 protected:
  void SetUp() override {
    FwLib::SetUp();
    ASSERT_EQ(0, aQuel_GetNamedLibRef(&quel, "test", nullptr));
  }
  void TearDown() override {
    if (quel) {
      EXPECT_EQ(0, aQuel_ReleaseLibRef(quel, nullptr));
    }
    quel = nullptr;
    FwLib::TearDown();
  }

  aPacket* make(uint8_t address, const Bytes& data) {
    aPacket* packet = nullptr;
    EXPECT_EQ(0, aPacket_Create(quel, address, static_cast<uint8_t>(data.size()), data.data(), &packet, nullptr));
    return packet;
  }
  // Address followed by the data bytes of a packet.
  Bytes contents(const aPacket* packet) {
    uint8_t address = 0, length = 0, data[8] = {};
    if (aPacket_GetData(quel, packet, &address, &length, data) != 0) return {};
    Bytes out{address};
    out.insert(out.end(), data, data + length);
    return out;
  }
  std::string text(const aPacket* packet) {
    char buffer[128];
    if (aPacket_Format(quel, packet, buffer, sizeof buffer, nullptr) != 0) return "<error>";
    return buffer;
  }
  // Address and data of what the connection hands out now; empty when
  // nothing.
  Bytes takeOne() {
    aPacket* packet = nullptr;
    if (aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, nullptr) != 0) return {};
    Bytes out = contents(packet);
    aPacket_Destroy(quel, packet, nullptr);
    return out;
  }
  // Gives the connection a module (or relay) stream played by the wire.
  void attach(struct Wire& wire, int which = aQuelModuleStream);

  aQuel* quel = nullptr;
};

inline void FwQuel::attach(Wire& wire, int which) {
  aStreamRef stream = nullptr;
  ASSERT_EQ(0, aStream_Create(lib, Wire::get, nullptr, Wire::write, nullptr, &wire, &stream, nullptr));
  ASSERT_EQ(0, aQuel_SetStream(quel, stream, which, nullptr));
}

