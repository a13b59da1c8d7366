// Packets of the older device protocol: creation, parsing from a stream,
// the debug text, filtered takes from the queue, batch writes and the
// vqnPacket message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "aKorvane2/aPacket.h"
#include "fw_quel.h"

namespace {

using Packets = FwQuel;

// Runs each row through aPacket_Create and, where it succeeds, compares address and data with what
// the fixture's contents() reads back. The row for nine bytes gives aErrSize, one more than the
// eight a packet holds; a null data pointer passes only with length 0.
TEST_F(Packets, CreateValidatesAddressLengthAndData) {
  const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* what;
    uint8_t address;
    uint8_t length;
    const uint8_t* data;
    aErr expected;
  } cases[] = {
      {"address query, empty", 0xAD, 0, nullptr, aErrNone},
      {"address 0 is accepted", 0, 1, data, aErrNone},
      {"eight bytes", 2, 8, data, aErrNone},
      {"odd address", 3, 0, nullptr, aErrParam},
      {"nine bytes", 2, 9, data, aErrSize},
      {"length without data", 2, 1, nullptr, aErrParam},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value that is no packet, so the successful rows work only if
    // aPacket_Create stores its result here.
    aPacket* packet = reinterpret_cast<aPacket*>(1);
    aErr err = AERR(aPacket_Create(quel, c.address, c.length, c.data, &packet, ERR));
    EXPECT_EQ(c.expected, err) << c.what;
    if (err == aErrNone) {
      Bytes expected{c.address};
      expected.insert(expected.end(), data, data + c.length);
      EXPECT_EQ(expected, contents(packet)) << c.what;
      EXPECT_EQ(aErrNone, AERR(aPacket_Destroy(quel, packet, ERR))) << c.what;
    }
  }
  aPacket* packet = nullptr;
  EXPECT_EQ(aErrParam, AERR(aPacket_Create(nullptr, 2, 0, nullptr, &packet, ERR)));
  EXPECT_EQ(aErrParam, AERR(aPacket_Create(quel, 2, 0, nullptr, nullptr, ERR)));
}

// The stale pointer is passed on purpose: a second destroy, a read and a format must all report an
// error, just as the null pointer does for the read.
TEST_F(Packets, DestroyedPacketIsNoLongerValid) {
  aPacket* packet = make(2, {1});
  ASSERT_EQ(aErrNone, AERR(aPacket_Destroy(quel, packet, ERR)));
  EXPECT_EQ(aErrParam, AERR(aPacket_Destroy(quel, packet, ERR)));
  uint8_t a, l, d[8];
  EXPECT_NE(0, aPacket_GetData(quel, packet, &a, &l, d));
  EXPECT_NE(0, aPacket_GetData(quel, nullptr, &a, &l, d));
  char buffer[16];
  EXPECT_EQ(aErrParam, AERR(aPacket_Format(quel, packet, buffer, sizeof buffer, ERR)));
}

// Byte streams as the connection reads them: what comes out and what the
// connection does with a framing error (it writes the two probes).
TEST_F(Packets, ParsedFromTheModuleStream) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes expected;      // address and data of the packet handed out; empty: none
    bool resynchronises; // the connection probes the link
  } cases[] = {
      {"empty packet", {0x02, 0x00}, {0x02}, false},
      {"full packet", {0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}, {0x04, 1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"one data byte", {0x06, 0x01, 0x1B}, {0x06, 0x1B}, false},
      {"incomplete packet", {0x04, 0x03, 0x1B}, {}, false},
      {"address 0", {0x00, 0x00}, {}, true},
      {"odd address", {0x03, 0x00}, {}, true},
      {"length 9", {0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh quel, as bytes left from an incomplete packet would otherwise be
    // joined to the next row's stream.
    TearDown();
    SetUp();
    Wire module;
    module.push(c.stream);
    attach(module);
    aPacket* packet = nullptr;
    aErr err = AERR(aQuel_GetPacket(quel, nullptr, nullptr, 5, &packet, ERR));
    if (c.expected.empty()) {
      // A framing error does not reach the caller as such: it ends in the same aErrTimeout as an
      // incomplete packet, and only the bytes written back to the module tell the two apart.
      EXPECT_EQ(aErrTimeout, err);
    } else {
      ASSERT_EQ(aErrNone, err);
      EXPECT_EQ(c.expected, contents(packet));
      aPacket_Destroy(quel, packet, nullptr);
    }
    EXPECT_EQ(c.resynchronises ? (Bytes{0xAD, 0, 0xAD, 0}) : Bytes(), module.received);
  }
}

// The header announces three data bytes but only 1B has come, so the first take times out. The
// quel keeps the partial packet, and the next two bytes complete it as 04: 1B 02 01.
TEST_F(Packets, PacketArrivingInPiecesIsAssembledAcrossCalls) {
  Wire module;
  attach(module);
  module.push({0x04, 0x03, 0x1B});
  aPacket* packet = nullptr;
  EXPECT_EQ(aErrTimeout, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR)));
  module.push({0x02, 0x01});
  ASSERT_EQ(aErrNone, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR)));
  EXPECT_EQ((Bytes{0x04, 0x1B, 0x02, 0x01}), contents(packet));
  aPacket_Destroy(quel, packet, nullptr);
}

// The first data byte is the command and is shown by name, the rest as hex arguments. Command 0x80
// uses its next byte as a message code, so 80 23 07 gives the message text and then 07. Command
// 100 has no name and appears as hex 64 in a plain list, while 65 keeps the bare prefix cmd. The
// arrow shows the direction, < for incoming and > for outgoing.
TEST_F(Packets, DebugText) {
  struct Case {
    const char* what;
    bool incoming;
    uint8_t address;
    Bytes data;
    const char* text;
  } cases[] = {
      {"command with bytes", true, 0x04, {0x1B, 0x02, 0x01}, "< 04:cmdDIG_IO(02, 01)"},
      {"module message", true, 0x02, {0x80, 0x0A}, "< 02:cmdMSG(\"cmd index error\")"},
      {"module message with bytes", true, 0x02, {0x80, 0x23, 0x07}, "< 02:cmdMSG(\"store media error\", 07)"},
      {"unknown message", true, 0x02, {0x80, 200}, "< 02:cmdMSG(\"unknown message\")"},
      {"message without code", true, 0x02, {0x80}, "< 02:cmdMSG()"},
      {"empty packet", false, 0xAD, {}, "> AD:"},
      {"reply command", true, 0x02, {132, 0x01, 0x02}, "< 02:cmdVM_MSG(01, 02)"},
      {"command without a name", false, 0x02, {100, 0x01, 0x02}, "> 02:64, 01, 02"},
      {"unnamed command 65", false, 0x02, {65, 0x05}, "> 02:cmd(05)"},
      {"heartbeat", false, 0x02, {0x00, 0x01}, "> 02:cmdHB(01)"},
      {"last named command", false, 0x0A, {86}, "> 0A:cmdMOTION()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.incoming) {
      // Incoming packets are those parsed from the module stream.
      TearDown();
      SetUp();
      Wire module;
      module.push({c.address, static_cast<uint8_t>(c.data.size())});
      module.push(c.data);
      attach(module);
      aPacket* packet = nullptr;
      ASSERT_EQ(0, aQuel_GetPacket(quel, nullptr, nullptr, 5, &packet, nullptr));
      EXPECT_EQ(c.text, text(packet));
      aPacket_Destroy(quel, packet, nullptr);
    } else {
      aPacket* packet = make(c.address, c.data);
      EXPECT_EQ(c.text, text(packet));
      aPacket_Destroy(quel, packet, nullptr);
    }
  }
}

TEST_F(Packets, DebugTextIsCutToTheBuffer) {
  aPacket* packet = make(0x04, {0x1B, 0x02, 0x01});
  char buffer[8];
  // Filled so that the terminator found below can only come from aPacket_Format.
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(aErrNone, AERR(aPacket_Format(quel, packet, buffer, sizeof buffer, ERR)));
  // Seven characters and the terminator fill the eight bytes; cutting the text is no error.
  EXPECT_STREQ("> 04:cm", buffer);
  aPacket_Destroy(quel, packet, nullptr);
}

struct FilterRef {
  uint8_t command;
  int calls = 0;
};

// Matches on the first data byte alone and ignores the address. The length is tested first because
// an empty packet has no command byte.
bool sByCommand(uint8_t, uint8_t length, const uint8_t* data, void* reference) {
  FilterRef* ref = static_cast<FilterRef*>(reference);
  ++ref->calls;
  return length > 0 && data[0] == ref->command;
}

TEST_F(Packets, FilteredTakeSkipsOthersAndKeepsTheQueueInOrder) {
  Wire module;
  // Replies of commands 5, 7 and 5.
  module.push({0x02, 0x02, 0x05, 0x01, 0x02, 0x02, 0x07, 0x02, 0x04, 0x02, 0x05, 0x03});
  attach(module);
  FilterRef want7{7};
  aPacket* packet = nullptr;
  ASSERT_EQ(aErrNone, AERR(aQuel_GetPacket(quel, sByCommand, &want7, 5, &packet, ERR)));
  // Taking command 7 steps over the first packet, which stays queued and comes out next, ahead of
  // the later command 5 packet from address 4.
  EXPECT_EQ((Bytes{0x02, 0x07, 0x02}), contents(packet));
  aPacket_Destroy(quel, packet, nullptr);
  FilterRef want5{5};
  ASSERT_EQ(aErrNone, AERR(aQuel_GetPacket(quel, sByCommand, &want5, 5, &packet, ERR)));
  EXPECT_EQ((Bytes{0x02, 0x05, 0x01}), contents(packet));
  aPacket_Destroy(quel, packet, nullptr);
  ASSERT_EQ(aErrNone, AERR(aQuel_GetPacket(quel, sByCommand, &want5, 5, &packet, ERR)));
  EXPECT_EQ((Bytes{0x04, 0x05, 0x03}), contents(packet));
  aPacket_Destroy(quel, packet, nullptr);
  EXPECT_EQ(aErrTimeout, AERR(aQuel_GetPacket(quel, sByCommand, &want5, 0, &packet, ERR)));
}

// With a relay stream the heartbeats are queued, and a filtered take hands
// them on even when the filter refuses them.
TEST_F(Packets, FilteredTakeAlwaysGivesHeartbeats) {
  Wire module, relay;
  attach(module);
  relay.push({0x02, 0x02, 0x07, 0x01, 0x02, 0x02, 0x00, 0x05});
  attach(relay, aQuelRelayStream);
  FilterRef none{99};
  aPacket* packet = nullptr;
  // The heartbeat is not returned to the caller: the take reports aErrNotFound, and the packet 02
  // 02 00 05 turns up on the module stream instead. The command 7 packet, refused by the same
  // filter, is not passed on.
  EXPECT_EQ(aErrNotFound, AERR(aQuel_GetPacket(quel, sByCommand, &none, 0, &packet, ERR)));
  EXPECT_EQ((Bytes{0x02, 0x02, 0x00, 0x05}), module.received);
}

TEST_F(Packets, BatchLeavesInOneWrite) {
  Wire module;
  attach(module);
  aPacket** batch = static_cast<aPacket**>(malloc(3 * sizeof(aPacket*)));
  batch[0] = make(2, {6, 1, 2});
  batch[1] = make(2, {});
  batch[2] = make(4, {6, 1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(aErrNone, AERR(aQuel_SendPackets(quel, batch, 3, ERR)));
  // Each packet goes out as address, length and data, so the empty one adds just 2, 0 between its
  // neighbours.
  EXPECT_EQ(1u, module.writeCalls);
  EXPECT_EQ(module.received,
            (Bytes{2, 3, 6, 1, 2, 2, 0, 4, 8, 6, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Packets, BatchWithAnInvalidPacketSendsNothing) {
  Wire module;
  attach(module);
  aPacket** batch = static_cast<aPacket**>(malloc(2 * sizeof(aPacket*)));
  batch[0] = make(2, {6, 1, 2});
  batch[1] = make(2, {1});
  aPacket_Destroy(quel, batch[1], nullptr);
  // All packets have to be checked before the first byte is written, or the valid first one would
  // already be out.
  EXPECT_EQ(aErrParam, AERR(aQuel_SendPackets(quel, batch, 2, ERR)));
  EXPECT_EQ(0u, module.writeCalls);
}

TEST_F(Packets, SendWithoutModuleStreamLosesThePacket) {
  aPacket* packet = make(2, {1});
  EXPECT_EQ(aErrIO, AERR(aQuel_SendPacket(quel, packet, ERR)));
  // The failed send has used up the packet, so destroying it reports the same aErrParam as a
  // packet already destroyed. A caller must not destroy it again after an error.
  EXPECT_EQ(aErrParam, AERR(aPacket_Destroy(quel, packet, ERR)));
  aPacket** batch = static_cast<aPacket**>(malloc(sizeof(aPacket*)));
  batch[0] = make(2, {1});
  EXPECT_EQ(aErrIO, AERR(aQuel_SendPackets(quel, batch, 1, ERR)));
}

TEST_F(Packets, BigEndianValues) {
  uint8_t bytes[4];
  vEroduv_StoreShort(bytes, -2);
  EXPECT_EQ(0xFF, bytes[0]);
  EXPECT_EQ(0xFE, bytes[1]);
  EXPECT_EQ(-2, vEroduv_RetrieveShort(bytes));
  // The top bit must survive as the sign: 0x8001 is 32769 unsigned and 32769 - 65536 = -32767.
  const uint8_t high[2] = {0x80, 0x01};
  EXPECT_EQ(-32767, vEroduv_RetrieveShort(high));
  vEroduv_StoreInt(bytes, 0x12345678);
  EXPECT_EQ((Bytes{0x12, 0x34, 0x56, 0x78}), Bytes(bytes, bytes + 4));
  EXPECT_EQ(0x12345678, vEroduv_RetrieveInt(bytes));
}

TEST_F(Packets, MessageFillsItselfFromThePacketOnce) {
  vqnPacket message(quel, make(6, {0x04, 0x02, 0x12, 0x34}));
  EXPECT_EQ(6, message.getAddress());
  EXPECT_EQ(4, message.getLength());
  EXPECT_EQ((Bytes{0x04, 0x02, 0x12, 0x34}), Bytes(message.getData(), message.getData() + 4));
}

// The length byte 0x0C is reported as 12 even though only the first eight data bytes are checked
// as kept, so getLength is not the number of bytes held behind getData.
TEST_F(Packets, MessageParsesBytesAndKeepsEightDataBytes) {
  vqnPacket message;
  for (uint8_t b : Bytes{0x02, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) message.addByte(b);
  EXPECT_EQ(2, message.getAddress());
  EXPECT_EQ(12, message.getLength());
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), Bytes(message.getData(), message.getData() + 8));

  vqnPacket reply;
  for (uint8_t b : Bytes{0x04, 0x02, 0x1B, 0x01}) reply.addByte(b);
  Wire sink;
  aStreamRef stream = nullptr;
  ASSERT_EQ(0, aStream_Create(lib, nullptr, nullptr, Wire::write, nullptr, &sink, &stream, nullptr));
  EXPECT_EQ(aErrNone, reply.writeToStream(stream));
  EXPECT_EQ((Bytes{0x04, 0x02, 0x1B, 0x01}), sink.received);
  aStream_Destroy(lib, stream, nullptr);
}

}  // namespace
