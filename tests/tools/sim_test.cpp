// Tests of the device simulator: the transport-independent device core with
// a made-up clock, the TCP front end through a raw socket client, and the
// standalone program as a child process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "sim/device.h"
#include "sim/simulated_device.h"

// POSIX has programs declare environ themselves; spawnSim passes it on so the child runs with this
// process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using korvsim::Bytes;
using korvsim::Device;
using korvsim::DeviceConfig;
using korvsim::Direction;
using korvsim::TimePoint;
using simtest::RawClient;
using std::chrono::milliseconds;

// All four bytes differ, so a byte-order mistake shows: the identity test expects 12 34 AB CD on
// the wire and the ready line prints 1234ABCD.
constexpr uint32_t kSerial = 0x1234ABCD;
constexpr uint8_t kModel = 5;
constexpr uint8_t kModule = 2;  // the model's standard address
constexpr uint8_t kSys = 0x03;

// A bare header: address 0xAD and length 0. The device answers with its own address and length 0,
// which makes this the cheapest check that it is alive and in step with the framing.
const Bytes kQuery{0xAD, 0x00};
const Bytes kLinkStart{0xAF, 0x01, 0x01};
const Bytes kLinkStop{0xAF, 0x01, 0x00};

// An interval of 0 means no heartbeats, so tests that compare exact replies are not disturbed by
// them. The module address is left unset and therefore follows from the model.
DeviceConfig testConfig(milliseconds heartbeat = 0ms) {
  DeviceConfig config;
  config.serial = kSerial;
  config.model = kModel;
  config.version = korvsim::packVersion(2, 3, 7);
  config.heartbeatInterval = heartbeat;
  return config;
}

// The first argument is taken by value and extended, so the caller's bytes stay as they were.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes repeat(const Bytes& b, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out = cat(out, b);
  return out;
}

// A frame to the module: [address][length][data].
Bytes toModule(const Bytes& data) { return cat({kModule, static_cast<uint8_t>(data.size())}, data); }

// The top two bits of the second data byte carry the operation, so an option must stay below 0x40.
// getRequest(0x09) gives 02 03 03 49 20; the reply repeats the option without the 0x40 bit and, on
// success, has 0x00 in place of the 0x20 index byte.
Bytes getRequest(uint8_t option, uint8_t index = 0) {
  return toModule({kSys, static_cast<uint8_t>(0x40 | option), static_cast<uint8_t>(0x20 | index)});
}

// The length byte grows with the value: setRequest(0x04, {1}) gives 02 04 03 84 20 01. An empty
// value is allowed and is how the save and reset options are triggered.
Bytes setRequest(uint8_t option, const Bytes& value) {
  return toModule(cat({kSys, static_cast<uint8_t>(0x80 | option), 0x20}, value));
}

// Builds both directions of the exchange: the device sends 0 or 1, and the host owes that value
// plus 2, so 0 is answered by 2 and 1 by 3.
Bytes heartbeat(uint8_t value) { return {kModule, 2, 0, value}; }

// Polls a condition that the running device fulfils in its own time. The condition is tested
// before the deadline, so it is evaluated at least once, and a slow machine only fails a test
// after the full timeout.
template <class Pred>
bool waitUntil(Pred pred, milliseconds timeout = 2000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The device core alone, driven with a made-up clock.

class Bench {
 public:
  // t0 is declared after device, but both members are initialized before the constructor body
  // runs, so connected() gets a valid start time.
  explicit Bench(const DeviceConfig& config) : device(config) { device.connected(t0); }

  // Bytes in at `at` after the start; what the device sends by then.
  Bytes in(const Bytes& bytes, milliseconds at = 0ms) {
    device.receive(bytes.data(), bytes.size(), t0 + at);
    // Polling at the same instant as the input returns the replies together with whatever else has
    // fallen due by then.
    return tick(at);
  }
  // Moves the made-up clock without input. Output is taken out by each call, so a later tick shows
  // only new bytes: after tick(600ms) returns one beat, tick(700ms) returns just the next.
  Bytes tick(milliseconds at) {
    device.poll(t0 + at);
    return device.takeOutput(t0 + at).bytes;
  }

  Device device;
  // The real clock is read once as the origin. All later times are offsets from it, so these tests
  // never sleep and can check a deadline to the millisecond.
  const TimePoint t0 = korvsim::Clock::now();
};

TEST(KorvsimModels, ModuleAddressComesFromTheModelTableUnlessGiven) {
  struct Case {
    uint8_t model;
    std::optional<uint8_t> module;
    uint8_t expected;
  };
  // The last two cases give an address: 0x22 overrides the 2 that model 5 would get, and 8 makes
  // the otherwise unknown model 99 usable.
  const Case cases[] = {{4, {}, 2},  {5, {}, 2},  {13, {}, 8},  {14, {}, 6},  {15, {}, 4},
                        {18, {}, 12}, {20, {}, 10}, {23, {}, 14}, {24, {}, 6}, {247, {}, 2},
                        {5, 0x22, 0x22}, {99, 8, 8}};
  for (const auto& c : cases) {
    DeviceConfig config = testConfig();
    config.model = c.model;
    config.module = c.module;
    Bench bench(config);
    EXPECT_EQ(bench.in(kQuery), Bytes({c.expected, 0})) << "model " << int(c.model);
  }
}

TEST(KorvsimModels, RejectsUnknownModelWithoutAddressAndBadAddresses) {
  DeviceConfig unknown = testConfig();
  unknown.model = 99;
  EXPECT_THROW(Device{unknown}, std::invalid_argument);
  // An address must be even and non-zero. Model 5 is known, so only the address can cause the
  // exception here.
  for (uint8_t bad : {0, 3}) {
    DeviceConfig config = testConfig();
    config.module = bad;
    EXPECT_THROW(Device{config}, std::invalid_argument) << int(bad);
  }
}

// The valid query behind the garbage must survive, so resynchronizing may not discard more than
// the bad bytes. In the last case, scanning on from the second byte meets 0x02, the module's own
// address, followed by 0xAD as a length; 173 is above 28, so that is no frame either.
TEST(KorvsimFraming, SkipsGarbageAndAnswersTheNextPlausibleFrame) {
  struct Case {
    const char* what;
    Bytes garbage;
    uint64_t skipped;
  };
  const Case cases[] = {
      {"odd address byte", {0x03}, 1},
      {"zero address byte", {0x00}, 1},
      {"length above 28", {kModule, 29}, 2},
      {"another module's address", {0x04, 0x00}, 2},
      {"query with data", {0xAD, 0x01}, 2},
      {"link control with two bytes", {0xAF, 0x02}, 2},
  };
  for (const auto& c : cases) {
    // A new device for each case starts the skipped-byte count at zero.
    Bench bench(testConfig());
    EXPECT_EQ(bench.in(cat(c.garbage, kQuery)), Bytes({kModule, 0})) << c.what;
    EXPECT_EQ(bench.device.linkStats().skippedBytes, c.skipped) << c.what;
  }
}

TEST(KorvsimFraming, StalePartialFrameIsGivenUpAfterTheFrameTimeout) {
  DeviceConfig config = testConfig();
  config.frameTimeout = 100ms;
  Bench bench(config);
  // A frame header that claims 28 data bytes swallows the host's sync burst...
  EXPECT_TRUE(bench.in(cat({kModule, 28}, repeat(kQuery, 6)), 0ms).empty());
  // The burst is 12 bytes, so the claimed frame still lacks 16. The device must name the time at
  // which it gives up, or its caller would not know when to poll again without new input.
  ASSERT_TRUE(bench.device.nextDeadline().has_value());
  EXPECT_EQ(*bench.device.nextDeadline(), bench.t0 + 100ms);
  EXPECT_TRUE(bench.tick(99ms).empty());
  // ...until it has waited too long; then the burst is found again.
  EXPECT_EQ(bench.tick(100ms), repeat({kModule, 0}, 6));
  // With no partial frame pending and heartbeats off, nothing is left to wait for.
  EXPECT_FALSE(bench.device.nextDeadline().has_value());
}

TEST(KorvsimFraming, FrameSplitAcrossReadsIsAnsweredOnce) {
  Bench bench(testConfig());
  // Five bytes, 02 03 03 48 20, cut after the first data byte. The 5 ms gap has to stay below the
  // frame timeout, or the first part would be given up.
  const Bytes request = getRequest(0x08);
  EXPECT_TRUE(bench.in(Bytes(request.begin(), request.begin() + 3), 0ms).empty());
  EXPECT_EQ(bench.in(Bytes(request.begin() + 3, request.end()), 5ms), toModule({kSys, 0x08, 0x00, kModel}));
}

// The interval counts from the link start, not from the connection: started at 500 ms, the first
// beat is due at 600 ms and not at once.
TEST(KorvsimHeartbeat, SentOnlyWhileTheLinkIsStartedAndAlternating) {
  Bench bench(testConfig(100ms));
  EXPECT_TRUE(bench.tick(500ms).empty()) << "no heartbeat before link start";
  EXPECT_TRUE(bench.in(kLinkStart, 500ms).empty());
  EXPECT_TRUE(bench.device.linkStats().started);
  EXPECT_TRUE(bench.tick(599ms).empty());
  EXPECT_EQ(bench.tick(600ms), heartbeat(0));
  EXPECT_EQ(bench.tick(700ms), heartbeat(1));
  EXPECT_EQ(bench.tick(800ms), heartbeat(0));
  // Stopped between beats; the one due at 900 ms must not come any more.
  bench.in(kLinkStop, 850ms);
  EXPECT_FALSE(bench.device.linkStats().started);
  EXPECT_TRUE(bench.tick(2000ms).empty()) << "no heartbeat after link stop";
  // A new start begins again with value 0.
  bench.in(kLinkStart, 2000ms);
  // The last beat before the stop was 0, so plain alternation would give 1 here. Getting 0 proves
  // that the start resets the sequence.
  EXPECT_EQ(bench.tick(2100ms), heartbeat(0));
  EXPECT_EQ(bench.device.linkStats().starts, 2u);
  EXPECT_EQ(bench.device.linkStats().stops, 1u);
}

// A wrong answer does not settle the beat, so one beat can count as both wrong and missing. Beats
// 0, 1, 0, 1 get the answers 2, 2, none, 3: two answered, one wrong, and two missing, each noticed
// when the next beat is sent.
TEST(KorvsimHeartbeat, CountsCorrectWrongAndMissingAnswers) {
  Bench bench(testConfig(100ms));
  bench.in(kLinkStart, 0ms);
  EXPECT_EQ(bench.tick(100ms), heartbeat(0));
  bench.in(heartbeat(2), 110ms);  // right
  EXPECT_EQ(bench.tick(200ms), heartbeat(1));
  bench.in(heartbeat(2), 210ms);  // wrong value: 3 was owed
  EXPECT_EQ(bench.tick(300ms), heartbeat(0));  // the heartbeat before is missing
  EXPECT_EQ(bench.tick(400ms), heartbeat(1));  // and this one's predecessor too
  bench.in(heartbeat(3), 410ms);  // right
  const auto stats = bench.device.heartbeatStats();
  EXPECT_EQ(stats.sent, 4u);
  EXPECT_EQ(stats.answered, 2u);
  EXPECT_EQ(stats.wrong, 1u);
  EXPECT_EQ(stats.missing, 2u);
}

TEST(KorvsimHeartbeat, QueuedValuesBreakTheOrderThenAlternationResumes) {
  Bench bench(testConfig(10ms));
  bench.in(kLinkStart, 0ms);
  EXPECT_EQ(bench.tick(10ms), heartbeat(0));
  // After 0 the next regular value would be 1. The queued 0 is sent in its place, and alternation
  // goes on from the value last sent, giving 1 and then 0.
  bench.device.queueHeartbeatValues({0});
  EXPECT_EQ(bench.tick(20ms), heartbeat(0));
  EXPECT_EQ(bench.tick(30ms), heartbeat(1));
  EXPECT_EQ(bench.tick(40ms), heartbeat(0));
}

TEST(KorvsimHeartbeat, SilentDeviceSendsNoHeartbeatOrReply) {
  Bench bench(testConfig(10ms));
  bench.in(kLinkStart, 0ms);
  bench.device.setSilent(true);
  EXPECT_TRUE(bench.in(kQuery, 5ms).empty());
  EXPECT_TRUE(bench.tick(50ms).empty());
  bench.device.setSilent(false);
  // The exact match shows that neither the query ignored at 5 ms nor the beats suppressed
  // meanwhile are made up for after waking.
  EXPECT_EQ(bench.in(kQuery, 55ms), Bytes({kModule, 0}));
}

// ---------------------------------------------------------------------------
// Over TCP, through a raw socket client.

class KorvsimTcp : public ::testing::Test {
 protected:
  // Both pointers are null until this runs, so each test calls it before using device() or
  // client_.
  void start(const DeviceConfig& config = testConfig()) {
    sim_ = std::make_unique<korvsim::SimulatedDevice>(config);
    client_ = connectClient();
  }

  // A new client, once the device has taken its connection.
  std::unique_ptr<RawClient> connectClient() {
    // Read before connecting; taken afterwards, the count could already include the new connection
    // and the wait below would time out.
    const unsigned before = device().linkStats().connections;
    auto client = std::make_unique<RawClient>(sim_->port());
    EXPECT_TRUE(client->connected());
    // A TCP connect can succeed from the listen queue before the program accepts it. Without this
    // wait a test could act on the device while it still has no connection.
    EXPECT_TRUE(waitUntil([&] { return device().linkStats().connections > before; }));
    return client;
  }

  Device& device() { return sim_->device(); }

  // Declared before client_, so it is destroyed after it and the client's socket closes while the
  // simulator still exists.
  std::unique_ptr<korvsim::SimulatedDevice> sim_;
  std::unique_ptr<RawClient> client_;
};

TEST_F(KorvsimTcp, ListensOnAFreeLoopbackPortByDefault) {
  start();
  EXPECT_EQ(sim_->address(), "127.0.0.1");
  EXPECT_NE(sim_->port(), 0);
  // The serial is printed as hex digits without a prefix, model and module as decimal numbers.
  EXPECT_EQ(sim_->readyLine(), "ready serial=1234ABCD model=5 module=2 tcp=127.0.0.1:" + std::to_string(sim_->port()));
}

TEST_F(KorvsimTcp, AnswersAddressQueryAndEverySyncProbe) {
  start();
  EXPECT_EQ(client_->request(kQuery), Bytes({kModule, 0}));
  // Drops the first query and its reply from the log, so the counts below cover exactly the six
  // probes.
  device().log().clear();
  client_->send(repeat(kQuery, 6));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(client_->readFrame(2000ms), Bytes({kModule, 0})) << i;
  EXPECT_EQ(device().log().count(Direction::Received, korvsim::frameEquals(kQuery)), 6u);
  EXPECT_EQ(device().log().count(Direction::Sent, korvsim::frameEquals({kModule, 0})), 6u);
}

TEST_F(KorvsimTcp, ReadsIdentityBigEndianWithTheOptionWidth) {
  start();
  struct Case {
    const char* what;
    uint8_t option;
    Bytes value;
  };
  // Each option has a fixed width, one or four bytes, most significant byte first. Version 2.3.7
  // puts major and minor into the two halves of the first byte, 0x23, and the 7 into the last; the
  // input voltage bytes 00 4C 4B 40 are 5000000.
  const Case cases[] = {
      {"serial number", 0x09, {0x12, 0x34, 0xAB, 0xCD}},
      {"model", 0x08, {kModel}},
      {"version 2.3.7", 0x07, {0x23, 0x00, 0x00, 0x07}},
      {"module", 0x01, {kModule}},
      {"router", 0x02, {kModule}},
      {"input voltage", 0x0C, {0x00, 0x4C, 0x4B, 0x40}},
      {"LED", 0x04, {0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_->request(getRequest(c.option)), toModule(cat({kSys, c.option, 0x00}, c.value))) << c.what;
  }
}

TEST_F(KorvsimTcp, WriteIsAcknowledgedAndReadsBack) {
  start();
  struct Case {
    const char* what;
    uint8_t option;
    Bytes value;
  };
  const Case cases[] = {
      {"LED on", 0x04, {0x01}},
      {"boot slot", 0x06, {0x03}},
      {"32-bit power limit", 0x19, {0x01, 0x02, 0x03, 0x04}},
  };
  for (const auto& c : cases) {
    // An acknowledgement carries the set bit 0x80 plus 0x40: option 0x04 is written as 0x84 and
    // acknowledged as 0xC4.
    const uint8_t ack = static_cast<uint8_t>(0xC0 | c.option);
    EXPECT_EQ(client_->request(setRequest(c.option, c.value)), toModule({kSys, ack, 0x00})) << c.what;
    EXPECT_EQ(client_->request(getRequest(c.option)), toModule(cat({kSys, c.option, 0x00}, c.value))) << c.what;
  }
  // Checks the stored number as well, since a byte order wrong in both directions would still read
  // back the same.
  EXPECT_EQ(device().value(kSys, 0x19), 0x01020304u);
}

TEST_F(KorvsimTcp, ResetRestoresTheSettingsOfTheLastSave) {
  start();
  client_->request(setRequest(0x04, {1}));
  // Option 0x0A saves while the LED is 1; option 0x0B below resets and must bring that 1 back.
  EXPECT_EQ(client_->request(setRequest(0x0A, {})), toModule({kSys, 0xCA, 0x00}));
  client_->request(setRequest(0x04, {0}));
  // Makes sure the LED really went to 0 first, otherwise the 1 read after the reset would prove
  // nothing.
  EXPECT_EQ(device().value(kSys, 0x04), 0u);
  EXPECT_EQ(client_->request(setRequest(0x0B, {})), toModule({kSys, 0xCB, 0x00}));
  EXPECT_EQ(client_->request(getRequest(0x04)), toModule({kSys, 0x04, 0x00, 1}));
}

TEST_F(KorvsimTcp, ErrorRepliesEchoTheOptionAsTheHostExpects) {
  start();
  struct Case {
    const char* what;
    Bytes request;  // data bytes
    Bytes reply;    // data bytes
  };
  // An error reply sets 0x80 in the index byte and ends with the error code. For 03 49 21, a get
  // of option 9 at index 1, the answer is 03 09 81 and code 26. Sets echo the option with 0xC0, as
  // in a normal acknowledgement, and a request without an index byte is answered as for index 0.
  const Case cases[] = {
      {"unknown entity, get", {0x7E, 0x41, 0x20}, {0x7E, 0x01, 0x80, 28}},
      {"unknown entity, set", {0x7E, 0x81, 0x20, 5}, {0x7E, 0xC1, 0x80, 28}},
      {"unknown option, get", {kSys, 0x7F, 0x20}, {kSys, 0x3F, 0x80, 29}},
      {"unknown option, set", {kSys, 0x85, 0x20, 1}, {kSys, 0xC5, 0x80, 29}},
      {"index out of range, get", {kSys, 0x49, 0x21}, {kSys, 0x09, 0x81, 26}},
      {"index out of range, set", {kSys, 0x84, 0x23, 1}, {kSys, 0xC4, 0x83, 26}},
      {"set of a read-only option", {kSys, 0x89, 0x20, 0, 0, 0, 1}, {kSys, 0xC9, 0x80, 29}},
      {"get of a set-only option", {kSys, 0x54, 0x20}, {kSys, 0x14, 0x80, 29}},
      {"neither get nor set", {kSys, 0x04, 0x20}, {kSys, 0x04, 0x80, 29}},
      {"value shorter than the option", {kSys, 0x99, 0x20, 1}, {kSys, 0xD9, 0x80, 27}},
      {"no index byte", {kSys, 0x44}, {kSys, 0x04, 0x80, 27}},
  };
  for (const auto& c : cases) EXPECT_EQ(client_->request(toModule(c.request)), toModule(c.reply)) << c.what;
}

TEST_F(KorvsimTcp, HeartbeatsArriveInOrderAtTheIntervalAndAnswersAreCounted) {
  const auto interval = 150ms;
  start(testConfig(interval));
  client_->send(kLinkStart);
  constexpr int kCount = 4;
  for (int i = 0; i < kCount; ++i) {
    auto beat = client_->readFrame(3000ms);
    ASSERT_TRUE(beat.has_value()) << i;
    ASSERT_EQ(*beat, heartbeat(static_cast<uint8_t>(i % 2))) << i;
    // The host owes the beat's value plus 2, so the answers run 2, 3, 2, 3.
    client_->send(heartbeat(static_cast<uint8_t>(i % 2 + 2)));
  }
  // The last answer may still be on its way. Later beats get no answer, so the count stays at 4
  // once reached.
  ASSERT_TRUE(waitUntil([&] { return device().heartbeatStats().answered == kCount; }));
  EXPECT_EQ(device().heartbeatStats().wrong, 0u);
  EXPECT_EQ(device().heartbeatStats().missing, 0u);

  // Uses the times logged by the device, so delays in the client's reading do not distort the
  // gaps. More than four beats may have gone out by now.
  const auto beats = device().log().frames(Direction::Sent);
  ASSERT_GE(beats.size(), size_t(kCount));
  for (int i = 1; i < kCount; ++i) {
    const auto gap = beats[i].time - beats[i - 1].time;
    // Beats may hardly come early, hence 5 ms of slack, but a loaded machine can make them late,
    // hence the wide upper limit.
    EXPECT_GE(gap, interval - 5ms) << i;
    EXPECT_LE(gap, interval + 2000ms) << i;
  }
}

TEST_F(KorvsimTcp, HeartbeatIntervalCanChangeWhileRunning) {
  start();
  client_->send(kLinkStart);
  // The link is started but the interval is 0, so nothing may arrive. The new interval then takes
  // effect without another link start.
  EXPECT_FALSE(client_->readFrame(200ms).has_value());
  device().setHeartbeatInterval(20ms);
  EXPECT_EQ(client_->readFrame(2000ms), heartbeat(0));
  device().setHeartbeatInterval(0ms);
  // Beats sent before the change may still be on their way, several when the
  // machine is loaded; then the line falls quiet.
  int late = 0;
  while (client_->readFrame(300ms).has_value()) ASSERT_LT(++late, 10) << "heartbeats go on";
}

TEST_F(KorvsimTcp, DroppedRepliesFollowTheirRule) {
  struct Case {
    const char* what;
    std::function<void(Device&)> fault;
    bool serialAnswered, modelAnswered, queryAnswered;
  };
  // The address query belongs to no entity, so dropping the whole system entity leaves it
  // answered; only the rule for all replies silences it.
  const Case cases[] = {
      {"all", [](Device& d) { d.dropAllReplies(); }, false, false, false},
      {"system serial only", [](Device& d) { d.dropReplies(kSys, 0x09); }, false, true, true},
      {"whole system entity", [](Device& d) { d.dropReplies(kSys); }, false, false, true},
      {"another entity", [](Device& d) { d.dropReplies(0x7E); }, true, true, true},
  };
  start();
  for (const auto& c : cases) {
    c.fault(device());
    EXPECT_EQ(client_->request(getRequest(0x09), 300ms).has_value(), c.serialAnswered) << c.what;
    EXPECT_EQ(client_->request(getRequest(0x08), 300ms).has_value(), c.modelAnswered) << c.what;
    EXPECT_EQ(client_->request(kQuery, 300ms).has_value(), c.queryAnswered) << c.what;
    device().clearFaults();
    // This is the second serial request per case. Four cases with two requests each make the 8
    // received frames counted after the loop.
    EXPECT_TRUE(client_->request(getRequest(0x09)).has_value()) << c.what << ": answered again after clearFaults";
  }
  // Dropped requests were still received and logged.
  EXPECT_EQ(device().log().count(Direction::Received, korvsim::frameEquals(getRequest(0x09))), 8u);
}

TEST_F(KorvsimTcp, DelayedReplyComesAfterTheDelay) {
  start();
  device().setReplyDelay(300ms);
  // Taken before the request is sent, so the measured time includes the whole delay and the lower
  // bound needs no slack.
  const auto sent = std::chrono::steady_clock::now();
  auto reply = client_->request(getRequest(0x08), 5000ms);
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, toModule({kSys, 0x08, 0x00, kModel}));
  EXPECT_GE(took, 300ms);
}

TEST_F(KorvsimTcp, ForcedErrorReplacesTheAnswer) {
  start();
  // A forced error covers gets and sets alike and keeps the usual echo: the get returns 0x09, the
  // set 0xC4.
  device().forceError(kSys, 0x09, 21);
  device().forceError(kSys, 0x04, 5);
  EXPECT_EQ(client_->request(getRequest(0x09)), toModule({kSys, 0x09, 0x80, 21}));
  EXPECT_EQ(client_->request(setRequest(0x04, {1})), toModule({kSys, 0xC4, 0x80, 5}));
  EXPECT_EQ(device().value(kSys, 0x04), 0u) << "a forced error changes nothing";
  EXPECT_EQ(client_->request(getRequest(0x08)), toModule({kSys, 0x08, 0x00, kModel})) << "other options answer";
  // Without an option the rule covers the whole entity. 0x7E is unknown and would normally give
  // code 28, so 34 shows that the forced error is looked at first.
  device().forceError(0x7E, std::nullopt, 34);
  EXPECT_EQ(client_->request(toModule({0x7E, 0x42, 0x20})), toModule({0x7E, 0x02, 0x80, 34}));
}

TEST_F(KorvsimTcp, InjectedBytesReachTheHostUnchanged) {
  start();
  // An odd address and a length above 28 are no valid frames, so the bytes are read back raw. They
  // are logged as a single entry marked raw, not split up.
  const Bytes garbage{0x03, kModule, 29, 0x55};
  device().injectBytes(garbage);
  EXPECT_EQ(client_->readRaw(garbage.size(), 2000ms), garbage);
  auto sent = device().log().waitFor(Direction::Sent, korvsim::frameEquals(garbage), 1000ms);
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->raw);
  EXPECT_EQ(client_->request(kQuery), Bytes({kModule, 0}));
}

TEST_F(KorvsimTcp, GarbageFromTheHostDoesNotWedgeTheDevice) {
  start();
  client_->send({0x03, 0x00, kModule, 29});
  client_->send(repeat(kQuery, 6));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(client_->readFrame(2000ms), Bytes({kModule, 0})) << i;
  // All four garbage bytes are counted and none of the twelve query bytes.
  EXPECT_EQ(device().linkStats().skippedBytes, 4u);
}

TEST_F(KorvsimTcp, CloseAndResetEndTheConnectionAsAsked) {
  start();
  struct Case {
    const char* what;
    // Pointers to member functions let both ways of ending the connection share one loop.
    void (Device::*fault)();
    RawClient::End expected;
  };
  const Case cases[] = {
      {"close", &Device::closeConnection, RawClient::End::Closed},
      {"reset", &Device::resetConnection, RawClient::End::Reset},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_->request(kQuery), Bytes({kModule, 0})) << c.what;
    (device().*c.fault)();
    EXPECT_EQ(client_->waitEnd(2000ms), c.expected) << c.what;
    // Waits until the device itself has noticed the end, so that the next client makes a fresh
    // connection instead of replacing an old one.
    EXPECT_TRUE(waitUntil([&] { return !device().linkStats().connected; })) << c.what;
    client_ = connectClient();  // the device listens on
  }
  EXPECT_EQ(client_->request(kQuery), Bytes({kModule, 0}));
}

TEST_F(KorvsimTcp, NewConnectionReplacesTheOldOne) {
  start(testConfig(50ms));
  client_->send(kLinkStart);
  // The link must be known to be running before the second client connects, or finding it stopped
  // afterwards would show nothing.
  ASSERT_TRUE(waitUntil([&] { return device().linkStats().started; }));
  auto second = connectClient();
  EXPECT_EQ(client_->waitEnd(2000ms), RawClient::End::Closed);
  EXPECT_FALSE(device().linkStats().started) << "a new connection starts with the link stopped";
  EXPECT_EQ(second->request(kQuery), Bytes({kModule, 0}));
  EXPECT_EQ(device().linkStats().connections, 2u);
}

TEST_F(KorvsimTcp, HostClosingIsNoticed) {
  start();
  client_.reset();
  EXPECT_TRUE(waitUntil([&] { return !device().linkStats().connected; }));
}

TEST_F(KorvsimTcp, SilentDeviceAnswersNothingUntilWokenUp) {
  start(testConfig(20ms));
  client_->send(kLinkStart);
  EXPECT_TRUE(client_->readFrame(2000ms).has_value()) << "heartbeats run";
  device().setSilent(true);
  // Clears up to 64 bytes of earlier heartbeats, so none of them is taken for an answer to the
  // query that follows.
  client_->readRaw(64, 100ms);  // what was already on its way
  EXPECT_FALSE(client_->request(kQuery, 300ms).has_value());
  device().setSilent(false);
  EXPECT_EQ(client_->request(kQuery), Bytes({kModule, 0}));
}

// A flood sends heartbeats 0, 1, 0, ... back to back and counts the answers
// apart; a device that stops reading leaves the host's bytes unread until it
// reads again.
TEST_F(KorvsimTcp, HeartbeatFloodAndAStopOfReading) {
  start();
  client_->send(kLinkStart);
  // testConfig leaves the interval at 0, so the beats read below come from the flood alone.
  device().floodHeartbeats(true);
  for (int i = 0; i < 5000; ++i) {
    auto beat = client_->readFrame(3000ms);
    ASSERT_TRUE(beat.has_value()) << i;
    ASSERT_EQ(*beat, heartbeat(static_cast<uint8_t>(i % 2))) << i;
  }
  client_->send(heartbeat(2));
  // The answer goes to a count of its own. The host cannot keep pace with a flood, so matching its
  // answers to single beats would report wrong ones.
  EXPECT_TRUE(waitUntil([&] { return device().heartbeatStats().floodAnswers == 1; }));
  // The device sends ahead of the reader, so it may have sent more than the 5000 beats read here.
  EXPECT_GE(device().heartbeatStats().flooded, 5000u);
  EXPECT_EQ(device().heartbeatStats().wrong, 0u);
  device().floodHeartbeats(false);

  device().setReading(false);
  device().log().clear();
  client_->send(getRequest(0x09));
  EXPECT_FALSE(client_->readReply(300ms).has_value());
  EXPECT_TRUE(device().log().frames(Direction::Received).empty());
  device().setReading(true);
  // The request is not sent again: it stayed unread in the connection and is answered once the
  // device reads on.
  EXPECT_TRUE(client_->readReply(2000ms).has_value());
}

TEST_F(KorvsimTcp, LogWaitsForAFrameAndClears) {
  start();
  // Sending 50 ms later lets waitFor start on a log that does not yet hold the frame, so it really
  // has to wait.
  std::thread late([this] {
    std::this_thread::sleep_for(50ms);
    client_->send(getRequest(0x07));
  });
  auto frame = device().log().waitFor(Direction::Received, korvsim::frameStartsWith({kModule, 3, kSys}), 3000ms);
  // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread not yet joined ends the whole program.
  late.join();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->bytes, getRequest(0x07));
  EXPECT_EQ(frame->data(1), 0x47);
  EXPECT_LE(frame->time, std::chrono::steady_clock::now());
  // The reply may be logged before this call begins, so waitFor also has to find frames already
  // there. Length 7 is three leading bytes plus the four-byte version.
  ASSERT_TRUE(device().log().waitFor(Direction::Sent, korvsim::frameStartsWith({kModule, 7, kSys, 0x07}), 2000ms));
  device().log().clear();
  EXPECT_TRUE(device().log().snapshot().empty());
  EXPECT_FALSE(device().log().waitFor(Direction::Received, korvsim::frameStartsWith({kModule}), 50ms));
}

// ---------------------------------------------------------------------------
// The standalone program.

// A running korvane-sim; killed on the way out if a test stops early.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  Child() = default;
  // Ownership hangs on pid alone. The descriptors are copied, but with pid at -1 the source's
  // destructor neither kills the child nor closes them.
  Child(Child&& other) noexcept : pid(other.pid), out(other.out), err(other.err) { other.pid = -1; }
  Child& operator=(Child&&) = delete;
  ~Child() {
    // Also guards against kill(-1), which would signal every process this user may signal. waitpid
    // afterwards collects the killed child so that no zombie stays behind.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out);
      close(err);
    }
  }
};

Child spawnSim(const std::vector<std::string>& args) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the child. The copies that dup2 makes as its
  // descriptors 1 and 2 do not inherit the flag and stay open.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> all{KORVANE_SIM_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, so that vector may not change after this loop and must
  // live until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, KORVANE_SIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends. While one is open, reading never reaches the end of
  // the stream and readAll would block for good.
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads one line, or what there is at the timeout or the end.
std::string readLine(int fd, milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of 50 ms so the deadline is checked regularly; the call can overrun its
    // timeout by about one slice.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    // Reads one byte at a time so that nothing of the next line is consumed; the two ready lines
    // come through the same pipe in separate calls.
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// Returns only when the child's end of the pipe is closed, normally at its exit, and has no
// timeout. It suits children that are expected to stop by themselves.
std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

int waitExit(Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  close(child.err);
  // The process is collected and its number may be reused, so the destructor must not send it a
  // signal. A child ended by a signal gives -1, which differs from any exit code.
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KorvsimProgram, PrintsOneReadyLinePerDeviceServesAndStopsOnSigterm) {
  // Covers both spellings, with the value as a separate argument and after an equals sign, and
  // both number forms: the decimal serial 77 is printed as 0000004D.
  Child child = spawnSim({"--device", "model=5,serial=0x1234ABCD,addr=127.0.0.5,port=0", "--device=model=13,serial=77,port=0",
                          "--heartbeat", "30"});
  const char* const expected[] = {"ready serial=1234ABCD model=5 module=2 tcp=127.0.0.5:",
                                  "ready serial=0000004D model=13 module=8 tcp=127.0.0.1:"};  // then the port
  std::vector<uint16_t> ports;
  for (const char* e : expected) {
    const std::string line = readLine(child.out, 10000ms);
    const std::string head(e);
    // The port is chosen at run time, so only the text before it is fixed; the rest must be
    // digits. If an assertion returns early, the Child destructor stops the program.
    ASSERT_EQ(line.substr(0, head.size()), head) << "'" << line << "'";
    const std::string port = line.substr(head.size());
    ASSERT_TRUE(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) << "'" << line << "'";
    ports.push_back(static_cast<uint16_t>(std::stoi(port)));
    EXPECT_NE(ports.back(), 0);
  }
  RawClient first(ports[0], "127.0.0.5");
  EXPECT_EQ(first.request(kQuery), Bytes({2, 0}));
  RawClient second(ports[1]);
  second.send(kLinkStart);
  // Written out because heartbeat() uses address 2, while model 13 sits at 8.
  EXPECT_EQ(second.readFrame(3000ms), Bytes({8, 2, 0, 0})) << "--heartbeat applies";

  kill(child.pid, SIGTERM);
  // Exit code 0 means the program handled the signal and ended normally; being killed by it would
  // give -1.
  EXPECT_EQ(waitExit(child), 0);
}

TEST(KorvsimProgram, BadArgumentsGiveAMessageAndExitCode2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no --device given"},
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"--heartbeat"}, "--heartbeat needs a value"},
      {{"--device", "model=5"}, "--device needs serial="},
      {{"--device", "serial=1"}, "--device needs model="},
      {{"--device", "model=5,serial=0x12G4"}, "bad serial '0x12G4'"},
      {{"--device", "model=5,serial=1,port=70000"}, "port '70000' is out of range"},
      {{"--device", "model=5,serial=1,module=3"}, "module address 3 is not even and non-zero"},
      {{"--device", "model=99,serial=1"}, "unknown model 99 needs module="},
      {{"--device", "model=5,serial=1,addr=300.1.1.1"}, "bad addr '300.1.1.1'"},
      {{"--device", "model=5,serial=1,colour=red"}, "unknown --device key 'colour'"},
      {{"--device", "model=5,serial=1,model=6"}, "--device gives model twice"},
      {{"--device", "model=5,serial=1,version=1.2"}, "bad version '1.2'"},
      {{"--device", "model=5,serial=1,reboot=2.x.1"}, "bad version minor 'x'"},
      {{"--device", "model=5,serial=1", "--heartbeat", "-5"}, "bad heartbeat interval '-5'"},
  };
  for (const auto& c : cases) {
    Child child = spawnSim(c.args);
    // Read to the end before waiting, so the child cannot block on a full error pipe. Standard
    // output is read second, which works because next to nothing is expected there.
    const std::string err = readAll(child.err);
    const std::string out = readAll(child.out);
    EXPECT_EQ(waitExit(child), 2) << c.message;
    EXPECT_NE(err.find(std::string("korvane-sim: ") + c.message), std::string::npos) << err;
    EXPECT_NE(err.find("usage:"), std::string::npos) << c.message;
    // No ready line may appear when the arguments are refused, since a caller would take it as a
    // sign that a device is serving.
    EXPECT_TRUE(out.empty()) << out;
  }
}

TEST(KorvsimProgram, PortInUseIsReportedWithExitCode1) {
  // Holds its port for the whole test, so the child's attempt to listen on the same address must
  // fail.
  korvsim::SimulatedDevice holder(testConfig());
  Child child = spawnSim({"--device", "model=5,serial=1,port=" + std::to_string(holder.port())});
  const std::string err = readAll(child.err);
  // Code 1 stands for a failure at run time, apart from the 2 used for bad arguments.
  EXPECT_EQ(waitExit(child), 1);
  EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(holder.port())), std::string::npos) << err;
}

}  // namespace
