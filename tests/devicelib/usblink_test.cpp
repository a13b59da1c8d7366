// USB links through device nodes: simulated devices served on
// pseudo-terminals and shown as korvane.%08X in the test build's node
// directory, opened like the kernel driver's nodes of USB devices.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "aLink.h"
#include "aStreamUSB.h"
#include "aTime.h"
#include "sim/pty_front_end.h"
#include "sim/simulated_device.h"
#include "support/sleeping_link.h"
#include "usb_nodes.h"

namespace {

using namespace std::chrono_literals;
using korvsim::Direction;
using korvsim::frameEquals;

const korvsim::Bytes kStart = {0xAF, 0x01, 0x01};
const korvsim::Bytes kStop = {0xAF, 0x01, 0x00};

std::unique_ptr<korvsim::PtySimulatedDevice> makeDevice(uint32_t serial,
                                                        std::chrono::milliseconds heartbeat = 0ms) {
  korvsim::DeviceConfig config;
  config.serial = serial;
  config.model = 4;
  config.heartbeatInterval = heartbeat;
  return std::make_unique<korvsim::PtySimulatedDevice>(config, korvsim::PtyConfig{usbtest::nodeDirectory()});
}

template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 3000) {
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + timeoutMs;
  while (!pred()) {
    if (aTime_GetMonotonicMSTicks() > deadline) return false;
    aTime_MSSleep(2);
  }
  return true;
}

bool waitForStatus(aLinkRef link, linkStatus wanted) {
  return waitUntil([&] { return aLink_GetStatus(link) == wanted; });
}

struct Expected {
  uint8_t module, command, option;
};

bool replyFilter(const aPacket* p, void* ref) {
  const Expected* e = static_cast<const Expected*>(ref);
  return p->address == e->module && p->length >= 3 && p->data[0] == e->command && p->data[1] == e->option;
}

// Reads the serial number through the system entity; 0 when no reply came.
uint32_t readSerial(aLinkRef link, uint8_t module) {
  const uint8_t request[] = {0x03, 0x09 | 0x40, 0x20};
  aPacket* packet = aPacket_CreateWithData(module, sizeof request, request);
  aLink_PutPacket(link, packet);
  aPacket_Destroy(&packet);
  Expected expected{module, 0x03, 0x09};
  aPacket* reply = aLink_AwaitFirst(link, replyFilter, &expected, 1000);
  if (!reply) return 0;
  uint32_t serial = 0;
  if (reply->length == 7 && reply->data[2] == 0x00)
    serial = uint32_t(reply->data[3]) << 24 | uint32_t(reply->data[4]) << 16 | uint32_t(reply->data[5]) << 8 |
             reply->data[6];
  aPacket_Destroy(&reply);
  return serial;
}

TEST(UsbLink, OpensTheDeviceNodeAnswersAndStopsOnRelease) {
  const uint32_t serial = usbtest::uniqueSerial(0x31);
  auto sim = makeDevice(serial);
  ASSERT_TRUE(kvusb_is_kernel_driver_installed(serial));

  aLinkRef link = aLink_CreateUSB(serial);
  ASSERT_NE(link, 0u);
  EXPECT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  EXPECT_EQ(readSerial(link, sim->device().moduleAddress()), serial);
  EXPECT_EQ(sim->device().linkStats().connections, 1u);

  ASSERT_EQ(aLink_Destroy(&link), aErrNone);
  EXPECT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStop), 2000ms));
  // Closing the node is the device's disconnection.
  EXPECT_TRUE(waitUntil([&] { return !sim->device().linkStats().connected; }));
}

TEST(UsbLink, SharedBySerialNumber) {
  const uint32_t serial = usbtest::uniqueSerial(0x32);
  auto sim = makeDevice(serial);
  aLinkRef first = aLink_CreateUSB(serial);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));
  ASSERT_TRUE(waitForStatus(first, RUNNING));
  aLinkRef second = aLink_CreateUSB(serial);
  EXPECT_EQ(second, first);
  EXPECT_EQ(sim->device().linkStats().connections, 1u);

  ASSERT_EQ(aLink_Destroy(&first), aErrNone);
  EXPECT_EQ(aLink_GetStatus(second), RUNNING);
  EXPECT_EQ(readSerial(second, sim->device().moduleAddress()), serial);
  EXPECT_EQ(sim->device().log().count(Direction::Received, frameEquals(kStop)), 0u);

  ASSERT_EQ(aLink_Destroy(&second), aErrNone);
  EXPECT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStop), 2000ms));
}

// A USB serial number equal to a TCP/IP link's address key is another device.
TEST(UsbLink, SerialNumberNeverMatchesTcpAddress) {
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  korvsim::DeviceConfig tcpConfig;
  tcpConfig.serial = 0x7777;
  korvsim::SimulatedDevice tcpSim(tcpConfig);
  auto usbSim = makeDevice(loopback);

  aLinkRef tcp = aLink_CreateTCPIP(loopback, tcpSim.port());
  ASSERT_NE(tcp, 0u);
  aLinkRef usb = aLink_CreateUSB(loopback);
  ASSERT_NE(usb, 0u);
  EXPECT_NE(usb, tcp);
  ASSERT_TRUE(waitForStatus(usb, RUNNING));
  EXPECT_EQ(readSerial(usb, usbSim->device().moduleAddress()), loopback);
  EXPECT_TRUE(usbSim->device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));
  EXPECT_TRUE(tcpSim.device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));
  aLink_Destroy(&usb);
  aLink_Destroy(&tcp);
}

TEST(UsbLink, ResetReopensTheNode) {
  const uint32_t serial = usbtest::uniqueSerial(0x33);
  auto sim = makeDevice(serial);
  aLinkRef link = aLink_CreateUSB(serial);
  ASSERT_NE(link, 0u);
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  // The link may show RUNNING before its start frame has left: the reset
  // begins once the device has it, so that the frames below are the reset's.
  ASSERT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStart), 2000ms));

  ASSERT_EQ(aLink_Reset(link), aErrNone);
  EXPECT_TRUE(sim->device().log().waitFor(Direction::Received, frameEquals(kStop), 2000ms));
  EXPECT_TRUE(sim->device().log().waitForCount(Direction::Received, frameEquals(kStart), 2, 2000ms));
  ASSERT_TRUE(waitForStatus(link, RUNNING));
  EXPECT_EQ(readSerial(link, sim->device().moduleAddress()), serial);
  aLink_Destroy(&link);
}

TEST(UsbLink, HeartbeatsAreAnswered) {
  const uint32_t serial = usbtest::uniqueSerial(0x34);
  auto sim = makeDevice(serial, 20ms);
  aLinkRef link = aLink_CreateUSB(serial);
  ASSERT_NE(link, 0u);
  EXPECT_TRUE(waitUntil([&] { return sim->device().heartbeatStats().answered >= 4; }));
  EXPECT_EQ(sim->device().heartbeatStats().wrong, 0u);
  EXPECT_EQ(aLink_GetPacket(link), nullptr);  // heartbeats are never queued
  aLink_Destroy(&link);
}

// Drops CAP_SYS_ADMIN, the one privilege that passes a terminal held for
// exclusive use. The process keeps its user and can still reach the node
// wherever the build tree lies (a checkout under a 0700 folder included).
bool dropExclusiveUseOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned word = CAP_SYS_ADMIN / 32, bit = 1u << (CAP_SYS_ADMIN % 32);
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

// Another program holds the device: no stream, no link. The check runs in a
// child process without the privilege that exclusive use does not stop.
TEST(UsbLink, BusyNodeGivesNoLink) {
  const uint32_t serial = usbtest::uniqueSerial(0x35);
  auto sim = makeDevice(serial);
  sim->frontEnd().holdExclusive(true);

  const int kNoPrivilegeDrop = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!dropExclusiveUseOverride()) _exit(kNoPrivilegeDrop);
    aStreamRef stream = reinterpret_cast<aStreamRef>(&stream);
    const aErr err = aStream_CreateUSB(serial, &stream);
    const aLinkRef link = aLink_CreateUSB(serial);
    _exit(err == aErrBusy && stream == nullptr && link == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoPrivilegeDrop) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a busy node gave a stream or a link";

  // Released by the other program, the device opens.
  sim->frontEnd().holdExclusive(false);
  aLinkRef link = aLink_CreateUSB(serial);
  EXPECT_NE(link, 0u);
  aLink_Destroy(&link);
}

TEST(UsbLink, WithoutNodeNoDeviceNoLink) {
  const uint32_t serial = usbtest::uniqueSerial(0x36);
  ASSERT_FALSE(kvusb_is_kernel_driver_installed(serial));
  EXPECT_EQ(aLink_CreateUSB(serial), 0u);
  EXPECT_EQ(aLink_CreateUSB(0), 0u);
}

// A link over a device node sleeps on the node and its wake descriptor.
TEST(UsbLink, SleepingLinkWakesForPacketsAndStopsWherever) {
  for (const korvtest::SleepCase& c : korvtest::kSleepCases) {
    SCOPED_TRACE(c.name);
    const uint32_t serial = usbtest::uniqueSerial(0x37);
    auto sim = makeDevice(serial);
    aLinkRef link = aLink_CreateUSB(serial);
    ASSERT_NE(link, 0u);
    ASSERT_TRUE(waitForStatus(link, RUNNING));
    korvtest::sleepTripAndStop(&link, sim->device(), c, [&] {
      EXPECT_EQ(readSerial(link, sim->device().moduleAddress()), serial);
    });
  }
}

}  // namespace
