/*
 * Carries bytes between the module and one loopback TCP connection. A single thread loops over
 * tick, takeOutput, write and poll, then accepts or reads; output the socket will not take yet
 * waits in pending_. The connection and pending_ belong to that thread until the destructor has
 * joined it, while other threads follow progress through the atomic done_.
 */
#include "sim/legacy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace korvsim {
namespace {

// The module's clock: heartbeats and stale partial packets are looked at
// this often.
constexpr int kTickMs = 5;

// No socket call may block, because the same thread also drives the heartbeats.
void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

LegacyServer::LegacyServer(LegacyModule& module, uint16_t port) : module_(module) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 4) != 0) {
    // close() may overwrite errno, so it is saved first; the destructor does not run when a
    // constructor throws, hence the close by hand.
    const int err = errno;
    close(listenFd_);
    throw std::system_error(err, std::generic_category(), "cannot listen on port " + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  setNonBlocking(listenFd_);
  thread_ = std::thread([this] { run(); });
}

LegacyServer::~LegacyServer() {
  stopping_ = true;
  // The loop sees the flag after at most about one poll time-out; the descriptors may be closed
  // only once it has ended.
  thread_.join();
  if (connFd_ >= 0) closeConnection();
  if (listenFd_ >= 0) close(listenFd_);
}

void LegacyServer::run() {
  while (!stopping_) {
    module_.tick();
    // Output is taken even without a connection and counted as done, so it does not pile up for
    // the next host.
    LegacyBytes out = module_.takeOutput();
    if (connFd_ >= 0)
      pending_.insert(pending_.end(), out.begin(), out.end());
    else
      done_ += out.size();
    write();
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {connFd_, POLLIN, 0}};
    // Asked for only while bytes wait: an idle socket is nearly always writable, and poll would
    // return at once in every round.
    if (!pending_.empty()) fds[1].events |= POLLOUT;
    if (::poll(fds, 2, kTickMs) < 0 && errno != EINTR) break;
    if (listenFd_ >= 0 && (fds[0].revents & POLLIN)) accept();
    // accept() may just have replaced the connection, and these revents belong to the old one. The
    // new descriptor is created before the old is closed, so their numbers differ.
    if (connFd_ >= 0 && connFd_ == fds[1].fd && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read();
  }
}

void LegacyServer::accept() {
  const int fd = ::accept(listenFd_, nullptr, nullptr);
  if (fd < 0) return;
  if (connFd_ >= 0) closeConnection();
  setNonBlocking(fd);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connFd_ = fd;
}

void LegacyServer::read() {
  uint8_t buffer[4096];
  const ssize_t n = recv(connFd_, buffer, sizeof buffer, 0);
  if (n > 0)
    module_.receive(buffer, static_cast<size_t>(n));
  else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    closeConnection();
}

void LegacyServer::write() {
  while (!pending_.empty() && connFd_ >= 0) {
    const ssize_t n = send(connFd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + n);
      done_ += static_cast<uint64_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    } else {
      closeConnection();
    }
  }
}

void LegacyServer::closeConnection() {
  close(connFd_);
  connFd_ = -1;
  // Undelivered bytes count as done too, so that bytesDone() still catches up with what the module
  // handed over.
  done_ += pending_.size();
  pending_.clear();
  module_.disconnected();
}

}  // namespace korvsim
