#pragma once
// What the POSIX stream, socket and server code shares: system calls
// repeated after an interrupting signal, sends that never raise SIGPIPE,
// IPv4 socket addresses, and the hang-up test of a descriptor that reads
// nothing.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

// Repeats the call while it fails with EINTR.
template <class Call>
inline auto sRetryEINTR(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Linux has no per-socket switch against SIGPIPE: every send asks for it.
inline ssize_t sSendNoSignal(int descriptor, const void* data, size_t length, int flags = 0) {
  return sRetryEINTR([&] { return send(descriptor, data, length, flags | MSG_NOSIGNAL); });
}

// An IPv4 socket address from host-order address and port.
inline sockaddr_in sIP4Address(uint32_t address, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// True when a descriptor that just read nothing is hung up or failed, so
// that a vanished port reads as an error instead of "nothing yet".
inline bool sHungUp(int descriptor) {
  pollfd probe = {descriptor, POLLIN, 0};
  if (sRetryEINTR([&] { return poll(&probe, 1, 0); }) < 0) return true;
  return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
