/*
 * Sends a device event to the programs on the emulated bus by writing libudev monitor messages
 * straight to their sockets. The device's properties become a block of null-terminated strings,
 * and a header in front gives its size and the hashes listeners filter on. Both go out as one
 * datagram to each socket found under the root. Delivery is best effort: nothing is reported to
 * the caller.
 */
#include "usbbed/uevent.h"

#include <arpa/inet.h>
#include <glob.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvusb {
namespace {

// Header of a libudev monitor message; magic and hashes in network order.
struct MonitorHeader {
  // Seven letters and the terminator fill the field exactly.
  char prefix[8];  // "libudev"
  uint32_t magic;
  uint32_t headerSize;
  uint32_t propertiesOffset;
  uint32_t propertiesLength;
  uint32_t subsystemHash;
  uint32_t devtypeHash;
  uint32_t tagBloomHigh;
  uint32_t tagBloomLow;
};

constexpr uint32_t kMonitorMagic = 0xfeedcafe;

// MurmurHash2 with the length as seed: listeners filter on these hashes of
// subsystem and device type in a socket filter.
uint32_t stringHash(const std::string& text) {
  constexpr uint32_t m = 0x5bd1e995;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t len = text.size();
  uint32_t h = static_cast<uint32_t>(len);
  // "usb_device" has ten bytes: two rounds here, two bytes for the tail below. "usb" goes straight
  // to the tail.
  for (; len >= 4; data += 4, len -= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  }
  if (len > 0) {
    if (len >= 3) h ^= static_cast<uint32_t>(data[2]) << 16;
    if (len >= 2) h ^= static_cast<uint32_t>(data[1]) << 8;
    h ^= data[0];
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// The name includes its "=". The terminator separates the properties and counts towards
// propertiesLength.
void appendProperty(std::string& properties, const char* name, const std::string& value) {
  properties += name;
  properties += value;
  properties.push_back('\0');
}

}  // namespace

void sendUevent(const std::string& root, const UeventDevice& device, const std::string& action) {
  // Shared by all test beds in the process and atomic, so concurrent senders get distinct numbers.
  static std::atomic<unsigned long long> sequence{1};
  std::string properties;
  appendProperty(properties, "ACTION=", action);
  // DEVPATH leaves out the sysfs mount: "/sys/devices/usb1/1-1" becomes "/devices/usb1/1-1".
  appendProperty(properties, "DEVPATH=", device.syspath.substr(device.syspath.rfind("/sys", 0) == 0 ? 4 : 0));
  appendProperty(properties, "SUBSYSTEM=", device.subsystem);
  appendProperty(properties, "SEQNUM=", std::to_string(sequence++));
  appendProperty(properties, "DEVNAME=", device.devname);
  appendProperty(properties, "DEVTYPE=", device.devtype);

  MonitorHeader header{};
  std::memcpy(header.prefix, "libudev", 8);
  header.magic = htonl(kMonitorMagic);
  // Sizes and offsets stay in host order. The header is 40 bytes, 8 of prefix and eight 32-bit
  // fields, and the properties follow directly.
  header.headerSize = sizeof header;
  header.propertiesOffset = sizeof header;
  header.propertiesLength = static_cast<uint32_t>(properties.size());
  header.subsystemHash = htonl(stringHash(device.subsystem));
  header.devtypeHash = htonl(stringHash(device.devtype));

  iovec parts[2] = {{&header, sizeof header}, {properties.data(), properties.size()}};
  glob_t listeners;
  // No match is an error result too, so without listeners the function ends here.
  if (glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &listeners) != 0) return;
  // Non-blocking, so a listener with a full queue misses the event instead of holding up the
  // caller.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  for (size_t i = 0; fd >= 0 && i < listeners.gl_pathc; ++i) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, listeners.gl_pathv[i], sizeof address.sun_path - 1);
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    if (sendmsg(fd, &message, 0) < 0 && errno == ECONNREFUSED) unlink(address.sun_path);  // its program is gone
  }
  if (fd >= 0) close(fd);
  globfree(&listeners);
}

}  // namespace korvusb
