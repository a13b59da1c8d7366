/*
 * Sets up the two descriptors a serving thread polls: listenOn() makes the listening socket, and
 * openWakePipe() then adds a pipe, taking that socket as `owner` so that a failure there does not
 * leak it.
 */
#include "sim/tcp_listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace korvsim {

int listenOn(const std::string& address, uint16_t port, uint16_t* bound) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    throw std::invalid_argument("not an IPv4 address: " + address);
  const std::string where = address + ":" + std::to_string(port);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    close(fd);
    throw std::system_error(err, std::generic_category(), "cannot listen on " + where);
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port at bind(), so the real one is read back into addr before
  // it goes to *bound.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (bound) *bound = ntohs(addr.sin_port);
  // Non-blocking, so that an accept after poll() does not hang when the client has gone in
  // between.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void openWakePipe(int owner, int* readEnd, int* writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    close(owner);
    throw std::system_error(err, std::generic_category(), "pipe");
  }
  *readEnd = fds[0];
  *writeEnd = fds[1];
}

}  // namespace korvsim
