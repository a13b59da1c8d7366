/*
 * Answers the usbdevfs ioctls of the programs that open one emulated device, in place of the
 * kernel and the hardware. A submitted URB is completed at once or waits in its client's
 * pendingIn; completed ones queue until the client reaps them, and the FIFO node shows whether
 * there are any. One client at a time holds the interface as session_, and the device's output
 * goes to it. umockdev's worker thread, the engine thread and test threads all come in here, so
 * the entry points take mutex_ and the private helpers expect it held. Entry points that may
 * complete URBs call updateReadiness() before they unlock.
 */
#include "usbbed/usb_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace korvusb {
namespace {

// The device reaches umockdev's worker thread through GLib, whose
// synchronisation ThreadSanitizer does not see: tell it.
void publish(const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// The other half of publish(): the callbacks call it first, so that ThreadSanitizer orders the
// constructor's writes before their reads.
void receive(const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// What usbfs offers that libusb looks at: one URB per transfer of any size,
// and reaping after a disconnect.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// usbfs puts the setup packet at the start of a control URB's buffer, with the data after it.
constexpr size_t kSetupSize = 8;
constexpr long kFullSpeed = 2;  // enum usb_device_speed: USB_SPEED_FULL
constexpr long kHighSpeed = 3;
constexpr size_t kTransferLog = 100000;

// The memory an ioctl argument points to, resolved from the client.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t size) {
  // The error text is dropped: callers take null as a bad address and answer EFAULT. A result that
  // is not null is the caller's to unref.
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
  if (error) g_error_free(error);
  return resolved;
}

// An unsigned int the argument points to, or none.
std::optional<unsigned> readUnsigned(UMockdevIoctlData* arg) {
  UMockdevIoctlData* value = resolve(arg, 0, sizeof(unsigned));
  if (!value) return std::nullopt;
  unsigned result;
  std::memcpy(&result, value->data, sizeof result);
  g_object_unref(value);
  return result;
}

// USB sends 16-bit fields low byte first: 0x34, 0x12 is 0x1234.
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// One submitted URB. It keeps references to the client's memory from submit() until it is reaped
// or its client goes. Being moved by unique_ptr, it sits in one queue at a time.
struct EmulatedDevice::Urb {
  UMockdevIoctlData* data = nullptr;    // the client's usbdevfs_urb
  UMockdevIoctlData* buffer = nullptr;  // its buffer; null when empty
  uint8_t type = 0;
  uint8_t endpoint = 0;
  size_t length = 0;
  // Zero or a negative errno, as usbfs reports it.
  int status = 0;
  // Bytes the device took from the host; reap() reports it when there is no data for the host.
  size_t actual = 0;
  korvsim::Bytes in;  // bytes for the host: after the setup packet for control transfers

  Urb() = default;
  Urb(const Urb&) = delete;
  Urb& operator=(const Urb&) = delete;
  ~Urb() {
    if (buffer) g_object_unref(buffer);
    if (data) g_object_unref(data);
  }
  usbdevfs_urb* urb() { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

// One open file on the node. Pending URBs move to completed, whatever their outcome, and leave it
// through reap().
struct EmulatedDevice::Client {
  EmulatedDevice* owner;
  UMockdevIoctlClient* client;
  std::deque<std::unique_ptr<Urb>> pendingIn;  // bulk IN URBs waiting for device output
  std::deque<std::unique_ptr<Urb>> completed;  // reapable, in completion order
  // The device restarted under this open file: for it the device is gone,
  // as a real one that left the bus and came back under a new number.
  bool gone = false;

  // The reference keeps the client object alive while it is a key in clients_, so a new client
  // cannot turn up at the same address and inherit this state.
  Client(EmulatedDevice* device, UMockdevIoctlClient* c) : owner(device), client(c) { g_object_ref(client); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    // The "notify::connected" handler was connected with the owner as its data. It has to go,
    // since the client object may outlive the device.
    g_signal_handlers_disconnect_by_data(client, owner);
    g_object_unref(client);
  }
};

EmulatedDevice::EmulatedDevice(const DeviceSpec& spec, std::unique_ptr<ReadyFifo> node, std::function<void()> wake)
    : identity_(makeIdentity(spec.device.model, spec.device.serial, spec.vendor, spec.product, spec.serialText)),
      device_(spec.device),
      hid_(spec.hid),
      reportDescriptor_(spec.hid ? spec.hid->reportDescriptor() : korvsim::Bytes{}),
      node_(std::move(node)),
      wake_(std::move(wake)) {
  device_.setWakeHandler(wake_);  // test threads changed timers or queued bytes
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "client-connected", G_CALLBACK(onClientConnected), this);
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(onIoctl), this);
  // Comes last, so that it covers all the writes above.
  publish(this);
}

EmulatedDevice::~EmulatedDevice() {
  // Removed first, so that the device core does not call out while the object is being taken
  // apart.
  device_.setWakeHandler(nullptr);
  g_signal_handlers_disconnect_by_data(handler_, this);
  {
    // The worker thread is gone; the lock orders its last accesses before these.
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.clear();
    node_.reset();
  }
  g_object_unref(handler_);
}

// The HID descriptor carries the report descriptor's length in 16 bits, hence the type. None means
// that this is not a HID device.
std::optional<uint16_t> EmulatedDevice::hidReportLength() const {
  if (!hid_) return std::nullopt;
  return static_cast<uint16_t>(reportDescriptor_.size());
}

// --- umockdev callbacks (worker thread) ---

void EmulatedDevice::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<EmulatedDevice*>(self);
  receive(device);
  std::lock_guard<std::mutex> lock(device->mutex_);
  ++device->stats_.opens;
  // Creates the entry for the new open file.
  device->clientFor(client);
  // umockdev does not report vanished clients; the connection's end does.
  g_signal_connect(client, "notify::connected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer owner) {
                     auto* d = static_cast<EmulatedDevice*>(owner);
                     std::lock_guard<std::mutex> guard(d->mutex_);
                     d->dropVanishedClients();
                     d->updateReadiness();
                   }),
                   device);
}

// Runs one ioctl: lock, forget closed files, answer, set the FIFO's state, unlock, send the
// answer. TRUE tells umockdev that the request was handled here.
gboolean EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<EmulatedDevice*>(self);
  receive(device);
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(device->mutex_);
    // Done before the request, so that a claim left by a program that has ended does not make this
    // one fail with EBUSY.
    device->dropVanishedClients();
    answer = device->handle(device->clientFor(client), umockdev_ioctl_client_get_request(client),
                            umockdev_ioctl_client_get_arg(client));
    // Set before the client gets its answer: a program that polls the node right after a submit
    // already sees the URB completed by it.
    device->updateReadiness();
  }
  umockdev_ioctl_client_complete(client, answer.result, answer.error);
  return TRUE;
}

// The entry is made on first sight. Clients live on the heap, so session_ and the returned
// reference stay valid when other entries come and go.
EmulatedDevice::Client& EmulatedDevice::clientFor(UMockdevIoctlClient* client) {
  auto& slot = clients_[client];
  if (!slot) slot = std::make_unique<Client>(this, client);
  return *slot;
}

// The session ends before its entry is erased; otherwise session_ would point to a freed client.
// Erasing the entry also drops the URBs still queued in it.
void EmulatedDevice::dropVanishedClients() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (umockdev_ioctl_client_get_connected(it->first)) {
      ++it;
      continue;
    }
    // The kernel releases a closed file's claims and kills its URBs.
    if (session_ == it->second.get()) endSession(*it->second);
    it = clients_.erase(it);
  }
}

// Takes the interface from its holder; for another client it does nothing. Unread bulk output is
// thrown away, so the next holder starts with an empty buffer. The device core hears of the
// disconnection, but a HID device has no such connection to end.
void EmulatedDevice::endSession(Client& client) {
  if (session_ != &client) return;
  session_ = nullptr;
  inBuffer_.clear();
  if (!hid_) device_.disconnected();
}

// --- ioctls ---

EmulatedDevice::Answer EmulatedDevice::handle(Client& client, unsigned long request, UMockdevIoctlData* arg) {
  // libusb reaps without waiting only; the waiting reap answers the same way.
  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) return reap(client, arg);
  if (request == USBDEVFS_DISCARDURB) return discard(client, arg);
  // Tested after the reap and discard requests above, so that a program can still collect its
  // ended URBs once the device has gone, as the reported capabilities promise.
  if (!plugged_ || client.gone) return {-1, ENODEV};

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = resolve(arg, 0, sizeof(uint32_t));
      if (!caps) return {-1, EFAULT};
      std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
      g_object_unref(caps);
      return {};
    }
    case USBDEVFS_SUBMITURB:
      return submit(client, arg);
    case USBDEVFS_CLAIMINTERFACE: {
      const auto number = readUnsigned(arg);
      return number ? claim(client, *number) : Answer{-1, EFAULT};
    }
    case USBDEVFS_DISCONNECT_CLAIM: {  // the interface number leads the struct
      const auto number = readUnsigned(arg);
      return number ? claim(client, *number) : Answer{-1, EFAULT};
    }
    case USBDEVFS_RELEASEINTERFACE: {
      const auto number = readUnsigned(arg);
      return number ? release(client, *number) : Answer{-1, EFAULT};
    }
    case USBDEVFS_CLEAR_HALT: {
      const auto endpoint = readUnsigned(arg);
      return endpoint ? clearHalt(*endpoint) : Answer{-1, EFAULT};
    }
    case USBDEVFS_SETINTERFACE: {
      UMockdevIoctlData* setting = resolve(arg, 0, sizeof(usbdevfs_setinterface));
      if (!setting) return {-1, EFAULT};
      const auto* s = reinterpret_cast<const usbdevfs_setinterface*>(setting->data);
      // The device has a single interface, 0, with a single setting, 0.
      const bool known = s->interface == 0 && s->altsetting == 0;
      g_object_unref(setting);
      return known ? Answer{} : Answer{-1, EINVAL};
    }
    case USBDEVFS_SETCONFIGURATION: {
      const auto value = readUnsigned(arg);
      if (!value) return {-1, EFAULT};
      // 1 is the configuration value that sysfs and GET_CONFIGURATION report as well.
      return *value == 1 ? Answer{} : Answer{-1, EINVAL};
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      return {-1, ENODATA};  // no kernel driver is bound to the interface
    case USBDEVFS_RESET:
      // The claim and the URBs that wait are left as they are.
      haltedIn_ = haltedOut_ = false;
      return {};
    case USBDEVFS_GET_SPEED:
      // The speed is the ioctl's result and is not written through the argument. It has to agree
      // with sysfs, where a HID device has 480 and others 12.
      return {hid_ ? kHighSpeed : kFullSpeed, 0};
    default:
      return {-1, ENOTTY};
  }
}

// Gives interface 0 to one open file. The holder may claim again without effect; anyone else gets
// EBUSY while it is held or while claims are refused. For a bulk device a new claim counts as a
// host connecting.
EmulatedDevice::Answer EmulatedDevice::claim(Client& client, unsigned number) {
  if (number != 0) return {-1, ENOENT};
  if (session_ == &client) return {};
  if (refuseClaims_ || session_) {
    ++stats_.refusedClaims;
    return {-1, EBUSY};
  }
  session_ = &client;
  inBuffer_.clear();
  ++stats_.claims;
  if (hid_) return {};
  device_.connected(korvsim::Clock::now());
  // Connecting may have given the device core a new deadline, so the engine has to work out its
  // sleep again.
  wake_();
  return {};
}

// Only the holder can release. Its waiting URBs end with -ENOENT but stay reapable, because the
// Client itself remains.
EmulatedDevice::Answer EmulatedDevice::release(Client& client, unsigned number) {
  if (number != 0) return {-1, ENOENT};
  if (session_ != &client) return {-1, EINVAL};
  // Releasing kills the interface's URBs of that file.
  while (!client.pendingIn.empty()) {
    auto urb = std::move(client.pendingIn.front());
    client.pendingIn.pop_front();
    complete(client, std::move(urb), -ENOENT);
  }
  endSession(client);
  ++stats_.releases;
  return {};
}

// Takes the endpoint address with its direction bit. The CLEAR_HALT ioctl and the matching control
// request both end up here.
EmulatedDevice::Answer EmulatedDevice::clearHalt(unsigned endpoint) {
  if (endpoint == kInEndpoint)
    haltedIn_ = false;
  else if (endpoint == kOutEndpoint)
    haltedOut_ = false;
  else
    return {-1, ENOENT};
  ++stats_.clearHalts;
  // Output that came during the halt was kept in the queues, so it goes to the host from here on.
  deliver();
  return {};
}

// Takes hold of the client's URB and buffer, then passes it on by type: bulk for the serial kind
// of device, interrupt for HID, control on endpoint 0 for both. An early return drops the
// references with the Urb, and the client has nothing to reap.
EmulatedDevice::Answer EmulatedDevice::submit(Client& client, UMockdevIoctlData* arg) {
  auto urb = std::make_unique<Urb>();
  urb->data = resolve(arg, 0, sizeof(usbdevfs_urb));
  if (!urb->data) return {-1, EFAULT};
  const usbdevfs_urb* u = urb->urb();
  if (u->buffer_length < 0) return {-1, EINVAL};
  urb->type = u->type;
  urb->endpoint = u->endpoint;
  urb->length = static_cast<size_t>(u->buffer_length);
  // An empty URB has no buffer to resolve, so code that uses the buffer has to check the length
  // first.
  if (urb->length > 0) {
    urb->buffer = resolve(urb->data, offsetof(usbdevfs_urb, buffer), urb->length);
    if (!urb->buffer) return {-1, EFAULT};
  }
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) return submitControl(client, std::move(urb));
  if (urb->type == USBDEVFS_URB_TYPE_BULK && !hid_) return submitBulk(client, std::move(urb));
  if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && hid_) return submitInterrupt(client, std::move(urb));
  return {-1, EINVAL};
}

// Control requests are answered at once and do not need a claim. A refused request still counts as
// submitted: the stall shows in the URB's status, not in the ioctl's result.
EmulatedDevice::Answer EmulatedDevice::submitControl(Client& client, std::unique_ptr<Urb> urb) {
  if (urb->length < kSetupSize) return {-1, EINVAL};
  const uint8_t* setup = urb->buffer->data;
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  const uint16_t value = little16(setup + 2);
  const uint16_t index = little16(setup + 4);
  // The data stage is limited by the setup packet and by the room behind it: a request for 255
  // bytes in a buffer of 72 leaves 64.
  const size_t wanted = std::min<size_t>(little16(setup + 6), urb->length - kSetupSize);

  std::optional<korvsim::Bytes> reply;
  // The low five bits name the recipient and bits 5 and 6 the kind of request: 0xA1 is a class
  // request to the interface, 0x81 a standard one.
  const bool toInterface = (requestType & 0x1F) == 0x01;
  const bool classRequest = (requestType & 0x60) == 0x20;
  if (hid_ && toInterface && (classRequest || request == 6)) {  // HID requests and descriptors
    reply = hidRequest(*urb, requestType, request, value, index, wanted);
  } else if (requestType == 0x80 && request == 6) {  // GET_DESCRIPTOR
    // The high byte is the descriptor type and the low byte its index: 0x0302 asks for string 2.
    const uint8_t type = static_cast<uint8_t>(value >> 8);
    if (type == 1) reply = deviceDescriptor(identity_);
    if (type == 2 && (value & 0xFF) == 0) reply = configurationDescriptor(hidReportLength());
    if (type == 3) reply = stringDescriptor(identity_, static_cast<uint8_t>(value));
  } else if (request == 0 && (requestType == 0x80 || requestType == 0x81)) {  // GET_STATUS
    reply = korvsim::Bytes{0, 0};
  } else if (request == 0 && requestType == 0x82) {
    const bool halted = (index == kInEndpoint && haltedIn_) || (index == kOutEndpoint && haltedOut_);
    reply = korvsim::Bytes{static_cast<uint8_t>(halted ? 1 : 0), 0};
  } else if (requestType == 0x80 && request == 8) {  // GET_CONFIGURATION
    reply = korvsim::Bytes{1};
  } else if (requestType == 0x00 && request == 9 && value == 1) {  // SET_CONFIGURATION
    reply = korvsim::Bytes{};
  } else if (requestType == 0x02 && request == 1 && value == 0) {  // CLEAR_FEATURE(ENDPOINT_HALT)
    // The index carries the endpoint address. An unknown endpoint leaves the reply unset, which
    // makes the request stall.
    if (clearHalt(index).result == 0) reply = korvsim::Bytes{};
  }
  if (!reply) {
    complete(client, std::move(urb), -EPIPE);  // the device stalls requests it does not know
    return {};
  }
  // Hosts may ask for less than there is, such as the first 9 bytes of a configuration to learn
  // its full length. The cut also keeps reap() within the buffer.
  if (reply->size() > wanted) reply->resize(wanted);
  complete(client, std::move(urb), 0, std::move(*reply));
  return {};
}

// The HID class requests to the interface: its descriptors, output reports
// and the idle rate. None (a stall) for the rest: input reports come on the
// interrupt endpoint only.
std::optional<korvsim::Bytes> EmulatedDevice::hidRequest(Urb& urb, uint8_t requestType, uint8_t request,
                                                         uint16_t value, uint16_t index, size_t length) {
  // For these requests the index is the interface number, and there is just interface 0.
  if (index != 0) return std::nullopt;
  const uint8_t type = static_cast<uint8_t>(value >> 8);
  if (requestType == 0x81 && request == 6 && type == kReportDescriptor) return reportDescriptor_;
  if (requestType == 0x81 && request == 6 && type == kHidDescriptor) return hidDescriptor(*hidReportLength());
  if (requestType == 0x21 && request == 0x0A) return korvsim::Bytes{};  // SET_IDLE
  if (requestType == 0x21 && request == 0x09 && type == 2) {             // SET_REPORT (output)
    // The report follows the setup packet. If the function rejects it, the request stalls and is
    // not counted.
    if (!hid_->output(urb.buffer->data + kSetupSize, length)) return std::nullopt;
    ++stats_.outputReports;
    // The reply is empty, so reap() takes the transferred length from here.
    urb.actual = length;
    // An output report may produce input at once, which a waiting interrupt URB can then carry.
    collectHidInput();
    return korvsim::Bytes{};
  }
  return std::nullopt;
}

EmulatedDevice::Answer EmulatedDevice::ensureSession(Client& client) {
  // usbfs claims the interface for a file that submits without claiming.
  return session_ == &client ? Answer{} : claim(client, 0);
}

// Queues the URB first and then collects reports, so that a report which is already there
// completes it within this call.
EmulatedDevice::Answer EmulatedDevice::submitInterrupt(Client& client, std::unique_ptr<Urb> urb) {
  if (urb->endpoint != kInEndpoint) return {-1, ENOENT};
  const Answer claimed = ensureSession(client);
  if (claimed.result != 0) return claimed;
  if (haltedIn_) {
    ++stats_.stalls;
    complete(client, std::move(urb), -EPIPE);
    return {};
  }
  client.pendingIn.push_back(std::move(urb));
  collectHidInput();
  return {};
}

// OUT data is handed to the device core within the call, so OUT URBs never wait. IN URBs wait in
// pendingIn until there is output.
EmulatedDevice::Answer EmulatedDevice::submitBulk(Client& client, std::unique_ptr<Urb> urb) {
  if (urb->endpoint != kInEndpoint && urb->endpoint != kOutEndpoint) return {-1, ENOENT};
  const Answer claimed = ensureSession(client);
  if (claimed.result != 0) return claimed;
  const korvsim::TimePoint now = korvsim::Clock::now();
  if (urb->endpoint == kOutEndpoint) {
    if (haltedOut_) {
      ++stats_.stalls;
      complete(client, std::move(urb), -EPIPE);
      return {};
    }
    if (urb->length > 0) device_.receive(urb->buffer->data, urb->length, now);
    urb->actual = urb->length;
    // A long run keeps the latest lengths only.
    if (stats_.outTransfers.size() >= 2 * kTransferLog)
      stats_.outTransfers.erase(stats_.outTransfers.begin(),
                                stats_.outTransfers.begin() + static_cast<std::ptrdiff_t>(kTransferLog));
    // Trimming happens at 200000 entries and removes the oldest 100000, so the erase is rare and
    // the list does not grow past 200000.
    stats_.outTransfers.push_back(urb->length);
    // Completed before the output is taken, so the host reaps its OUT transfer ahead of the reply.
    // If the output restarts the device, this URB has already ended well.
    complete(client, std::move(urb), 0);
    takeOutput(now);  // replies without delay go out at once
    wake_();          // the device core may have new deadlines
    return {};
  }
  if (haltedIn_) {
    ++stats_.stalls;
    complete(client, std::move(urb), -EPIPE);
    return {};
  }
  // There is no buffer to fill, so this does not wait for output.
  if (urb->length == 0) {
    complete(client, std::move(urb), 0);
    return {};
  }
  client.pendingIn.push_back(std::move(urb));
  deliver();
  return {};
}

EmulatedDevice::Answer EmulatedDevice::discard(Client& client, UMockdevIoctlData* arg) {
  // The argument is the URB's address in the client.
  gulong address = 0;
  // Copies no more than umockdev supplied; the rest of the address stays zero.
  std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
  for (auto it = client.pendingIn.begin(); it != client.pendingIn.end(); ++it) {
    if ((*it)->data->client_addr != address) continue;
    auto urb = std::move(*it);
    client.pendingIn.erase(it);
    // A discarded URB is not dropped: it completes with -ENOENT and the client reaps it like any
    // other.
    ++stats_.discards;
    complete(client, std::move(urb), -ENOENT);
    return {};
  }
  return {-1, EINVAL};  // not pending (any more): already reapable
}

// Hands out the oldest completed URB. With none left the answer is EAGAIN, or ENODEV once the
// device has gone for this client, so ended URBs come out before the disconnect shows.
EmulatedDevice::Answer EmulatedDevice::reap(Client& client, UMockdevIoctlData* arg) {
  if (client.completed.empty()) return {-1, plugged_ && !client.gone ? EAGAIN : ENODEV};
  // Resolved before the URB leaves the queue, so a bad pointer does not lose it.
  UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
  if (!slot) return {-1, EFAULT};
  std::unique_ptr<Urb> urb = std::move(client.completed.front());
  client.completed.pop_front();

  usbdevfs_urb* u = urb->urb();
  u->status = urb->status;
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x80)) {
    // Control data goes behind the setup packet, other IN data to the start of the buffer.
    const size_t offset = urb->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0;
    if (!urb->in.empty()) std::memcpy(urb->buffer->data + offset, urb->in.data(), urb->in.size());
    // A control transfer with data out counts what the device took.
    u->actual_length = static_cast<int>(urb->in.empty() ? urb->actual : urb->in.size());
  } else {
    u->actual_length = static_cast<int>(urb->actual);
  }
  // umockdev writes the URB and its buffer back and points the client's
  // pointer at it when the ioctl completes.
  umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
  g_object_unref(slot);
  return {};
}

// Only queues the result. The FIFO is set later by the entry point, once for all the URBs it
// completed.
void EmulatedDevice::complete(Client& client, std::unique_ptr<Urb> urb, int status, korvsim::Bytes in) {
  urb->status = status;
  urb->in = std::move(in);
  client.completed.push_back(std::move(urb));
}

// --- Device output ---

void EmulatedDevice::service(korvsim::TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // HID input is collected when the host submits something, so there is nothing to poll for here.
  if (!plugged_ || hid_) return;
  device_.poll(now);
  takeOutput(now);
  updateReadiness();
}

void EmulatedDevice::takeOutput(korvsim::TimePoint now) {
  // The device core's bytes go to the host that holds the interface; its
  // connection actions (a close, a reset: the device restarts) take the
  // device away from that host, which has to open it again.
  korvsim::Output out = device_.takeOutput(now);
  // The output has been taken from the device core by now; with no holder, its bytes and its
  // action are dropped.
  if (!session_) return;
  if (!out.bytes.empty()) {
    inBuffer_.insert(inBuffer_.end(), out.bytes.begin(), out.bytes.end());
    deliver();
  }
  // After the delivery, so that waiting URBs get the last bytes. Whatever is still buffered is
  // lost when the session ends.
  if (out.action != korvsim::ConnectionAction::None) restart(*session_);
}

// The open file stays known but answers ENODEV to new requests once it is marked gone. Its waiting
// URBs end with -ESHUTDOWN and can still be reaped. Opening the node again makes a new Client
// without the mark.
void EmulatedDevice::restart(Client& client) {
  client.gone = true;
  ++stats_.restarts;
  while (!client.pendingIn.empty()) {
    auto urb = std::move(client.pendingIn.front());
    client.pendingIn.pop_front();
    complete(client, std::move(urb), -ESHUTDOWN);
  }
  endSession(client);
}

void EmulatedDevice::collectHidInput() {
  // An empty report means that the function has no more input for now.
  for (korvsim::Bytes report = hid_->input(); !report.empty(); report = hid_->input())
    hidInput_.push_back(std::move(report));
  deliver();
}

// Matches waiting output with waiting IN URBs, oldest first, until one side runs out. It is called
// whenever either side may have grown, and does nothing without a holder or during an IN halt.
void EmulatedDevice::deliver() {
  if (!session_ || haltedIn_) return;
  Client& client = *session_;
  if (hid_) {
    // One report per interrupt transfer; a longer one overflows the URB.
    while (!hidInput_.empty() && !client.pendingIn.empty()) {
      auto urb = std::move(client.pendingIn.front());
      client.pendingIn.pop_front();
      korvsim::Bytes report = std::move(hidInput_.front());
      hidInput_.pop_front();
      // Compared before the report is cut: 9 bytes for an 8-byte URB give -EOVERFLOW with the
      // first 8, and the ninth is dropped.
      const int status = report.size() > urb->length ? -EOVERFLOW : 0;
      report.resize(std::min(report.size(), urb->length));
      stats_.inBytes += report.size();
      complete(client, std::move(urb), status, std::move(report));
    }
    return;
  }
  // With 100 bytes buffered and two URBs of 64, the first takes 64 and the second completes with
  // 36.
  while (!inBuffer_.empty() && !client.pendingIn.empty()) {
    auto urb = std::move(client.pendingIn.front());
    client.pendingIn.pop_front();
    // A short packet ends the transfer: each URB takes what is there.
    const size_t n = std::min(inBuffer_.size(), urb->length);
    korvsim::Bytes bytes(inBuffer_.begin(), inBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
    inBuffer_.erase(inBuffer_.begin(), inBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
    stats_.inBytes += n;
    complete(client, std::move(urb), 0, std::move(bytes));
  }
}

// All open files share the one FIFO, so it is ready while any of them has something to reap. A
// client may therefore see it ready and still get EAGAIN.
void EmulatedDevice::updateReadiness() {
  bool ready = false;
  for (const auto& entry : clients_) ready = ready || !entry.second->completed.empty();
  node_->setReady(ready);
}

// --- Faults ---

void EmulatedDevice::halt(Endpoint endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // OUT URBs complete when submitted, so none can be waiting here; the flag makes later ones
  // stall.
  if (endpoint == Endpoint::Out) {
    haltedOut_ = true;
    return;
  }
  // Waiting IN URBs fail now with -EPIPE; later ones fail when submitted, until the halt is
  // cleared.
  haltedIn_ = true;
  if (session_) {
    Client& client = *session_;
    while (!client.pendingIn.empty()) {
      auto urb = std::move(client.pendingIn.front());
      client.pendingIn.pop_front();
      ++stats_.stalls;
      complete(client, std::move(urb), -EPIPE);
    }
  }
  updateReadiness();
}

bool EmulatedDevice::halted(Endpoint endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoint == Endpoint::In ? haltedIn_ : haltedOut_;
}

void EmulatedDevice::refuseClaims(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Affects new claims; a client that holds the interface keeps it.
  refuseClaims_ = on;
}

void EmulatedDevice::unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return;
  // Set first, so that requests get ENODEV as soon as the lock is free, while reap and discard go
  // on working.
  plugged_ = false;
  for (auto& entry : clients_) {
    Client& client = *entry.second;
    while (!client.pendingIn.empty()) {
      auto urb = std::move(client.pendingIn.front());
      client.pendingIn.pop_front();
      complete(client, std::move(urb), -ESHUTDOWN);
    }
  }
  if (session_) endSession(*session_);
  // URBs ended above make the node ready, which wakes a program that is polling so that it can
  // reap them.
  updateReadiness();
}

bool EmulatedDevice::plugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

UsbStats EmulatedDevice::stats() const {
  // The copy is made under the lock, so its counters belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace korvusb
