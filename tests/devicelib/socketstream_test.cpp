// TCP socket streams against a plain loopback listener.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "aStream.h"
#include "aStreamsocket.h"
#include "aTime.h"

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A listening socket on a free loopback port.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t size = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }
  // Accepts one connection, waiting up to 2 s; -1 when none came.
  int accept(int timeoutMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

void resetAndClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

// Reads one byte, waiting on the stream while it is not ready.
aErr readByte(aStreamRef stream, uint8_t* byte, uint64_t timeoutMs = 2000) {
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + timeoutMs;
  for (;;) {
    const aErr err = aStream_Read(stream, byte, 1);
    if (err != aErrNotReady || aTime_GetMonotonicMSTicks() > deadline) return err;
    aStream_WaitReadable(stream, 10);
  }
}

TEST(SocketStream, NoListenerGivesResource) {
  uint16_t port;
  {
    Listener gone;
    port = gone.port();
  }
  aStreamRef stream = reinterpret_cast<aStreamRef>(1);
  EXPECT_EQ(aStream_CreateSocket(kLoopback, port, &stream), aErrResource);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(aStream_CreateSocket(kLoopback, port, nullptr), aErrResource);
}

TEST(SocketStream, BytesTravelBothWays) {
  Listener listener;
  aStreamRef stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);

  uint8_t byte = 0;
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrNotReady);
  const uint8_t frame[] = {0x02, 0x01, 0x17};
  ASSERT_EQ(aStream_Write(stream, frame, sizeof frame), aErrNone);
  uint8_t got[3] = {};
  ASSERT_EQ(recv(peer, got, sizeof got, MSG_WAITALL), 3);
  EXPECT_EQ(memcmp(got, frame, 3), 0);

  ASSERT_EQ(send(peer, "\x04\x00", 2, 0), 2);
  EXPECT_EQ(readByte(stream, &byte), aErrNone);
  EXPECT_EQ(byte, 0x04);
  EXPECT_EQ(readByte(stream, &byte), aErrNone);
  EXPECT_EQ(byte, 0x00);

  close(peer);
  EXPECT_EQ(aStream_Destroy(&stream), aErrNone);
}

// A broken connection is remade; what the device sends on the new one is read.
TEST(SocketStream, ReconnectsAfterPeerResetOrClose) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    Listener listener;
    aStreamRef stream = nullptr;
    ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
    const int first = listener.accept();
    ASSERT_GE(first, 0);
    if (reset) resetAndClose(first); else close(first);

    uint8_t byte = 0;
    // The read notices the broken connection and connects again.
    aStream_WaitReadable(stream, 1000);
    const aErr err = aStream_Read(stream, &byte, 1);
    EXPECT_TRUE(err == aErrNotReady || err == aErrNone) << err;
    const int second = listener.accept();
    ASSERT_GE(second, 0);
    ASSERT_EQ(send(second, "\x06", 1, 0), 1);
    EXPECT_EQ(readByte(stream, &byte), aErrNone);
    EXPECT_EQ(byte, 0x06);
    close(second);
    aStream_Destroy(&stream);
  }
}

TEST(SocketStream, PeerGoneForGoodIsAConnectionError) {
  aStreamRef stream = nullptr;
  {
    Listener listener;
    ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    close(peer);
  }
  uint8_t byte = 0;
  aStream_WaitReadable(stream, 1000);
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrConnection);
  // It stays so until the owner remakes the stream.
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrConnection);
  EXPECT_EQ(aStream_Write(stream, &byte, 1), aErrConnection);
  aStream_Destroy(&stream);
}

// A peer that never reads: the write gives up after ten refused attempts and
// says so.
TEST(SocketStream, WriteThatCannotCompleteReportsWrite) {
  Listener listener;
  aStreamRef stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> block(1 << 20, 0x42);
  aErr err = aErrNone;
  for (int i = 0; i < 64 && err == aErrNone; ++i) err = aStream_Write(stream, block.data(), block.size());
  EXPECT_EQ(err, aErrWrite);
  close(peer);
  aStream_Destroy(&stream);
}

}  // namespace
