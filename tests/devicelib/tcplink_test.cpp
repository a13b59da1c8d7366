// TCP/IP links against the device simulator.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "aLink.h"
#include "aTime.h"
#include "sim/simulated_device.h"
#include "support/hang_guard.h"
#include "support/sleeping_link.h"

namespace {

using namespace std::chrono_literals;
using korvsim::Direction;
using korvsim::frameEquals;

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
const uint8_t kSystem = 0x03;
const uint8_t kSerialOption = 0x09;

std::unique_ptr<korvsim::SimulatedDevice> makeDevice(uint32_t serial, uint16_t port = 0,
                                                     std::chrono::milliseconds heartbeat = 0ms) {
  korvsim::DeviceConfig config;
  config.serial = serial;
  config.model = 5;
  config.heartbeatInterval = heartbeat;
  korvsim::TcpConfig tcp;
  tcp.port = port;
  return std::make_unique<korvsim::SimulatedDevice>(config, tcp);
}

// Holds the port of a device that went away while it lives: tests run in
// parallel and their simulators take free ports, so without it a reconnect
// could reach another test's device. A connection to it is refused, as to a
// device that is gone.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = kLoopback;
    // The device's last connection may linger on the port (TIME_WAIT).
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) release();
  }
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool waitForStatus(aLinkRef link, linkStatus wanted, int timeoutMs = 3000) {
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + timeoutMs;
  while (aLink_GetStatus(link) != wanted) {
    if (aTime_GetMonotonicMSTicks() > deadline) return false;
    aTime_MSSleep(2);
  }
  return true;
}

const korvsim::Bytes kStart = {0xAF, 0x01, 0x01};
const korvsim::Bytes kStop = {0xAF, 0x01, 0x00};

// Opens a link to the device and waits until both ends have seen it start.
aLinkRef openLink(korvsim::SimulatedDevice& sim) {
  aLinkRef link = aLink_CreateTCPIP(kLoopback, sim.port());
  if (link && sim.device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms) &&
      waitForStatus(link, RUNNING))
    return link;
  ADD_FAILURE() << "link did not start";
  return link;
}

struct Expected {
  uint8_t module, command, option;
};

bool replyFilter(const aPacket* p, void* ref) {
  const Expected* e = static_cast<const Expected*>(ref);
  return p->address == e->module && p->length >= 3 && p->data[0] == e->command && p->data[1] == e->option;
}

// Reads the serial number through the system entity; 0 when no reply came.
uint32_t readSerial(aLinkRef link, uint64_t timeoutMs = 3000) {
  const uint8_t request[] = {kSystem, kSerialOption | 0x40, 0x20};
  aPacket* packet = aPacket_CreateWithData(2, sizeof request, request);
  aLink_PutPacket(link, packet);
  aPacket_Destroy(&packet);
  Expected expected{2, kSystem, kSerialOption};
  aPacket* reply = aLink_AwaitFirst(link, replyFilter, &expected, timeoutMs);
  if (!reply) return 0;
  uint32_t serial = 0;
  if (reply->length == 7)
    serial = uint32_t(reply->data[3]) << 24 | uint32_t(reply->data[4]) << 16 | uint32_t(reply->data[5]) << 8 |
             reply->data[6];
  aPacket_Destroy(&reply);
  return serial;
}


TEST(TcpLink, StartsOnOpenIsSharedAndStopsOnLastRelease) {
  auto sim = makeDevice(0x1234ABCD);
  aLinkRef first = aLink_CreateTCPIP(kLoopback, sim->port());
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));
  ASSERT_TRUE(waitForStatus(first, RUNNING));
  EXPECT_EQ(readSerial(first), 0x1234ABCDu);

  aLinkRef second = aLink_CreateTCPIP(kLoopback, sim->port());
  EXPECT_EQ(second, first);
  EXPECT_EQ(sim->device().linkStats().connections, 1u);

  ASSERT_EQ(aLink_Destroy(&first), aErrNone);
  EXPECT_EQ(aLink_GetStatus(second), RUNNING);
  EXPECT_EQ(readSerial(second), 0x1234ABCDu);
  EXPECT_EQ(sim->device().log().count(Direction::Received, frameEquals(kStop)), 0u);

  ASSERT_EQ(aLink_Destroy(&second), aErrNone);
  EXPECT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStop), 2000ms));
  EXPECT_EQ(aLink_GetStatus(second), INVALID_LINK_STREAM);
}

// The registry tells devices apart by transport, address and port.
TEST(TcpLink, SameAddressOtherPortIsAnotherLink) {
  auto a = makeDevice(0xA);
  auto b = makeDevice(0xB);
  aLinkRef la = aLink_CreateTCPIP(kLoopback, a->port());
  aLinkRef lb = aLink_CreateTCPIP(kLoopback, b->port());
  ASSERT_NE(la, 0u);
  ASSERT_NE(lb, 0u);
  EXPECT_NE(la, lb);
  ASSERT_TRUE(waitForStatus(la, RUNNING));
  ASSERT_TRUE(waitForStatus(lb, RUNNING));
  EXPECT_EQ(readSerial(la), 0xAu);
  EXPECT_EQ(readSerial(lb), 0xBu);
  aLink_Destroy(&la);
  aLink_Destroy(&lb);
}

TEST(TcpLink, HeartbeatsAreAnsweredAndNeverQueued) {
  auto sim = makeDevice(0x1, 0, 20ms);
  aLinkRef link = aLink_CreateTCPIP(kLoopback, sim->port());
  ASSERT_NE(link, 0u);
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + 5000;
  while (sim->device().heartbeatStats().answered < 10 && aTime_GetMonotonicMSTicks() < deadline)
    aTime_MSSleep(10);
  const korvsim::HeartbeatStats stats = sim->device().heartbeatStats();
  EXPECT_GE(stats.answered, 10u);
  EXPECT_EQ(stats.wrong, 0u);
  EXPECT_EQ(aLink_GetPacket(link), nullptr);
  aLink_Destroy(&link);
}

// Garbage from the device makes the host send the sync burst; the device's
// answer brings the link back and exchanges go on.
TEST(TcpLink, ResynchronisesAfterGarbage) {
  const korvsim::Bytes garbage[] = {{0x03}, {0x02, 0x1D}};
  for (const korvsim::Bytes& bytes : garbage) {
    auto sim = makeDevice(0x77);
    aLinkRef link = openLink(*sim);
    sim->device().injectBytes(bytes);
    EXPECT_TRUE(sim->device().log().waitForCount(Direction::Received, frameEquals({0xAD, 0x00}), 6, 2000ms));
    ASSERT_TRUE(waitForStatus(link, RUNNING));
    // The answers beyond the first two are plain empty packets; drop them.
    aTime_MSSleep(50);
    aLink_DrainPackets(link, nullptr, nullptr);
    EXPECT_EQ(readSerial(link), 0x77u);
    aLink_Destroy(&link);
  }
}

TEST(TcpLink, UnansweredWaitEndsAtItsTimeout) {
  auto sim = makeDevice(0x5);
  aLinkRef link = aLink_CreateTCPIP(kLoopback, sim->port());
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  sim->device().dropReplies(kSystem);
  const uint64_t start = aTime_GetMonotonicMSTicks();
  EXPECT_EQ(readSerial(link, 300), 0u);
  const uint64_t waited = aTime_GetMonotonicMSTicks() - start;
  EXPECT_GE(waited, 290u);
  EXPECT_LT(waited, 3000u);
  // A late answer is queued, not lost: the next wait finds it.
  sim->device().clearFaults();
  sim->device().setReplyDelay(200ms);
  EXPECT_EQ(readSerial(link, 2000), 0x5u);
  aLink_Destroy(&link);
}

TEST(TcpLink, ResetReconnectsUnderTheSameHandle) {
  auto sim = makeDevice(0x9);
  aLinkRef link = aLink_CreateTCPIP(kLoopback, sim->port());
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  // The first connection's start frame must be in before the reset: the
  // reset closes that connection at once, dropping what the device has not
  // read yet, and the link may show RUNNING before the frame has left.
  ASSERT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));
  EXPECT_EQ(aLink_Reset(link), aErrNone);
  EXPECT_TRUE(sim->device().log().waitForCount(Direction::Received, frameEquals(kStart), 2, 2000ms));
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  EXPECT_EQ(sim->device().linkStats().connections, 2u);
  EXPECT_EQ(readSerial(link), 0x9u);
  aLink_Destroy(&link);
}

// A device that goes away leaves its link in IO_ERROR; opening it again once
// the device is back revives the same link instead of handing it out dead.
TEST(TcpLink, PeerThatDisappearsAndReturns) {
  auto sim = makeDevice(0x42);
  const uint16_t port = sim->port();
  aLinkRef link = aLink_CreateTCPIP(kLoopback, port);
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  sim.reset();
  HeldPort gone(port);
  ASSERT_TRUE(gone.held());
  EXPECT_TRUE(waitForStatus(link, IO_ERROR));
  EXPECT_EQ(aLink_CreateTCPIP(kLoopback, port), 0u);  // still gone

  gone.release();
  sim = makeDevice(0x42, port);
  aLinkRef again = aLink_CreateTCPIP(kLoopback, port);
  EXPECT_EQ(again, link);
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  EXPECT_EQ(readSerial(link), 0x42u);
  aLink_Destroy(&again);
  aLink_Destroy(&link);
}

// A reset that cannot reopen its device leaves the link stopped; a second
// reset of the same link meanwhile is refused as busy.
TEST(TcpLink, ResetOfAVanishedDevice) {
  auto sim = makeDevice(0x43);
  const uint16_t port = sim->port();
  aLinkRef link = openLink(*sim);
  sim.reset();
  HeldPort gone(port);
  ASSERT_TRUE(gone.held());
  std::atomic<aErr> first{aErrNone};
  std::thread resetter([&] { first = aLink_Reset(link); });
  aTime_MSSleep(300);
  EXPECT_EQ(aLink_Reset(link), aErrBusy);
  resetter.join();
  EXPECT_NE(first.load(), aErrNone);
  EXPECT_EQ(aLink_GetStatus(link), INVALID_LINK_STREAM);
  EXPECT_EQ(aLink_AwaitFirst(link, nullptr, nullptr, 10), nullptr);
  EXPECT_EQ(aLink_Destroy(&link), aErrNone);
}

// A connection the device drops (a restart) is remade under the running
// link; the link's count of connections shows it, so that its user can tell
// a device that restarted from one that never did.
TEST(TcpLink, ConnectionDroppedByDeviceIsRemadeAndCounted) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    auto sim = makeDevice(0x31);
    aLinkRef link = openLink(*sim);
    uint32_t count = 0;
    ASSERT_EQ(aLink_GetConnections(link, &count), aErrNone);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(readSerial(link), 0x31u);
    ASSERT_EQ(aLink_GetConnections(link, &count), aErrNone);
    EXPECT_EQ(count, 1u) << "an exchange is no reconnection";
    if (reset) sim->device().resetConnection(); else sim->device().closeConnection();
    const uint64_t deadline = aTime_GetMonotonicMSTicks() + 3000;
    while (sim->device().linkStats().connections < 2 && aTime_GetMonotonicMSTicks() < deadline) aTime_MSSleep(5);
    EXPECT_EQ(sim->device().linkStats().connections, 2u);
    EXPECT_EQ(readSerial(link), 0x31u);
    EXPECT_EQ(aLink_GetStatus(link), RUNNING);
    ASSERT_EQ(aLink_GetConnections(link, &count), aErrNone);
    EXPECT_EQ(count, 2u);
    // A reset of the link reopens it: the count goes on.
    ASSERT_EQ(aLink_Reset(link), aErrNone);
    ASSERT_TRUE(waitForStatus(link, RUNNING));
    ASSERT_EQ(aLink_GetConnections(link, &count), aErrNone);
    EXPECT_EQ(count, 3u);
    aLink_Destroy(&link);
    EXPECT_EQ(aLink_GetConnections(link, &count), aErrParam);
  }
}

// A device that does not complete the connection holds up only its own
// creation, never the other links.
TEST(TcpLink, UnreachableDeviceDoesNotBlockOtherLinks) {
  // A listener that never accepts, its backlog filled: further connects hang.
  const int stuck = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kLoopback;
  ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(stuck, 0), 0);
  socklen_t size = sizeof a;
  getsockname(stuck, reinterpret_cast<sockaddr*>(&a), &size);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  aTime_MSSleep(50);

  auto sim = makeDevice(0x8);
  aLinkRef good = aLink_CreateTCPIP(kLoopback, sim->port());
  ASSERT_TRUE(waitForStatus(good, RUNNING));

  std::atomic<bool> done{false};
  aLinkRef hung = 1;
  std::thread opener([&] {
    hung = aLink_CreateTCPIP(kLoopback, ntohs(a.sin_port));
    done = true;
  });
  aTime_MSSleep(200);
  const bool stillOpening = !done;
  const uint64_t start = aTime_GetMonotonicMSTicks();
  EXPECT_EQ(aLink_GetStatus(good), RUNNING);
  EXPECT_EQ(readSerial(good), 0x8u);
  const uint64_t took = aTime_GetMonotonicMSTicks() - start;
  opener.join();
  if (stillOpening) {
    EXPECT_LT(took, 1000u) << "the registry waited for the hanging connect";
  }
  EXPECT_EQ(hung, 0u);
  aLink_Destroy(&good);
  for (int fd : fillers) close(fd);
  close(stuck);
}

// Resident memory of this process in MiB.
double residentMiB() {
  long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double msSince(uint64_t startMs) { return static_cast<double>(aTime_GetMonotonicMSTicks() - startMs); }

struct FloodCase {
  const char* name;
  bool deviceReads;    // false: the device stops reading halfway through the flood
  int queuedRequests;  // requests queued just before the stop
};

const FloodCase kFloodCases[] = {
    {"device reads", true, 0},
    {"device stops reading", false, 0},
    // More than a stop has the time to send to a device that does not read.
    {"device stops reading, requests queued", false, 300000},
};

// A device that sends heartbeats back to back gets one answer at a time:
// the host's memory stays put, a request leaves at once and is answered once
// the flood ends, and the stop returns promptly, also when the device no
// longer reads.
TEST(TcpLink, HeartbeatFloodLeavesTheLinkUsableAndItsStopShort) {
  const uint8_t request[] = {kSystem, kSerialOption | 0x40, 0x20};
  const korvsim::Bytes requestFrame = {2, sizeof request, request[0], request[1], request[2]};
  for (const FloodCase& c : kFloodCases) {
    SCOPED_TRACE(c.name);
    auto sim = makeDevice(0x5EED);
    korvsim::Device& device = sim->device();
    aLinkRef link = openLink(*sim);
    ASSERT_EQ(readSerial(link), 0x5EEDu);
    const double rssBefore = residentMiB();

    device.floodHeartbeats(true);
    aTime_MSSleep(750);
    // A request put in the middle of the flood leaves without waiting.
    device.log().clear();
    aPacket* packet = aPacket_CreateWithData(2, sizeof request, request);
    uint64_t start = aTime_GetMonotonicMSTicks();
    ASSERT_EQ(aLink_PutPacket(link, packet), aErrNone);
    const bool left = device.log().waitFor(Direction::Received, frameEquals(requestFrame), 5000ms).has_value();
    const double leftMs = msSince(start);
    EXPECT_TRUE(left);
    EXPECT_LT(leftMs, 1000.0);
    if (!c.deviceReads) device.setReading(false);
    aTime_MSSleep(750);
    const double rssGrowth = residentMiB() - rssBefore;
    EXPECT_LT(rssGrowth, 64.0);

    double answeredMs = -1;
    if (c.deviceReads) {
      const korvsim::HeartbeatStats stats = device.heartbeatStats();
      EXPECT_GT(stats.flooded, 10000u);
      EXPECT_GT(stats.floodAnswers, 0u);  // still answered, one at a time
      device.floodHeartbeats(false);
      aLink_DrainPackets(link, nullptr, nullptr);
      start = aTime_GetMonotonicMSTicks();
      EXPECT_EQ(readSerial(link, 3000), 0x5EEDu);
      answeredMs = msSince(start);
    }
    for (int i = 0; i < c.queuedRequests; ++i) aLink_PutPacket(link, packet);
    aPacket_Destroy(&packet);

    start = aTime_GetMonotonicMSTicks();
    korvtest::finishOrAbort("aLink_Destroy after a heartbeat flood",
                            [&] { EXPECT_EQ(aLink_Destroy(&link), aErrNone); });
    const double stopMs = msSince(start);
    EXPECT_LT(stopMs, 5000.0);
    std::printf("[%s] memory +%.1f MiB, request left after %.0f ms, answered after %.0f ms, stop %.0f ms\n",
                c.name, rssGrowth, leftMs, answeredMs, stopMs);
  }
}

// Idle links sleep without a time limit: a queued packet, input and the
// stop are what wake them.
TEST(TcpLink, SleepingLinkWakesForPacketsAndStopsWherever) {
  for (const korvtest::SleepCase& c : korvtest::kSleepCases) {
    SCOPED_TRACE(c.name);
    auto sim = makeDevice(0x4A);
    aLinkRef link = openLink(*sim);
    korvtest::sleepTripAndStop(&link, sim->device(), c, [&] { EXPECT_EQ(readSerial(link), 0x4Au); });
  }
}

}  // namespace
