#pragma once
// A hub worker driven on the test's thread against a simulated hub served
// over loopback TCP. Everything the worker emits is recorded in order as
// short texts ("log:...", "info:...", "volt:0", ...), and the entity
// requests the hub received can be read back as hex strings of their data
// bytes (command, option, index, then any subindex and value).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuelWorker.h"
#include "hub_recorder.h"
#include "sim/entity_kinds.h"
#include "sim/hub_model.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"

class QuelWorkerProbe {
 public:
  static bool connected(QuelWorker& worker) { return worker.module.isConnected(); }
};

namespace hub_test {

using korvsim::packVersion;
namespace cmd = korvsim::cmd;
constexpr uint8_t kSys = 0x03;
constexpr uint32_t kOldFirmware = packVersion(2, 4, 9);
constexpr uint32_t kNewFirmware = packVersion(2, 5, 0);

inline void ensureApp() {
  static int argc = 1;
  static char name[] = "hub_worker_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  hub_registerMetaTypes();
}

using support::hex;
inline linkSpec tcpSpec(uint32_t serial, uint8_t model, uint16_t port) {
  return support::loopbackSpec(serial, model, port);
}

inline korvsim::DeviceConfig hubConfig(uint8_t model, uint32_t serial, uint32_t version) {
  korvsim::DeviceConfig c;
  c.serial = serial;
  c.model = model;
  c.version = version;
  return c;
}

// A simulated hub and a worker started with its TCP specifier.
class HubRig {
 public:
  explicit HubRig(uint8_t model = 19, uint32_t version = kNewFirmware, uint32_t serial = 0x0012ABCD)
      : serial_(serial), model_(model), sim_(std::make_unique<korvsim::SimulatedDevice>(hubConfig(model, serial, version))),
        port_(sim_->port()) {
    ensureApp();
  }
  ~HubRig() { worker_.reset(); }

  korvsim::Device& device() { return sim_->device(); }
  QuelWorker& worker() { return *worker_; }
  uint16_t port() const { return port_; }

  // The worker, created with the hub's specifier and started.
  QuelWorker& start() {
    linkSpec spec = tcpSpec(serial_, model_, port_);
    worker_ = std::make_unique<QuelWorker>(&spec);
    recorder.connectTo(worker_.get());
    worker_->start();
    return *worker_;
  }

  // One poll; what it emitted.
  std::vector<std::string> poll() {
    recorder.events.clear();
    if (sim_) device().log().clear();
    worker_->pollQuelForChanges();
    return recorder.events;
  }
  template <typename F>
  std::vector<std::string> run(F f) {
    recorder.events.clear();
    device().log().clear();
    f(*worker_);
    return recorder.events;
  }

  // Nothing serves the hub's address any more.
  void stopHub() { sim_.reset(); }
  // The hub goes away (its connection closes, nothing listens) and the
  // worker's link has noticed.
  void unplug() {
    sim_.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QuelWorkerProbe::connected(*worker_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(QuelWorkerProbe::connected(*worker_));
  }
  // The hub comes back on the same address, possibly with other firmware.
  void plugIn(uint32_t version) {
    korvsim::TcpConfig tcp;
    tcp.port = port_;
    sim_ = std::make_unique<korvsim::SimulatedDevice>(hubConfig(model_, serial_, version), tcp);
  }

  // Entity requests to the hub since the last poll or run, in order.
  std::vector<std::string> requests() {
    std::vector<std::string> r;
    for (const korvsim::LoggedFrame& f : device().log().frames(korvsim::Direction::Received)) {
      if (f.address() != device().moduleAddress() || f.dataLength() < 3 || f.data(0) == 0) continue;
      r.push_back(hex(std::vector<uint8_t>(f.bytes.begin() + 2, f.bytes.end())));
    }
    return r;
  }
  // Requests of one command and option (bits 0-5).
  size_t requestsOf(uint8_t command, uint8_t option) {
    size_t n = 0;
    for (const korvsim::LoggedFrame& f : device().log().frames(korvsim::Direction::Received))
      if (f.address() == device().moduleAddress() && f.data(0) == command && (f.data(1) & 0x3F) == option) ++n;
    return n;
  }

  Recorder recorder;

 private:
  const uint32_t serial_;
  const uint8_t model_;
  std::unique_ptr<korvsim::SimulatedDevice> sim_;
  const uint16_t port_;
  std::unique_ptr<QuelWorker> worker_;
};

}  // namespace hub_test
