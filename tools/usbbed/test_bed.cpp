/*
 * Builds a umockdev test bed with one emulated USB device per spec and serves it until
 * destruction. The constructor adds each device's sysfs entry, FIFO node and ioctl handler, then
 * starts one engine thread. That thread services the devices, sleeps until the nearest deadline
 * and is woken early by a device's callback. Faults go to the device by index, except that
 * refusing opens and unplugging also change the node on disk under nodeMutex. Locks are taken in
 * the order nodeMutex, device lock, engine mutex. Teardown stops the engine first, then umockdev,
 * and frees the devices last.
 */
#include "usbbed/test_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "usbbed/uevent.h"
#include "usbbed/usb_device.h"

namespace korvusb {
namespace {

// The bus number is also written out in "/dev/bus/usb/001" and "usb1/1-" below, so a change here
// has to reach those strings too.
constexpr int kBus = 1;
constexpr int kFirstDevice = 2;  // 1 is the root hub's number on a real bus

// The pattern must take exactly one int: "%03d" with 2 gives "002". Text beyond 63 characters is
// cut off.
std::string format(const char* pattern, int value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The mask keeps the value to four digits, which fit the buffer with their terminator: 0x4D8
// becomes "04d8".
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

// Adds a USB device to the test bed; attribute values get the newline that
// sysfs ends them with. Both lists alternate name and value.
gchar* addDevice(UMockdevTestbed* testbed, const std::string& name, const std::vector<std::string>& attributes,
                 const std::vector<std::string>& properties) {
  // umockdev takes arrays of writable gchar pointers, so the strings are copied rather than cast
  // from the caller's const lists.
  std::vector<std::string> values = attributes;
  // Odd positions hold the values; the names at even positions must stay without a newline.
  for (size_t i = 1; i < values.size(); i += 2) values[i] += "\n";
  auto nullTerminated = [](std::vector<std::string>& strings) {
    std::vector<gchar*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
  };
  std::vector<std::string> props = properties;
  // The pointers are taken after the last change to the strings, because an append can move a
  // string's storage. Both copies stay alive until the call returns.
  std::vector<gchar*> attributePointers = nullTerminated(values);
  std::vector<gchar*> propertyPointers = nullTerminated(props);
  return umockdev_testbed_add_devicev(testbed, "usb", name.c_str(), nullptr, attributePointers.data(),
                                      propertyPointers.data());
}

// Creates the path one level at a time: "/a/b" makes "/a", then "/a/b". The search starts at 1 to
// skip the leading slash. Levels that exist are accepted, so the constructor can call this again
// for each device.
void makeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + part);
    if (slash == std::string::npos) return;
  }
}

// A file that root too is refused to open for writing: read-only sysctl
// and sysfs attributes answer EACCES to everyone.
const char* refusingFile() {
  // The probe runs on the first call and its answer is kept for the life of the process, null
  // included.
  static const char* const file = []() -> const char* {
    for (const char* candidate : {"/proc/sys/kernel/osrelease", "/proc/sys/kernel/version", "/sys/kernel/notes"}) {
      const int fd = open(candidate, O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        continue;
      }
      // Other errors, such as a missing file, do not show a refusal of permission, so the search
      // goes on.
      if (errno == EACCES) return candidate;
    }
    return nullptr;
  }();
  return file;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// GLib, GObject, GIO, libffi and umockdev are not built with
// ThreadSanitizer: it would see their memory accesses through its
// interceptors but not their atomics (reference counts above all), and take
// those for races.
extern "C" const char* __tsan_default_suppressions() {
  // Each line names a library by its soname; ThreadSanitizer then ignores the intercepted calls
  // made from it.
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libffi.so.8\n"
         "called_from_lib:libumockdev.so.0\n";
}
#endif

// The vectors run in parallel: one index means the same device in all of them. The constructor
// fills them before the engine starts and their lengths then stay fixed until teardown, so the
// engine can walk the devices without a lock of its own.
struct TestBed::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::string root;
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  std::vector<std::string> syspaths;
  std::vector<std::string> devnodes;
  std::vector<bool> refused;

  std::mutex nodeMutex;  // the nodes' fault state; taken before a device's lock
  std::mutex mutex;      // engine wake-ups; taken after a device's lock
  std::condition_variable changed;
  // Guarded by mutex, like stopping. It records a wake-up that comes while the engine is busy and
  // not waiting.
  bool woken = false;
  bool stopping = false;
  std::thread engine;

  // Devices call this with their own lock held, so it must not take a device lock or nodeMutex.
  void wake() {
    std::lock_guard<std::mutex> lock(mutex);
    woken = true;
    changed.notify_one();
  }

  // Engine loop: service the devices, find the earliest deadline, sleep until then or until woken.
  // With deadlines 5 ms and 20 ms away it sleeps 5 ms; with none it waits for a wake-up.
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      // Cleared before the pass, not after it: a wake-up during the pass then stays set and the
      // wait below returns at once, so a new deadline is not missed.
      woken = false;
      // service() takes the device's lock, and a device calls wake() under that lock. Keeping this
      // mutex here would reverse the order and could deadlock.
      lock.unlock();
      std::optional<korvsim::TimePoint> next;
      for (auto& device : devices) {
        device->service(korvsim::Clock::now());
        // An unplugged device must not add a deadline: service() no longer polls it, so a past
        // deadline would keep the loop spinning.
        if (!device->plugged()) continue;
        const auto deadline = device->device().nextDeadline();
        if (deadline && (!next || *deadline < *next)) next = deadline;
      }
      lock.lock();
      auto ready = [this] { return stopping || woken; };
      if (next)
        changed.wait_until(lock, *next, ready);
      else
        changed.wait(lock, ready);
    }
  }

  // The node's path in this process. Programs on the bus use the devnode without the root in
  // front.
  std::string nodePath(size_t index) const { return root + devnodes.at(index); }
};

TestBed::TestBed(const std::vector<DeviceSpec>& specs) : impl_(std::make_unique<Impl>()) {
  Impl& b = *impl_;
  b.testbed = umockdev_testbed_new();
  if (!b.testbed) throw std::runtime_error("umockdev cannot create a test bed");
  gchar* root = umockdev_testbed_get_root_dir(b.testbed);
  b.root = root;
  g_free(root);

  try {
    for (size_t i = 0; i < specs.size(); ++i) {
      // The first spec becomes device 2 with node /dev/bus/usb/001/002, but sits on port 1 and so
      // is called 1-1 in sysfs.
      const int number = kFirstDevice + static_cast<int>(i);
      const std::string devnode = format("/dev/bus/usb/001/%03d", number);
      // The directory has to exist before ReadyFifo makes its FIFO in it.
      makeDirectories(b.root + "/dev/bus/usb/001");
      // The callback keeps a plain pointer to Impl, which owns the device and so outlives it. A
      // wake-up before the engine starts does no harm, as its first pass services the devices
      // anyway.
      auto device = std::make_unique<EmulatedDevice>(specs[i], std::make_unique<ReadyFifo>(b.root + devnode),
                                                     [impl = impl_.get()] { impl->wake(); });
      const UsbIdentity& id = device->identity();
      const std::string port = std::to_string(i + 1);
      // clang-format off
      const std::vector<std::string> attributes = {
          "busnum", std::to_string(kBus),
          "devnum", std::to_string(number),
          "devpath", port,
          "speed", device->isHid() ? "480" : "12",
          "version", " 2.00",
          "idVendor", hex4(id.vendor),
          "idProduct", hex4(id.product),
          "bcdDevice", hex4(id.bcdDevice),
          "bDeviceClass", "00",
          "bDeviceSubClass", "00",
          "bDeviceProtocol", "00",
          "bMaxPacketSize0", "64",
          "bNumConfigurations", "1",
          "bConfigurationValue", "1",
          "bNumInterfaces", " 1",
          "bmAttributes", "80",
          "bMaxPower", "100mA",
          "maxchild", "0",
          "manufacturer", id.manufacturer,
          "product", id.productName,
          "serial", id.serial,
      };
      // These repeat the attributes in the form udev uses, for instance bus 1 as "001".
      const std::vector<std::string> properties = {
          "DEVNAME", devnode,
          "DEVTYPE", "usb_device",
          "BUSNUM", format("%03d", kBus),
          "DEVNUM", format("%03d", number),
          "PRODUCT", hex4(id.vendor) + "/" + hex4(id.product) + "/" + hex4(id.bcdDevice),
          "TYPE", "0/0/0",
      };
      // clang-format on
      gchar* syspath = addDevice(b.testbed, "usb1/1-" + port, attributes, properties);
      if (!syspath) throw std::runtime_error("umockdev cannot add device " + id.serial);
      b.syspaths.push_back(syspath);
      // Descriptors are binary: they contain zero bytes, which would end a string early, and must
      // not get the newline added to text attributes. Hence the separate call.
      korvsim::Bytes descriptors = sysfsDescriptors(id, device->hidReportLength());
      umockdev_testbed_set_attribute_binary(b.testbed, syspath, "descriptors", descriptors.data(),
                                            static_cast<gssize>(descriptors.size()));
      g_free(syspath);

      GError* error = nullptr;
      if (!umockdev_testbed_attach_ioctl(b.testbed, devnode.c_str(), device->handler(), &error)) {
        const std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev cannot take the ioctls of " + devnode + ": " + why);
      }
      // Recorded after the attach succeeded, so the destructor detaches just what was attached.
      b.devnodes.push_back(devnode);
      b.refused.push_back(false);
      b.devices.push_back(std::move(device));
    }
  } catch (...) {
    // The test bed goes while Impl still holds the devices, so their handlers outlast it, as in
    // the destructor.
    g_object_unref(b.testbed);
    throw;
  }
  // Started last because the engine reads the device list without a lock. It also means that a
  // failure above leaves no running thread to join.
  b.engine = std::thread([impl = impl_.get()] { impl->run(); });
}

TestBed::~TestBed() {
  Impl& b = *impl_;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // Set under the mutex, so that the engine cannot test its condition, miss this change and then
    // sleep through the notification.
    b.stopping = true;
    b.changed.notify_one();
  }
  // The engine uses the devices without owning them, so it has to end before anything is taken
  // down.
  b.engine.join();
  // The test bed's worker thread ends with it; only then may the handlers go.
  for (const auto& devnode : b.devnodes) umockdev_testbed_detach_ioctl(b.testbed, devnode.c_str(), nullptr);
  g_object_unref(b.testbed);
  b.devices.clear();
}

size_t TestBed::size() const { return impl_->devices.size(); }
// As in the other calls that take an index, at() throws std::out_of_range for one outside the bus.
korvsim::Device& TestBed::device(size_t index) { return impl_->devices.at(index)->device(); }
const UsbIdentity& TestBed::identity(size_t index) const { return impl_->devices.at(index)->identity(); }
std::string TestBed::devnode(size_t index) const { return impl_->devnodes.at(index); }
const std::string& TestBed::rootDir() const { return impl_->root; }

// Libraries the caller already preloads are kept, behind umockdev's and separated by a space.
// Existing ASAN_OPTIONS are kept too, with ours added after a colon.
std::vector<std::string> TestBed::childEnvironment() const {
  std::string preload = "libumockdev-preload.so.0";
  if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing) preload += std::string(" ") + existing;
  std::vector<std::string> env = {"LD_PRELOAD=" + preload, "UMOCKDEV_DIR=" + impl_->root};
  // An AddressSanitizer build of a child finds the preload library ahead of
  // its runtime; that order works, the runtime only has to be told.
  std::string asan = "verify_asan_link_order=0";
  if (const char* existing = std::getenv("ASAN_OPTIONS"); existing && *existing)
    asan = std::string(existing) + ":" + asan;
  env.push_back("ASAN_OPTIONS=" + asan);
  return env;
}

std::unique_ptr<ChildProcess> TestBed::spawn(const std::vector<std::string>& argv, SpawnOptions options) const {
  std::vector<std::string> env = childEnvironment();
  // The caller's entries follow those of the bed.
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  options.environment = std::move(env);
  return std::make_unique<ChildProcess>(argv, options);
}

void TestBed::stall(size_t index, Endpoint endpoint) { impl_->devices.at(index)->halt(endpoint); }
bool TestBed::halted(size_t index, Endpoint endpoint) const { return impl_->devices.at(index)->halted(endpoint); }
void TestBed::refuseClaim(size_t index, bool on) { impl_->devices.at(index)->refuseClaims(on); }

// Without root, clearing the node's mode bits is enough. Root passes mode checks, so it needs one
// of the files found by refusingFile().
bool TestBed::canRefuseOpen() { return geteuid() != 0 || refusingFile() != nullptr; }

void TestBed::refuseOpen(size_t index, bool on) {
  Impl& b = *impl_;
  std::lock_guard<std::mutex> lock(b.nodeMutex);
  // Repeating a state must do nothing: a second refusal as root would rename the link over the
  // held FIFO and lose it.
  if (!b.devices.at(index)->plugged() || b.refused.at(index) == on) return;
  const std::string node = b.nodePath(index);
  if (geteuid() != 0) {
    // Permissions are checked at open, so files already open keep working; 0666 is the mode
    // ReadyFifo gave the node.
    chmod(node.c_str(), on ? 0 : 0666);
  } else if (on) {
    // The node steps aside for a link to a file root may not open for
    // writing; libusb opens the node read-write.
    const char* target = refusingFile();
    if (!target) throw std::runtime_error("no file refuses root here; cannot refuse an open");
    // Renaming keeps the same FIFO, so the descriptor held by ReadyFifo and those of running
    // programs stay valid, and renaming it back restores the node.
    if (rename(node.c_str(), (node + ".held").c_str()) != 0 || symlink(target, node.c_str()) != 0)
      throw std::runtime_error("cannot replace " + node);
  } else {
    unlink(node.c_str());
    rename((node + ".held").c_str(), node.c_str());
  }
  b.refused.at(index) = on;
}

void TestBed::unplug(size_t index) {
  Impl& b = *impl_;
  // Held throughout, so that refuseOpen() cannot put a node back while it is being removed.
  std::lock_guard<std::mutex> lock(b.nodeMutex);
  EmulatedDevice& device = *b.devices.at(index);
  // A second call returns here, so listeners get one remove event.
  if (!device.plugged()) return;
  const std::string& syspath = b.syspaths.at(index);
  sendUevent(b.root, {syspath, "usb", "usb_device", b.devnodes.at(index)}, "remove");
  device.unplug();
  const std::string node = b.nodePath(index);
  unlink(node.c_str());
  // While opens are refused as root, the node is a link and the FIFO lies under this name.
  // Otherwise the file does not exist and the call just fails.
  unlink((node + ".held").c_str());
  umockdev_testbed_remove_device(b.testbed, syspath.c_str());
}

bool TestBed::plugged(size_t index) const { return impl_->devices.at(index)->plugged(); }
UsbStats TestBed::stats(size_t index) const { return impl_->devices.at(index)->stats(); }

}  // namespace korvusb
