// Links over a socket pair: the test plays the device byte by byte.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aLink.h"
#include "aPacketDebug.h"
#include "aTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Link side of a socket pair as a byte stream.
aErr pairGet(uint8_t* byte, void* ref) {
  // The read never blocks; waiting for data is left to pairWait, which has a time limit.
  const ssize_t n = recv(*static_cast<int*>(ref), byte, 1, MSG_DONTWAIT);
  if (n == 1) return aErrNone;
  // Only EAGAIN means that nothing has come yet. A result of 0, which is what recv gives once the
  // other end has shut down, counts as aErrIO, and the read failure test depends on that.
  return n < 0 && errno == EAGAIN ? aErrNotReady : aErrIO;
}
aErr pairWrite(const uint8_t* data, size_t length, void* ref) {
  // A partial send counts as a failure. MSG_NOSIGNAL turns a write to a closed peer into an error
  // result, where otherwise SIGPIPE would end the whole test process.
  return send(*static_cast<int*>(ref), data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length) ? aErrNone
                                                                                                     : aErrWrite;
}
aErr pairPut(const uint8_t* byte, void* ref) { return pairWrite(byte, 1, ref); }
aErr pairWait(uint32_t timeoutMs, void* ref) {
  pollfd p{*static_cast<int*>(ref), POLLIN, 0};
  // poll also reports a closed peer as ready, so the wait ends and the next read finds the error.
  // A timeout and a failed poll both come back as aErrNotReady.
  return poll(&p, 1, static_cast<int>(timeoutMs)) > 0 ? aErrNone : aErrNotReady;
}
// The stream owns both the descriptor and the heap integer that holds it, and this is where both
// are given up. The device end is left for the test to close.
aErr pairDelete(void* ref) {
  int* fd = static_cast<int*>(ref);
  close(*fd);
  delete fd;
  return aErrNone;
}

// A stream over one end of a new socket pair; *device is the other end.
aStreamRef pairStream(int* device) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  *device = fds[0];
  // The callbacks get a pointer to the descriptor long after this function has returned, so it
  // must live on the heap and not in the local array.
  aStreamRef stream = aStream_Create(pairGet, pairPut, pairWrite, pairDelete, new int(fds[1]));
  aStream_SetWaitProc(stream, pairWait);
  return stream;
}

// The device end of a link made over a socket pair.
class FakeDevice : public ::testing::Test {
 protected:
  // Making the link already sends its start packet. Taking it off the socket here means that each
  // test's first expectFromHost sees only the traffic of that test.
  void SetUp() override {
    link_ = aLink_Create(pairStream(&device_));
    ASSERT_NE(link_, 0u);
    expectFromHost({0xAF, 0x01, 0x01});  // link start
  }
  void TearDown() override {
    // Tests may have destroyed the link themselves, which sets the handle to 0. The device end is
    // closed last, so that the stop packet can still be written.
    if (link_) aLink_Destroy(&link_);
    close(device_);
  }

  // The member hides the socket function of the same name, hence the leading colons. The bytes may
  // be several frames or just the beginning of one.
  void send(const Bytes& bytes) { ASSERT_EQ(::send(device_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }

  // Reads exactly n bytes from the host, or what came within the time.
  Bytes receive(size_t n, int timeoutMs = 2000) {
    Bytes out;
    // One deadline covers the whole read, so a slow trickle of bytes cannot stretch it: every poll
    // gets only the time that is left.
    const uint64_t deadline = aTime_GetMonotonicMSTicks() + timeoutMs;
    while (out.size() < n) {
      const uint64_t now = aTime_GetMonotonicMSTicks();
      if (now >= deadline) break;
      pollfd p{device_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) break;
      uint8_t byte;
      // Reading single bytes leaves whatever follows the n wanted ones in the socket for the next
      // call.
      if (recv(device_, &byte, 1, 0) != 1) break;
      out.push_back(byte);
    }
    return out;
  }
  // When too few bytes come, the shorter result differs from the expected one, so a timeout shows
  // as a plain mismatch.
  void expectFromHost(const Bytes& bytes) { EXPECT_EQ(receive(bytes.size()), bytes); }
  // A single byte is enough to fail. A passing check always takes the full time, so it is kept
  // short.
  void expectSilence(int ms = 100) { EXPECT_EQ(receive(1, ms), Bytes()); }

  bool waitForStatus(linkStatus wanted, int timeoutMs = 2000) {
    const uint64_t deadline = aTime_GetMonotonicMSTicks() + timeoutMs;
    // The state changes in the background while the link handles what it receives, so the test has
    // to poll for it.
    while (aLink_GetStatus(link_) != wanted) {
      if (aTime_GetMonotonicMSTicks() > deadline) return false;
      aTime_MSSleep(1);
    }
    return true;
  }

  int device_ = -1;
  aLinkRef link_ = 0;
};

const Bytes kSyncBurst = {0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0};

TEST_F(FakeDevice, ReceivedPacketsAreQueuedInOrder) {
  ASSERT_TRUE(waitForStatus(RUNNING));
  // Two frames in one write: [02][03] with data 03 01 20, then [04][00] without data. The link has
  // to find the border between them from the length byte.
  send({0x02, 0x03, 0x03, 0x01, 0x20, 0x04, 0x00});
  aPacket* first = aLink_AwaitPacket(link_, 1000);
  aPacket* second = aLink_AwaitPacket(link_, 1000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->address, 0x02);
  EXPECT_EQ(first->length, 3);
  EXPECT_EQ(first->data[2], 0x20);
  EXPECT_EQ(second->address, 0x04);
  EXPECT_EQ(second->length, 0);
  // A packet taken from the link belongs to the caller, who has to destroy it.
  aPacket_Destroy(&first);
  aPacket_Destroy(&second);
}

TEST_F(FakeDevice, HeartbeatsAreAnsweredInTurnAndNeverQueued) {
  ASSERT_TRUE(waitForStatus(RUNNING));
  // Values 0 and 1 must alternate, beginning with 0, and the answer is the value plus 2. A value
  // out of turn is dropped without moving the turn on: after 0, a second 0 gets nothing, and 1 is
  // still answered with 3.
  struct Step {
    uint8_t value;
    Bytes reply;  // empty: dropped without a reply
  } steps[] = {
      {0, {0x02, 0x02, 0x00, 0x02}},
      {0, {}},  // out of turn
      {1, {0x02, 0x02, 0x00, 0x03}},
      {1, {}},
      {0, {0x02, 0x02, 0x00, 0x02}},
      {5, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.value));
    send({0x02, 0x02, 0x00, s.value});
    if (s.reply.empty()) expectSilence(); else expectFromHost(s.reply);
  }
  // Neither the answered nor the dropped heartbeats may show up among the packets that callers
  // receive.
  EXPECT_EQ(aLink_GetPacket(link_), nullptr);
}

TEST_F(FakeDevice, OddAddressStartsASyncThatTheModuleAnswers) {
  ASSERT_TRUE(waitForStatus(RUNNING));
  // The odd address alone sets off the sync, without the link waiting for a length byte.
  send({0x03});
  expectFromHost(kSyncBurst);
  EXPECT_EQ(aLink_GetStatus(link_), SYNCING);
  // A wait on a link that is syncing ends at once.
  const uint64_t start = aTime_GetMonotonicMSTicks();
  EXPECT_EQ(aLink_AwaitFirst(link_, nullptr, nullptr, 1000), nullptr);
  EXPECT_LT(aTime_GetMonotonicMSTicks() - start, 500u);

  // [4][0][6][0] is no answer: the sync starts again.
  send({0x04, 0x00, 0x06, 0x00});
  expectFromHost(kSyncBurst);
  // Two empty packets from one module complete it; further ones are packets.
  send({0x04, 0x00, 0x04, 0x00});
  ASSERT_TRUE(waitForStatus(RUNNING));
  // The same two bytes that could have been part of a sync answer are now an ordinary packet
  // without data, because the link is running again.
  send({0x04, 0x00});
  aPacket* packet = aLink_AwaitFirst(link_, nullptr, nullptr, 1000);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->address, 0x04);
  EXPECT_EQ(packet->length, 0);
  aPacket_Destroy(&packet);
}

TEST_F(FakeDevice, LengthAbove28StartsASync) {
  ASSERT_TRUE(waitForStatus(RUNNING));
  // Address and length are enough: the link starts the sync as soon as it sees 29 and does not
  // wait for data.
  send({0x02, 29});
  expectFromHost(kSyncBurst);
  send({0x02, 0x00, 0x02, 0x00});
  EXPECT_TRUE(waitForStatus(RUNNING));
}

TEST_F(FakeDevice, PacketsPutAreWrittenAndStopIsSentOnDestroy) {
  const uint8_t data[] = {0x03, 0x41, 0x20};
  aPacket* packet = aPacket_CreateWithData(0x02, 3, data);
  ASSERT_EQ(aLink_PutPacket(link_, packet), aErrNone);
  // The packet can be destroyed right after the put, before it has been seen on the wire, so what
  // the link sends must not depend on the caller's copy.
  aPacket_Destroy(&packet);
  expectFromHost({0x02, 0x03, 0x03, 0x41, 0x20});
  // The transmit thread is idle now; stopping still writes the stop packet.
  ASSERT_EQ(aLink_Destroy(&link_), aErrNone);
  EXPECT_EQ(link_, 0u);
  // The stop packet differs from the start packet only in its last byte, 0 in place of 1.
  expectFromHost({0xAF, 0x01, 0x00});
}

TEST_F(FakeDevice, FilteredWaitTakesTheFirstAcceptedPacket) {
  ASSERT_TRUE(waitForStatus(RUNNING));
  auto fromSix = [](const aPacket* p, void*) { return p->address == 6; };
  // This packet is queued before the wait begins and does not pass the filter. It must neither end
  // the wait nor be thrown away.
  send({0x02, 0x00});
  const uint64_t start = aTime_GetMonotonicMSTicks();
  // The wanted packet is sent only after 300 ms, so the call has to stay asleep and look again
  // when something new arrives. The check for at least 250 ms leaves room for timer slack.
  std::thread late([this] {
    aTime_MSSleep(300);
    send({0x06, 0x01, 0x42});
  });
  aPacket* packet = aLink_AwaitFirst(link_, fromSix, nullptr, 3000);
  late.join();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->data[0], 0x42);
  EXPECT_GE(aTime_GetMonotonicMSTicks() - start, 250u);
  aPacket_Destroy(&packet);
  // The packet from 2 is still queued; nothing from 6 is left.
  EXPECT_EQ(aLink_AwaitFirst(link_, fromSix, nullptr, 50), nullptr);
  auto any = [](const aPacket*, void*) { return true; };
  // A count of exactly 1 shows that the filtered waits left the packet from address 2 in place and
  // took the one from 6 only once.
  EXPECT_EQ(aLink_DrainPackets(link_, any, nullptr), 1u);
}

TEST_F(FakeDevice, ReadFailureIsAnIOError) {
  ASSERT_TRUE(waitForStatus(RUNNING));
  // Half-close the device's side: the link's reads now fail.
  shutdown(device_, SHUT_WR);
  EXPECT_TRUE(waitForStatus(IO_ERROR));
  EXPECT_EQ(aLink_AwaitFirst(link_, nullptr, nullptr, 100), nullptr);
}

TEST_F(FakeDevice, PacketLogRecordsBothDirectionsAndWritesLines) {
  ASSERT_EQ(aLink_PacketDebug_SetLogSize(link_, 4096), aErrNone);
  ASSERT_EQ(aLink_PacketDebug_Enable(link_), aErrNone);
  // The size is fixed while logging is enabled, so it has to be set before that.
  EXPECT_EQ(aLink_PacketDebug_SetLogSize(link_, 8192), aErrBusy);
  ASSERT_TRUE(waitForStatus(RUNNING));

  const uint8_t data[] = {0x1F, 0x42, 0x20};
  aPacket* packet = aPacket_CreateWithData(0x02, 3, data);
  aLink_PutPacket(link_, packet);
  aPacket_Destroy(&packet);
  expectFromHost({0x02, 0x03, 0x1F, 0x42, 0x20});
  send({0x02, 0x01, 0x17});
  // Having the reply in hand means it has been received before logging is disabled, so the two
  // incoming packets fall on either side of that call.
  aPacket* reply = aLink_AwaitPacket(link_, 1000);
  ASSERT_NE(reply, nullptr);
  aPacket_Destroy(&reply);
  // Disabling keeps the ring recording.
  EXPECT_EQ(aLink_PacketDebug_Disable(link_), aErrNone);
  send({0x04, 0x00});
  reply = aLink_AwaitPacket(link_, 1000);
  aPacket_Destroy(&reply);

  char path[] = "/tmp/korvane-log-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const uint8_t marker[] = "START";
  // The marker's size includes its terminating zero, which makes it 6 bytes long. It goes into the
  // same ring as the packets and so comes last in the file.
  ASSERT_EQ(aLink_PacketDebug_Write(link_, aPacketLogMarker, sizeof marker, marker), aErrNone);
  aLoggerRef logger = aLogger_Create(link_, readDebugBuffer, path);
  ASSERT_NE(logger, nullptr);
  ASSERT_EQ(aLogger_Enable(logger), aErrNone);
  // Leaves the logger time to move the ring's contents to the file. It is then destroyed before
  // the file is read, so that nothing is still being written.
  aTime_MSSleep(100);
  ASSERT_EQ(aLogger_Destroy(&logger), aErrNone);

  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  unlink(path);
  // Each count covers address, length and data, so 3 data bytes make 5. The marker line contains a
  // zero byte, at which a plain literal would end, so its length is given: 9 characters up to the
  // T, the zero, and two for the line end make 12.
  const std::string expected = std::string(
                                   "5 > 0x2 0x3 0x1F 0x42 0x20 \r\n"
                                   "3 < 0x2 0x1 0x17 \r\n"
                                   "2 < 0x4 0x0 \r\n") +
                               std::string("6 < START\0\r\n", 12);
  EXPECT_EQ(text.str(), expected);
}

TEST_F(FakeDevice, PacketLogNeedsARing) {
  int direction;
  uint32_t length = 8;
  uint8_t buffer[8];
  // Without a ring, disabling, reading and writing all report aErrNotReady. The size is judged on
  // its own: 0x4000001 is refused, while a negative one is accepted.
  EXPECT_EQ(aLink_PacketDebug_Disable(link_), aErrNotReady);
  EXPECT_EQ(aLink_PacketDebug_Read(link_, &direction, &length, buffer), aErrNotReady);
  EXPECT_EQ(aLink_PacketDebug_Write(link_, 3, 1, buffer), aErrNotReady);
  EXPECT_EQ(aLink_PacketDebug_SetLogSize(link_, 0x4000001), aErrParam);
  EXPECT_EQ(aLink_PacketDebug_SetLogSize(link_, -5), aErrNone);
}

// A socket pair stream that notes when each write begins: the link's pace
// is a lower bound on the gap between two, which load cannot shorten.
struct TimedPair {
  int fd;
  // Guards the list of times, which the link's writes extend while the test thread reads it.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> writes;
};
aErr timedWrite(const uint8_t* data, size_t length, void* ref) {
  TimedPair* pair = static_cast<TimedPair*>(ref);
  {
    // The lock is held only while the time is noted and is released before the write, so a slow
    // send does not hold up a reader of the list.
    std::lock_guard<std::mutex> guard(pair->mutex);
    pair->writes.push_back(std::chrono::steady_clock::now());
  }
  return pairWrite(data, length, &pair->fd);
}

// Frames [address][length][data] from the host until count have come.
// Reads frames from the device end into `frames` until it holds `count`, or
// 20 s have passed; `pending` keeps a partial frame for the next call.
void receiveFrames(int device, size_t count, std::vector<Bytes>& frames, Bytes& pending) {
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + 20000;
  while (frames.size() < count && aTime_GetMonotonicMSTicks() < deadline) {
    pollfd p{device, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at its deadline again even when nothing
    // comes.
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t chunk[256];
    const ssize_t n = recv(device, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    pending.insert(pending.end(), chunk, chunk + n);
    // The first condition makes sure there is a length byte to read. With 02 03 1F 42 20 AF
    // pending, 2 + 3 = 5 bytes are cut off as a frame and AF stays for later. One chunk can hold
    // several frames, so the result may exceed the count asked for.
    while (pending.size() >= 2 && pending.size() >= 2u + pending[1]) {
      frames.emplace_back(pending.begin(), pending.begin() + 2 + pending[1]);
      pending.erase(pending.begin(), pending.begin() + 2 + pending[1]);
    }
  }
}

// Two threads put packets while heartbeats come in, whose answers queue
// behind whatever waits to leave: every frame leaves whole, each thread's
// packets in the order put, every heartbeat answered in turn, and no two
// writes less than the pace (1 ms) apart. Like a device, the test sends the
// next heartbeat once the last one's answer is in: a link owes one answer at
// a time.
TEST(Link, PacketsLeaveWholeInOrderAndAPaceApart) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int device = fds[0];
  // The stream's delete callback frees this together with its descriptor, so the pointer is good
  // only until the link is destroyed.
  TimedPair* pair = new TimedPair{fds[1], {}, {}};
  aStreamRef stream = aStream_Create(
      pairGet, nullptr, timedWrite,
      [](void* ref) {
        TimedPair* p = static_cast<TimedPair*>(ref);
        close(p->fd);
        delete p;
        return aErrNone;
      },
      pair);
  aStream_SetWaitProc(stream, [](uint32_t timeoutMs, void* ref) {
    return pairWait(timeoutMs, &static_cast<TimedPair*>(ref)->fd);
  });
  aLinkRef link = aLink_Create(stream);
  ASSERT_NE(link, 0u);

  const int kPerThread = 40;
  const int kHeartbeats = 6;
  auto putter = [link](uint8_t id) {
    for (int i = 0; i < kPerThread; ++i) {
      // Every packet carries its thread and its running number, which lets the checks below sort
      // the mixed frames by sender.
      const uint8_t data[] = {id, static_cast<uint8_t>(i), 0x20};
      aPacket* packet = aPacket_CreateWithData(0x02, 3, data);
      EXPECT_EQ(aLink_PutPacket(link, packet), aErrNone);
      aPacket_Destroy(&packet);
    }
  };
  std::thread first(putter, 1), second(putter, 2);
  std::vector<Bytes> frames;
  Bytes pending;
  for (int beat = 0; beat < kHeartbeats; ++beat) {
    const uint8_t heartbeat[] = {0x02, 0x02, 0x00, static_cast<uint8_t>(beat % 2)};
    ASSERT_EQ(::send(device, heartbeat, sizeof heartbeat, 0), (ssize_t)sizeof heartbeat);
    // Answers have 2 data bytes beginning with 0 and so 4 bytes in all, while the threads' packets
    // have 5. For beat 0 one answer must be in, for beat 5 six.
    auto answered = [&] {
      return std::count_if(frames.begin(), frames.end(), [](const Bytes& f) {
               return f.size() == 4 && f[1] == 2 && f[2] == 0;
             }) > beat;
    };
    const uint64_t deadline = aTime_GetMonotonicMSTicks() + 20000;
    while (!answered() && aTime_GetMonotonicMSTicks() < deadline)
      receiveFrames(device, frames.size() + 1, frames, pending);
  }
  first.join();
  second.join();
  // The total is the start packet, 2 * 40 thread packets and 6 heartbeat answers, 87 frames.
  receiveFrames(device, 1 + 2 * kPerThread + kHeartbeats, frames, pending);
  std::vector<std::chrono::steady_clock::time_point> writes;
  {
    // The times are copied under the lock because the link is still alive and could write again.
    std::lock_guard<std::mutex> guard(pair->mutex);
    writes = pair->writes;
  }

  ASSERT_EQ(frames.size(), 1u + 2 * kPerThread + kHeartbeats);
  EXPECT_EQ(frames[0], (Bytes{0xAF, 0x01, 0x01}));  // link start comes first
  // Indexed by thread number, so entry 0 stays unused. Each thread has its own count because the
  // two may mix in any way, as long as neither one's packets change places.
  int next[3] = {0, 0, 0};
  int answers = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    if (f.size() == 4 && f[1] == 2 && f[2] == 0) {
      // Heartbeats went out as 0, 1, 0 and so on, so the answers must run 2, 3, 2, 3, 2, 3.
      EXPECT_EQ(f[3], 2 + answers % 2) << "heartbeat answer " << answers;
      ++answers;
      continue;
    }
    ASSERT_EQ(f.size(), 5u) << "frame " << i;
    ASSERT_TRUE(f[2] == 1 || f[2] == 2) << "frame " << i;
    EXPECT_EQ(f[3], next[f[2]]++) << "thread " << static_cast<int>(f[2]);
  }
  EXPECT_EQ(answers, kHeartbeats);
  // There must be at least one write for each frame, or the loop below would read past the end of
  // the list.
  ASSERT_GE(writes.size(), frames.size());
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(writes[i] - writes[i - 1], std::chrono::milliseconds(1)) << "write " << i;

  aLink_Destroy(&link);
  close(device);
}

TEST(Link, UnknownHandles) {
  aLinkRef unknown = 999999;
  // The handle is set to 0 even when the call fails, so the caller is not left holding a number
  // that means nothing.
  EXPECT_EQ(aLink_Destroy(&unknown), aErrParam);
  EXPECT_EQ(unknown, 0u);
  EXPECT_EQ(aLink_GetStatus(999999), INVALID_LINK_STREAM);
  EXPECT_EQ(aLink_Reset(999999), aErrParam);
  EXPECT_EQ(aLink_PutPacket(999999, nullptr), aErrParam);
  EXPECT_EQ(aLink_GetPacket(999999), nullptr);
  EXPECT_EQ(aLink_AwaitFirst(999999, nullptr, nullptr, 10), nullptr);
  EXPECT_EQ(aLink_DrainPackets(999999, nullptr, nullptr), 0u);
  EXPECT_EQ(aLink_PacketDebug_Enable(999999), aErrParam);
  EXPECT_EQ(aLink_Create(nullptr), 0u);
}

TEST(Link, CallerStreamCannotBeReopened) {
  int device = -1;
  aLinkRef link = aLink_Create(pairStream(&device));
  ASSERT_NE(link, 0u);
  // The link was given a finished stream and has nothing to open a new one from. The failed reset
  // leaves it without a usable stream, but the handle stays valid and still has to be destroyed.
  EXPECT_EQ(aLink_Reset(link), aErrParam);
  EXPECT_EQ(aLink_GetStatus(link), INVALID_LINK_STREAM);
  EXPECT_EQ(aLink_Destroy(&link), aErrNone);
  close(device);
}

TEST(Link, HandlesAreNeverReused) {
  int devices[2];
  aLinkRef first = aLink_Create(pairStream(&devices[0]));
  // Destroying the link sets the variable to 0, so the number is saved first for the comparison.
  const aLinkRef firstHandle = first;
  aLink_Destroy(&first);
  aLinkRef second = aLink_Create(pairStream(&devices[1]));
  // Greater, and not merely different: a handle kept from a destroyed link must not come to mean a
  // newer one.
  EXPECT_GT(second, firstHandle);
  aLink_Destroy(&second);
  for (int fd : devices) close(fd);
}

}  // namespace
