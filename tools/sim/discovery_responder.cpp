/*
 * Answers UDP discovery queries sent to a multicast group on behalf of the simulated devices added
 * to it. One thread waits on the group socket and on a pipe; a datagram passes from run() to
 * answer(), which replies for each served device through that device's own socket. The served list
 * and the statistics are shared with callers' threads under mutex_, and changed_ wakes waitFor()
 * after answer() has counted a datagram. Devices are held by pointer, so remove one before
 * destroying it.
 */
#include "sim/discovery_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace korvsim {
namespace {

const size_t kQuerySize = 16;
const size_t kMaxReply = 64;

// Takes errno at the throw, so cleanup that comes first must preserve it, as closeKeepingErrno()
// does.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void closeKeepingErrno(int fd) {
  const int err = errno;
  close(fd);
  errno = err;
}

in_addr parseAddress(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) throw std::invalid_argument("not an IPv4 address: " + text);
  return address;
}

// Joins the group on every interface that is up and multicast-capable, else
// on the interface the routing table picks; false when nothing joined.
bool joinGroup(int fd, in_addr group) {
  bool joined = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
      ip_mreq request{};
      request.imr_multiaddr = group;
      request.imr_interface = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
      // A second address of an interface already joined gives EADDRINUSE.
      if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 || errno == EADDRINUSE)
        joined = true;
    }
    freeifaddrs(list);
  }
  if (joined) return true;
  ip_mreq request{};
  request.imr_multiaddr = group;
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

}  // namespace

// A destructor does not run when its constructor throws, so the failure paths below close groupFd_
// themselves. The thread starts last, once the descriptors it polls exist.
DiscoveryResponder::DiscoveryResponder(const DiscoveryConfig& config) : config_(config) {
  const in_addr group = parseAddress(config.group);
  const std::string where = config.group + ":" + std::to_string(config.queryPort);

  groupFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (groupFd_ < 0) fail("socket");
  const int on = 1;
  // Both options must be set before bind() to let several sockets share this group and port.
  setsockopt(groupFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(groupFd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // Bound to the group address: only datagrams sent to the group arrive.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = group;
  local.sin_port = htons(config.queryPort);
  if (bind(groupFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closeKeepingErrno(groupFd_);
    fail("cannot bind " + where);
  }
  if (!joinGroup(groupFd_, group)) {
    closeKeepingErrno(groupFd_);
    fail("cannot join " + config.group);
  }

  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    closeKeepingErrno(groupFd_);
    fail("pipe");
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread([this] { run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
  const uint8_t stop = 1;
  // The byte makes run() return. Without the retry, an interrupted write would leave join()
  // waiting forever. The descriptors are closed only after the join, because the thread still
  // polls them until then.
  while (write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(groupFd_);
  close(wakeRead_);
  close(wakeWrite_);
  for (const Served& s : served_) close(s.fd);
}

// Adding a device again only replaces its fault and keeps its socket.
void DiscoveryResponder::add(SimulatedDevice& device, const DiscoveryFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Served& s : served_) {
    if (s.device == &device) {
      s.fault = fault;
      return;
    }
  }
  const in_addr address = parseAddress(device.address());
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  if (address.s_addr != htonl(INADDR_ANY)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      closeKeepingErrno(fd);
      fail("cannot bind a reply socket to " + device.address());
    }
  }
  served_.push_back(Served{&device, fault, fd});
}

// Waits for a running answer() to finish, so the thread no longer uses the device once this
// returns.
void DiscoveryResponder::remove(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(served_.begin(), served_.end(), [&](const Served& s) { return s.device == &device; });
  if (it == served_.end()) return;
  close(it->fd);
  served_.erase(it);
}

void DiscoveryResponder::setFault(const SimulatedDevice& device, const DiscoveryFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Served& s : served_)
    if (s.device == &device) s.fault = fault;
}

DiscoveryStats DiscoveryResponder::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

// pred runs with mutex_ held, so it must not call back into this object's locking methods. Counts
// are cumulative: a condition already met returns true at once.
bool DiscoveryResponder::waitFor(const std::function<bool(const DiscoveryStats&)>& pred,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(stats_); });
}

Bytes DiscoveryResponder::reply(SimulatedDevice& device, const DiscoveryFault& fault) {
  const Identity& id = device.device().identity();
  const uint16_t port = fault.port ? *fault.port : device.port();
  // Multi-byte fields are little-endian: port 0x1234 gives 0x34, 0x12 at offsets 2 and 3, and the
  // serial fills offsets 4 to 7.
  Bytes bytes(16, 0);
  bytes[1] = fault.module ? *fault.module : id.module;
  bytes[2] = static_cast<uint8_t>(port);
  bytes[3] = static_cast<uint8_t>(port >> 8);
  for (unsigned i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(id.serial >> (8 * i));
  bytes[12] = id.model;
  // A fault size of 8 cuts the reply after the serial, 20 appends four zero bytes, and 100 is
  // capped at 64.
  bytes.resize(std::min(fault.size, kMaxReply), 0);
  return bytes;
}

void DiscoveryResponder::run() {
  pollfd fds[2] = {{groupFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop wins over queries still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    uint8_t query[kMaxReply];
    sockaddr_in host{};
    socklen_t length = sizeof host;
    // MSG_TRUNC returns the datagram's full length even when it exceeds the buffer, so a 100-byte
    // query is rejected as 100 bytes, not taken for 64.
    const ssize_t n =
        recvfrom(groupFd_, query, sizeof query, MSG_TRUNC, reinterpret_cast<sockaddr*>(&host), &length);
    if (n < 0) continue;
    answer(query, static_cast<size_t>(n), host);
  }
}

void DiscoveryResponder::answer(const uint8_t* query, size_t size, const sockaddr_in& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The size test comes first, so an empty datagram never reaches query[0].
  if (size != kQuerySize || query[0] != 1) {
    ++stats_.ignored;
    changed_.notify_all();
    return;
  }
  ++stats_.queries;
  sockaddr_in host = from;
  // Replies go to the sender's address but to the configured port, not the one the query came
  // from.
  host.sin_port = htons(config_.replyPort);
  for (const Served& s : served_) {
    if (s.fault.silent || !s.device->device().present()) continue;
    const Bytes bytes = reply(*s.device, s.fault);
    // A full send buffer counts as a send error instead of stalling the thread while it holds
    // mutex_.
    if (sendto(s.fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&host),
               sizeof host) == static_cast<ssize_t>(bytes.size()))
      ++stats_.replies;
    else
      ++stats_.sendErrors;
  }
  changed_.notify_all();
}

}  // namespace korvsim
