// TCP socket streams against a plain loopback listener.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "aStream.h"
#include "aStreamsocket.h"
#include "aTime.h"
#include "support/hang_guard.h"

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

// A broken connection is remade and counted; what the device sends on the
// new one is read.
TEST(SocketStream, ReconnectsAfterPeerResetOrClose) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    Listener listener;
    aStreamRef stream = nullptr;
    ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
    uint32_t connections = 0;
    ASSERT_EQ(aStream_GetConnections(stream, &connections), aErrNone);
    EXPECT_EQ(connections, 1u);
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
    // The reader sees the drop only in the count.
    ASSERT_EQ(aStream_GetConnections(stream, &connections), aErrNone);
    EXPECT_EQ(connections, 2u);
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

// The stream reads what the socket holds in one go: a wait must then look
// at what it already holds before it sleeps on the (drained) socket, and the
// bytes come out in order, one per read.
TEST(SocketStream, WaitSeesBytesAlreadyReadFromTheSocket) {
  Listener listener;
  aStreamRef stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(send(peer, "\x02\x03\x11\x22\x33", 5, 0), 5);
  uint8_t byte = 0;
  ASSERT_EQ(readByte(stream, &byte), aErrNone);
  EXPECT_EQ(byte, 0x02);
  for (uint8_t expected : {0x03, 0x11, 0x22, 0x33}) {
    korvtest::finishOrAbort("a wait with bytes at hand",
                            [&] { EXPECT_EQ(aStream_WaitReadable(stream, aSTREAM_WAIT_FOREVER), aErrNone); });
    ASSERT_EQ(aStream_Read(stream, &byte, 1), aErrNone);
    EXPECT_EQ(byte, expected);
  }
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrNotReady);
  close(peer);
  aStream_Destroy(&stream);
}

// A wait without a time limit ends when another thread wakes the stream,
// also when the wake came before the wait began.
TEST(SocketStream, WakeEndsAWaitWithoutTimeLimit) {
  Listener listener;
  aStreamRef stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(kLoopback, listener.port(), &stream), aErrNone);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(aStream_IsWakeable(stream));
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "wake before the wait" : "wake during the wait");
    if (before) {
      ASSERT_EQ(aStream_Wake(stream), aErrNone);
    }
    std::thread waker([&] {
      if (before) return;
      aTime_MSSleep(50);
      EXPECT_EQ(aStream_Wake(stream), aErrNone);
    });
    korvtest::finishOrAbort("a woken wait",
                            [&] { EXPECT_EQ(aStream_WaitReadable(stream, aSTREAM_WAIT_FOREVER), aErrNotReady); });
    waker.join();
  }
  // Input still ends a wait as before.
  ASSERT_EQ(send(peer, "\x07", 1, 0), 1);
  korvtest::finishOrAbort("a wait for input",
                          [&] { EXPECT_EQ(aStream_WaitReadable(stream, aSTREAM_WAIT_FOREVER), aErrNone); });
  close(peer);
  aStream_Destroy(&stream);
}

// Streams without a wake procedure say so; their readers wait in slices.
TEST(SocketStream, StreamWithoutWakeProcedureIsNotWakeable) {
  aStreamRef stream = aStream_Create(nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(aStream_IsWakeable(stream));
  EXPECT_EQ(aStream_Wake(stream), aErrMode);
  EXPECT_EQ(aStream_Wake(nullptr), aErrParam);
  aStream_Destroy(&stream);
}

}  // namespace
