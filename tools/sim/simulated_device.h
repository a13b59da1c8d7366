// A simulated device served over TCP: the device core plus its TCP front
// end, listening and serving from construction to destruction.
//
//   korvsim::DeviceConfig config;
//   config.serial = 0x1234ABCD;
//   config.model = 5;
//   korvsim::SimulatedDevice sim(config);      // 127.0.0.1, a free port
//   connect to sim.address():sim.port(), then
//   sim.device().setReplyDelay(std::chrono::milliseconds(200));
//   sim.device().log().waitFor(korvsim::Direction::Received, pred, timeout);
#pragma once

#include <string>

#include "sim/device.h"
#include "sim/tcp_front_end.h"

namespace korvsim {

class SimulatedDevice {
 public:
  // Throws what Device and TcpFrontEnd throw.
  explicit SimulatedDevice(const DeviceConfig& device, const TcpConfig& tcp = {});
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  Device& device() { return device_; }
  const std::string& address() const { return tcp_.address(); }
  uint16_t port() const { return tcp_.port(); }

  // "ready serial=1234ABCD model=5 module=2 tcp=127.0.0.5:9000"
  std::string readyLine() const;

 private:
  Device device_;
  TcpFrontEnd tcp_;
};

}  // namespace korvsim
