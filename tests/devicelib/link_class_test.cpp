// The Link class against a simulated device over TCP: connecting, the
// specifier, the module-address query, entity requests and replies, raw
// packets and the packet log.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <string>
#include <thread>

#include "api_fixture.h"

namespace {

using namespace apitest;

// Adds nothing to the fixture; the empty subclass only gives these tests their own suite name.
// They use link_ and device() without connecting first, and call start() when they need another
// device configuration or nothing left over from earlier traffic.
class LinkClassTcp : public LinkFixture {};

// --- Connecting ---

TEST(LinkClass, StartsWithoutConnectionAndKeepsItsName) {
  Link link("first");
  EXPECT_STREQ(link.getName(), "first");
  EXPECT_FALSE(link.isConnected());
  EXPECT_EQ(link.getStatus(), UNKNOWN_ERROR);
  linkSpec spec;
  EXPECT_EQ(link.getLinkSpecifier(&spec), aErrNotFound);
  // With only a name given there is no specifier to connect by, so the failure is
  // aErrConfiguration and not aErrConnection. Disconnecting and resetting such a link still
  // succeed.
  EXPECT_EQ(link.connect(), aErrConfiguration);
  EXPECT_EQ(link.disconnect(), aErrNone);
  EXPECT_EQ(link.reset(), aErrNone);
  // Preset to a nonzero value so that the check for 0 shows the call writes its output even when
  // it fails.
  uint8_t address = 9;
  EXPECT_EQ(link.getModuleAddress(&address), aErrNotReady);
  EXPECT_EQ(address, 0);

  // Names are cut at 1024 characters: of the 1500 given here, the first 1024 come back and the
  // last 476 are lost.
  const std::string longName(1500, 'n');
  Link named(longName.c_str());
  EXPECT_EQ(std::string(named.getName()), longName.substr(0, 1024));
}

TEST(LinkClass, SpecifiersThatReachNoDeviceGiveAConnectionError) {
  struct Case {
    const char* what;
    linkSpec spec;
  };
  // The TCP cases start from the same well-formed specifier and change only the type, so the type
  // alone can be what makes connect() fail.
  linkSpec invalid = tcpSpec(1);
  invalid.type = INVALID;
  linkSpec unknown = tcpSpec(1);
  unknown.type = static_cast<linkType>(3);
  linkSpec usb{};
  usb.type = USB;
  usb.serial_num = 0x0BADF00D;
  // A port nobody listens on: a socket bound but never listening.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 here, which lets the kernel choose a free one at bind; getsockname below
  // reads back which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  const Case cases[] = {
      {"type INVALID", invalid},
      {"unknown type", unknown},
      {"USB device that is not there", usb},
      {"TCP port without a listener", tcpSpec(ntohs(addr.sin_port))},
  };
  for (const auto& c : cases) {
    Link link(c.spec, "link");
    EXPECT_EQ(link.connect(), aErrConnection) << c.what;
    EXPECT_FALSE(link.isConnected()) << c.what;
  }
  // The socket is closed only after the loop. Closing it earlier would free the port, and another
  // process could start listening on it before the last case connects.
  close(fd);
}

TEST(LinkClass, ConnectsBySpecifierAndSharesTheConnection) {
  korvsim::SimulatedDevice sim(deviceConfig());
  linkSpec spec = tcpSpec(sim.port());
  // For example, port 40000 is 0x9C40 and becomes 0x19C40, whose low 16 bits are still 0x9C40. The
  // second link below uses the plain port number and must still end up on the same connection.
  spec.t.ip.ip_port |= 0x10000;  // the port travels as a 16-bit value
  Link first(spec, "first");
  ASSERT_EQ(first.connect(), aErrNone);
  EXPECT_TRUE(first.isConnected());
  EXPECT_EQ(first.getStatus(), RUNNING);
  EXPECT_EQ(first.connect(), aErrNone) << "an open link is not opened again";

  Link second(tcpSpec(sim.port()), "second");
  ASSERT_EQ(second.connect(), aErrNone);
  // Waits until the device has logged the link-start packet, so the connection count is read after
  // the device has begun to serve the link.
  ASSERT_TRUE(waitReceived(sim.device(), 0xAF, {1}));
  EXPECT_EQ(sim.device().linkStats().connections, 1u);

  EXPECT_EQ(first.disconnect(), aErrNone);
  // Disconnecting gives up this object's share only. It then reports the same state as a link that
  // never connected, while the shared connection runs on for the second one.
  EXPECT_FALSE(first.isConnected());
  EXPECT_EQ(first.getStatus(), UNKNOWN_ERROR);
  uint8_t address = 0;
  EXPECT_EQ(second.getModuleAddress(&address), aErrNone) << "the other user keeps the connection";
  EXPECT_EQ(address, kModule);
}

TEST(LinkClass, SpecifierIsReplacedOnlyWhileNoLinkRuns) {
  korvsim::SimulatedDevice sim(deviceConfig());
  Link link(tcpSpec(sim.port()), "link");
  ASSERT_EQ(link.connect(), aErrNone);
  // The new specifier differs in both port and serial number, so the checks after this can tell
  // which of the two is stored. A refused call must leave the old one in place.
  EXPECT_EQ(link.setLinkSpecifier(tcpSpec(1, 77)), aErrBusy);
  linkSpec spec;
  ASSERT_EQ(link.getLinkSpecifier(&spec), aErrNone);
  EXPECT_EQ(spec.t.ip.ip_port, sim.port());
  link.disconnect();
  EXPECT_EQ(link.setLinkSpecifier(tcpSpec(1, 77)), aErrNone);
  ASSERT_EQ(link.getLinkSpecifier(&spec), aErrNone);
  EXPECT_EQ(spec.serial_num, 77u);
}

// A link knocked out of step: the device sends a frame the host cannot take
// and then stays silent, so the host's sync burst goes unanswered.
class LinkClassSyncing : public LinkFixture {
 protected:
  void unsync() {
    // Silence has to come before the bad frame. A device still answering could complete the sync
    // at once, and the link might be RUNNING again before the loop below ever sees SYNCING.
    device().setSilent(true);
    // A length of 29 is one more than the 28 data bytes a packet can hold, so these two bytes are
    // enough and no data needs to follow.
    device().injectBytes({kModule, 29});
    const uint64_t deadline = aTime_GetMonotonicMSTicks() + 2000;
    while (link_->getStatus() != SYNCING && aTime_GetMonotonicMSTicks() < deadline) aTime_MSSleep(2);
    // A fatal assertion in a helper returns from the helper only. The calling test goes on, and
    // its own checks then run on a link that is not syncing.
    ASSERT_EQ(link_->getStatus(), SYNCING);
  }
};

// The second link joins the connection that is already syncing, so its connect() has to wait for a
// state change it did not start. Both outcomes are timed: success soon after the answer, failure
// once the two seconds are over.
TEST_F(LinkClassSyncing, ConnectWaitsUpToTwoSecondsForTheLinkToRun) {
  struct Case {
    const char* what;
    int answerAfterMs;  // -1: never
    aErr expected;
    uint64_t minMs, maxMs;
  };
  // The bounds leave room for a busy machine. In the first case 1400 allows for timer slack below
  // 1500, and 1990 shows that connect() returned because of the answer and not at the two-second
  // limit.
  const Case cases[] = {
      {"answered after 1.5 s", 1500, aErrNone, 1400, 1990},
      {"never answered", -1, aErrConnection, 1900, 6000},
  };
  for (const auto& c : cases) {
    start();
    unsync();
    Link other(tcpSpec(sim_->port()), "other");
    // connect() blocks this thread, so the answer has to come from another one. It uses the loop
    // variable by reference and is therefore joined before the next case begins.
    std::thread answer([&] {
      if (c.answerAfterMs < 0) return;
      aTime_MSSleep(c.answerAfterMs);
      device().injectBytes({kModule, 0, kModule, 0});  // the module's answer to the sync burst
    });
    // Preset to a value neither case expects, so a result that was never assigned cannot pass.
    aErr err = aErrUnknown;
    const uint64_t ms = timed([&] { err = other.connect(); });
    answer.join();
    EXPECT_EQ(err, c.expected) << c.what;
    EXPECT_GE(ms, c.minMs) << c.what;
    EXPECT_LE(ms, c.maxMs) << c.what;
  }
}

TEST_F(LinkClassSyncing, ModuleAddressQueryAndExchangesOnALinkNotRunning) {
  unsync();
  uint8_t address = 5;
  // The reply timeout elsewhere in these tests is about a second. Staying under 500 ms shows that
  // the query gives up on the link's state at once and does not wait for a reply.
  EXPECT_LE(timed([&] { EXPECT_EQ(link_->getModuleAddress(&address), aErrNotReady); }), 500u);
  EXPECT_EQ(address, 0);
  uei reply{};
  reply.module = kModule;
  EXPECT_EQ(link_->receiveUEI(kModule, 0, 0, 0, &reply), aErrConnection);
  EXPECT_FALSE(link_->isConnected());
}

// --- Module-address query ---

TEST_F(LinkClassTcp, ModuleAddressQueryReportsTheAnsweringModule) {
  for (uint8_t module : {2, 6, 0x22}) {
    start(deviceConfig(module));
    uint8_t address = 0;
    EXPECT_EQ(link_->getModuleAddress(&address), aErrNone);
    EXPECT_EQ(address, module);
    // The query travels as an empty packet to address 0xAD; the module is then known from the
    // address its reply comes from.
    EXPECT_TRUE(waitReceived(device(), 0xAD, {}));
  }
  // With the link still running but no reply coming, the query waits out its timeout. The lower
  // bound of 900 ms proves that it waited, and the output is set to 0 as on a link that is not
  // running.
  device().setSilent(true);
  uint8_t address = 9;
  const uint64_t ms = timed([&] { EXPECT_EQ(link_->getModuleAddress(&address), aErrNotReady); });
  EXPECT_EQ(address, 0);
  EXPECT_GE(ms, 900u);
  EXPECT_LE(ms, 3000u);
}

// --- Preconditions ---

TEST_F(LinkClassTcp, ExchangesNeedARunningLinkThenAnEvenModuleAddress) {
  struct Case {
    const char* what;
    std::function<aErr(Link&, uint8_t module)> call;
    // True where the call also refuses modules 0 and 3 with aErrPacket. For the store and factory
    // calls only the need for a connection is tested here.
    bool checksModule;
  };
  const uint8_t bytes[28] = {};
  const Case cases[] = {
      {"sendUEI", [](Link& l, uint8_t m) { uei u{}; u.module = m; return l.sendUEI(u); }, true},
      {"sendUEI with subindex", [](Link& l, uint8_t m) { uei u{}; u.module = m; return l.sendUEI(u, 1); }, true},
      {"receiveUEI", [](Link& l, uint8_t m) { uei u{}; u.module = m; return l.receiveUEI(m, 0, 0, 0, &u); }, true},
      {"dropMatchingUEIPackets", [](Link& l, uint8_t m) { return l.dropMatchingUEIPackets(m, 3, 1, 0); }, true},
      {"sendPacket", [&](Link& l, uint8_t m) { return l.sendPacket(m, 0x17, 2, bytes); }, true},
      {"receivePacket", [](Link& l, uint8_t m) { uint8_t n = 0, d[28]; return l.receivePacket(m, nullptr, &n, d); },
       true},
      {"loadStoreSlot", [&](Link& l, uint8_t m) { return l.loadStoreSlot(m, 0, 0, bytes, 1); }, false},
      {"unloadStoreSlot", [](Link& l, uint8_t m) { uint8_t d[4]; size_t n; return l.unloadStoreSlot(m, 0, 0, d, 4, &n); },
       false},
      {"storeSlotSize", [](Link& l, uint8_t m) { size_t n; return l.storeSlotSize(m, 0, 0, &n); }, false},
      {"storeSlotCapacity", [](Link& l, uint8_t m) { size_t n; return l.storeSlotCapacity(m, 0, 0, &n); }, false},
      {"getFactoryData", [](Link& l, uint8_t m) { uint8_t d[4]; size_t n; return l.getFactoryData(m, 1, d, 4, &n); },
       false},
      {"setFactoryData", [&](Link& l, uint8_t m) { return l.setFactoryData(m, 1, bytes, 1); }, false},
  };
  Link unconnected("unconnected");
  for (const auto& c : cases) {
    // The module address is a good one here, so only the missing connection can cause the error.
    EXPECT_EQ(c.call(unconnected, kModule), aErrConnection) << c.what;
    if (!c.checksModule) continue;
    // Zero is even and yet refused, while 3 stands for the odd addresses. Both go to a running
    // link, which gets past the connection check and reaches the address check.
    EXPECT_EQ(c.call(*link_, 0), aErrPacket) << c.what << " to module 0";
    EXPECT_EQ(c.call(*link_, 3), aErrPacket) << c.what << " to module 3";
  }
  // The length of a raw packet is checked before its address.
  EXPECT_EQ(link_->sendPacket(3, 0x17, 28, bytes), aErrParam);
  // Once disconnected, the link fails just like one that was never connected, although address and
  // length are valid.
  link_->disconnect();
  EXPECT_EQ(link_->sendPacket(kModule, 0x17, 1, bytes), aErrConnection);
}

// --- Entity requests ---

TEST_F(LinkClassTcp, UEIRequestsCarryTheValueBigEndianAfterTheSpecifier) {
  struct Case {
    const char* what;
    dataType type;
    uint32_t value;
    int subindex;  // -1: none
    Bytes wire;
  };
  // A subindex goes between specifier and value: 0x1234 with subindex 9 leaves as 03 47 20 09 12
  // 34. For type 3 the expected data is empty, without even the command, option and specifier, and
  // the call still returns aErrNone.
  const Case cases[] = {
      {"no value", aUEI_VOID, 0, -1, {0x03, 0x47, 0x20}},
      {"byte", aUEI_BYTE, 0xA5, -1, {0x03, 0x47, 0x20, 0xA5}},
      {"short", aUEI_SHORT, 0x1234, -1, {0x03, 0x47, 0x20, 0x12, 0x34}},
      {"int", aUEI_INT, 0x12345678, -1, {0x03, 0x47, 0x20, 0x12, 0x34, 0x56, 0x78}},
      {"type 3", static_cast<dataType>(3), 0, -1, {}},
      {"subindex, no value", aUEI_VOID, 0, 9, {0x03, 0x47, 0x20, 9}},
      {"subindex, byte", aUEI_BYTE, 0xA5, 9, {0x03, 0x47, 0x20, 9, 0xA5}},
      {"subindex, short", aUEI_SHORT, 0x1234, 9, {0x03, 0x47, 0x20, 9, 0x12, 0x34}},
      {"subindex, int", aUEI_INT, 0x12345678, 9, {0x03, 0x47, 0x20, 9, 0x12, 0x34, 0x56, 0x78}},
      {"subindex, type 3", static_cast<dataType>(3), 0, 9, {}},
  };
  for (const auto& c : cases) {
    uei request{};
    request.module = kModule;
    request.command = 0x03;
    request.option = 0x47;
    request.specifier = 0x20;
    request.type = c.type;
    // Only the member that belongs to the type is filled, so the request has to be encoded from
    // that member.
    if (c.type == aUEI_BYTE) request.v.byteVal = static_cast<uint8_t>(c.value);
    if (c.type == aUEI_SHORT) request.v.shortVal = static_cast<uint16_t>(c.value);
    if (c.type == aUEI_INT) request.v.intVal = c.value;
    // Without this, a frame from an earlier case could satisfy the wait. Both type 3 cases expect
    // the same empty data, so the second would pass on the first one's frame.
    device().log().clear();
    EXPECT_EQ(c.subindex < 0 ? link_->sendUEI(request) : link_->sendUEI(request, static_cast<uint8_t>(c.subindex)),
              aErrNone)
        << c.what;
    EXPECT_TRUE(waitReceived(device(), kModule, c.wire)) << c.what;
  }
}

// The expected reply (module 2, command 3, option 9, index 0), pre-filled
// with a marker value so that untouched fields show.
uei expectedReply() {
  uei reply{};
  reply.module = kModule;
  reply.command = kSys;
  reply.option = 0x09;
  reply.specifier = 0;
  // None of the decoded lengths yields type 3, so finding it afterwards means the type was not
  // written.
  reply.type = static_cast<dataType>(3);
  reply.v.intVal = 0xDEADBEEF;
  return reply;
}

TEST_F(LinkClassTcp, UEIRepliesAreDecodedByTheirLength) {
  struct Case {
    const char* what;
    Bytes data;
    aErr result;
    dataType type;
    uint32_t value;  // compared in the width of type; the marker when untouched
    uint8_t specifier;
  };
  const dataType unchanged = static_cast<dataType>(3);
  // The first three bytes are command, option and index; what follows is the value. Value sizes of
  // 0, 1, 2 and 4 bytes set the type, while 3 and 5 return aErrNone and leave type and value
  // alone. Bit 5 of the index byte does not count in the match. Bit 7 marks an error reply, whose
  // code lands in the value without a change of type.
  const Case cases[] = {
      {"3 bytes", {3, 9, 0}, aErrNone, aUEI_VOID, 0xDEADBEEF, 0},
      {"4 bytes", {3, 9, 0, 0x7F}, aErrNone, aUEI_BYTE, 0x7F, 0},
      {"5 bytes", {3, 9, 0, 0x12, 0x34}, aErrNone, aUEI_SHORT, 0x1234, 0},
      {"6 bytes", {3, 9, 0, 1, 2, 3}, aErrNone, unchanged, 0xDEADBEEF, 0},
      {"7 bytes", {3, 9, 0, 0x12, 0x34, 0x56, 0x78}, aErrNone, aUEI_INT, 0x12345678, 0},
      {"8 bytes", {3, 9, 0, 1, 2, 3, 4, 5}, aErrNone, unchanged, 0xDEADBEEF, 0},
      {"index byte with bit 5", {3, 9, 0x20, 0x11}, aErrNone, aUEI_BYTE, 0x11, 0},
      {"error reply", {3, 9, 0x80, 21}, aErrNone, unchanged, 21, 0x80},
      {"error reply without its code", {3, 9, 0x80}, aErrPacket, unchanged, 0xDEADBEEF, 0x80},
  };
  for (const auto& c : cases) {
    inject({frameFrom(kModule, c.data)});
    uei reply = expectedReply();
    EXPECT_EQ(link_->receiveUEI(kModule, kSys, 0x09, 0, &reply), c.result) << c.what;
    EXPECT_EQ(reply.type, c.type) << c.what;
    EXPECT_EQ(reply.specifier, c.specifier) << c.what;
    // Error replies are compared as a single byte, since their code is one. When the code is
    // missing, the expected byte is 0xEF, the low byte of the untouched marker 0xDEADBEEF.
    if (c.type == aUEI_BYTE || c.specifier & 0x80)
      EXPECT_EQ(reply.v.byteVal, static_cast<uint8_t>(c.value)) << c.what;
    else if (c.type == aUEI_SHORT)
      EXPECT_EQ(reply.v.shortVal, c.value) << c.what;
    else
      EXPECT_EQ(reply.v.intVal, c.value) << c.what;
  }
}

TEST_F(LinkClassTcp, UEIRepliesAreMatchedByModuleCommandOptionAndIndex) {
  struct Case {
    const char* what;
    Bytes frame;
  };
  // Each frame differs from the wanted reply in one respect only and carries 0x66 where there is
  // room for a value. The last one ends before the index byte and so cannot be matched at all.
  const Case others[] = {
      {"another module", frameFrom(4, {3, 9, 0, 0x66})},
      {"another command", frameFrom(kModule, {4, 9, 0, 0x66})},
      {"another option", frameFrom(kModule, {3, 0x49, 0, 0x66})},
      {"another index", frameFrom(kModule, {3, 9, 1, 0x66})},
      {"too short", frameFrom(kModule, {3, 9})},
  };
  for (const auto& c : others) {
    // The wrong frame goes first, so a match that ignored the differing key would take it and
    // return 0x66 in place of 0x55.
    inject({c.frame, frameFrom(kModule, {3, 9, 0, 0x55})});
    uei reply = expectedReply();
    EXPECT_EQ(link_->receiveUEI(kModule, kSys, 0x09, 0, &reply), aErrNone) << c.what;
    EXPECT_EQ(reply.v.byteVal, 0x55) << c.what << " was taken";
  }
  // The matching replies have all been taken by now, so this wait must run its full time even if
  // the frames that did not match are still around.
  uei reply = expectedReply();
  const uint64_t ms = timed([&] { EXPECT_EQ(link_->receiveUEI(kModule, kSys, 0x09, 0, &reply), aErrTimeout); });
  EXPECT_GE(ms, 900u);
  EXPECT_LE(ms, 3000u);
}

TEST_F(LinkClassTcp, DropMatchingKeepsItsKeysWhileItDrains) {
  // An error reply first: it must not change what the drain matches next.
  inject({frameFrom(kModule, {3, 9, 0x80, 21}), frameFrom(kModule, {3, 9, 0, 1}), frameFrom(kModule, {3, 8, 0, 5})});
  // Of the three frames, the first two match on option 9 and go, even though one is an error
  // reply. The third has option 8 and must survive with its value 5.
  EXPECT_EQ(link_->dropMatchingUEIPackets(kModule, kSys, 0x09, 0), aErrNone);
  uei reply = expectedReply();
  reply.option = 0x08;
  EXPECT_EQ(link_->receiveUEI(kModule, kSys, 0x08, 0, &reply), aErrNone) << "other options stay";
  EXPECT_EQ(reply.v.byteVal, 5);
  // The receive before this wrote into the structure, so it is filled afresh before it serves for
  // option 9.
  reply = expectedReply();
  EXPECT_EQ(link_->receiveUEI(kModule, kSys, 0x09, 0, &reply), aErrTimeout) << "both replies of option 9 are gone";
}

// --- Raw packets ---

TEST_F(LinkClassTcp, RawPacketsGoOutWithTheirCommandByte) {
  struct Case {
    uint8_t length;
    aErr result;
  };
  uint8_t data[28];
  // The values 1 to 28 are all different, so a lost or shifted byte would show in the comparison.
  for (uint8_t i = 0; i < 28; ++i) data[i] = static_cast<uint8_t>(i + 1);
  // The command byte counts towards the 28 bytes of a packet: 1 + 27 just fits, while 1 + 28 makes
  // 29 and is refused.
  for (const Case& c : {Case{0, aErrNone}, Case{3, aErrNone}, Case{27, aErrNone}, Case{28, aErrParam}}) {
    device().log().clear();
    EXPECT_EQ(link_->sendPacket(kModule, 0x17, c.length, data), c.result) << int(c.length);
    if (c.result != aErrNone) continue;
    Bytes wire{0x17};
    wire.insert(wire.end(), data, data + c.length);
    EXPECT_TRUE(waitReceived(device(), kModule, wire)) << int(c.length);
  }
  // The echo command comes back as it went.
  const uint8_t match[1] = {0x17};
  // On entry this is the number of match bytes, on return the length of the packet received. The
  // echo of the first send, which had no data, is the oldest one waiting, hence a length of 1.
  uint8_t length = 1;
  uint8_t reply[28] = {};
  EXPECT_EQ(link_->receivePacket(kModule, match, &length, reply), aErrNone);
  EXPECT_EQ(length, 1);
}

TEST_F(LinkClassTcp, ReceivePacketTakesTheFirstPacketOfTheModuleThatBeginsWithTheMatch) {
  struct Case {
    const char* what;
    Bytes match;
    std::vector<Bytes> frames;
    Bytes expected;
  };
  // In the second case {0x32, 6, 1} fails on its second byte and {0x32} is shorter than the match,
  // so the third frame is taken. In the first case the frame from module 4 is passed over although
  // any data would do.
  const Case cases[] = {
      {"no match bytes: the next packet of the module",
       {},
       {frameFrom(4, {0x30, 1}), frameFrom(kModule, {0x31, 2})},
       {0x31, 2}},
      {"the first that begins with the match",
       {0x32, 7},
       {frameFrom(kModule, {0x32, 6, 1}), frameFrom(kModule, {0x32}), frameFrom(kModule, {0x32, 7, 9})},
       {0x32, 7, 9}},
      {"an empty packet", {}, {frameFrom(kModule, {})}, {}},
  };
  for (const auto& c : cases) {
    start();  // nothing left over from the case before
    inject(c.frames);
    uint8_t length = static_cast<uint8_t>(c.match.size());
    uint8_t data[28] = {};
    EXPECT_EQ(link_->receivePacket(kModule, c.match.data(), &length, data), aErrNone) << c.what;
    EXPECT_EQ(Bytes(data, data + length), c.expected) << c.what;
  }
  // A match longer than the 28 bytes of a packet could never succeed, so it is refused at once and
  // not left to time out.
  uint8_t length = 29;
  uint8_t data[28];
  const uint8_t match[29] = {};
  EXPECT_EQ(link_->receivePacket(kModule, match, &length, data), aErrParam);
  // Set again because the length is both input and output. No frame sent in this test begins with
  // 0x6F, so the wait ends in a timeout.
  length = 1;
  const uint8_t absent[1] = {0x6F};
  const uint64_t ms = timed([&] { EXPECT_EQ(link_->receivePacket(kModule, absent, &length, data), aErrTimeout); });
  EXPECT_GE(ms, 900u);
}

// --- Packet log ---

TEST_F(LinkClassTcp, PacketLogStartsWithAMarkerAndRecordsTheTraffic) {
  Link unconnected("unconnected");
  EXPECT_EQ(unconnected.enablePacketLog("/tmp/never.log"), aErrConfiguration);
  EXPECT_EQ(unconnected.disablePacketLog(), aErrConfiguration);
  EXPECT_EQ(link_->disablePacketLog(), aErrParam) << "no logger yet";

  char path[] = "/tmp/korvane-linklog-XXXXXX";
  // mkstemp writes the chosen name into the array, which is why the path is not a string literal.
  // Only the name is needed, so the descriptor is closed and the log opens the file by its path.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(link_->enablePacketLog(path), aErrNone);
  uint8_t address = 0;
  ASSERT_EQ(link_->getModuleAddress(&address), aErrNone);
  // Gives the recorded packets time to reach the file before logging is turned off.
  aTime_MSSleep(50);
  EXPECT_EQ(link_->disablePacketLog(), aErrNone);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("START"), std::string::npos) << text.str();
  // Each line gives the number of bytes, the direction and the bytes themselves. The empty query
  // is 2 bytes, address 0xAD and length 0, going out; the reply below is 2 bytes coming in from
  // module 2.
  EXPECT_NE(text.str().find("2 > 0xAD 0x0"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("2 < 0x2 0x0"), std::string::npos) << text.str();
  unlink(path);

  // A file that cannot be opened logs nothing and is no error.
  Link other(tcpSpec(sim_->port()), "other");
  ASSERT_EQ(other.connect(), aErrNone);
  EXPECT_EQ(other.enablePacketLog("/nonexistent-dir/korvane.log"), aErrNone);
  EXPECT_EQ(other.disablePacketLog(), aErrParam);
}

TEST(LinkClass, FindAllCollectsEveryDeviceAndNeverStops) {
  std::list<linkSpec> found;
  // The callback is called by hand, once for each device. It must return true and report success
  // both times, and append to the list so that the devices stay in the order they were found.
  for (uint32_t serial : {1u, 2u}) {
    linkSpec spec = tcpSpec(100, serial);
    bool success = false;
    EXPECT_TRUE(Link::sFindAll(&spec, &success, &found));
    EXPECT_TRUE(success);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.front().serial_num, 1u);
  EXPECT_EQ(found.back().serial_num, 2u);
}

}  // namespace
