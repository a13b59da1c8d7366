/*
 * Forwards bytes between one host and one device at a time on a single thread. run() polls the
 * wake pipe, the listening socket and the current pair, and calls accept() to set up a pair,
 * pass() to move bytes and closePair() to end both sides. The pair's descriptors belong to that
 * thread until the destructor has joined it, so they need no lock; target_ and connections_ are
 * also read by callers and are guarded by mutex_.
 */
#include "sim/tcp_relay.h"

#include "sim/tcp_listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace korvsim {
namespace {

sockaddr_in parse(const std::string& address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    throw std::invalid_argument("not an IPv4 address: " + address);
  return addr;
}

}  // namespace

TcpRelay::TcpRelay(const std::string& address, std::vector<Target> targets) : targets_(std::move(targets)) {
  if (targets_.empty()) throw std::invalid_argument("a relay needs a device");
  // The results are dropped: this checks each address up front, so that parse() in accept() does
  // not throw on the relay thread, where an uncaught exception would end the process.
  for (const Target& t : targets_) parse(t.first, t.second);
  listenFd_ = listenOn(address, 0, &port_);
  openWakePipe(listenFd_, &wakeRead_, &wakeWrite_);
  thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
  // Set before the byte is written, so that the thread woken from poll() finds it true at the loop
  // test.
  stopping_ = true;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
  thread_.join();
  closePair(false);
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
}

unsigned TcpRelay::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

size_t TcpRelay::target() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_;
}

void TcpRelay::run() {
  while (!stopping_) {
    pollfd fds[4] = {{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {hostFd_, POLLIN, 0}, {deviceFd_, POLLIN, 0}};
    const nfds_t count = hostFd_ >= 0 ? 4 : 2;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) accept();
    // accept() above may have replaced or ended the pair, so a result is used only if the member
    // still equals the descriptor polled.
    if (count == 4 && hostFd_ == fds[2].fd && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !pass(hostFd_, deviceFd_)) {
      closePair(false);
    } else if (count == 4 && deviceFd_ == fds[3].fd && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) &&
               !pass(deviceFd_, hostFd_)) {
      closePair(true);
    }
  }
}

// A new host connection replaces the one before and goes to the device of now.
void TcpRelay::accept() {
  const int host = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (host < 0) return;
  // Passing false keeps target_ where it is when a host merely reconnects.
  closePair(false);
  Target t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    t = targets_[target_];
  }
  if (t.second == 0) {  // nothing there any more
    close(host);
    return;
  }
  const sockaddr_in addr = parse(t.first, t.second);
  const int device = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (device < 0 || connect(device, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (device >= 0) close(device);
    close(host);
    return;
  }
  const int on = 1;
  setsockopt(host, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(device, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Stored only once both sides are connected, so the two are valid together or both -1; run()
  // relies on this when it tests hostFd_ alone.
  hostFd_ = host;
  deviceFd_ = device;
  std::lock_guard<std::mutex> lock(mutex_);
  ++connections_;
}

// Passes what `from` holds on to `to`; false when `from` ended.
bool TcpRelay::pass(int from, int to) {
  uint8_t buffer[4096];
  // One recv() per call: what exceeds 4096 bytes stays in the socket and makes the next poll()
  // return at once.
  const ssize_t n = recv(from, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t m = send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (m < 0 && errno == EINTR) continue;
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

// Ends both connections; one the device ended moves the relay on.
void TcpRelay::closePair(bool deviceEnded) {
  if (hostFd_ >= 0) close(hostFd_);
  if (deviceFd_ >= 0) close(deviceFd_);
  hostFd_ = deviceFd_ = -1;
  if (!deviceEnded) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays on the last target: with two, the index goes from 0 to 1 and remains there.
  if (target_ + 1 < targets_.size()) ++target_;
}

}  // namespace korvsim
