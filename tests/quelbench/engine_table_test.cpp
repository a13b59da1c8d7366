// The engine's table and sampling pass, driven on the test's thread against
// simulated devices over loopback TCP: the order and pacing of passes, the
// pass after a reset, requests (also two made from one sample, and one for
// an unknown serial number), a device found twice, an indirect device
// without its parent, and the parent's connection around a probe.

#include <QStringList>
#include <QThread>

#include <memory>
#include <vector>

#include "Korvane-models.h"
#include "sampler_rig.h"

namespace {

using namespace sampler_test;
using Probe = QuelSamplerProbe;

// The debug lines of the test's own thread, where the engine runs here.
QStringList gDebugLines;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) gDebugLines << text;
}

class EngineTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    gDebugLines.clear();
    previousHandler = qInstallMessageHandler(captureDebug);
    engine = std::make_unique<QuelEngine>();
    engine->slot_startEngine();  // the timers; their time-outs are never delivered here
    QObject::connect(engine.get(), &QuelEngine::sig_guiSampleReady,
                     [this](Quel_DataStore d) { samples.push_back(d); });
    QObject::connect(engine.get(), &QuelEngine::sig_guiAddDevice,
                     [this](uint32_t sn, int, uint32_t) { added.push_back(sn); });
    QObject::connect(engine.get(), &QuelEngine::sig_guiRemoveDevice, [this](uint32_t sn) { removed.push_back(sn); });
  }
  void TearDown() override {
    engine.reset();  // disconnects every device before the simulators go
    qInstallMessageHandler(previousHandler);
  }

  korvsim::SimulatedDevice& simulate(uint32_t serial, uint8_t model, std::vector<korvsim::RoutedModule> routed = {}) {
    korvsim::DeviceConfig config;
    config.serial = serial;
    config.model = model;
    config.routed = std::move(routed);
    sims.push_back(std::make_unique<korvsim::SimulatedDevice>(config));
    return *sims.back();
  }
  // A simulated device with its table entry, connected and sampled.
  KV_Struct_t* addSampled(uint32_t serial, uint8_t model) {
    korvsim::SimulatedDevice& sim = simulate(serial, model);
    KV_Struct_t* entry = Probe::addEntry(*engine, serial, model);
    EXPECT_EQ(entry->module->connectFromSpec(loopbackSpec(sim, serial, model)), aErrNone);
    engine->slot_startSamplingDevice(serial);
    return entry;
  }
  // The serial numbers sampled by one pass, in order.
  std::vector<uint32_t> pass() {
    samples.clear();
    Probe::samplePass(*engine);
    std::vector<uint32_t> order;
    for (const Quel_DataStore& d : samples) order.push_back(d.serialNumber);
    return order;
  }
  uint32_t deviceValue(size_t sim, uint8_t command, uint8_t option, uint8_t index) {
    return sims[sim]->device().value(command, option, index).value_or(0xFFFFFFFF);
  }

  QtMessageHandler previousHandler = nullptr;
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> sims;  // outlive the engine
  std::unique_ptr<QuelEngine> engine;
  std::vector<Quel_DataStore> samples;
  std::vector<uint32_t> added;
  std::vector<uint32_t> removed;
};

using Serials = std::vector<uint32_t>;

TEST_F(EngineTable, APassSamplesDueDevicesInAscendingSerialOrder) {
  for (uint32_t sn : {9u, 3u, 5u}) addSampled(sn, 18);
  EXPECT_EQ(pass(), (Serials{3, 5, 9}));
  engine->slot_stopSamplingDevice(5);
  EXPECT_EQ(pass(), (Serials{3, 9}));
}

TEST_F(EngineTable, PeriodsCountInPassesOfOneHundred) {
  struct Case {
    uint32_t serial;
    uint32_t period;
    std::vector<int> sampledIn;  // pass numbers 1 to 10
  };
  const Case cases[] = {
      {1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {2, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {3, 250, {3, 6, 9}},
      {4, 500, {5, 10}},
  };
  for (const Case& c : cases) {
    addSampled(c.serial, 18);
    engine->slot_changeSampleRate(c.serial, c.period);
  }
  std::vector<std::vector<int>> sampledIn(5);
  for (int n = 1; n <= 10; ++n) {
    for (uint32_t sn : pass()) sampledIn[sn].push_back(n);
  }
  for (const Case& c : cases) EXPECT_EQ(sampledIn[c.serial], c.sampledIn) << "period " << c.period;
}

TEST_F(EngineTable, RestartedSamplingContinuesTheElapsedCount) {
  addSampled(7, 18);
  engine->slot_changeSampleRate(7, 500);
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());  // 200 of 500 counted
  engine->slot_stopSamplingDevice(7);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pass().empty());
  engine->slot_startSamplingDevice(7);
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(pass(), (Serials{7}));  // the fifth counted pass, not the fifth after the restart
}

TEST_F(EngineTable, AfterAResetTheNextPassEndsAfterItsFirstDevice) {
  for (uint32_t sn : {3u, 5u, 9u}) addSampled(sn, 18);
  Probe::addEntry(*engine, 0x55, 18, 5);  // found behind device 5
  ASSERT_EQ(pass(), (Serials{3, 5, 9}));
  Quel_DataStore request = samples[1];
  request.resetRequest = 1;
  samples.clear();
  engine->slot_deviceUpdate(request);
  EXPECT_EQ(removed, (Serials{0x55, 5})) << "the child first";
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(Probe::entry(*engine, 5), nullptr);
  EXPECT_EQ(pass(), (Serials{3}));
  EXPECT_TRUE(gDebugLines.contains("Requested Reset"));
  EXPECT_EQ(pass(), (Serials{3, 9}));
}

TEST_F(EngineTable, ARequestForAnUnknownSerialOnlyWritesItsDebugLine) {
  addSampled(3, 18);
  sims[0]->device().log().clear();
  gDebugLines.clear();
  added.clear();
  Quel_DataStore request;
  request.serialNumber = 0x77;
  request.model = 18;
  request.relayState[0] = 1;
  engine->slot_deviceUpdate(request);
  EXPECT_EQ(gDebugLines, QStringList{"Set Quel: 119"}) << gDebugLines.join(" | ").toStdString();
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(removed.empty());
  for (const korvsim::LoggedFrame& f : sims[0]->device().log().frames(korvsim::Direction::Received)) {
    EXPECT_FALSE(f.dataLength() >= 3 && (f.data(2) & 0x20)) << "an entity request";
  }
}

// Each request is compared with the sample it was made from, and forms send
// a copy of their cached sample with the user's one change.
TEST_F(EngineTable, TwoRequestsMadeFromOneSample) {
  addSampled(0x18, 18);
  ASSERT_EQ(pass(), (Serials{0x18}));
  const Quel_DataStore sample = samples.back();
  ASSERT_EQ(sample.relayState[2], 0);
  ASSERT_EQ(sample.relayState[3], 0);

  // Relay 2 on, then relay 3 on: the second request restates relay 2 as
  // off, as in the sample, so it writes relay 3 alone and both end on.
  Quel_DataStore first = sample;
  first.relayState[2] = 1;
  engine->slot_deviceUpdate(first);
  Quel_DataStore second = sample;
  second.relayState[3] = 1;
  engine->slot_deviceUpdate(second);
  EXPECT_EQ(deviceValue(0, cmd::kRelay, 0x01, 2), 1u);
  EXPECT_EQ(deviceValue(0, cmd::kRelay, 0x01, 3), 1u);
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.back().relayState[2], 1);
  EXPECT_EQ(samples.back().relayState[3], 1);

  // Relay 2 on, then off again: the second request equals the sample, so
  // nothing tells its "off" from an untouched value; it writes nothing and
  // the relay stays on.
  ASSERT_EQ(pass(), (Serials{0x18}));
  const Quel_DataStore later = samples.back();
  Quel_DataStore on = later;
  on.relayState[0] = 1;
  engine->slot_deviceUpdate(on);
  ASSERT_EQ(deviceValue(0, cmd::kRelay, 0x01, 0), 1u);
  Quel_DataStore off = later;  // on, then off in the form
  sims[0]->device().log().clear();
  engine->slot_deviceUpdate(off);
  for (const korvsim::LoggedFrame& f : sims[0]->device().log().frames(korvsim::Direction::Received)) {
    EXPECT_FALSE(f.dataLength() >= 2 && f.data(0) == cmd::kRelay && (f.data(1) & 0x80)) << "a relay write";
  }
  EXPECT_EQ(deviceValue(0, cmd::kRelay, 0x01, 0), 1u);
  ASSERT_EQ(pass(), (Serials{0x18}));
  EXPECT_EQ(samples.back().relayState[0], 1);
}

TEST_F(EngineTable, ADeviceFoundTwiceGivesOneEntry) {
  korvsim::SimulatedDevice& a = simulate(0x0A, 5);
  korvsim::SimulatedDevice& b = simulate(0x0B, 15);
  // The same serial number in two replies, as when a device is found over
  // both USB and TCP/IP: the first one makes the entry.
  linkSpec again = loopbackSpec(b, 0x0A, 15);
  Probe::setTcpipFound(*engine, {loopbackSpec(a, 0x0A, 5), again});
  Probe::discoveryPass(*engine);
  EXPECT_EQ(added, (Serials{0x0A}));
  ASSERT_NE(Probe::entry(*engine, 0x0A), nullptr);
  EXPECT_EQ(Probe::entry(*engine, 0x0A)->data.model, 5);
  Probe::discoveryPass(*engine);
  EXPECT_EQ(added, (Serials{0x0A}));
  EXPECT_TRUE(removed.empty());
}

TEST_F(EngineTable, AnIndirectDeviceWhoseParentVanishedGivesError34) {
  Probe::addEntry(*engine, 0x0C, 16, 0xDEAD);
  gDebugLines.clear();
  engine->slot_connectToDevice(0x0C);
  EXPECT_EQ(gDebugLines, QStringList{"Error Connecting to indirect device: 12 Error: 34"})
      << gDebugLines.join(" | ").toStdString();
}

TEST_F(EngineTable, AProbeLeavesTheParentConnectedAsItFoundIt) {
  constexpr uint32_t kParent = 0x5A5A0001;
  constexpr uint32_t kChild = 0x0C0C0C0C;
  korvsim::SimulatedDevice& sim = simulate(kParent, 5, {{kChild, 16, 4}});
  Probe::setTcpipFound(*engine, {loopbackSpec(sim, kParent, 5)});
  KV_Struct_t* parent = Probe::addEntry(*engine, kParent, 5);
  ASSERT_FALSE(parent->module->isConnected());

  // Not connected before: connected for the probe, disconnected after it.
  Probe::discoverIndirectly(*engine, kParent);
  EXPECT_EQ(added, (Serials{kParent, kChild}));
  EXPECT_FALSE(parent->module->isConnected());

  // Connected and sampled: stays connected, and the child is seen again.
  engine->slot_connectToDevice(kParent);
  ASSERT_TRUE(parent->module->isConnected());
  engine->slot_startSamplingDevice(kParent);
  Probe::entry(*engine, kChild)->seenByIndirectDiscovery = false;
  Probe::discoverIndirectly(*engine, kParent);
  EXPECT_TRUE(parent->module->isConnected());
  EXPECT_TRUE(Probe::entry(*engine, kChild)->seenByIndirectDiscovery);
  EXPECT_EQ(pass(), (Serials{kParent}));
}

}  // namespace
