// Shared pieces of the class API tests: a simulated device over TCP on a
// free loopback port and a Link or Module connected to it by specifier.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Korvane-core.h"
#include "aTime.h"
#include "sim/simulated_device.h"

namespace apitest {

using namespace std::chrono_literals;
using korvsim::Bytes;
using korvsim::Direction;
using Tessivar::Korvane::EntityClass;
using Tessivar::Korvane::Link;
using Tessivar::Korvane::Module;

const uint8_t kModule = 2;  // the standard address of the simulated model
const uint8_t kModel = 5;
const uint32_t kSerial = 0x1234ABCD;
const uint8_t kSys = 0x03;

inline linkSpec tcpSpec(uint16_t port, uint32_t serial = kSerial) {
  linkSpec spec{};
  spec.type = TCPIP;
  spec.serial_num = serial;
  spec.model = kModel;
  spec.t.ip.ip_address = htonl(INADDR_LOOPBACK);
  spec.t.ip.ip_port = port;
  return spec;
}

inline korvsim::DeviceConfig deviceConfig(uint8_t module = kModule) {
  korvsim::DeviceConfig config;
  config.serial = kSerial;
  config.model = kModel;
  config.module = module;
  return config;
}

// Milliseconds a call takes.
template <class F>
uint64_t timed(F&& f) {
  const uint64_t start = aTime_GetMonotonicMSTicks();
  f();
  return aTime_GetMonotonicMSTicks() - start;
}

// The data bytes of the frames the device received from the host that were
// sent to `address` and whose data begin with `prefix`.
inline std::vector<Bytes> received(korvsim::Device& device, uint8_t address, const Bytes& prefix) {
  std::vector<Bytes> out;
  for (const auto& frame : device.log().frames(Direction::Received)) {
    if (frame.address() != address || frame.bytes.size() < 2) continue;
    Bytes data(frame.bytes.begin() + 2, frame.bytes.end());
    if (data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin()))
      out.push_back(std::move(data));
  }
  return out;
}

// Waits until the device has received a frame to `address` with exactly
// these data bytes.
inline bool waitReceived(korvsim::Device& device, uint8_t address, const Bytes& data,
                         std::chrono::milliseconds timeout = 2000ms) {
  Bytes frame{address, static_cast<uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  return device.log().waitFor(Direction::Received, korvsim::frameEquals(frame), timeout).has_value();
}

// A frame from a module to the host, for injecting.
inline Bytes frameFrom(uint8_t address, const Bytes& data) {
  Bytes frame{address, static_cast<uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// A simulated device and a Link connected to it.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(const korvsim::DeviceConfig& config = deviceConfig()) {
    link_.reset();
    sim_ = std::make_unique<korvsim::SimulatedDevice>(config);
    link_ = std::make_unique<Link>(tcpSpec(sim_->port()), "test link");
    ASSERT_EQ(link_->connect(), aErrNone);
    // The device has taken the connection once it has seen the link start.
    ASSERT_TRUE(waitReceived(device(), 0xAF, {1}));
  }

  korvsim::Device& device() { return sim_->device(); }

  // Injects frames and waits until the link has queued all of them: a
  // marker frame sent last is taken once it arrives.
  void inject(const std::vector<Bytes>& frames) {
    Bytes bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const Bytes marker = frameFrom(kModule, {0x7E, 0x7E});
    bytes.insert(bytes.end(), marker.begin(), marker.end());
    device().injectBytes(bytes);
    const uint8_t match[2] = {0x7E, 0x7E};
    uint8_t length = 2;
    uint8_t data[aPACKET_MAX_DATA];
    ASSERT_EQ(link_->receivePacket(kModule, match, &length, data), aErrNone) << "injected frames did not arrive";
  }

  std::unique_ptr<korvsim::SimulatedDevice> sim_;
  std::unique_ptr<Link> link_;  // released before the device goes
};

}  // namespace apitest
