// The device engine on its own thread against simulated controllers reached
// over TCP/IP: discovery (UDP, inside a private network namespace), the
// table's signals, connecting, sampling at a period, requests, errors with
// their log lines and reconnects, vanished devices and a module found behind
// a controller.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "QuelEngine.h"
#include "Quel_DataStore.h"
#include "engine_recorder.h"
#include "sim/discovery_responder.h"
#include "support/private_network.h"
#include "thread_handoff.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWirrel = 0x5A5A0001;
constexpr uint32_t kZorwe = 0x0F0F0002;
constexpr uint32_t kChild = 0x0C0C0C0C;

using quel_test::Recorder;

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "quel_engine_test";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    quel_registerMetaTypes();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }

  void SetUp() override {
    // After a skip or failure here the test body does not run but TearDown does, so TearDown has
    // to cope with an engine that was never made.
    if (!net_.ready()) {
      if (net_.unavailable()) GTEST_SKIP() << net_.reason();
      FAIL() << net_.reason();
    }
    responder_ = std::make_unique<korvsim::DiscoveryResponder>();
  }

  void TearDown() override {
    if (engine_) {
      QuelEngine* e = engine_;
      // The engine is deleted on its own thread, where its timers and connections live. The same
      // call then ends the event loop, so wait() returns only after the deletion.
      send([e] {
        delete e;
        QThread::currentThread()->quit();
      });
      thread_.wait();
      engine_ = nullptr;
    }
    responder_.reset();
  }

  // The returned reference stays valid when more devices are added, because the vector holds
  // pointers and not the devices themselves.
  korvsim::SimulatedDevice& addDevice(const korvsim::DeviceConfig& config, const char* address) {
    korvsim::TcpConfig tcp;
    tcp.address = address;
    devices_.push_back(std::make_unique<korvsim::SimulatedDevice>(config, tcp));
    responder_->add(*devices_.back());
    return *devices_.back();
  }

  // Engine thread and scanner thread are made here, inside the namespace.
  void startEngine(bool indirect = false) {
    // Made without a parent, since moveToThread refuses an object that has one.
    engine_ = new QuelEngine;
    // Connected before the thread starts, so no early signal is missed.
    recorder_.connectTo(engine_);
    engine_->moveToThread(&thread_);
    quel_test::startThread(thread_);
    QuelEngine* e = engine_;
    // Both discovery settings are in place before slot_startEngine runs, as the three calls share
    // one queued function.
    send([e, indirect] {
      e->slot_tcpipDiscovery(true);
      e->slot_indirectDiscovery(indirect);
      e->slot_startEngine();
    });
  }

  // Runs f on the engine's thread, ordered after everything the test wrote.
  void send(std::function<void()> f) {
    quel_test::Batch hold(engine_);
    // Queued, so send returns before f has run: f must capture by value, and the test has to wait
    // for the effects.
    QMetaObject::invokeMethod(engine_, std::move(f), Qt::QueuedConnection);
  }

  // Counts from the samples already there: with 5 recorded and more = 3 it waits for 8, so old
  // samples never satisfy it.
  bool waitForSamples(uint32_t sn, size_t more, std::chrono::milliseconds timeout) {
    const size_t start = recorder_.locked([&] { return recorder_.samplesOf(sn); });
    return recorder_.waitFor([&] { return recorder_.samplesOf(sn) >= start + more; }, timeout);
  }
  // Copies the sample under the lock; a default Quel_DataStore stands for "none yet".
  Quel_DataStore lastSample(uint32_t sn) {
    return recorder_.locked([&] {
      const Quel_DataStore* d = recorder_.lastOf(sn);
      return d ? *d : Quel_DataStore();
    });
  }

  // One queued function for both calls, so sampling is switched on only after the connection
  // attempt has returned.
  void connectAndSample(uint32_t sn) {
    QuelEngine* e = engine_;
    send([e, sn] {
      e->slot_connectToDevice(sn);
      e->slot_startSamplingDevice(sn);
    });
  }

  static QCoreApplication* app;
  korvtest::PrivateNetwork net_;
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> devices_;
  std::unique_ptr<korvsim::DiscoveryResponder> responder_;  // goes before the devices it serves
  Recorder recorder_;
  QThread thread_;
  // A plain pointer, because the deletion has to happen on the engine's thread in TearDown.
  QuelEngine* engine_ = nullptr;
};

QCoreApplication* EngineTest::app = nullptr;

// The version 2.3.4 set here is what the first test expects back as firmwareVersion.
korvsim::DeviceConfig config(uint32_t serial, uint8_t model) {
  korvsim::DeviceConfig c;
  c.serial = serial;
  c.model = model;
  c.version = korvsim::packVersion(2, 3, 4);
  return c;
}

// The 0x80 bit in the second data byte marks a write, so reads of the same command are not
// counted.
bool isClockWrite(const korvsim::LoggedFrame& f) { return f.data(0) == 0x53 && (f.data(1) & 0x80); }

TEST_F(EngineTest, TcpipDeviceIsFoundSampledChangedAndRemovedWhenItVanishes) {
  korvsim::SimulatedDevice& sim = addDevice(config(kWirrel, 5), "127.0.0.5");
  sim.device().setValue(0x1F, 0x02, 3, 0);  // digital output 3 off
  startEngine();
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.wasAdded(kWirrel, 5, 0); }, 15s));
  EXPECT_EQ(recorder_.locked([&] { return recorder_.added.size(); }), 1u);

  connectAndSample(kWirrel);
  ASSERT_TRUE(waitForSamples(kWirrel, 3, 10s));
  const Quel_DataStore first = lastSample(kWirrel);
  EXPECT_EQ(first.model, 5);
  EXPECT_EQ(first.modelByte, 5);
  EXPECT_EQ(first.firmwareVersion, korvsim::packVersion(2, 3, 4));
  EXPECT_EQ(first.versionRequest, 0);
  EXPECT_EQ(first.digitalConfigReread, 0);
  EXPECT_EQ(first.digitalState[3], 0);
  EXPECT_FALSE(first.sampleTime.isNull());

  // Period 500: every fifth pass, far fewer samples than at 100 ms.
  QuelEngine* e = engine_;
  send([e] { e->slot_changeSampleRate(kWirrel, 500); });
  // Gives the queued rate change time to act before the baseline count is taken; the result is
  // deliberately not asserted.
  waitForSamples(kWirrel, 1, 2s);
  const size_t before = recorder_.locked([&] { return recorder_.samplesOf(kWirrel); });
  std::this_thread::sleep_for(3s);
  const size_t at500 = recorder_.locked([&] { return recorder_.samplesOf(kWirrel); }) - before;
  // Three seconds at 500 ms give about 6 samples, at 100 ms about 30. The bounds of 2 and 8 leave
  // room for slow passes and still tell the two rates apart.
  EXPECT_GE(at500, 2u);
  EXPECT_LE(at500, 8u);
  send([e] { e->slot_changeSampleRate(kWirrel, 100); });

  // A request copied from a sample the engine has since moved past changes
  // only what the user changed: digital 3, not the clock.
  Quel_DataStore request = lastSample(kWirrel);
  // Two newer samples make the copied request stale before it is sent.
  ASSERT_TRUE(waitForSamples(kWirrel, 2, 5s));
  sim.device().log().clear();
  request.digitalState[3] = 1;
  send([e, request] { e->slot_deviceUpdate(request); });
  // The frame is module address 2, four data bytes, command 0x1F, option 0x02 with the write bit
  // (0x82), index 3 with 0x20 added (0x23), and the new state 1.
  EXPECT_TRUE(sim.device().log().waitFor(korvsim::Direction::Received,
                                         korvsim::frameEquals({0x02, 0x04, 0x1F, 0x82, 0x23, 0x01}), 5s));
  ASSERT_TRUE(recorder_.waitFor(
      [&] {
        const Quel_DataStore* d = recorder_.lastOf(kWirrel);
        return d && d->digitalState[3] == 1;
      },
      5s));
  // Checked only after a sample shows the new state, so the log covers the whole handling of the
  // request.
  EXPECT_EQ(sim.device().log().count(korvsim::Direction::Received, isClockWrite), 0u);

  // A request for a serial number the engine does not know writes nothing.
  Quel_DataStore stranger;
  stranger.serialNumber = 0x12345678;
  stranger.userLed = 1;
  send([e, stranger] { e->slot_deviceUpdate(stranger); });

  // Only the responder drops the device; the simulator object lives until the fixture goes.
  responder_->remove(sim);
  EXPECT_TRUE(recorder_.waitFor([&] { return recorder_.wasRemoved(kWirrel); }, 15s));
}

TEST_F(EngineTest, FailedCallsAreReportedAndAConnectionErrorReconnects) {
  korvsim::SimulatedDevice& sim = addDevice(config(kZorwe, 15), "127.0.0.6");
  startEngine();
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.wasAdded(kZorwe, 15, 0); }, 15s));
  connectAndSample(kZorwe);
  ASSERT_TRUE(waitForSamples(kZorwe, 2, 10s));
  // The connection count is cumulative, so a later, larger value proves a reconnect.
  const unsigned connections = sim.device().linkStats().connections;

  // Every digital call fails with a connection error: each is reported and
  // reconnects, and the third ends the call without a sample.
  sim.device().forceError(0x1F, std::nullopt, aErrConnection);
  // For this serial number the line begins "Zorwe: 0F0F0002, Error: 25 CMD: ", and it is compared
  // whole.
  const QString line = QString::asprintf("Zorwe: %08X, Error: 25 CMD: ", kZorwe) +
                       "quel.digital[0].getState(config);";
  ASSERT_TRUE(recorder_.waitFor(
      [&] {
        int n = 0;
        for (const QString& m : recorder_.messages) n += m == line;
        return n >= 1;
      },
      10s));
  EXPECT_GT(sim.device().linkStats().connections, connections);

  sim.device().clearFaults();
  // The test does not connect again here: samples must resume through the engine's own reconnect.
  EXPECT_TRUE(waitForSamples(kZorwe, 2, 10s));
  const Quel_DataStore d = lastSample(kZorwe);
  EXPECT_EQ(d.moduleAddress, 4);
  EXPECT_EQ(d.modelByte, 15);
}

TEST_F(EngineTest, TimeOutsReconnectOnlyAtTheThirdErrorOfACall) {
  korvsim::SimulatedDevice& sim = addDevice(config(kWirrel, 5), "127.0.0.5");
  startEngine();
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.wasAdded(kWirrel, 5, 0); }, 15s));
  connectAndSample(kWirrel);
  ASSERT_TRUE(waitForSamples(kWirrel, 2, 10s));
  const unsigned connections = sim.device().linkStats().connections;

  // Unanswered digital reads: each times out and is reported; the third in
  // a call ends it and reconnects, the first two do not.
  sim.device().dropReplies(0x1F);
  const QString prefix = QString::asprintf("Wirrel: %08X, Error: 18 CMD: ", kWirrel);
  // Reads messages without locking, so it is called only from a waitFor predicate or through
  // locked().
  const auto timeOuts = [&] {
    int n = 0;
    for (const QString& m : recorder_.messages) n += m.startsWith(prefix);
    return n;
  };
  ASSERT_TRUE(recorder_.waitFor([&] { return timeOuts() >= 3; }, 20s));
  // The errors do not stop the reads at once: outputs 0, 1 and 2 are tried in turn, so the third
  // time-out names digital[2].
  EXPECT_TRUE(recorder_.locked([&] {
    return recorder_.messages.end() !=
           std::find(recorder_.messages.begin(), recorder_.messages.end(),
                     prefix + "quel.digital[2].getState(config);");
  }));
  sim.device().clearFaults();
  // Fresh samples show that the engine has recovered, so the two counts below are taken after the
  // fault is over.
  ASSERT_TRUE(waitForSamples(kWirrel, 2, 15s));

  const int failed = recorder_.locked(timeOuts);
  const unsigned reconnects = sim.device().linkStats().connections - connections;
  EXPECT_GE(reconnects, 1u);
  // Integer division gives the limit: 7 reported time-outs allow at most 2 reconnects, whereas
  // reconnecting at each one would give 7.
  EXPECT_LE(reconnects, static_cast<unsigned>(failed / 3));
  EXPECT_FALSE(recorder_.locked([&] { return recorder_.wasRemoved(kWirrel); }));
}

TEST_F(EngineTest, ModuleBehindAControllerIsFoundSampledAndDroppedWithIndirectDiscoveryOff) {
  korvsim::DeviceConfig parent = config(kWirrel, 5);
  // Serial number, model and module address of the routed module; the sample below must show the
  // same model 16 and address 4.
  parent.routed.push_back({kChild, 16, 4});
  addDevice(parent, "127.0.0.5");
  startEngine(true);
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.wasAdded(kChild, 16, kWirrel); }, 15s));
  // Checked without waiting: the controller must already be announced when its module is.
  EXPECT_TRUE(recorder_.locked([&] { return recorder_.wasAdded(kWirrel, 5, 0); }));

  // The test connects only the module; reaching it through the controller is left to the engine.
  connectAndSample(kChild);
  ASSERT_TRUE(waitForSamples(kChild, 2, 10s));
  const Quel_DataStore d = lastSample(kChild);
  EXPECT_EQ(d.model, 16);
  EXPECT_EQ(d.modelByte, 16);
  EXPECT_EQ(d.moduleAddress, 4);

  QuelEngine* e = engine_;
  send([e] { e->slot_indirectDiscovery(false); });
  EXPECT_TRUE(recorder_.waitFor([&] { return recorder_.wasRemoved(kChild); }, 10s));
  // Switching indirect discovery off drops the module but must keep its controller, which was
  // found over TCP/IP.
  EXPECT_FALSE(recorder_.locked([&] { return recorder_.wasRemoved(kWirrel); }));
  EXPECT_TRUE(recorder_.locked([&] {
    for (const QString& m : recorder_.messages)
      if (m == "Korvane Discovery: Disabled") return true;
    return false;
  }));
}

}  // namespace
