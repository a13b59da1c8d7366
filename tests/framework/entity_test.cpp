// The entity API against a simulated module of the older protocol: UEI
// requests and replies through the entity classes as one table, links and
// their raw packets, delegates, introspection, the application call and
// store slots through the store class.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "aKorvane2/aEntityClasses.h"
#include "fw_legacy_sim.h"

namespace {

using namespace std::chrono_literals;
using korvsim::LegacyBytes;
using korvsim::LegacyPacket;
using Reply = std::optional<std::vector<LegacyBytes>>;

// Connects a link to the simulated module and lets each test script one exchange: answer() names a
// request and its replies, and the responder compares every packet it is offered with that
// request. The mutex guards this pair, which the test writes and the responder reads.
class Entities : public FwLegacyLink {
 protected:
  void SetUp() override {
    FwLegacyLink::SetUp();
    // A short interval lets the Delegates test see its two heartbeats quickly.
    module->setHeartbeatInterval(50ms);
    // Answers the request the case names with the case's replies.
    module->addResponder([this](const LegacyPacket& p) -> Reply {
      std::lock_guard<std::mutex> lock(mutex);
      // An empty list of replies is still an answer: the request is taken and nothing comes back,
      // which is how the timeout cases work. nullopt means that this responder has nothing to say
      // about the packet.
      if (p.data == answerTo) return replies;
      return std::nullopt;
    });
    // The name is meant to match no file, so that the link is described by the keys set here.
    settings = std::make_unique<aSettings>("no-such-settings-file");
    settings->setKey("linktype", "ip");
    settings->setKey("ip_address", "127.0.0.1");
    settings->setKey("ip_port", std::to_string(server->port()).c_str());
    settings->setKey("timeout", "300");
    link = std::make_unique<aLink>(*settings, "test");
    ASSERT_TRUE(link->isConnected(5000));
    // Address 2 is the one that the raw packet test sends to and that getModuleAddress reports.
    device = std::make_unique<aModule>(*link, 2);
  }
  void TearDown() override {
    // Reverse order of creation: the module was built on the link and the link from the settings.
    // All three go before the base fixture is torn down.
    device.reset();
    link.reset();
    settings.reset();
    FwLegacyLink::TearDown();
  }
  // Replaces the previous pair, so one request is scripted at a time. Both halves change under one
  // lock; otherwise the responder could match the new request and send the old replies.
  void answer(const LegacyBytes& request, const std::vector<LegacyBytes>& r) {
    std::lock_guard<std::mutex> lock(mutex);
    answerTo = request;
    replies = r;
  }

  std::mutex mutex;
  LegacyBytes answerTo;
  std::vector<LegacyBytes> replies;
  std::unique_ptr<aSettings> settings;
  std::unique_ptr<aLink> link;
  std::unique_ptr<aModule> device;
};

// One row of the table: the exact bytes the call must send, the packets the module sends back, and
// the text that outcome() must produce.
struct Case {
  const char* what;
  LegacyBytes request;
  std::vector<LegacyBytes> replies;
  // Makes its own entity object, so no row depends on an entity that an earlier row initialised.
  std::function<std::string(aModule&)> call;  // "<aErr> <value>"
  std::string result;
};

// std::to_string prints a uint8_t as a number, not as a character, so all value types share one
// text form: error 5 with an untouched 99 gives "5 99".
template <class T>
std::string outcome(aErr err, T value) {
  return std::to_string(err) + " " + std::to_string(value);
}

TEST_F(Entities, RequestsAndRepliesThroughTheClasses) {
  // In these rows a get adds 0x40 to the option and its reply carries the bare option (0x48, then
  // 8); a set adds 0x80 and its reply 0xC0 (0x84, then 0xC4). The third byte is 0x20 plus the
  // index in a request, so 0x23 is index 3. In a reply it is the index, or 0x80 for an error on
  // index 0 with the code in the next byte. Wider values go high byte first: 0x07, 0xE8 is 2024.
  const std::vector<Case> cases = {
      {"system model", {3, 0x48, 0x20}, {{3, 8, 0, 5}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); uint8_t v = 99; aErr e = s.getModel(v); return outcome(e, v); },
       "0 5"},
      {"error reply leaves the value", {3, 0x48, 0x20}, {{3, 8, 0x80, 5}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); uint8_t v = 99; aErr e = s.getModel(v); return outcome(e, v); },
       "5 99"},
      {"LED on is sent as 1", {3, 0x84, 0x20, 1}, {{3, 0xC4, 0}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); return outcome(s.setLED(7), 0); }, "0 0"},
      {"save is a call", {3, 0x8A, 0x20}, {{3, 0xCA, 0}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); return outcome(s.save(), 0); }, "0 0"},
      {"set refused", {3, 0x8A, 0x20}, {{3, 0xCA, 0x80, 17}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); return outcome(s.save(), 0); }, "17 0"},
      {"a code past the named ones comes through as sent", {3, 0x8A, 0x20}, {{3, 0xCA, 0x80, 0xE4}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); return outcome(s.save(), 0); }, "228 0"},
      {"version 32 bits", {3, 0x47, 0x20}, {{3, 7, 0, 0x12, 0x34, 0x56, 0x78}},
       [](aModule& m) { aSystemClass s; s.init(&m, 0); uint32_t v = 0; aErr e = s.getVersion(v); return outcome(e, v); },
       "0 305419896"},
      {"digital state with index 3", {31, 0x82, 0x23, 1}, {{31, 0xC2, 3}},
       [](aModule& m) { aDigitalClass d; d.init(&m, 3); return outcome(d.setState(1), 0); }, "0 0"},
      {"mux channel state by sub-index", {6, 0x43, 0x21, 2}, {{6, 3, 1, 1}},
       [](aModule& m) { aMuxClass x; x.init(&m, 1); uint8_t v = 0; aErr e = x.getChannelState(2, v); return outcome(e, v); },
       "0 1"},
      {"timer expiration", {79, 0x41, 0x20}, {{79, 1, 0, 0, 0, 1, 0}},
       [](aModule& m) { aTimerClass t; t.init(&m, 0); uint32_t v = 0; aErr e = t.getExpiration(v); return outcome(e, v); },
       "0 256"},
      {"16-bit get with a 4-byte reply", {30, 0x42, 0x20}, {{30, 2, 0, 9}},
       [](aModule& m) { aAnalogClass a; a.init(&m, 0); uint16_t v = 7; aErr e = a.getValue(v); return outcome(e, v); },
       "6 7"},
      {"another command's reply is not taken", {31, 0x42, 0x20}, {{30, 2, 0, 9}},
       [](aModule& m) { aDigitalClass d; d.init(&m, 0); uint8_t v = 7; aErr e = d.getState(v); return outcome(e, v); },
       "18 7"},
      {"signed get that times out gives 0", {32, 0x41, 0x20}, {},
       [](aModule& m) { aRailClass r; r.init(&m, 0); int v = 5; aErr e = r.getVoltage(v); return outcome(e, v); },
       "18 0"},
      {"signed get", {32, 0x42, 0x20}, {{32, 2, 0, 0xFF, 0xFF, 0xFF, 0xFE}},
       [](aModule& m) { aRailClass r; r.init(&m, 0); int v = 5; aErr e = r.getCurrent(v); return outcome(e, v); },
       "0 -2"},
      {"signed set", {32, 0x81, 0x20, 0xFF, 0xFF, 0xFF, 0xFE}, {{32, 0xC1, 0}},
       [](aModule& m) { aRailClass r; r.init(&m, 0); return outcome(r.setVoltage(-2), 0); }, "0 0"},
      {"clock year 16 bits", {83, 0x81, 0x20, 0x07, 0xE8}, {{83, 0xC1, 0}},
       [](aModule& m) { aClockClass c; c.init(&m, 0); return outcome(c.setYear(2024), 0); }, "0 0"},
      {"temperature", {33, 0x41, 0x22}, {{33, 1, 2, 0, 0, 0x30, 0x39}},
       [](aModule& m) { aTemperatureClass t; t.init(&m, 2); int v = 0; aErr e = t.getMicroCelsius(v); return outcome(e, v); },
       "0 12345"},
  };
  // Failed gets differ in what they leave behind: the unsigned ones keep the caller's value ("6
  // 7", "18 7"), while the signed one that times out sets it to 0 ("18 0"). A reply with one value
  // byte is too short for a 16-bit get and gives 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script must be in place before the call, because the module answers while the call is
    // waiting.
    answer(c.request, c.replies);
    EXPECT_EQ(c.result, c.call(*device));
    std::vector<LegacyPacket> got = module->received();
    ASSERT_FALSE(got.empty());
    // The module's record also holds the packets of earlier rows, so the last one is compared.
    // This proves the bytes sent even where the call reports an error.
    EXPECT_EQ(c.request, got.back().data);
    while (vqnPacket* p = link->connection()->getPacket()) delete p;
  }
}

TEST_F(Entities, LateReplyNeverAnswersTheNextGet) {
  const LegacyBytes request{3, 0x48, 0x20};  // the system's model
  answer(request, {{3, 8, 0, 5}});
  // The request is captured by value, so the stored predicate does not depend on the local
  // variable.
  module->holdReplies([request](const LegacyPacket& p) { return p.data == request; });
  aSystemClass system;
  system.init(device.get(), 0);
  uint8_t model = 99;
  EXPECT_EQ(aErrTimeout, system.getModel(model));
  module->holdReplies(nullptr);
  // The order matters: the new answer is scripted first, then the old reply with 5 is let go
  // before the second get starts. If that get took the stale packet, model would be 5 instead of
  // 6.
  answer(request, {{3, 8, 0, 6}});
  module->releaseHeldReplies();
  ASSERT_TRUE(delivered());
  EXPECT_EQ(aErrNone, system.getModel(model));
  EXPECT_EQ(6, model);
}

TEST_F(Entities, WithoutModuleOrLinkNothingIsSent) {
  // Never initialised, so it has no module; both get and set report this as aErrConnection.
  aDigitalClass never;
  uint8_t v = 0;
  EXPECT_EQ(aErrConnection, never.getState(v));
  EXPECT_EQ(aErrConnection, never.setState(1));
  aSystemClass system;
  aModule lonely(*link, 2);
  // The second way to have no connection: the entity has a module, but the module has lost its
  // link. Even setSleep, which sends no packet, checks for it.
  lonely.clearLink();
  system.init(&lonely, 0);
  EXPECT_EQ(aErrConnection, system.setSleep(10));
  EXPECT_EQ(aErrConnection, lonely.debug(nullptr, 0, 100));
  EXPECT_EQ(nullptr, lonely.setNotifyDelegate(nullptr));
}

TEST_F(Entities, RawPacketsAndTheAddressQuery) {
  // Three bytes that matter and zeros up to 29, a length that sendPacket refuses.
  const uint8_t data[29] = {23, 1, 2};
  EXPECT_EQ(aErrParam, link->sendPacket(2, 29, data));
  // Addresses 3 and 0 are both turned down with aErrPacket, before the same bytes go through to
  // address 2.
  EXPECT_EQ(aErrPacket, link->sendPacket(3, 3, data));
  EXPECT_EQ(aErrPacket, link->sendPacket(0, 3, data));
  ASSERT_EQ(aErrNone, link->sendPacket(2, 3, data));
  uint8_t length = 0, reply[8] = {};
  // Picks a packet by module address and first byte. The module sends the three bytes back
  // unchanged.
  ASSERT_EQ(aErrNone, link->receivePacket(2, 23, length, reply));
  EXPECT_EQ(3, length);
  EXPECT_EQ((LegacyBytes{23, 1, 2}), LegacyBytes(reply, reply + 3));
  // Nothing starting with 99 arrives, so the wait runs out and length is reset from 3 to 0.
  EXPECT_EQ(aErrTimeout, link->receivePacket(2, 99, length, reply));
  EXPECT_EQ(0, length);
  EXPECT_EQ(2, link->getModuleAddress());
  // data + 1 skips the leading 23, so debug is given just the bytes 1 and 2.
  EXPECT_EQ(aErrNone, device->debug(data + 1, 2, 1000));
}

TEST_F(Entities, Introspection) {
  answer({73, 1, 31, 2, 0, 0x40}, {{73, 1, 31, 2, 0, 1}});
  // The result is the last byte of the reply; the bytes before it repeat the class, option and
  // index that were asked about.
  EXPECT_EQ(1, device->hasUEI(31, 2, 0, 0x40, 1000));
  // The last flag must be a single kind of access: 0xC0 combines the get bit 0x40 with the set bit
  // 0x80, and 0x01 contains neither.
  EXPECT_EQ(aErrParam, device->hasUEI(31, 2, 0, 0xC0, 1000));
  EXPECT_EQ(aErrParam, device->hasUEI(31, 2, 0, 0x01, 1000));
  answer({73, 4, 31}, {{73, 4, 31, 8}});
  // Starts at a value the module does not send, so the 8 below must come from the reply.
  uint8_t count = 9;
  EXPECT_EQ(aErrNone, device->classQuantity(31, count, 1000));
  EXPECT_EQ(8, count);
  // A reply whose echo differs.
  answer({73, 5, 31, 1}, {{73, 5, 32, 1, 4}});
  // The module answers for class 32 although 31 was asked, so the call must not succeed, even
  // though a count of 4 follows.
  EXPECT_EQ(32, device->subClassQuantity(31, 1, count, 1000));
  answer({73, 6, 31, 1}, {});
  EXPECT_EQ(aErrTimeout, device->entityGroup(31, 1, count, 200));
}

TEST_F(Entities, ApplicationCallWaitsForItsReport) {
  // The module takes the call, then reports the result on its own.
  answer({5, 0x81, 0x20, 0, 0, 0, 9}, {{5, 0xC1, 0}, {5, 2, 0, 0, 0, 0, 81}});
  aAppClass app;
  app.init(device.get(), 0);
  uint32_t result = 0;
  // The argument 9 travels as 0, 0, 0, 9. The 0xC1 packet only accepts the call; the result is
  // read from the second packet, whose last four bytes make 81.
  EXPECT_EQ(aErrNone, app.execute(9, result, 1000));
  EXPECT_EQ(81u, result);
  // Accepted but never reported: the acceptance alone must not end the wait with success.
  answer({5, 0x81, 0x20, 0, 0, 0, 10}, {{5, 0xC1, 0}});
  EXPECT_EQ(aErrTimeout, app.execute(10, result, 200));
}

TEST_F(Entities, SleepSendsNothing) {
  aSystemClass system;
  system.init(device.get(), 0);
  // The count is compared after the sleep, so a request sent at any point during it would show.
  size_t before = module->received().size();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(aErrNone, system.setSleep(50));
  // The steady clock cannot be set back, so the measured time is at least the 50 ms asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
  EXPECT_EQ(before, module->received().size());
}

// The counter is atomic because the link's callback raises it while the test polls it.
struct Beats : aLinkDelegate {
  std::atomic<int> count{0};
  void onHeartbeat(bool) override { ++count; }
};

// Keeps a copy of the latest notification, so the test does not rely on the data pointer after the
// callback returns. The mutex guards the copy against the polling test.
struct Notes : aNotifyDelegate {
  std::mutex mutex;
  LegacyBytes last;
  void onNotify(const uint8_t* data, uint8_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    last.assign(data, data + length);
  }
};

TEST_F(Entities, Delegates) {
  Beats beats;
  // Setting a delegate returns the one it replaces: null here, &beats when it is taken off again.
  EXPECT_EQ(nullptr, link->setDelegate(&beats));
  EXPECT_TRUE(eventually([&] { return beats.count.load() >= 2; }));
  Notes notes;
  EXPECT_EQ(nullptr, device->setNotifyDelegate(&notes));
  // The leading 24 is not handed on; the delegate sees only the two bytes after it.
  module->sendPacket({24, 0x11, 0x22});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(notes.mutex);
    return notes.last == LegacyBytes{0x11, 0x22};
  }));
  // Both delegates are locals while link and module belong to the fixture, so they must be
  // detached before the test returns. The checks above are EXPECTs, which do not return early.
  EXPECT_EQ(&beats, link->setDelegate(nullptr));
  EXPECT_EQ(&notes, device->setNotifyDelegate(nullptr));
}

TEST_F(Entities, StoreSlotsThroughTheStoreClass) {
  // The store index and the slot number used below must match this setup.
  module->configureSlot(1, 3, 64);
  aStoreClass store;
  store.init(device.get(), 1);
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(aErrNone, store.loadSlot(3, data, sizeof data));
  uint16_t size = 0;
  EXPECT_EQ(aErrNone, store.getSlotSize(3, size));
  // The size is what was loaded, 12 bytes, not the 64 given when the slot was configured.
  EXPECT_EQ(12, size);
  uint8_t buffer[4];
  // Twelve bytes do not fit into four: the call reports the overrun, and size tells how much of
  // the buffer was filled.
  EXPECT_EQ(aErrOverrun, store.unloadSlot(buffer, sizeof buffer, size, 3));
  EXPECT_EQ(4, size);
  // Slot 9 was not configured; size is cleared, so the 4 from the previous call does not linger.
  EXPECT_EQ(aErrNotFound, store.unloadSlot(buffer, sizeof buffer, size, 9));
  EXPECT_EQ(0, size);
}

TEST_F(Entities, MovedLinkStaysSafe) {
  aLink moved(std::move(*link));
  // The moved-from link must still answer calls, as one without a connection, while the new object
  // carries the connection on.
  EXPECT_FALSE(link->isConnected(0));
  EXPECT_EQ(aErrConnection, link->sendPacket(2, 0, nullptr));
  EXPECT_TRUE(moved.isConnected(2000));
  *link = std::move(moved);
  EXPECT_TRUE(link->isConnected(2000));
}

// Uses no fixture, as no simulator is needed: a link whose device is absent can be built and
// queried, and reports address 0.
TEST(EntityLinks, USBDeviceThatIsNotThereStaysUnconnected) {
  aLink link(aLink::specifier::USB, 0x1234, "x");
  EXPECT_FALSE(link.isConnected(0));
  EXPECT_EQ(0, link.getModuleAddress());
  aLink::specifier spec(aLink::specifier::TCPIP);
  EXPECT_STREQ("TCP/IP", spec.transportName());
  // A value outside the named transports gives an empty string. EXPECT_STREQ would fail on a null
  // pointer here.
  spec.m_transport = static_cast<aLink::specifier::transport>(7);
  EXPECT_STREQ("", spec.transportName());
  spec.m_transport = aLink::specifier::USB;
  spec.m_address = 0x1A2B;
  aSettings settings("no-such-settings-file");
  // The address is stored as text with eight hexadecimal digits, so 0x1A2B is padded with four
  // zeros.
  EXPECT_EQ(aErrNone, spec.updateSettings(settings));
  char* value = nullptr;
  settings.getString("usb_id", value, "");
  EXPECT_STREQ("0x00001A2B", value);
}

}  // namespace
