// One simulated device on the emulated USB bus: answers the usbdevfs ioctls
// that programs under test send to its device node (through umockdev's
// ioctl forwarding) and connects its bulk endpoints to the simulator's device
// core: bulk OUT data goes to the core, the core's output comes back on bulk
// IN URBs. A HID device instead hands output reports (SET_REPORT) to its
// HID function and its input reports to interrupt IN URBs, one report each.
//
// Threads: the ioctl handlers run on umockdev's worker thread, service() on
// the test bed's engine thread, the fault setters on test threads; one mutex
// guards the state. URB memory of the client is only touched on the worker
// thread (umockdev writes it back when the ioctl completes).
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "usbbed/descriptors.h"
#include "usbbed/device_spec.h"
#include "usbbed/ready_fifo.h"

namespace korvusb {

class EmulatedDevice {
 public:
  // Throws what korvsim::Device throws. `wake` asks the engine to call
  // service() again soon (the device core has a new deadline).
  EmulatedDevice(const DeviceSpec& spec, std::unique_ptr<ReadyFifo> node, std::function<void()> wake);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  korvsim::Device& device() { return device_; }
  const UsbIdentity& identity() const { return identity_; }
  UMockdevIoctlBase* handler() { return handler_; }
  bool isHid() const { return hid_ != nullptr; }
  // The length of a HID device's report descriptor; none for other devices.
  std::optional<uint16_t> hidReportLength() const;

  // Engine side: timers and output of the device core.
  void service(korvsim::TimePoint now);

  // Faults.
  void halt(Endpoint endpoint);  // every transfer on it stalls until the host clears the halt
  bool halted(Endpoint endpoint) const;
  void refuseClaims(bool on);  // claims fail with EBUSY, as for an interface claimed elsewhere
  void unplug();               // pending URBs end with -ESHUTDOWN, every later request with ENODEV
  bool plugged() const;
  UsbStats stats() const;

 private:
  struct Urb;
  struct Client;
  struct Answer {
    long result = 0;
    int error = 0;
  };

  static void onClientConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  static gboolean onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);

  Answer handle(Client& client, unsigned long request, UMockdevIoctlData* arg);
  Answer claim(Client& client, unsigned number);
  Answer release(Client& client, unsigned number);
  Answer submit(Client& client, UMockdevIoctlData* arg);
  Answer submitControl(Client& client, std::unique_ptr<Urb> urb);
  Answer submitBulk(Client& client, std::unique_ptr<Urb> urb);
  Answer submitInterrupt(Client& client, std::unique_ptr<Urb> urb);
  std::optional<korvsim::Bytes> hidRequest(Urb& urb, uint8_t requestType, uint8_t request, uint16_t value,
                                           uint16_t index, size_t length);
  Answer ensureSession(Client& client);
  Answer discard(Client& client, UMockdevIoctlData* arg);
  Answer reap(Client& client, UMockdevIoctlData* arg);
  Answer clearHalt(unsigned endpoint);

  Client& clientFor(UMockdevIoctlClient* client);
  void dropVanishedClients();
  void endSession(Client& client);
  void complete(Client& client, std::unique_ptr<Urb> urb, int status, korvsim::Bytes in = {});
  void takeOutput(korvsim::TimePoint now);
  void restart(Client& client);  // the device leaves the client and is back for new opens
  void deliver();
  void collectHidInput();
  void updateReadiness();

  const UsbIdentity identity_;
  korvsim::Device device_;
  const std::shared_ptr<HidFunction> hid_;
  const korvsim::Bytes reportDescriptor_;
  std::unique_ptr<ReadyFifo> node_;
  std::function<void()> wake_;
  UMockdevIoctlBase* handler_ = nullptr;

  mutable std::mutex mutex_;
  std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients_;
  Client* session_ = nullptr;  // the client that claimed the interface
  korvsim::Bytes inBuffer_;    // device output no IN URB took yet
  std::deque<korvsim::Bytes> hidInput_;  // input reports no interrupt IN URB took yet
  bool haltedIn_ = false;
  bool haltedOut_ = false;
  bool refuseClaims_ = false;
  bool plugged_ = true;
  UsbStats stats_;
};

}  // namespace korvusb
