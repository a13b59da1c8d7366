// Device events for the programs on the emulated bus (libusb's hotplug
// monitor reads them through libudev). The preload library turns a
// program's kernel uevent socket into a datagram socket named
// <root>/event<N>; this sends each of them a message in libudev's monitor
// format. (umockdev's own sender reads the device through libudev, which
// would need this process to run under the preload as well.)
#pragma once

#include <string>

namespace korvusb {

struct UeventDevice {
  std::string syspath;    // "/sys/devices/usb1/1-1"
  std::string subsystem;  // "usb"
  std::string devtype;    // "usb_device"
  std::string devname;    // "/dev/bus/usb/001/002"
};

// Sends ACTION=`action` ("add", "remove") for the device to every listener
// under `root`.
void sendUevent(const std::string& root, const UeventDevice& device, const std::string& action);

}  // namespace korvusb
