// Discovery and link specifiers. TCP/IP discovery runs against simulated
// devices and their discovery responder inside a private network namespace,
// so its multicast never leaves the test.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aDiscover.h"
#include "aLink.h"
#include "aTime.h"
#include "sim/discovery_responder.h"
#include "sim/simulated_device.h"
#include "support/private_network.h"

// POSIX leaves this declaration to the program; the simulator started in the last test inherits
// the environment through it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using korvsim::DiscoveryFault;
using korvsim::SimulatedDevice;

const uint8_t kSystem = 0x03;
const uint8_t kSerialOption = 0x09;

// The result is in network byte order, the order in which a link spec holds its address, so the
// two compare directly. Text that does not parse gives 0, because the address starts zeroed.
uint32_t ipv4(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// What a callback saw, and when it asks to stop.
struct Collected {
  // Holds a copy of each spec the callback was given, including those it reported as not
  // successful.
  std::vector<linkSpec> specs;
  size_t stopAfter = 0;  // 0: never
  bool succeed = true;
};

// The return value says whether to go on, and *bSuccess whether this device counts; the two are
// independent. The spec is stored before the test, so stopAfter = 1 stops at the first device: the
// size is 1, and 1 < 1 is false.
bool collect(const linkSpec* spec, bool* bSuccess, void* ref) {
  Collected* c = static_cast<Collected*>(ref);
  c->specs.push_back(*spec);
  *bSuccess = c->succeed;
  return c->stopAfter == 0 || c->specs.size() < c->stopAfter;
}

struct Expected {
  uint8_t module;
};

// The reply names the option without the 0x40 bit the request carries: 0x49 goes out, 0x09 comes
// back. The length of 7 is part of the match, so the reader may index data[3] to data[6] without a
// check of its own.
bool serialReply(const aPacket* p, void* ref) {
  return p->address == static_cast<const Expected*>(ref)->module && p->length == 7 && p->data[0] == kSystem &&
         p->data[1] == kSerialOption;
}

// Reads the serial number through the system entity of the module; 0 when no
// reply came.
uint32_t readSerial(aLinkRef link, uint8_t module) {
  const uint8_t request[] = {kSystem, kSerialOption | 0x40, 0x20};
  aPacket* packet = aPacket_CreateWithData(module, sizeof request, request);
  aLink_PutPacket(link, packet);
  // The caller still owns the packet after putting it on the link and must free it; the same goes
  // for the reply further down.
  aPacket_Destroy(&packet);
  Expected expected{module};
  aPacket* reply = aLink_AwaitFirst(link, serialReply, &expected, 2000);
  if (!reply) return 0;
  // The serial number is big-endian in bytes 3 to 6: 12 34 AB CD gives 0x1234ABCD. The first byte
  // is widened to uint32_t before the shift, since a plain int would have its sign bit hit by
  // values from 0x80 on.
  const uint32_t serial = uint32_t(reply->data[3]) << 24 | uint32_t(reply->data[4]) << 16 |
                          uint32_t(reply->data[5]) << 8 | reply->data[6];
  aPacket_Destroy(&reply);
  return serial;
}

TEST(LinkSpec, CreateGivesTheTypeAndZeroesDestroyClearsOnce) {
  for (linkType type : {INVALID, USB, TCPIP}) {
    linkSpec* spec = aLinkSpec_Create(type);
    ASSERT_NE(spec, nullptr);
    linkSpec zero{};
    zero.type = type;
    // Compares the raw bytes of the whole structure, so every field of the address union has to be
    // zero too, not just those that belong to the type.
    EXPECT_EQ(std::memcmp(spec, &zero, sizeof zero), 0) << "type " << type;
    EXPECT_EQ(aLinkSpec_Destroy(&spec), aErrNone);
    EXPECT_EQ(spec, nullptr);
    // Destroy has set the pointer to null, so a second call is answered with an error and does not
    // free twice.
    EXPECT_EQ(aLinkSpec_Destroy(&spec), aErrParam);
  }
  EXPECT_EQ(aLinkSpec_Destroy(nullptr), aErrParam);
}

// The counting call and both finders are tried with each type. The callback's list must stay
// empty, which a result of 0 alone would not prove, since unsuccessful devices are not counted
// either.
TEST(Discovery, OtherTypesFindNothingAndNeverCallBack) {
  for (linkType type : {INVALID, static_cast<linkType>(3)}) {
    Collected seen;
    EXPECT_EQ(aDiscovery_EnumerateModules(type, collect, &seen), 0);
    EXPECT_TRUE(seen.specs.empty());
    EXPECT_EQ(aDiscovery_FindModule(type, 1), nullptr);
    EXPECT_EQ(aDiscovery_FindFirstModule(type), nullptr);
  }
}

// A private network with simulated devices that answer discovery.
class TcpDiscovery : public ::testing::Test {
 protected:
  // A machine that cannot offer a private network skips the test, while any other failure to set
  // one up fails it. The responder is made only once the network is ready.
  void SetUp() override {
    if (!net_.ready()) {
      if (net_.unavailable()) GTEST_SKIP() << net_.reason();
      FAIL() << net_.reason();
    }
    responder_ = std::make_unique<korvsim::DiscoveryResponder>();
  }

  // The returned reference stays valid when more devices are added: the vector may move its
  // unique_ptrs, but the devices stay where they are on the heap.
  SimulatedDevice& addDevice(uint32_t serial, uint8_t model, const char* address, const DiscoveryFault& fault = {}) {
    korvsim::DeviceConfig config;
    config.serial = serial;
    config.model = model;
    korvsim::TcpConfig tcp;
    tcp.address = address;
    devices_.push_back(std::make_unique<SimulatedDevice>(config, tcp));
    responder_->add(*devices_.back(), fault);
    return *devices_.back();
  }

  // Members are destroyed from the last to the first, so the network outlives the devices and the
  // responder.
  korvtest::PrivateNetwork net_;
  std::vector<std::unique_ptr<SimulatedDevice>> devices_;
  std::unique_ptr<korvsim::DiscoveryResponder> responder_;  // goes before the devices it serves
};

// Follows one device all the way: it is found by multicast, each field of its spec is checked, and
// then a link is opened from nothing but the address and port in that spec. The serial number read
// over that link shows that the spec leads to the right device.
TEST_F(TcpDiscovery, FindsADeviceWithItsLinkSpecAndTalksToItOverTcp) {
  SimulatedDevice& sim = addDevice(0x1234ABCD, 13, "127.0.0.5");
  Collected seen;
  const uint64_t start = aTime_GetMonotonicMSTicks();
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &seen), 1);
  // The bound lies 100 ms below the 2 s wait, to leave room for timer rounding.
  EXPECT_GE(aTime_GetMonotonicMSTicks() - start, 1900u) << "waits 2 s after the last reply";
  EXPECT_EQ(responder_->stats().queries, 1u) << "one query from the one interface besides 127.0.0.1";
  ASSERT_EQ(seen.specs.size(), 1u);

  const linkSpec& spec = seen.specs[0];
  EXPECT_EQ(spec.type, TCPIP);
  EXPECT_EQ(spec.module, 8u);  // the model's standard address
  EXPECT_EQ(spec.router, 8u);
  EXPECT_EQ(spec.serial_num, 0x1234ABCDu);
  EXPECT_EQ(spec.router_serial_num, 0x1234ABCDu);
  EXPECT_EQ(spec.model, 13u);
  EXPECT_EQ(spec.t.ip.ip_address, ipv4("127.0.0.5"));
  EXPECT_EQ(spec.t.ip.ip_port, sim.port());

  aLinkRef link = aLink_CreateTCPIP(spec.t.ip.ip_address, spec.t.ip.ip_port);
  ASSERT_NE(link, 0u);
  // Creating the link does not mean it is running yet, so the status is polled every 2 ms for at
  // most 3 s before the first packet is sent.
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + 3000;
  while (aLink_GetStatus(link) != RUNNING && aTime_GetMonotonicMSTicks() < deadline) aTime_MSSleep(2);
  ASSERT_EQ(aLink_GetStatus(link), RUNNING);
  EXPECT_EQ(readSerial(link, static_cast<uint8_t>(spec.module)), 0x1234ABCDu);
  EXPECT_EQ(aLink_Destroy(&link), aErrNone);
}

TEST_F(TcpDiscovery, WithoutCallbackSendsNoQuery) {
  addDevice(0x1, 5, "127.0.0.5");
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, nullptr, nullptr), 0);
  // Here the wait is meant to run out: 200 ms pass without a query.
  EXPECT_FALSE(responder_->waitFor([](const korvsim::DiscoveryStats& s) { return s.queries > 0; }, 200ms));
}

// Replies too short to hold the serial number (bytes 1 to 7), with an odd or
// zero module address or without a TCP port are dropped; the others count,
// with model 0xFF when the model byte (12) is missing. Each row's model
// differs, so a model left over from an earlier datagram shows.
TEST_F(TcpDiscovery, IgnoresRepliesThatDescribeNoReachableDevice) {
  struct Case {
    const char* what;
    uint32_t serial;
    uint8_t model;
    DiscoveryFault fault;
    std::optional<uint8_t> found;  // the model reported, or not found
  };
  // An empty optional means no override of that field, so each row spoils one thing and keeps the
  // rest of the reply as it would be.
  auto fault = [](size_t size, std::optional<uint8_t> module, std::optional<uint16_t> port, bool silent = false) {
    DiscoveryFault f;
    f.size = size;
    f.module = module;
    f.port = port;
    f.silent = silent;
    return f;
  };
  // The sizes sit on both sides of the limits. 8 bytes are bytes 0 to 7 and just hold the serial
  // number, 7 bytes lose its last one. 13 bytes reach the model in byte 12, 12 bytes do not, so
  // that row expects 0xFF and neither its own 13 nor the 5 of the row before.
  const Case cases[] = {
      {"16 bytes", 0x10, 5, fault(16, {}, {}), 5},
      {"12 bytes", 0x12, 13, fault(12, {}, {}), 0xFF},
      {"13 bytes", 0x13, 15, fault(13, {}, {}), 15},
      {"8 bytes", 0x08, 4, fault(8, {}, {}), 0xFF},
      {"64 bytes", 0x64, 16, fault(64, {}, {}), 16},
      {"7 bytes", 0x07, 18, fault(7, {}, {}), std::nullopt},
      {"4 bytes", 0x04, 20, fault(4, {}, {}), std::nullopt},
      {"empty", 0xE0, 21, fault(0, {}, {}), std::nullopt},
      {"odd module", 0x0D, 5, fault(16, 3, {}), std::nullopt},
      {"module 0", 0x00, 5, fault(16, 0, {}), std::nullopt},
      {"port 0", 0x90, 5, fault(16, {}, 0), std::nullopt},
      {"silent", 0x51, 5, fault(16, {}, {}, true), std::nullopt},
  };
  for (const Case& c : cases) addDevice(c.serial, c.model, "127.0.0.5", c.fault);

  Collected seen;
  const uint8_t count = aDiscovery_EnumerateModules(TCPIP, collect, &seen);
  // Keyed by serial number because replies may come in any order; all devices share one address,
  // so that could not tell them apart.
  std::map<uint32_t, uint32_t> found;  // serial -> model
  for (const linkSpec& spec : seen.specs) {
    EXPECT_EQ(found.count(spec.serial_num), 0u) << std::hex << spec.serial_num;
    found[spec.serial_num] = spec.model;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(found.count(c.serial), c.found ? 1u : 0u);
    // Looks before using operator[], which would add an entry with model 0 for a missing serial
    // number.
    if (c.found && found.count(c.serial)) {
      EXPECT_EQ(found[c.serial], *c.found);
    }
  }
  // Each callback reports success here, so the count must equal the number of calls.
  EXPECT_EQ(count, seen.specs.size());
}

TEST_F(TcpDiscovery, CountsOnlySuccessAndStopsWhenTheCallbackSaysSo) {
  addDevice(0xA1, 5, "127.0.0.5");
  addDevice(0xA2, 5, "127.0.0.6");

  Collected stopAtFirst;
  stopAtFirst.stopAfter = 1;
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &stopAtFirst), 1);
  EXPECT_EQ(stopAtFirst.specs.size(), 1u);
  // The reply not read must not reach the next enumeration's listener.
  ASSERT_TRUE(responder_->waitFor([](const korvsim::DiscoveryStats& s) { return s.replies >= 2; }, 5000ms));

  // Success is refused without asking to stop: both devices are still offered, yet the result is
  // 0.
  Collected keepNone;
  keepNone.succeed = false;
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &keepNone), 0);
  EXPECT_EQ(keepNone.specs.size(), 2u);
}

TEST_F(TcpDiscovery, FindModuleBySerialNumber) {
  SimulatedDevice& wanted = addDevice(0xBEEF0002, 5, "127.0.0.6");
  addDevice(0xBEEF0001, 5, "127.0.0.5");

  linkSpec* spec = aDiscovery_FindModule(TCPIP, 0xBEEF0002);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->type, TCPIP);
  EXPECT_EQ(spec->serial_num, 0xBEEF0002u);
  EXPECT_EQ(spec->t.ip.ip_address, ipv4("127.0.0.6"));
  EXPECT_EQ(spec->t.ip.ip_port, wanted.port());
  EXPECT_EQ(aLinkSpec_Destroy(&spec), aErrNone);

  // An absent serial number gives no reason to stop early, so the search lasts until replies have
  // been missing for 2 s. The upper bound is wide and only catches a search that does not end by
  // itself.
  const uint64_t start = aTime_GetMonotonicMSTicks();
  EXPECT_EQ(aDiscovery_FindModule(TCPIP, 0xBEEF0003), nullptr);
  const uint64_t elapsed = aTime_GetMonotonicMSTicks() - start;
  EXPECT_GE(elapsed, 1900u) << "an absent device costs the whole enumeration";
  EXPECT_LT(elapsed, 30000u);
}

// The device with serial number 0 does answer, so the search has to pass over it and return the
// other one, told by its address as well.
TEST_F(TcpDiscovery, FindFirstModuleSkipsSerialNumberZero) {
  addDevice(0, 5, "127.0.0.5");
  addDevice(0x00C0FFEE, 5, "127.0.0.6");
  linkSpec* spec = aDiscovery_FindFirstModule(TCPIP);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->serial_num, 0x00C0FFEEu);
  EXPECT_EQ(spec->t.ip.ip_address, ipv4("127.0.0.6"));
  aLinkSpec_Destroy(&spec);
}

// With the reply port taken the listener is unusable: the failure is printed
// and the result is 0 at once.
TEST_F(TcpDiscovery, ListenerThatCannotBindPrintsWhyAndFindsNothing) {
  addDevice(0x1, 5, "127.0.0.5");
  const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  // Zeroed, so the socket binds to every local address and the listener finds the port taken
  // whichever one it wants.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(9889);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);

  Collected seen;
  // Only the enumeration runs while stderr is captured, and the text is taken back before any
  // check, so a failure message is not swallowed.
  testing::internal::CaptureStderr();
  const uint8_t count = aDiscovery_EnumerateModules(TCPIP, collect, &seen);
  const std::string printed = testing::internal::GetCapturedStderr();
  close(taken);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(seen.specs.empty());
  EXPECT_NE(printed.find("Failed to bind to listener socket: Address already in use"), std::string::npos)
      << printed;
}

// Only 127.0.0.1 on the machine: no interface to query from, so no query.
TEST(TcpDiscoveryLoopbackOnly, SendsNoQueryAndFindsNothing) {
  korvtest::PrivateNetwork net(std::vector<std::string>{});
  if (!net.ready()) {
    if (net.unavailable()) GTEST_SKIP() << net.reason();
    FAIL() << net.reason();
  }
  korvsim::DeviceConfig config;
  config.serial = 0x1;
  // The device and its responder do run here, so an empty result comes from the lack of an
  // interface and not from the lack of a device.
  SimulatedDevice sim(config);
  korvsim::DiscoveryResponder responder;
  responder.add(sim);
  Collected seen;
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &seen), 0);
  EXPECT_TRUE(seen.specs.empty());
  EXPECT_FALSE(responder.waitFor([](const korvsim::DiscoveryStats& s) { return s.queries > 0; }, 200ms));
}

// The standalone simulator answers discovery with --discovery.
TEST_F(TcpDiscovery, StandaloneSimulatorAnswersWithDiscoveryFlag) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends close on exec, but the duplicate made on descriptor 1 does not inherit that
  // flag, so the simulator keeps only its standard output.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args{KORVANE_SIM_PROGRAM, "--device", "model=5,serial=0xC0DE0001,addr=127.0.0.7",
                                "--discovery"};
  // The pointers lead into the strings of args, which must not change or go away before the spawn.
  // The list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, KORVANE_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or read would not report the end of the
  // output when the simulator exits early.
  close(out[1]);
  ASSERT_EQ(spawned, 0);

  // Its ready lines, up to the discovery one.
  std::string text;
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + 10000;
  while (text.find("ready discovery=232.2.2.2:9888\n") == std::string::npos &&
         aTime_GetMonotonicMSTicks() < deadline) {
    // Waits at most 100 ms at a time, so the deadline is tested even when nothing is printed. A
    // line may arrive in pieces, which is why the search runs over all text gathered so far.
    pollfd p{out[0], POLLIN, 0};
    char buffer[256];
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = "ready serial=C0DE0001 model=5 module=2 tcp=127.0.0.7:";
  const size_t at = text.find(head);
  // The number ends at the first character that is not a digit. Without the ready line the port is
  // 0, which is reported only after the simulator has been ended.
  const unsigned port = at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(text.substr(at + head.size())));

  linkSpec* spec = aDiscovery_FindModule(TCPIP, 0xC0DE0001);
  // The simulator is stopped and reaped before the assertions, because a failed ASSERT leaves the
  // test at once and would leave the process running.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);

  ASSERT_NE(port, 0u) << text;
  ASSERT_NE(spec, nullptr) << text;
  EXPECT_EQ(spec->t.ip.ip_address, ipv4("127.0.0.7"));
  EXPECT_EQ(spec->t.ip.ip_port, port);
  EXPECT_EQ(spec->module, 2u);
  aLinkSpec_Destroy(&spec);
  // Requires a normal exit with status 0 after SIGTERM, so the simulator has to handle the signal;
  // a process killed by it would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
