// Discovery: dispatch by transport, TCP/IP discovery by UDP multicast, the
// find-one helpers and link specifiers. The USB half lives in
// unix_discovery_usb.cpp.

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <new>

#include "aDiscover.h"
#include "aTime.h"
#include "unix_discovery_usb.h"

namespace {

const char kGroup[] = "232.2.2.2";
const uint16_t kQueryPort = 9888;
const uint16_t kReplyPort = 9889;
const size_t kQuerySize = 16;
const size_t kReplySize = 16;       // bytes of a reply that are read
const ssize_t kReplyMinimum = 8;    // up to and including the serial number
const ssize_t kModelByte = 12;      // shorter replies give model 0xFF
const uint64_t kReceiveWaitMs = 2000;

void sClose(int fd) {
  if (close(fd) != 0) perror("Failed to close socket");
}

// The listener for replies, bound before any query goes out; -1 when it is
// unusable (the failure has been printed).
int sOpenListener() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("Failed to create listener socket");
    return -1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(kReplyPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    perror("Failed to bind to listener socket");
    sClose(fd);
    return -1;
  }
  // The receive loop waits with poll() on a monotonic deadline; this bounds
  // a read that blocks all the same (a datagram dropped after poll()).
  timeval timeout{};
  timeout.tv_sec = kReceiveWaitMs / 1000;
  timeout.tv_usec = (kReceiveWaitMs % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    perror("Failed to set timeout");
    sClose(fd);
    return -1;
  }
  return fd;
}

// Sends one query to the discovery group from the interface with this
// address (INADDR_ANY: the default interface); false when it was not sent.
bool sTCPIPMultiCast(in_addr interfaceAddress) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("Failed to create listener socket");
    return false;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    perror("Failed to setup address for re-use");
    sClose(fd);
    return false;
  }
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress) != 0) {
    perror("Failed to set the local interface for multicast");
    sClose(fd);
    return false;
  }
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kQueryPort);
  inet_pton(AF_INET, kGroup, &group.sin_addr);
  uint8_t query[kQuerySize] = {1};
  if (sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) !=
      static_cast<ssize_t>(sizeof query)) {
    perror("Failed to multicast discovery package");
    sClose(fd);
    return false;
  }
  sClose(fd);
  return true;
}

// Queries from every IPv4 interface but the unset and the loopback address;
// the number of queries sent. *interfaces is false when the list was empty.
int sSendQueries(bool* interfaces) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    *interfaces = true;
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    return sTCPIPMultiCast(any) ? 1 : 0;
  }
  int sent = 0;
  *interfaces = false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    *interfaces = true;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (address.s_addr == htonl(INADDR_ANY) || address.s_addr == htonl(INADDR_LOOPBACK)) continue;
    if (sTCPIPMultiCast(address)) ++sent;
  }
  freeifaddrs(list);
  return sent;
}

// Waits up to timeoutMs for one datagram and reads its first `size` bytes.
// The length received, or -1 on a time-out or failure.
ssize_t sReceive(int fd, uint8_t* buffer, size_t size, sockaddr_in* sender, uint64_t timeoutMs) {
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + timeoutMs;
  for (;;) {
    const uint64_t now = aTime_GetMonotonicMSTicks();
    if (now >= deadline) return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    socklen_t length = sizeof *sender;
    const ssize_t n = recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(sender), &length);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

uint8_t sCountUp(uint8_t count) { return count == UINT8_MAX ? count : static_cast<uint8_t>(count + 1); }

// Replies are awaited while they keep coming at most kReceiveWaitMs apart,
// and never beyond withinMs from the start.
uint8_t sEnumerateTCPIP(aDiscoveryModuleFoundProc callback, void* ref, uint64_t withinMs) {
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + withinMs;
  const int listener = sOpenListener();
  bool interfaces = false;
  const int sent = sSendQueries(&interfaces);
  if (listener < 0) return 0;
  if (!interfaces || sent == 0) {
    sClose(listener);
    return 0;
  }

  uint8_t count = 0;
  for (;;) {
    uint8_t reply[kReplySize];
    memset(reply, 0, sizeof reply);
    sockaddr_in sender{};
    const uint64_t now = aTime_GetMonotonicMSTicks();
    if (now >= deadline) break;
    const uint64_t wait = deadline - now < kReceiveWaitMs ? deadline - now : kReceiveWaitMs;
    const ssize_t n = sReceive(listener, reply, sizeof reply, &sender, wait);
    if (n < 0) break;
    // Replies without the serial number, with a module address that is odd
    // or zero, or without a TCP port describe no reachable device.
    const uint8_t module = reply[1];
    const uint32_t port = static_cast<uint32_t>(reply[2]) | static_cast<uint32_t>(reply[3]) << 8;
    if (n < kReplyMinimum || module == 0 || (module & 1) != 0 || port == 0) continue;

    linkSpec spec{};
    spec.type = TCPIP;
    spec.module = module;
    spec.router = module;
    spec.serial_num = static_cast<uint32_t>(reply[4]) | static_cast<uint32_t>(reply[5]) << 8 |
                      static_cast<uint32_t>(reply[6]) << 16 | static_cast<uint32_t>(reply[7]) << 24;
    spec.router_serial_num = spec.serial_num;
    spec.model = n > kModelByte ? reply[kModelByte] : 0xFF;
    spec.t.ip.ip_address = sender.sin_addr.s_addr;
    spec.t.ip.ip_port = port;
    bool success = false;
    const bool next = callback(&spec, &success, ref);
    if (success) count = sCountUp(count);
    if (!next) break;
  }
  sClose(listener);
  return count;
}

// Takes the first device with the serial number of the specifier in ref.
bool cbSNCallback(const linkSpec* spec, bool* bSuccess, void* ref) {
  linkSpec* wanted = static_cast<linkSpec*>(ref);
  if (spec->serial_num != wanted->serial_num) return true;
  *wanted = *spec;
  *bSuccess = true;
  return false;
}

// Takes the first device with a serial number other than 0.
bool cbFirstCallback(const linkSpec* spec, bool* bSuccess, void* ref) {
  if (spec->serial_num == 0) return true;
  *static_cast<linkSpec*>(ref) = *spec;
  *bSuccess = true;
  return false;
}

uint8_t sEnumerate(linkType type, aDiscoveryModuleFoundProc callback, void* ref, uint64_t withinMs) {
  if (callback == nullptr) return 0;
  switch (type) {
    case USB:
      return aDiscovery_EnumerateUSB(callback, ref);
    case TCPIP:
      return sEnumerateTCPIP(callback, ref, withinMs);
    default:
      return 0;
  }
}

linkSpec* sFind(linkType type, uint32_t serialNumber, aDiscoveryModuleFoundProc callback, uint64_t withinMs) {
  linkSpec* spec = aLinkSpec_Create(type);
  if (spec == nullptr) return nullptr;
  spec->serial_num = serialNumber;
  if (sEnumerate(type, callback, spec, withinMs) == 0) aLinkSpec_Destroy(&spec);
  return spec;
}

}  // namespace

uint8_t aDiscovery_EnumerateModules(linkType type, aDiscoveryModuleFoundProc callback, void* ref) {
  return sEnumerate(type, callback, ref, UINT64_MAX / 2);
}

linkSpec* aDiscovery_FindModule(linkType type, uint32_t serialNumber) {
  return sFind(type, serialNumber, cbSNCallback, UINT64_MAX / 2);
}

linkSpec* aDiscovery_FindModuleWithin(linkType type, uint32_t serialNumber, uint32_t withinMs) {
  return sFind(type, serialNumber, cbSNCallback, withinMs);
}

linkSpec* aDiscovery_FindFirstModule(linkType type) { return sFind(type, 0, cbFirstCallback, UINT64_MAX / 2); }

linkSpec* aLinkSpec_Create(linkType type) {
  linkSpec* spec = new (std::nothrow) linkSpec();
  if (spec != nullptr) spec->type = type;
  return spec;
}

aErr aLinkSpec_Destroy(linkSpec** spec) {
  if (spec == nullptr || *spec == nullptr) return aErrParam;
  delete *spec;
  *spec = nullptr;
  return aErrNone;
}
