// The device engine on its own thread with USB models: simulated devices
// served on pseudo-terminals and shown as device nodes in the test build's
// node directory. USB enumeration cannot see those nodes, so a test adds the
// device's entry as discovery would and connects its model object by the
// device's USB link specifier; sampling, requests, the reset path and the
// period clamp then run as the engine does them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "KV_Struct_t.h"
#include "Korvane-core.h"
#include "QuelEngine.h"
#include "Quel_DataStore.h"
#include "devicelib/usb_nodes.h"
#include "engine_recorder.h"
#include "sim/pty_front_end.h"
#include "thread_handoff.h"

// Test-only access to the engine's device table and timers; every call runs
// on the engine's thread.
class QuelSamplerProbe {
 public:
  // An entry with its model object, announced by sig_guiAddDevice: what
  // discovery does for a device it finds.
  static void addDevice(QuelEngine& engine, uint32_t serial, int model, uint32_t parent = 0) {
    KV_Struct_t* entry = engine._newEntry(serial, model, parent);
    engine._CreateQuel(entry);
    engine._addDevice(serial, entry);
  }
  static aErr connect(QuelEngine& engine, uint32_t serial, const linkSpec& spec) {
    KV_Struct_t* entry = engine._find(serial);
    if (!entry || !entry->module) return aErrNotFound;
    return entry->module->connectFromSpec(spec);
  }
  // The sampling timer as the engine's start makes it, without the
  // discovery timer: its USB enumeration would remove these devices.
  static void startSampling(QuelEngine& engine) {
    engine.samplingTimer = new QTimer(&engine);
    engine.samplingTimer->setTimerType(Qt::PreciseTimer);
    engine.samplingTimer->setSingleShot(true);
    QObject::connect(engine.samplingTimer, &QTimer::timeout, &engine, &QuelEngine::_slot_sampleQuels);
    engine.samplingTimer->start(100);
  }
  static uint16_t period(QuelEngine& engine, uint32_t serial) { return engine._find(serial)->samplePeriodMs; }
  static void setElapsed(QuelEngine& engine, uint32_t serial, uint16_t ms) {
    engine._find(serial)->elapsedMs = ms;
  }
};

namespace {

using namespace std::chrono_literals;
using quel_test::Recorder;

constexpr uint8_t kDigital = 0x1F;
constexpr uint8_t kSystem = 0x03;

linkSpec usbSpec(uint32_t serial, uint8_t model) {
  linkSpec spec{};
  spec.type = USB;
  spec.serial_num = serial;
  spec.model = model;
  spec.t.usb.usb_id = serial;
  return spec;
}

class EngineUsb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "quel_engine_usb_test";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    quel_registerMetaTypes();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }

  void SetUp() override {
    korvsim::DeviceConfig config;
    config.serial = serial_;
    config.model = 4;
    config.version = korvsim::packVersion(2, 3, 4);
    sim_ = std::make_unique<korvsim::PtySimulatedDevice>(config, korvsim::PtyConfig{usbtest::nodeDirectory()});
    sim_->frontEnd().start();

    engine_ = new QuelEngine;
    recorder_.connectTo(engine_);
    engine_->moveToThread(&thread_);
    quel_test::startThread(thread_);
  }

  void TearDown() override {
    QuelEngine* e = engine_;
    send([e] {
      delete e;
      QThread::currentThread()->quit();
    });
    thread_.wait();
    sim_.reset();
  }

  // Runs f on the engine's thread, ordered after everything the test wrote.
  void send(std::function<void()> f) {
    quel_test::Batch hold(engine_);
    QMetaObject::invokeMethod(engine_, std::move(f), Qt::QueuedConnection);
  }

  // Runs f on the engine's thread and waits until it ran.
  void run(std::function<void()> f) {
    QMetaObject::invokeMethod(engine_, std::move(f), Qt::BlockingQueuedConnection);
  }

  // The device added, connected over its node and sampled.
  void addAndSample() {
    QuelEngine* e = engine_;
    const uint32_t sn = serial_;
    aErr result = aErrUnknown;
    run([e, sn, &result] {
      QuelSamplerProbe::addDevice(*e, sn, 4);
      result = QuelSamplerProbe::connect(*e, sn, usbSpec(sn, 4));
      QuelSamplerProbe::startSampling(*e);
      e->slot_startSamplingDevice(sn);
    });
    EXPECT_TRUE(recorder_.locked([&] { return recorder_.wasAdded(sn, 4, 0); }));
    EXPECT_EQ(result, aErrNone);
  }

  bool waitForSamples(size_t more, std::chrono::milliseconds timeout) {
    const size_t start = recorder_.locked([&] { return recorder_.samplesOf(serial_); });
    return recorder_.waitFor([&] { return recorder_.samplesOf(serial_) >= start + more; }, timeout);
  }
  Quel_DataStore lastSample() {
    return recorder_.locked([&] {
      const Quel_DataStore* d = recorder_.lastOf(serial_);
      return d ? *d : Quel_DataStore();
    });
  }

  static QCoreApplication* app;
  const uint32_t serial_ = usbtest::uniqueSerial(0x4E);
  std::unique_ptr<korvsim::PtySimulatedDevice> sim_;
  Recorder recorder_;
  QThread thread_;
  QuelEngine* engine_ = nullptr;
};

QCoreApplication* EngineUsb::app = nullptr;

TEST_F(EngineUsb, PirrelOnItsNodeIsSampledAndARequestChangesDigitalOutput3) {
  korvsim::Device& device = sim_->device();
  device.setValue(kDigital, 0x02, 3, 0);
  addAndSample();
  ASSERT_TRUE(waitForSamples(3, 10s));
  const Quel_DataStore first = lastSample();
  EXPECT_EQ(first.model, 4);
  EXPECT_EQ(first.modelByte, 4);
  EXPECT_EQ(first.moduleAddress, device.moduleAddress());
  EXPECT_EQ(first.firmwareVersion, korvsim::packVersion(2, 3, 4));
  EXPECT_EQ(first.digitalState[3], 0);
  EXPECT_TRUE(device.linkStats().connected);

  Quel_DataStore request = first;
  request.digitalState[3] = 1;
  device.log().clear();
  QuelEngine* e = engine_;
  send([e, request] { e->slot_deviceUpdate(request); });
  EXPECT_TRUE(device.log().waitFor(korvsim::Direction::Received,
                                   korvsim::frameEquals({device.moduleAddress(), 0x04, 0x1F, 0x82, 0x23, 0x01}),
                                   5s));
  EXPECT_TRUE(recorder_.waitFor(
      [&] {
        const Quel_DataStore* d = recorder_.lastOf(serial_);
        return d && d->digitalState[3] == 1;
      },
      5s));
  EXPECT_EQ(device.value(kDigital, 0x02, 3), 1u);
}

TEST_F(EngineUsb, AResetRemovesTheChildrenResetsTheDeviceAndRemovesIt) {
  korvsim::Device& device = sim_->device();
  addAndSample();
  const uint32_t child = usbtest::uniqueSerial(0x4F);
  QuelEngine* e = engine_;
  const uint32_t sn = serial_;
  send([e, sn, child] { QuelSamplerProbe::addDevice(*e, child, 16, sn); });
  ASSERT_TRUE(waitForSamples(1, 10s));

  Quel_DataStore request = lastSample();
  request.resetRequest = 1;
  device.log().clear();
  send([e, request] { e->slot_deviceUpdate(request); });
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.wasRemoved(sn); }, 5s));
  EXPECT_EQ(recorder_.locked([&] { return recorder_.removed; }), (std::vector<uint32_t>{child, sn}));

  // The reset call, and only it: nothing else of the request changed.
  const auto isSystemWrite = [](const korvsim::LoggedFrame& f) { return f.data(0) == kSystem && (f.data(1) & 0x80); };
  const auto isReset = [&](const korvsim::LoggedFrame& f) {
    return f.address() == device.moduleAddress() && f.data(0) == kSystem && f.data(1) == 0x8B;
  };
  EXPECT_EQ(device.log().count(korvsim::Direction::Received, isReset), 1u);
  EXPECT_EQ(device.log().count(korvsim::Direction::Received, isSystemWrite), 1u);

  // The entry is gone: no more samples, and the node was let go.
  const size_t samples = recorder_.locked([&] { return recorder_.samplesOf(sn); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder_.locked([&] { return recorder_.samplesOf(sn); }), samples);
  for (int i = 0; i < 100 && device.linkStats().connected; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(device.linkStats().connected);
}

TEST_F(EngineUsb, APeriodTheCountCannotReachIsClampedAndStillComesRound) {
  addAndSample();
  QuelEngine* e = engine_;
  const uint32_t sn = serial_;
  struct Case {
    uint32_t requested;
    uint16_t kept;
  };
  for (const Case c : {Case{250, 250}, Case{65500, 65500}, Case{65501, 65500}, Case{65535, 65500}}) {
    uint16_t kept = 0;
    run([e, sn, c, &kept] {
      e->slot_changeSampleRate(sn, c.requested);
      kept = QuelSamplerProbe::period(*e, sn);
    });
    EXPECT_EQ(kept, c.kept) << "requested " << c.requested;
  }

  // At the longest period, a count one pass short of it samples at the
  // next pass (not after 65 s, and not never).
  run([e, sn] { QuelSamplerProbe::setElapsed(*e, sn, 65500 - 100); });
  EXPECT_TRUE(waitForSamples(1, 3s));
}

}  // namespace
