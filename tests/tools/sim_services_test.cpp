// Tests of the simulated device's services beside its entities: store slots,
// factory data, echo and introspection, and the fault rules that tests set
// on them. The device core runs alone with a made-up clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/device.h"

namespace {

using namespace std::chrono_literals;
using korvsim::Bytes;
using korvsim::Device;
using korvsim::DeviceConfig;
using korvsim::TimePoint;
using std::chrono::milliseconds;

// Module address put in front of requests meant for the device itself; RoutedBench uses another
// address for the module behind it.
constexpr uint8_t kModule = 2;

// Data bytes in, the reply's data bytes out (empty for no reply).
class Bench {
 public:
  // The body runs after the default initializer of t0, so connected() gets a set time although
  // device is declared before t0.
  Bench() : device(config()) { device.connected(t0); }

  // `at` is an offset from t0 on the made-up clock, so delays are tested without sleeping. Only
  // what is due at that moment comes back; a reply still held is fetched with a later reply()
  // call. The length byte limits data to 255 bytes.
  Bytes ask(const Bytes& data, milliseconds at = 0ms) {
    Bytes frame{kModule, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    device.receive(frame.data(), frame.size(), t0 + at);
    return reply(at);
  }
  // Cuts off the address and length bytes without checking them, so a second frame in the same
  // output would show up, header included, at the end of the result. A frame without data and no
  // frame at all both give an empty result.
  Bytes reply(milliseconds at) {
    const Bytes out = device.takeOutput(t0 + at).bytes;
    if (out.size() < 2) return {};
    return Bytes(out.begin() + 2, out.end());
  }

  // Static, so it can run before a Bench exists: the constructor builds the device from it, and
  // RoutedBench starts from the same settings.
  static DeviceConfig config() {
    DeviceConfig c;
    c.serial = 0x1234ABCD;
    c.model = 5;
    return c;
  }

  Device device;
  const TimePoint t0 = korvsim::Clock::now();
  TimePoint now = t0;
};

// Request and reply are data bytes only, without address and length; an empty reply means that
// none is expected.
struct Step {
  const char* what;
  Bytes request;
  Bytes reply;
};

// The steps share one bench and all run at t0, so each sees the state left by those before it and
// their order matters. A failed step does not stop the run, so later failures may only follow from
// the first.
void run(Bench& bench, const std::vector<Step>& steps) {
  for (const auto& s : steps) EXPECT_EQ(bench.ask(s.request), s.reply) << s.what;
}

TEST(KorvsimStoreSlots, WriteThenReadThroughHandles) {
  Bench bench;
  // The slot starts with two bytes of its 40, so the size tells old contents (2) from the newly
  // written ones (3).
  bench.device.configureSlot(1, 3, 40, {9, 9});
  // Sizes are two bytes, high byte first. A write is answered with the low byte of the chunk's
  // sum: 0x80 + 0x81 + 5 = 262, and 262 - 256 = 6. The reader gets handle 2 although handle 1 is
  // closed by then.
  run(bench, {
                 {"capacity", {4, 1, 1, 3}, {4, 1, 1, 3, 0, 40}},
                 {"size", {4, 2, 1, 3}, {4, 2, 1, 3, 0, 2}},
                 {"open for writing", {4, 4, 1, 3}, {4, 4, 1, 3, 1}},
                 {"a chunk and its sum", {4, 7, 1, 0x80, 0x81, 5}, {4, 7, 1, 6}},
                 {"not stored before the close", {4, 2, 1, 3}, {4, 2, 1, 3, 0, 2}},
                 {"close", {4, 8, 1}, {4, 8, 1, 0}},
                 {"size after the close", {4, 2, 1, 3}, {4, 2, 1, 3, 0, 3}},
                 {"open for reading", {4, 3, 1, 3}, {4, 3, 1, 3, 2}},
                 {"read", {4, 6, 2}, {4, 6, 2, 0x80, 0x81, 5}},
                 {"read past the end", {4, 6, 2}, {4, 0x86, 2, 10}},
                 {"close the reader", {4, 8, 2}, {4, 8, 2, 0}},
             });
  // The close replaced the old {9, 9} as a whole; the new bytes were not appended to them.
  EXPECT_EQ(bench.device.slotContents(1, 3), Bytes({0x80, 0x81, 5}));
  EXPECT_EQ(bench.device.openSlotHandles(), 0u);
}

TEST(KorvsimStoreSlots, RefusalsCarryTheOpAndTheCode) {
  Bench bench;
  bench.device.configureSlot(0, 0, 30);
  // Twenty-five ones sum to 25, the byte an accepted write returns. One chunk fits the capacity of
  // 30, a second would make 50.
  const Bytes chunk25(25, 1);
  Bytes write25{4, 7, 1};
  write25.insert(write25.end(), chunk25.begin(), chunk25.end());
  // A refusal sets the top bit of the op (2 becomes 0x82), repeats the slot or handle and ends
  // with the error code; a slot number missing from the request is repeated as 0. The refused
  // writes leave handle 1 open, so three more openings reach the limit of four and the next is
  // refused.
  run(bench, {
                 {"no such slot", {4, 2, 7, 7}, {4, 0x82, 7, 7, 26}},
                 {"open a slot that is not there", {4, 3, 7, 7}, {4, 0x83, 7, 7, 26}},
                 {"unknown op", {4, 9, 1}, {4, 0x89, 1, 29}},
                 {"too short", {4, 1, 0}, {4, 0x81, 0, 0, 27}},
                 {"chunk for no handle", {4, 7, 9, 1}, {4, 0x87, 9, 2}},
                 {"open", {4, 4, 0, 0}, {4, 4, 0, 0, 1}},
                 {"empty chunk", {4, 7, 1}, {4, 0x87, 1, 14}},
                 {"chunk of 25", write25, {4, 7, 1, 25}},
                 {"beyond the capacity", write25, {4, 0x87, 1, 15}},
                 {"read a handle open for writing", {4, 6, 1}, {4, 0x86, 1, 2}},
                 {"second opening", {4, 3, 0, 0}, {4, 3, 0, 0, 2}},
                 {"third opening", {4, 3, 0, 0}, {4, 3, 0, 0, 3}},
                 {"fourth opening", {4, 3, 0, 0}, {4, 3, 0, 0, 4}},
                 {"no fifth handle", {4, 3, 0, 0}, {4, 0x83, 0, 0, 5}},
             });
  // A new connection forgets open handles and unfinished writes.
  bench.device.connected(bench.t0);
  EXPECT_EQ(bench.device.openSlotHandles(), 0u);
  // The 25 bytes accepted above were never closed, so the slot is still as empty as it was
  // configured.
  EXPECT_EQ(bench.device.slotContents(0, 0), Bytes());
}

TEST(KorvsimFactoryData, ChunksOf26AndTheEndOfTransfer) {
  Bench bench;
  // Thirty bytes make one full chunk of 26 and a rest of 4. Each byte holds its own position, so a
  // chunk read from the wrong offset would not compare equal.
  Bytes data(30);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  bench.device.setFactoryData(5, data);
  Bytes first{0x5E, 5};
  first.insert(first.end(), data.begin(), data.begin() + 26);
  Bytes second{0x5E, 5};
  second.insert(second.end(), data.begin() + 26, data.end());
  // The second request byte combines the area number 5 with flags: 0x40 starts a transfer and 0x10
  // makes it a write, so 0x45 starts reading, 0x55 starts writing and 0x15 continues writing. 0x20
  // ends the transfer with a 16-bit byte count. The writes here carry 3 + 1 = 4 bytes, so an end
  // that claims 5 is refused.
  run(bench, {
                 {"continuing without a start", {0x5E, 5}, {0x5E, 0x85, 11}},
                 {"first read chunk", {0x5E, 0x45}, first},
                 {"next read chunk", {0x5E, 5}, second},
                 {"nothing more", {0x5E, 5}, {0x5E, 5}},
                 {"end with the count read", {0x5E, 0x20, 0, 30}, {0x5E, 0}},
                 {"first write chunk", {0x5E, 0x55, 1, 2, 3}, {0x5E, 5}},
                 {"next write chunk", {0x5E, 0x15, 4}, {0x5E, 5}},
                 {"end with a wrong count", {0x5E, 0x20, 0, 5}, {0x5E, 0x80, 14}},
             });
  EXPECT_EQ(bench.device.factoryData(5), data) << "a refused end keeps the old data";
  run(bench, {
                 {"write again", {0x5E, 0x55, 1, 2, 3, 4}, {0x5E, 5}},
                 {"end", {0x5E, 0x20, 0, 4}, {0x5E, 0}},
                 {"end with nothing under way", {0x5E, 0x20, 0, 0}, {0x5E, 0}},
                 {"unknown request", {0x5E, 0x85}, {0x5E, 0x85, 29}},
             });
  // The four bytes replace all thirty; nothing of the longer old data remains behind them.
  EXPECT_EQ(bench.device.factoryData(5), Bytes({1, 2, 3, 4}));
}

TEST(KorvsimServices, EchoAndIntrospection) {
  Bench bench;
  // Gives entity 0 of command 3 group 4, the value the group query below must return.
  bench.device.setEntityGroup(3, 0, 4);
  // Query 1 takes command, option, index and access flags, 0x40 for get and 0x80 for set, and puts
  // its verdict in the last byte: 0 or an error code. Only a query that is itself unknown or too
  // short is refused with the top bit set, as in 0x82.
  run(bench, {
                 {"echo", {0x17, 1, 2, 3}, {0x17, 1, 2, 3}},
                 {"option readable", {0x49, 1, 3, 0x09, 0, 0x40}, {0x49, 1, 3, 0x09, 0, 0}},
                 {"option not writable", {0x49, 1, 3, 0x09, 0, 0x80}, {0x49, 1, 3, 0x09, 0, 29}},
                 {"call counts as set", {0x49, 1, 3, 0x0A, 0, 0x80}, {0x49, 1, 3, 0x0A, 0, 0}},
                 {"index out of range", {0x49, 1, 3, 0x09, 1, 0}, {0x49, 1, 3, 0x09, 1, 26}},
                 {"unknown entity", {0x49, 1, 0x7E, 1, 0, 0}, {0x49, 1, 0x7E, 1, 0, 28}},
                 {"entity count", {0x49, 4, 3}, {0x49, 4, 3, 1}},
                 {"no such entities", {0x49, 4, 0x7E}, {0x49, 4, 0x7E, 0}},
                 {"sub-entities", {0x49, 5, 3, 0}, {0x49, 5, 3, 0, 0}},
                 {"group", {0x49, 6, 3, 0}, {0x49, 6, 3, 0, 4}},
                 {"unknown query", {0x49, 2, 3}, {0x49, 0x82, 29}},
                 {"too short", {0x49, 1, 3}, {0x49, 0x81, 27}},
             });
}

TEST(KorvsimFaults, RulesTakeEffectAfterTheRequestsLetThrough) {
  Bench bench;
  // The last argument is the number of matching requests let through first: here one size request
  // passes and the second gets error 31. The capacity request has another op and is not touched.
  bench.device.forceError(4, 2, 31, 1);
  // Without an option the rule counts every request of the command, so the 0x40 and the 0x20
  // request use up the two let through.
  bench.device.dropReplies(0x5E, std::nullopt, 2);
  bench.device.rewriteReplies(0x17, std::nullopt, [](const Bytes& r) { return Bytes(r.begin(), r.end() - 1); }, 1);
  run(bench, {
                 {"first size passes", {4, 2, 0, 0}, {4, 2, 0, 0, 0, 0}},
                 {"second size refused the store way", {4, 2, 0, 0}, {4, 0x82, 0, 0, 31}},
                 {"capacity not affected", {4, 1, 0, 0}, {4, 1, 0, 0, 4, 0}},
                 {"factory 1", {0x5E, 0x40}, {0x5E, 0}},
                 {"factory 2", {0x5E, 0x20, 0, 0}, {0x5E, 0}},
                 {"factory 3 dropped", {0x5E, 0x40}, {}},
                 {"echo passes", {0x17, 1, 2}, {0x17, 1, 2}},
                 {"echo cut", {0x17, 1, 2}, {0x17, 1}},
             });
  bench.device.forceError(4, 4, 9);
  // The rule has to act before the open is carried out; otherwise the refused request would leave
  // a handle behind.
  EXPECT_EQ(bench.ask({4, 4, 0, 0}), Bytes({4, 0x84, 0, 0, 9}));
  EXPECT_EQ(bench.device.openSlotHandles(), 0u) << "a refused request changes nothing";
}

TEST(KorvsimFaults, DelayedRepliesComeLater) {
  Bench bench;
  bench.device.delayReplies(4, 2, 300ms);
  EXPECT_TRUE(bench.ask({4, 2, 0, 0}, 0ms).empty());
  EXPECT_TRUE(bench.reply(299ms).empty());
  // The reply falls due exactly 300 ms after its request, that moment included; at 299 ms it is
  // still held.
  EXPECT_EQ(bench.reply(300ms), Bytes({4, 2, 0, 0, 0, 0}));
  EXPECT_EQ(bench.ask({4, 1, 0, 0}, 300ms), Bytes({4, 1, 0, 0, 4, 0})) << "other ops on time";
  bench.device.clearFaults();
  EXPECT_EQ(bench.ask({4, 2, 0, 0}, 400ms), Bytes({4, 2, 0, 0, 0, 0}));
}

// A frame [address][length][data] as it travels.
Bytes Frame(uint8_t address, const Bytes& data) {
  Bytes frame{address, static_cast<uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// The device with a module behind it at address 4; whole frames in and out.
class RoutedBench {
 public:
  RoutedBench() : device(config()) { device.connected(t0); }

  // Returns the whole output with frame headers, so a test can see which module answered, find two
  // frames back to back and check the connection action.
  korvsim::Output ask(uint8_t address, const Bytes& data) {
    const Bytes frame = Frame(address, data);
    device.receive(frame.data(), frame.size(), now);
    return device.takeOutput(now);
  }
  // Lets time pass, e.g. while a routed module restarts.
  void wait(std::chrono::milliseconds span) { now += span; }

  static DeviceConfig config() {
    DeviceConfig c = Bench::config();
    // Serial number, model and address of the routed module. The address has to differ from the
    // router's own, or the Device constructor throws.
    c.routed = {{0x0000B004, 13, 4}};
    return c;
  }

  Device device;
  const TimePoint t0 = korvsim::Clock::now();
  TimePoint now = t0;
};

// A get (0x40) of option 7 of command 3, entity 0; the late-reply rules below name the same 3 and
// 7.
const Bytes kVersionRequest = {3, 0x47, 0x20};

TEST(KorvsimFaults, LateRepliesGoOutJustBeforeTheNextReply) {
  RoutedBench bench;
  Device& device = bench.device;
  auto ask = [&](uint8_t address, const Bytes& data) { return bench.ask(address, data).bytes; };
  // Only requests to address 4 count towards the one let through, so the device's own version
  // request in between neither uses it up nor is held.
  device.lateReplies(4, 3, 7, 1);  // the routed module's second version request
  const Bytes version = kVersionRequest;
  const Bytes routed = ask(4, version);
  EXPECT_EQ(routed, Frame(4, {3, 7, 0, 0x10, 0, 0, 0})) << "the first in time";
  const Bytes own = ask(kModule, version);
  EXPECT_EQ(own, Frame(kModule, {3, 7, 0, 0x10, 0, 0, 0})) << "another module's in time";
  EXPECT_EQ(ask(4, version), Bytes{}) << "held back";
  Bytes both = routed;
  both.insert(both.end(), own.begin(), own.end());
  EXPECT_EQ(ask(kModule, version), both) << "the late reply first, then the next one";
  EXPECT_EQ(ask(4, version), routed) << "one late reply only";

  // Without a count the very first matching request is held.
  device.lateReplies(kModule, 3, 7);
  EXPECT_EQ(ask(kModule, version), Bytes{});
  device.connected(bench.t0);
  // Had the held reply survived the new connection, its frame would stand in front of this one.
  EXPECT_EQ(ask(4, version), routed) << "a new connection: the held reply is lost with the old one";
}

// Once a REBOOT restarted it, a device (or a module behind it) answers as
// before, falls silent, or leaves the network as well.
TEST(KorvsimFaults, AfterARebootTheDeviceAnswersFallsSilentOrLeaves) {
  struct Case {
    korvsim::AfterReboot after;
    bool answers;
    bool present;
  } const cases[] = {
      {korvsim::AfterReboot::Answers, true, true},
      {korvsim::AfterReboot::Silent, false, true},
      {korvsim::AfterReboot::Gone, false, false},
  };
  const Bytes version = kVersionRequest;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.after));
    RoutedBench bench;
    Device& device = bench.device;
    auto ask = [&](uint8_t address, const Bytes& data) { return bench.ask(address, data); };
    device.setAfterReboot(c.after);
    EXPECT_TRUE(device.setRoutedAfterReboot(4, c.after));
    // The result tells whether a module sits at that address; only address 4 is occupied.
    EXPECT_FALSE(device.setRoutedAfterReboot(6, c.after)) << "no module there";
    EXPECT_FALSE(ask(4, version).bytes.empty()) << "before the reboot";
    EXPECT_EQ(ask(4, {0x5F, 0x06}).action, korvsim::ConnectionAction::None) << "the router's link stays";
    // Silent even in the case that answers again later: a routed module says nothing until
    // kRoutedRestart has passed.
    EXPECT_TRUE(ask(4, version).bytes.empty()) << "the module while it restarts";
    bench.wait(korvsim::kRoutedRestart);
    EXPECT_EQ(ask(4, version).bytes.empty(), !c.answers) << "the module after its reboot";
    EXPECT_TRUE(device.present()) << "the module's reboot is not the router's";

    // The device's own reboot ends the connection, unlike the module's, so the test plays the host
    // and reconnects. It does so at bench.now, because the module's restart has already moved the
    // clock past t0.
    EXPECT_EQ(ask(kModule, {0x5F, 0x06}).action, korvsim::ConnectionAction::Close);
    device.disconnected();
    device.connected(bench.now);
    EXPECT_EQ(ask(kModule, version).bytes.empty(), !c.answers) << "the device after its reboot";
    EXPECT_EQ(device.present(), c.present);
    // Clearing the faults also undoes the after-reboot behaviour of device and module at once,
    // without another reboot or connection.
    device.clearFaults();
    EXPECT_FALSE(ask(kModule, version).bytes.empty()) << "cleared";
    EXPECT_FALSE(ask(4, version).bytes.empty()) << "cleared";
    EXPECT_TRUE(device.present());
  }
}

}  // namespace
