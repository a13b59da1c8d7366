// IPv4 UDP sockets: unicast and multicast senders, bound receivers and
// multicast group members, with a receive that has a time-out.

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "../aIOInternal.h"
#include "aKorvane2/aStreamDevice.h"
#include "aKorvane2/aUDPSocket.h"
#include "unix_aNet.h"

// Wraps one IPv4 datagram socket whose mode at creation fixes what it may do: senders keep a
// destination address, receivers and group members a bound one. Creation fills in the state, finds
// this host's own address for the multicast modes and lets sSetUp configure the socket. Sending
// and receiving check the validity mark first and then the capability bits. Destroying closes the
// socket and frees the state, so the reference must not be used afterwards.
enum : uint32_t { kMayReceive = 0x1, kMaySend = 0x2 };

struct aUDPSocket {
  aIOLibRef lib;
  sockaddr_in address;
  int32_t descriptor;  // -1 when none
  uint32_t capabilities;
  // Set as the last step of creation, so a socket that was only partly set up never passes sValid.
  uint16_t check;
};

namespace {

bool sValid(aUDPSocketRef socket) { return socket && socket->check == aCHECK_UDPSOCKET; }

// On failure the descriptor may be left open in s; the caller closes it. address is the group to
// join and own the local interface, both in host order, and each is used only by multicast modes.
aErr sSetUp(aUDPSocketRef s, uint32_t mode, uint32_t address, uint32_t own) {
  s->descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s->descriptor < 0) return aErrIO;
  const int fd = s->descriptor;
  int on = 1;
  // Both options must be set before bind to have effect there. They let several members on one
  // host share the group's port; without them the second bind would fail.
  if (mode == aUDP_MULTICAST_MEMBER && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                                        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0))
    return aErrIO;
  if ((mode == aUDP_RECEIVER || mode == aUDP_MULTICAST_MEMBER) &&
      bind(fd, reinterpret_cast<const sockaddr*>(&s->address), sizeof s->address) != 0)
    return aErrIO;
  if (mode == aUDP_MULTICAST_SENDER) {
    in_addr local;
    // Picks the interface that multicast leaves by, instead of leaving the choice to the routing
    // table.
    local.s_addr = htonl(own);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) return aErrIO;
  } else if (mode == aUDP_MULTICAST_MEMBER) {
    ip_mreq membership;
    membership.imr_multiaddr.s_addr = htonl(address);
    membership.imr_interface.s_addr = htonl(own);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) return aErrIO;
  }
  return aErrNone;
}

}  // namespace

extern "C" {

int aUDPSocket_Create(aIOLibRef ref, uint32_t address, int port, uint32_t mode, aUDPSocketRef* pSocket,
                      aErr* pErr) {
  if (!sLibValid(ref) || !pSocket) return sResult(aErrParam, pErr);
  *pSocket = nullptr;
  aUDPSocketRef s = static_cast<aUDPSocketRef>(calloc(1, sizeof(aUDPSocket)));
  if (!s) return sResult(aErrMemory, pErr);
  s->lib = ref;
  // calloc left 0 here, which is a valid descriptor; with -1 the failure path does not close a
  // descriptor that was never opened.
  s->descriptor = -1;
  const uint16_t port16 = static_cast<uint16_t>(port);
  switch (mode) {
    case aUDP_UNICAST_SENDER:
    case aUDP_MULTICAST_SENDER:
      s->address = sIP4Address(address, port16);
      s->capabilities = kMaySend;
      break;
    case aUDP_RECEIVER:
      s->address = sIP4Address(address, port16);
      s->capabilities = kMayReceive;
      break;
    case aUDP_MULTICAST_MEMBER:
      s->address = sIP4Address(0, port16);  // the group's port on any address
      s->capabilities = kMayReceive;
      break;
    default:
      s->address = sIP4Address(address, port16);
      break;
  }
  uint32_t own = 0;
  aErr err = aErrNone;
  // A failure to find the own address lands in err, which skips sSetUp and goes straight to the
  // cleanup.
  if (mode == aUDP_MULTICAST_SENDER || mode == aUDP_MULTICAST_MEMBER) aIO_GetIP4Address(ref, &own, &err);
  if (err == aErrNone) err = sSetUp(s, mode, address, own);
  if (err != aErrNone) {
    if (s->descriptor >= 0) close(s->descriptor);
    free(s);
    return sResult(err, pErr);
  }
  s->check = aCHECK_UDPSOCKET;
  *pSocket = s;
  return sResult(aErrNone, pErr);
}

int aUDPSocket_Send(aUDPSocketRef socket, const void* data, size_t length, aErr* pErr) {
  // Null data is accepted together with length 0, which sends an empty datagram.
  if (!sValid(socket) || (!data && length > 0)) return sResult(aErrParam, pErr);
  if (!(socket->capabilities & kMaySend)) return sResult(aErrMode, pErr);
  ssize_t n = sRetryEINTR([&] {
    return sendto(socket->descriptor, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&socket->address),
                  sizeof socket->address);
  });
  return sResult(n == static_cast<ssize_t>(length) ? aErrNone : aErrWrite, pErr);
}

int aUDPSocket_Receive(aUDPSocketRef socket, void* buffer, size_t* pLength, uint32_t* pFromAddress,
                       unsigned long timeoutMs, aErr* pErr) {
  if (!sValid(socket) || !pLength || (!buffer && *pLength > 0)) return sResult(aErrParam, pErr);
  if (!(socket->capabilities & kMayReceive)) return sResult(aErrMode, pErr);
  // On entry *pLength is the capacity of buffer, on return the number of bytes received. Clearing
  // it now makes the failures below report 0 bytes.
  const size_t size = *pLength;
  *pLength = 0;

  // A signal that interrupts the wait resumes it for the time that is left.
  const uint64_t deadline = sMonotonicUS() + static_cast<uint64_t>(timeoutMs) * 1000ULL;
  bool timeoutSet = true;
  sockaddr_in from;
  socklen_t fromSize;
  ssize_t n;
  for (;;) {
    // A timeoutMs of 0 yields a zero SO_RCVTIMEO, which means no time-out, so the call waits until
    // a datagram or an error comes.
    uint64_t left = timeoutMs == 0 ? 0 : deadline - sMonotonicUS();
    // The unsigned subtraction wraps once the deadline has passed: 1000 - 1500 becomes a huge
    // number that reads as -500 when signed. Stopping at exactly 0 matters too, since a zero limit
    // would wait forever.
    if (timeoutMs != 0 && static_cast<int64_t>(left) <= 0) return sResult(aErrTimeout, pErr);
    // Splits microseconds into the two fields: 2500000 becomes 2 s and 500000 us.
    timeval limit = {static_cast<time_t>(left / 1000000ULL), static_cast<suseconds_t>(left % 1000000ULL)};
    if (setsockopt(socket->descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) timeoutSet = false;
    // recvfrom overwrites the size, so it is set again for each attempt.
    fromSize = sizeof from;
    // One call takes one datagram. If it is longer than buffer, the excess is discarded and n is
    // at most size.
    n = recvfrom(socket->descriptor, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) return sResult(errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT ? aErrTimeout : aErrIO, pErr);
  *pLength = static_cast<size_t>(n);
  if (pFromAddress) *pFromAddress = ntohl(from.sin_addr.s_addr);
  return sResult(timeoutSet ? aErrNone : aErrIO, pErr);
}

int aUDPSocket_Destroy(aUDPSocketRef socket, aErr* pErr) {
  if (!sValid(socket)) return sResult(aErrIO, pErr);
  if (socket->descriptor >= 0) close(socket->descriptor);
  socket->check = 0;
  free(socket);
  return sResult(aErrNone, pErr);
}

}  // extern "C"
