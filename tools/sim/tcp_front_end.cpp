#include "sim/tcp_front_end.h"

#include "sim/tcp_listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace korvsim {
namespace {

// Bytes of a heartbeat flood kept ready for the socket.
constexpr size_t kFloodChunk = 16384;

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

TcpFrontEnd::TcpFrontEnd(Device& device, const TcpConfig& config) : device_(device), address_(config.address) {
  listenFd_ = listenOn(config.address, config.port, &port_);
  openWakePipe(listenFd_, &wakeRead_, &wakeWrite_);
  device_.setWakeHandler([this] { signal(); });
}

TcpFrontEnd::~TcpFrontEnd() {
  stop();
  device_.setWakeHandler(nullptr);
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
}

void TcpFrontEnd::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void TcpFrontEnd::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  signal();
  thread_.join();
  if (connFd_ >= 0) closeConnection(ConnectionAction::Close);
}

void TcpFrontEnd::signal() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
}

void TcpFrontEnd::run() {
  while (!stopping_) {
    device_.poll(Clock::now());
    flushOutput();

    const short input = device_.reading() ? POLLIN : 0;
    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {connFd_, input, 0}};
    // A flood goes on whenever the socket takes more.
    if (!outBuffer_.empty() || flooding_) fds[2].events |= POLLOUT;
    const nfds_t count = connFd_ >= 0 ? 3 : 2;
    if (::poll(fds, count, pollTimeoutMs()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) acceptConnection();
    if (count == 3 && connFd_ == fds[2].fd) {
      if (fds[2].revents & POLLOUT) writePending();
      // Asked again: a stop of reading counts from when it was set, also
      // during the wait.
      const bool reading = device_.reading();
      if (connFd_ >= 0 && reading && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) readConnection();
      // Not reading, a failed connection would be reported at once again.
      if (connFd_ >= 0 && !reading && (fds[2].revents & (POLLHUP | POLLERR)))
        closeConnection(ConnectionAction::Close);
    }
  }
}

int TcpFrontEnd::pollTimeoutMs() const {
  const auto deadline = device_.nextDeadline();
  if (!deadline) return -1;
  const auto now = Clock::now();
  if (*deadline <= now) return 0;
  // Round up so a deadline less than a millisecond away does not spin.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, 60000));
}

void TcpFrontEnd::acceptConnection() {
  const int fd = accept(listenFd_, nullptr, nullptr);
  if (fd < 0) return;
  if (connFd_ >= 0) closeConnection(ConnectionAction::Close);  // the new connection replaces the old one
  setNonBlocking(fd);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connFd_ = fd;
  device_.connected(Clock::now());
}

void TcpFrontEnd::readConnection() {
  uint8_t buffer[4096];
  const ssize_t n = recv(connFd_, buffer, sizeof buffer, 0);
  if (n > 0) {
    device_.receive(buffer, static_cast<size_t>(n), Clock::now());
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    closeConnection(ConnectionAction::Close);  // the host went away
  }
}

void TcpFrontEnd::flushOutput() {
  Output out = device_.takeOutput(Clock::now());
  if (connFd_ < 0) return;
  outBuffer_.insert(outBuffer_.end(), out.bytes.begin(), out.bytes.end());
  const bool wasFlooding = flooding_;
  flooding_ = outBuffer_.size() < kFloodChunk ? device_.appendFlood(outBuffer_, kFloodChunk - outBuffer_.size())
                                              : flooding_;
  // A flood keeps little in the socket, like a device that sends as it goes:
  // what the host has not read when the flood ends is a short backlog.
  if (flooding_ && !wasFlooding) {
    const int size = static_cast<int>(kFloodChunk);
    setsockopt(connFd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  writePending();
  if (out.action != ConnectionAction::None && connFd_ >= 0) closeConnection(out.action);
}

void TcpFrontEnd::writePending() {
  while (!outBuffer_.empty() && connFd_ >= 0) {
    const ssize_t n = send(connFd_, outBuffer_.data(), outBuffer_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      outBuffer_.erase(outBuffer_.begin(), outBuffer_.begin() + n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;  // poll() reports when the socket takes more
    } else {
      closeConnection(ConnectionAction::Close);  // the host went away
    }
  }
}

void TcpFrontEnd::closeConnection(ConnectionAction how) {
  if (how == ConnectionAction::Reset) {
    const linger abortive{1, 0};  // close() then sends RST
    setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  } else {
    // FIN first; then read what the host still sent, so that close() does
    // not turn into a reset because of unread bytes.
    shutdown(connFd_, SHUT_WR);
    uint8_t drain[512];
    while (recv(connFd_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  close(connFd_);
  connFd_ = -1;
  outBuffer_.clear();
  flooding_ = false;
  device_.disconnected();
}

}  // namespace korvsim
