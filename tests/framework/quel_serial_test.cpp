// Module serial and relay streams: over a played module stream (packets
// written, acknowledgements, relay data, slots and releases) and through a
// vqnQuel against the simulated module (echo through the link thread,
// streams closed while the link is busy, a link thread that dies).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "aKorvane2/aStream.h"
#include "fw_legacy_sim.h"
#include "fw_quel.h"

namespace {

// Everything the stream holds now.
Bytes drainStream(aIOLibRef lib, aStreamRef stream) {
  Bytes out;
  uint8_t byte = 0;
  while (aStream_Read(lib, stream, &byte, 1, nullptr) == 0) out.push_back(byte);
  return out;
}

Bytes counting(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0x30 + i);
  return bytes;
}

// --- Over a played module stream ---

// A module stream that acknowledges every serial packet as it is written,
// with [75][port | 0x80][count of bytes].
struct AckingWire : Wire {
  static aErr write(const unsigned char* data, size_t length, void* reference) {
    AckingWire* self = static_cast<AckingWire*>(reference);
    aErr err = Wire::write(data, length, reference);
    if (err == aErrNone && length >= 4 && data[2] == 75)
      self->push({data[0], 0x03, 75, uint8_t(data[3] | 0x80), uint8_t(data[1] - 2)});
    return err;
  }
};

class SerialStream : public FwQuel {
 protected:
  void attachAcking(AckingWire& wire) {
    aStreamRef stream = nullptr;
    ASSERT_EQ(0, aStream_Create(lib, Wire::get, nullptr, AckingWire::write, nullptr, &wire, &stream, nullptr));
    ASSERT_EQ(0, aQuel_SetStream(quel, stream, aQuelModuleStream, nullptr));
  }
  aStreamRef serial(uint8_t module, uint8_t port) {
    aStreamRef stream = nullptr;
    EXPECT_EQ(0, aQuel_CreateSerialStream(quel, module, port, &stream, nullptr));
    return stream;
  }
  aStreamRef relay(uint8_t module) {
    aStreamRef stream = nullptr;
    EXPECT_EQ(0, aQuel_CreateRelayStream(quel, module, &stream, nullptr));
    return stream;
  }
  void destroy(aStreamRef stream) { EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr)); }
};

TEST_F(SerialStream, CreationChecksModulePortAndSlot) {
  aStreamRef stream = nullptr;
  for (uint8_t module : {0, 1, 3, 254, 255}) {
    EXPECT_EQ(aErrParam, AERR(aQuel_CreateSerialStream(quel, module, 0, &stream, ERR))) << int(module);
    EXPECT_EQ(aErrParam, AERR(aQuel_CreateRelayStream(quel, module, &stream, ERR))) << int(module);
  }
  EXPECT_EQ(aErrParam, AERR(aQuel_CreateSerialStream(quel, 2, 0, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_CreateRelayStream(nullptr, 2, &stream, ERR)));

  aStreamRef relay2 = relay(2);
  EXPECT_EQ(aErrBusy, AERR(aQuel_CreateRelayStream(quel, 2, &stream, ERR)));
  aStreamRef port1 = serial(2, 1);  // a serial stream may join a relay
  EXPECT_EQ(aErrBusy, AERR(aQuel_CreateSerialStream(quel, 2, 1, &stream, ERR)));
  aStreamRef other = serial(252, 1);  // the same port of another module
  EXPECT_NE(nullptr, other);
  destroy(relay2);
  EXPECT_EQ(aErrBusy, AERR(aQuel_CreateRelayStream(quel, 2, &stream, ERR)));
  destroy(port1);
  aStreamRef again = relay(2);
  EXPECT_NE(nullptr, again);
  destroy(again);
  destroy(other);
}

TEST_F(SerialStream, WritesLeaveAsPacketsOfTheirCommand) {
  struct Case {
    uint8_t port;
    size_t length;
  } cases[] = {{0, 1}, {0, 6}, {0, 7}, {3, 12}, {3, 13}, {255, 1}, {255, 7}, {255, 8}, {255, 15}};
  for (const Case& c : cases) {
    AckingWire wire;
    attachAcking(wire);
    aStreamRef stream = c.port == 255 ? relay(4) : serial(4, c.port);
    const Bytes data = counting(c.length);
    EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, stream, data.data(), data.size(), ERR))) << int(c.port) << "/" << c.length;
    Bytes expected;
    const size_t chunk = c.port == 255 ? 7 : 6;
    for (size_t at = 0; at < c.length; at += chunk) {
      size_t n = std::min(chunk, c.length - at);
      Bytes head = c.port == 255 ? Bytes{4, uint8_t(n + 1), 59} : Bytes{4, uint8_t(n + 2), 75, c.port};
      expected.insert(expected.end(), head.begin(), head.end());
      expected.insert(expected.end(), data.begin() + at, data.begin() + at + n);
    }
    EXPECT_EQ(expected, wire.received) << int(c.port) << "/" << c.length;
    destroy(stream);
  }
}

TEST_F(SerialStream, WriteWithoutAcknowledgementTimesOut) {
  Wire wire;
  attach(wire);
  aStreamRef stream = serial(2, 0);
  const uint8_t byte = 'x';
  EXPECT_EQ(aErrTimeout, AERR(aStream_Write(lib, stream, &byte, 1, ERR)));
  // The missed acknowledgement is not owed by the next write: one
  // acknowledgement completes it.
  wire.push({0x02, 0x03, 75, 0x80, 1});
  EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, stream, &byte, 1, ERR)));
  destroy(stream);
}

TEST_F(SerialStream, IncomingBytesReachTheirStream) {
  Wire wire;
  attach(wire);
  aStreamRef relay2 = relay(2);
  aStreamRef port0 = serial(2, 0);  // newer than the relay: first in the slot
  aStreamRef port1 = serial(2, 1);
  uint8_t byte = 0;
  EXPECT_EQ(aErrNotReady, AERR(aStream_Read(lib, port0, &byte, 1, ERR)));
  wire.push({0x02, 0x03, 60, 'r', 's'});            // relay data
  wire.push({0x02, 0x04, 75, 0x00, 'a', 'b'});      // port 0
  wire.push({0x02, 0x03, 75, 0x01, 'c'});           // port 1
  wire.push({0x02, 0x04, 75, 0x02, 'x', 'y'});      // no stream: dropped
  wire.push({0x04, 0x03, 75, 0x00, 'z'});           // another module: dropped
  wire.push({0x02, 0x04, 75, 0x00, 'd', 'e'});
  wire.push({0x02, 0x01, 60});                      // too short: queued
  EXPECT_EQ((Bytes{0x02, 60}), takeOne());
  EXPECT_EQ((Bytes{'r', 's'}), drainStream(lib, relay2));
  EXPECT_EQ((Bytes{'a', 'b', 'd', 'e'}), drainStream(lib, port0));
  EXPECT_EQ((Bytes{'c'}), drainStream(lib, port1));
  // Deleting the first stream of the slot keeps the others reachable.
  destroy(port1);
  wire.push({0x02, 0x03, 75, 0x00, 'f'});
  wire.push({0x02, 0x02, 60, 't'});
  EXPECT_EQ(Bytes(), takeOne());
  EXPECT_EQ((Bytes{'f'}), drainStream(lib, port0));
  EXPECT_EQ((Bytes{'t'}), drainStream(lib, relay2));
  destroy(port0);
  destroy(relay2);
}

TEST_F(SerialStream, StreamsOutliveTheConnection) {
  Wire wire;
  attach(wire);
  aStreamRef port0 = serial(2, 0);
  aStreamRef relay4 = relay(4);
  wire.push({0x02, 0x03, 75, 0x00, 'a'});
  EXPECT_EQ(Bytes(), takeOne());
  ASSERT_EQ(0, aQuel_ReleaseLibRef(quel, nullptr));
  quel = nullptr;
  // What arrived stays readable; writes fail; destroying is safe.
  EXPECT_EQ((Bytes{'a'}), drainStream(lib, port0));
  const uint8_t byte = 'x';
  EXPECT_EQ(aErrIO, AERR(aStream_Write(lib, port0, &byte, 1, ERR)));
  EXPECT_EQ(aErrIO, AERR(aStream_Write(lib, relay4, &byte, 1, ERR)));
  destroy(port0);
  destroy(relay4);
}

// --- Through a vqnQuel and the simulated module ---

class SerialLink : public FwLegacyLink {
 protected:
  aStreamRef open(uint8_t port) {
    void* stream = nullptr;
    EXPECT_EQ(aErrNone, quel->createSerialStream(2, port, stream));
    return static_cast<aStreamRef>(stream);
  }
  // Reads until want bytes came or 5 s passed.
  Bytes readBytes(aStreamRef stream, size_t want) {
    Bytes got;
    eventually([&] {
      Bytes more = drainStream(lib, stream);
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= want;
    });
    return got;
  }
};

TEST_F(SerialLink, CreationAsksTheModule) {
  config.serialPorts = 0x05;
  server.reset();  // its thread serves the module being replaced
  module = std::make_unique<korvsim::LegacyModule>(config);
  server = std::make_unique<korvsim::LegacyServer>(*module);
  setKey("ip_port", std::to_string(server->port()));
  start();
  struct Case {
    uint8_t port;
    bool silent;
    aErr result;
  } cases[] = {{0, false, aErrNone}, {2, false, aErrNone}, {1, false, aErrConfiguration},
               {9, false, aErrConfiguration}, {0, true, aErrConfiguration}};
  for (const Case& c : cases) {
    module->setSilent(c.silent);
    void* stream = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.result, quel->createSerialStream(2, c.port, stream)) << int(c.port);
    EXPECT_EQ(c.result == aErrNone, stream != nullptr) << int(c.port);
    if (stream) aStream_Destroy(lib, static_cast<aStreamRef>(stream), nullptr);
  }
}

TEST_F(SerialLink, WrittenBytesComeBackInOrder) {
  start();
  aStreamRef stream = open(0);
  ASSERT_NE(nullptr, stream);
  for (size_t length : {1, 5, 6, 7, 12, 13, 40}) {
    size_t before = module->received().size();
    const Bytes data = counting(length);
    EXPECT_EQ(aErrNone, AERR(aStream_Write(lib, stream, data.data(), data.size(), ERR))) << length;
    // The module saw [75][0][at most 6 bytes] packets carrying the data.
    Bytes sent;
    auto packets = module->received();
    for (size_t i = before; i < packets.size(); ++i) {
      const auto& d = packets[i].data;
      ASSERT_TRUE(d.size() >= 3 && d.size() <= 8 && d[0] == 75 && d[1] == 0) << length;
      sent.insert(sent.end(), d.begin() + 2, d.end());
    }
    EXPECT_EQ(data, sent) << length;
    EXPECT_EQ(data, readBytes(stream, length)) << length;
  }
  // Bytes the module sends of its own accord arrive as well.
  module->sendPacket({75, 0, 'p', 'q'});
  module->sendPacket({75, 0, 'r'});
  EXPECT_EQ((Bytes{'p', 'q', 'r'}), readBytes(stream, 3));
  EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr));
}

TEST_F(SerialLink, ClosingWhileTheLinkIsBusy) {
  start();
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      module->sendPacket({75, 0, 1, 2, 3, 4, 5, 6});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 20; ++round) {
    aStreamRef stream = open(0);
    ASSERT_NE(nullptr, stream);
    const uint8_t byte = 'w';
    aStream_Write(lib, stream, &byte, 1, nullptr);  // may meet a busy link
    drainStream(lib, stream);
    EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr));
  }
  stop = true;
  feeder.join();
  EXPECT_TRUE(quel->linkThreadRunning());
}

TEST_F(SerialLink, LinkThreadDiesWhileAReaderWaits) {
  start();
  aStreamRef stream = open(0);
  ASSERT_NE(nullptr, stream);
  module->sendPacket({75, 0, 'a', 'b'});
  std::atomic<bool> linkGone{false};
  std::atomic<size_t> count{0};
  Bytes got;
  // The reader polls on until the link is gone, with no byte after 'a' 'b'.
  std::thread reader([&] {
    while (!linkGone) {
      Bytes more = drainStream(lib, stream);
      got.insert(got.end(), more.begin(), more.end());
      count = got.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_TRUE(eventually([&] { return count.load() >= 2; }));
  server.reset();
  EXPECT_TRUE(eventually([&] {
    send({23, 1});
    return !quel->linkThreadRunning();
  }));
  linkGone = true;
  reader.join();
  EXPECT_EQ((Bytes{'a', 'b'}), got);
  // Writes after the link died fail at once; the stream outlives the
  // connection and is destroyed by its holder.
  const uint8_t byte = 'x';
  EXPECT_EQ(aErrIO, AERR(aStream_Write(lib, stream, &byte, 1, ERR)));
  quel.reset();
  EXPECT_EQ(aErrIO, AERR(aStream_Write(lib, stream, &byte, 1, ERR)));
  EXPECT_EQ(Bytes(), drainStream(lib, stream));
  EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr));
}

}  // namespace
