// Pseudo-terminal front end of one simulated device: the device is served on
// the master side of a raw pseudo-terminal, and the terminal can be shown as
// the device node korvane.%08X (a symbolic link) in a chosen directory, where
// the device library's device-node path opens it like the kernel driver's
// node of a USB device. Served by one thread that waits in poll().
//
// The host "connects" by opening the terminal and "disconnects" when its last
// descriptor is closed; the device sees connected() and disconnected() then.
// A terminal cannot be closed from the device's side: a close or reset that
// a test asks the device for is ignored.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/bytes.h"
#include "sim/device.h"

namespace korvsim {

struct PtyConfig {
  std::string nodeDirectory;  // where the node link goes; empty: no node link
};

class PtyFrontEnd {
 public:
  // Opens the terminal in raw mode (reads on the host side return at once,
  // with 0 bytes when there is nothing) and makes the node link, replacing a
  // stale one. Throws std::system_error when either fails. Serving starts
  // with start().
  PtyFrontEnd(Device& device, const PtyConfig& config);
  ~PtyFrontEnd();  // stops, removes the node link, closes the terminal
  PtyFrontEnd(const PtyFrontEnd&) = delete;
  PtyFrontEnd& operator=(const PtyFrontEnd&) = delete;

  void start();
  void stop();

  const std::string& terminalPath() const { return terminalPath_; }  // e.g. /dev/pts/3
  const std::string& nodePath() const { return nodePath_; }          // empty without a node link

  // Another program holding the device: the terminal is kept open with
  // exclusive use set, so that other opens fail with EBUSY (for processes
  // without CAP_SYS_ADMIN). Throws std::system_error when that fails.
  void holdExclusive(bool on);

 private:
  void run();
  int pollTimeoutMs() const;
  bool hostHasTerminal() const;
  void readTerminal();
  void flushOutput();
  void writePending();
  void hangUp();
  void signal();

  Device& device_;
  std::string terminalPath_;
  std::string nodePath_;
  int master_ = -1;
  int holder_ = -1;  // see holdExclusive()
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool connected_ = false;  // serving thread only
  Bytes outBuffer_;         // bytes the terminal did not take yet
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A simulated device served on a pseudo-terminal from construction to
// destruction: the device core plus its front end.
class PtySimulatedDevice {
 public:
  // Throws what Device and PtyFrontEnd throw.
  PtySimulatedDevice(const DeviceConfig& device, const PtyConfig& pty);
  ~PtySimulatedDevice();
  PtySimulatedDevice(const PtySimulatedDevice&) = delete;
  PtySimulatedDevice& operator=(const PtySimulatedDevice&) = delete;

  Device& device() { return device_; }
  PtyFrontEnd& frontEnd() { return pty_; }

  // "ready serial=1234ABCD model=4 module=2 pty=/dev/pts/3 node=/dev/korvane.1234ABCD"
  // (node=- without a node link)
  std::string readyLine() const;

 private:
  Device device_;
  PtyFrontEnd pty_;
};

}  // namespace korvsim
