/*
 * Builds the device core first, then the front end that refers to it, and starts serving once both
 * exist; the destructor ends the serving thread while both are still whole.
 */
#include "sim/simulated_device.h"

#include <cstdio>

namespace korvsim {

SimulatedDevice::SimulatedDevice(const DeviceConfig& device, const TcpConfig& tcp)
    : device_(device), tcp_(device_, tcp) {
  tcp_.start();
}

SimulatedDevice::~SimulatedDevice() { tcp_.stop(); }

std::string SimulatedDevice::readyLine() const {
  const Identity& id = device_.identity();
  char text[128];
  std::snprintf(text, sizeof text, "ready serial=%08X model=%u module=%u tcp=%s:%u", static_cast<unsigned>(id.serial),
                static_cast<unsigned>(id.model), static_cast<unsigned>(id.module), tcp_.address().c_str(),
                static_cast<unsigned>(tcp_.port()));
  return text;
}

}  // namespace korvsim
