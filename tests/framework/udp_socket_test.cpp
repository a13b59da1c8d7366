// UDP sockets: what each mode may do, datagrams over the loopback, cut
// datagrams and time-outs, and multicast on a private host (its own network
// namespace), the way device discovery uses it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "aKorvane2/aUDPSocket.h"
#include "fw_net.h"
#include "fw_support.h"

using fwnet::kLoopback;

namespace {

// A UDP port on the loopback that nothing uses (just freed).
uint16_t freeUDPPort() {
  // The caller gets a port number, not a socket: the descriptor lives just long enough for the
  // kernel to pick a free port.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = fwnet::loopback(0);
  socklen_t size = sizeof a;
  // Binding to port 0 leaves the choice to the kernel, so getsockname has to read back which
  // number it took.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  // Closed before returning, since a test binds its own socket to this number.
  close(fd);
  // sin_port is in network byte order, while aUDPSocket_Create takes the port as a plain number,
  // as with 9888 below.
  return ntohs(a.sin_port);
}

class UDPSocket : public FwLib {
 protected:
  void TearDown() override {
    // The sockets were created from lib, so they go before the base class's TearDown runs.
    for (aUDPSocketRef s : sockets) EXPECT_EQ(0, aUDPSocket_Destroy(s, nullptr));
    FwLib::TearDown();
  }
  // A failed creation is recorded but does not stop the test, so callers check the result for
  // null. Null is not stored, because destroying it gives aErrIO and TearDown would fail as well.
  aUDPSocketRef make(uint32_t address, int port, uint32_t mode) {
    aUDPSocketRef s = nullptr;
    aErr err = aErrNone;
    aUDPSocket_Create(lib, address, port, mode, &s, &err);
    EXPECT_EQ(aErrNone, err) << "mode " << mode;
    if (s) sockets.push_back(s);
    return s;
  }
  // Owned by the fixture: tests leave destroying these to TearDown.
  std::vector<aUDPSocketRef> sockets;
};

// Only what the mode allows; nothing is sent anywhere here.
TEST_F(UDPSocket, ModesAllowSendingOrReceiving) {
  struct Case {
    uint32_t mode;
    aErr send;
    aErr receive;
  };
  // Creating a socket with mode 4 or 99 succeeds; it is sending and receiving that are refused.
  const Case cases[] = {
      {aUDP_UNICAST_SENDER, aErrNone, aErrMode},
      {aUDP_RECEIVER, aErrMode, aErrTimeout},
      {4, aErrMode, aErrMode},
      {99, aErrMode, aErrMode},
  };
  const uint16_t port = freeUDPPort();
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    aUDPSocketRef s = make(kLoopback, port, c.mode);
    ASSERT_NE(nullptr, s);
    // Just the refusal is tried; a permitted send would put a datagram on the loopback.
    if (c.send == aErrMode) {
      EXPECT_EQ(aErrMode, AERR(aUDPSocket_Send(s, "x", 1, ERR)));
    }
    char buffer[8];
    size_t length = sizeof buffer;
    EXPECT_EQ(c.receive, AERR(aUDPSocket_Receive(s, buffer, &length, nullptr, 10, ERR)));
    // A time-out sets length to 0, but a refused mode leaves it as passed in, here 8.
    EXPECT_EQ(c.receive == aErrTimeout ? 0u : sizeof buffer, length);
  }
}

TEST_F(UDPSocket, DatagramsOverTheLoopback) {
  const uint16_t port = freeUDPPort();
  // The receiver exists before anything is sent, so the datagram waits in its queue and one thread
  // can do both sides.
  aUDPSocketRef receiver = make(kLoopback, port, aUDP_RECEIVER);
  aUDPSocketRef sender = make(kLoopback, port, aUDP_UNICAST_SENDER);
  ASSERT_TRUE(receiver && sender);

  EXPECT_EQ(aErrNone, AERR(aUDPSocket_Send(sender, "ping", 4, ERR)));
  char buffer[16] = {};
  size_t length = sizeof buffer;
  uint32_t from = 0;
  EXPECT_EQ(aErrNone, AERR(aUDPSocket_Receive(receiver, buffer, &length, &from, 2000, ERR)));
  EXPECT_EQ("ping", std::string(buffer, length));
  EXPECT_EQ(kLoopback, from);

  // Longer than the buffer: cut to its size.
  EXPECT_EQ(0, aUDPSocket_Send(sender, "0123456789", 10, nullptr));
  memset(buffer, 0, sizeof buffer);
  // length is the capacity on entry and the received size on return, so it is set again before
  // each call. Offering 4 of the 16 bytes turns "0123456789" into "0123".
  length = 4;
  EXPECT_EQ(aErrNone, AERR(aUDPSocket_Receive(receiver, buffer, &length, nullptr, 2000, ERR)));
  EXPECT_EQ("0123", std::string(buffer, length));
  // The buffer was zeroed first, so a zero here shows that nothing was written past the 4 bytes
  // offered.
  EXPECT_EQ('\0', buffer[4]);
}

TEST_F(UDPSocket, NothingArrivesWithinTheTime) {
  aUDPSocketRef receiver = make(kLoopback, freeUDPPort(), aUDP_RECEIVER);
  ASSERT_NE(nullptr, receiver);
  char buffer[16];
  size_t length = sizeof buffer;
  // A steady clock, so that setting the system time cannot distort the measured wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(aErrTimeout, AERR(aUDPSocket_Receive(receiver, buffer, &length, nullptr, 300, ERR)));
  EXPECT_EQ(0u, length);
  // It waited (no upper bound: a loaded machine may be late).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(UDPSocket, BadArguments) {
  aUDPSocketRef s = nullptr;
  EXPECT_EQ(aErrParam, AERR(aUDPSocket_Create(nullptr, kLoopback, 1, 0, &s, ERR)));
  EXPECT_EQ(aErrParam, AERR(aUDPSocket_Create(lib, kLoopback, 1, 0, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aUDPSocket_Send(nullptr, "x", 1, ERR)));
  size_t length = 1;
  char byte;
  EXPECT_EQ(aErrParam, AERR(aUDPSocket_Receive(nullptr, &byte, &length, nullptr, 1, ERR)));
  aUDPSocketRef receiver = make(kLoopback, freeUDPPort(), aUDP_RECEIVER);
  // A real receiver is used here, so the null length is what gets refused.
  EXPECT_EQ(aErrParam, AERR(aUDPSocket_Receive(receiver, &byte, nullptr, nullptr, 1, ERR)));
  // Destroying what is not a socket is an I/O error, not a parameter error.
  EXPECT_EQ(aErrIO, AERR(aUDPSocket_Destroy(nullptr, ERR)));
  // A non-null pointer to a plain size_t is refused too, so a null check alone in Destroy would
  // not pass.
  EXPECT_EQ(aErrIO, AERR(aUDPSocket_Destroy(reinterpret_cast<aUDPSocketRef>(&length), ERR)));
}

// Binding an address of another machine fails cleanly.
TEST_F(UDPSocket, ForeignAddressIsNotBound) {
  // Starts as a non-null value, so the null check below proves that a failed Create clears the
  // result.
  aUDPSocketRef s = reinterpret_cast<aUDPSocketRef>(this);
  EXPECT_EQ(aErrIO, AERR(aUDPSocket_Create(lib, 0xC0000201, freeUDPPort(), aUDP_RECEIVER, &s, ERR)));
  EXPECT_EQ(nullptr, s);
}

// Discovery's exchange: a probe to the group 232.2.2.2:9888 reaches every
// member; the answer comes back by unicast to 9889.
TEST_F(UDPSocket, MulticastOnAPrivateHost) {
  aIOLibRef ref = lib;
  // The function reports through its string: empty means success, otherwise it names the step that
  // failed.
  fwnet::onPrivateHost([ref]() -> std::string {
    // The group in host byte order, high octet first: 0xE8 is 232, followed by three times 2.
    const uint32_t group = 0xE8020202;
    aUDPSocketRef members[2] = {};
    aUDPSocketRef probe = nullptr, replies = nullptr, answer = nullptr;
    aErr err = aErrNone;
    // Both members take the same group and port, so the second creation must succeed while the
    // first socket is open.
    for (aUDPSocketRef& m : members)
      if (aUDPSocket_Create(ref, group, 9888, aUDP_MULTICAST_MEMBER, &m, &err)) return "member: " + std::to_string(err);
    // The chain stops at the first failure, so err belongs to the call that failed.
    if (aUDPSocket_Create(ref, group, 9888, aUDP_MULTICAST_SENDER, &probe, &err) ||
        aUDPSocket_Create(ref, 0, 9889, aUDP_RECEIVER, &replies, &err) ||
        aUDPSocket_Create(ref, kLoopback, 9889, aUDP_UNICAST_SENDER, &answer, &err))
      return "sockets: " + std::to_string(err);

    // The other 14 bytes are zero, and all 16 are sent and compared.
    const char query[16] = {'k', 'v'};
    if (aUDPSocket_Send(probe, query, sizeof query, &err)) return "probe: " + std::to_string(err);
    for (aUDPSocketRef m : members) {
      char buffer[64];
      size_t length = sizeof buffer;
      uint32_t from = 0;
      if (aUDPSocket_Receive(m, buffer, &length, &from, 2000, &err)) return "member got nothing: " + std::to_string(err);
      if (length != sizeof query || memcmp(buffer, query, sizeof query) != 0 || from != kLoopback)
        return "member got another datagram";
    }
    if (aUDPSocket_Send(answer, "reply", 5, &err)) return "answer: " + std::to_string(err);
    char buffer[64];
    size_t length = sizeof buffer;
    if (aUDPSocket_Receive(replies, buffer, &length, nullptr, 2000, &err) || std::string(buffer, length) != "reply")
      return "no reply";
    // These sockets were not created through make, so TearDown does not know them.
    for (aUDPSocketRef s : {members[0], members[1], probe, replies, answer}) aUDPSocket_Destroy(s, nullptr);
    return "";
  });
}

}  // namespace
