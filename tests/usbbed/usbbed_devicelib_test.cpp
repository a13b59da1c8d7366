// The device library's USB discovery, USB stream and USB link, end to end:
// link_probe calls them from a child program on the emulated bus, so that
// they go through the real libusb to the simulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aError.h"
#include "aLink.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;
using korvusb::Endpoint;
using korvusb::TestBed;

// Limit for each wait on a child, not for a whole test. The longest single wait inside link_probe
// is 10 s, so a step that gets nothing still prints its result before this limit is reached.
constexpr auto kChildTimeout = 30s;
// System entity read of the serial number to module address 2, and the
// reply of the device with serial number 0x1234ABCD.
const std::string kRequest = "0203034920";
// Nine bytes: address 02, length 07, then the seven bytes the length counts, the last four being
// the serial number. Tests that read one reply from a stream therefore ask for "read:9".
const std::string kReply = "02070309001234ABCD";
// The bytes of kRequest in binary, for counting that frame in the device's log. The two must
// change together.
const korvsim::Bytes kRequestFrame = {0x02, 0x03, 0x03, 0x49, 0x20};
// What closing a device that left prints (libusb's LIBUSB_ERROR_NO_DEVICE).
const std::string kReleaseFailed = "error release -4";

// Sets model and serial number only. Tests that need another vendor, product, serial text or
// heartbeat interval change the returned spec before they build the bed.
korvusb::DeviceSpec spec(uint8_t model, uint32_t serial) {
  korvusb::DeviceSpec s;
  s.device.model = model;
  s.device.serial = serial;
  return s;
}

// Splits at newlines and drops them. A last line without a newline is kept, because min() turns
// npos into the text size, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& line : v) s += line + "\n";
  return s;
}

// link_probe prints aErr and linkStatus as numbers, so expected lines are built from the enum
// values in the same way.
std::string err(aErr e) { return std::to_string(static_cast<int>(e)); }
std::string status(linkStatus s) { return "status=" + std::to_string(static_cast<int>(s)); }

// Runs link_probe to its end and returns its output lines. A failed create, link or find still
// exits with 0 and shows only in those lines; link_probe returns 2 for bad arguments or an unknown
// step. EXPECT rather than ASSERT lets the caller compare the output even after a bad exit.
std::vector<std::string> linkProbe(const TestBed& bed, std::vector<std::string> args) {
  args.insert(args.begin(), LINK_PROBE);
  auto child = bed.spawn(args);
  const auto code = child->wait(kChildTimeout);
  EXPECT_EQ(code, 0) << child->errors();
  return lines(child->output());
}

// A link_probe that stops at "wait:go" until the test has set a fault up.
struct Interactive {
  std::unique_ptr<korvusb::ChildProcess> child;
  std::vector<std::string> lines;
};

// Runs link_probe with a "wait:go" step, which args must contain. The child prints "waiting go"
// and blocks on stdin, so the steps before it are finished when fault() runs, and the steps after
// it start only once "go" is written. Calling fault() earlier or later would let it race with the
// steps. The returned lines cover the whole run, including "waiting go".
Interactive runWithFault(TestBed& bed, std::vector<std::string> args, const std::function<void()>& fault) {
  args.insert(args.begin(), LINK_PROBE);
  Interactive run{bed.spawn(args), {}};
  EXPECT_TRUE(run.child->waitForLine("waiting go", kChildTimeout)) << run.child->output() << run.child->errors();
  fault();
  run.child->writeLine("go");
  EXPECT_EQ(run.child->wait(kChildTimeout), 0) << run.child->errors();
  run.lines = lines(run.child->output());
  return run;
}

// The block of `lines` from `first` on.
std::vector<std::string> from(const std::vector<std::string>& all, const std::string& first) {
  // If the line is missing, find() gives end() and the result is empty, so the caller's comparison
  // fails instead of reading past the end.
  auto it = std::find(all.begin(), all.end(), first);
  return std::vector<std::string>(it, all.end());
}

// --- Discovery ---

TEST(UsbBedDiscovery, FindsTheMakersDevicesWithSerialNumberAndModel) {
  korvusb::DeviceSpec otherVendor = spec(5, 0x5555);
  // The XOR flips two bits, so the result differs from the maker's id whatever that id is.
  otherVendor.vendor = static_cast<uint16_t>(korvusb::vendorId() ^ 0x0101);
  korvusb::DeviceSpec highProduct = spec(5, 0x6666);
  // A product number with its top bit set; neither discover nor find may report this device.
  highProduct.product = 0x8005;
  korvusb::DeviceSpec shortSerial = spec(13, 0x7777);
  // Seven characters, where the serial numbers that are found have eight hexadecimal digits.
  shortSerial.serialText = "1234567";
  TestBed bed({spec(4, 0x1234ABCD), otherVendor, highProduct, shortSerial, spec(17, 0xABCD)});

  const std::vector<std::string> found = linkProbe(bed, {"discover"});
  // A set, because the order of discovery is not part of the test. It would hide a repeated line,
  // but the count line still pins the number the library returned.
  const std::set<std::string> expected = {
      "found serial=1234ABCD model=4 module=0 router=0 router_serial=0 usb_id=1234ABCD",
      "found serial=0000ABCD model=17 module=0 router=0 router_serial=0 usb_id=0000ABCD",
      "count=2",
  };
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected) << joined(found);

  EXPECT_EQ(linkProbe(bed, {"find", "ABCD"}), std::vector<std::string>{"find=0000ABCD model=17"});
  // This device is on the bus, so "none" shows that find applies the same filter as discover.
  EXPECT_EQ(linkProbe(bed, {"find", "6666"}), std::vector<std::string>{"find=none"});
}

TEST(UsbBedDiscovery, SkipsDevicesItCannotOpenAndDevicesThatLeft) {
  if (!TestBed::canRefuseOpen()) GTEST_SKIP() << "no file refuses root on this machine";
  TestBed bed({spec(4, 0x1234ABCD), spec(5, 0x2222), spec(17, 0xABCD)});
  bed.refuseOpen(0);
  // Happens before link_probe starts, so the child never sees this device present, whereas device
  // 0 is there but refuses to open.
  bed.unplug(1);
  EXPECT_EQ(linkProbe(bed, {"discover"}),
            (std::vector<std::string>{
                "found serial=0000ABCD model=17 module=0 router=0 router_serial=0 usb_id=0000ABCD", "count=1"}));
}

// --- USB streams ---

TEST(UsbBedStream, WritesInTransfersOfAtMostFiftyBytes) {
  TestBed bed({spec(4, 0x1234ABCD)});
  std::string requests, replies;
  // 24 requests of 5 bytes make 120 bytes, which must leave as 50, 50 and 20. The replies make 24
  // * 9 = 216 bytes, the count given to the read step.
  for (int i = 0; i < 24; ++i) {  // 120 bytes
    requests += kRequest;
    replies += kReply;
  }
  const std::vector<std::string> out =
      linkProbe(bed, {"stream", "1234ABCD", "write:" + requests, "read:" + std::to_string(24 * 9), "destroy"});
  EXPECT_EQ(out, (std::vector<std::string>{"create=0", "write=0", "read=0 got=" + replies, "destroy=0"}));
  EXPECT_EQ(bed.stats(0).outTransfers, (std::vector<size_t>{50, 50, 20}));
  // Splitting the write must not lose or repeat a request: the device has to log all 24 as whole
  // frames.
  EXPECT_EQ(bed.device(0).log().count(korvsim::Direction::Received, korvsim::frameEquals(kRequestFrame)), 24u);
  EXPECT_EQ(bed.stats(0).releases, 1u);  // the stream released the interface when destroyed
}

struct StallCase {
  const char* name;
  Endpoint endpoint;
  std::vector<std::string> steps;     // the steps around "wait:go", where the endpoint stalls
  std::vector<std::string> expected;  // the lines after "create=0"
};

// googletest finds this by overload and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class UsbBedStreamStall : public testing::TestWithParam<StallCase> {};

// The stall is set while the child waits, so the next transfer on that endpoint meets it. The
// write and read steps must still report 0, with exactly one stall and one cleared halt behind
// them.
TEST_P(UsbBedStreamStall, ClearsTheHaltAndCarriesOn) {
  TestBed bed({spec(4, 0x1234ABCD)});
  std::vector<std::string> args = {"stream", "1234ABCD"};
  args.insert(args.end(), GetParam().steps.begin(), GetParam().steps.end());
  const Interactive run = runWithFault(bed, args, [&] { bed.stall(0, GetParam().endpoint); });
  std::vector<std::string> expected = {"create=0"};
  expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
  EXPECT_EQ(run.lines, expected);
  const korvusb::UsbStats stats = bed.stats(0);
  EXPECT_EQ(stats.stalls, 1u);
  EXPECT_EQ(stats.clearHalts, 1u);
  EXPECT_EQ(stats.outTransfers, std::vector<size_t>{5});  // a stalled OUT chunk is sent again
}

// The Out case stalls before the request is written. The In case writes first, so only the read of
// the reply meets the halt.
INSTANTIATE_TEST_SUITE_P(Endpoints, UsbBedStreamStall,
                         testing::Values(StallCase{"Out",
                                                   Endpoint::Out,
                                                   {"wait:go", "write:" + kRequest, "read:9"},
                                                   {"waiting go", "write=0", "read=0 got=" + kReply}},
                                         StallCase{"In",
                                                   Endpoint::In,
                                                   {"write:" + kRequest, "wait:go", "read:9"},
                                                   {"write=0", "waiting go", "read=0 got=" + kReply}}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

TEST(UsbBedStream, BusyWhileAnotherProgramHoldsTheInterface) {
  TestBed bed({spec(4, 0x1234ABCD)});
  // First the bed itself refuses the claim; further down a second real process holds the
  // interface. Both must give the same aErrBusy.
  bed.refuseClaim(0);
  EXPECT_EQ(linkProbe(bed, {"stream", "1234ABCD"}), std::vector<std::string>{"create=" + err(aErrBusy)});
  bed.refuseClaim(0, false);

  // Address 2 is the bus address of the bed's only device. Waiting for "waiting go" ensures that
  // the claim step has run before link_probe tries.
  auto holder = bed.spawn({USB_PROBE, "session", "2", "open", "claim", "wait:go"});
  ASSERT_TRUE(holder->waitForLine("waiting go", kChildTimeout)) << holder->errors();
  EXPECT_EQ(linkProbe(bed, {"stream", "1234ABCD"}), std::vector<std::string>{"create=" + err(aErrBusy)});
  holder->writeLine("go");
  // The holder must have exited before the last run, because its claim lasts until it closes the
  // device.
  ASSERT_EQ(holder->wait(kChildTimeout), 0);
  EXPECT_EQ(linkProbe(bed, {"stream", "1234ABCD", "destroy"}), (std::vector<std::string>{"create=0", "destroy=0"}));
}

// libusb on Linux reports a refused open, never a refused claim: the
// library skips a device it cannot open, so the device is not found.
TEST(UsbBedStream, DeviceThatCannotBeOpenedIsNotFound) {
  if (!TestBed::canRefuseOpen()) GTEST_SKIP() << "no file refuses root on this machine";
  TestBed bed({spec(4, 0x1234ABCD)});
  bed.refuseOpen(0);
  EXPECT_EQ(linkProbe(bed, {"stream", "1234ABCD"}), std::vector<std::string>{"create=" + err(aErrNotFound)});
}

TEST(UsbBedStream, UnpluggedDeviceFailsReadsAndWrites) {
  TestBed bed({spec(4, 0x1234ABCD)});
  // The first write and read:9 consume the whole reply, so read:1 after the unplugging has no
  // leftover byte to return and must report the error with an empty "got=".
  const Interactive run =
      runWithFault(bed, {"stream", "1234ABCD", "write:" + kRequest, "read:9", "wait:go", "read:1", "write:" + kRequest},
                   [&] { bed.unplug(0); });
  // There is no destroy step, so link_probe destroys the stream after its last step, and the
  // failed release is printed after the write result.
  EXPECT_EQ(
      from(run.lines, "waiting go"),
      (std::vector<std::string>{"waiting go", "read=" + err(aErrIO) + " got=", "write=" + err(aErrIO), kReleaseFailed}))
      << joined(run.lines);
}

// --- USB links ---

TEST(UsbBedLink, ExchangesPacketsAndSurvivesStalledEndpoints) {
  TestBed bed({spec(4, 0x1234ABCD)});
  const Interactive run = runWithFault(
      bed,
      {"link", "1234ABCD", "running", "send:02:034920", "recv:02", "wait:go", "send:02:034920", "recv:02", "running"},
      [&] {
        // Both endpoints stall at once, so the second request and its reply each need a halt
        // cleared; hence two clearHalts below.
        bed.stall(0, Endpoint::In);
        bed.stall(0, Endpoint::Out);
      });
  const std::string running = status(RUNNING);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"link=yes", running, "send=0", "recv=" + kReply, "waiting go",
                                                 "send=0", "recv=" + kReply, running}))
      << joined(run.lines);
  EXPECT_EQ(bed.stats(0).clearHalts, 2u);
  // One frame for each send step: the stalled request arrived, and it arrived once.
  EXPECT_EQ(bed.device(0).log().count(korvsim::Direction::Received, korvsim::frameEquals(kRequestFrame)), 2u);
}

TEST(UsbBedLink, AnswersTheDevicesHeartbeats) {
  korvusb::DeviceSpec withHeartbeats = spec(4, 0x1234ABCD);
  withHeartbeats.device.heartbeatInterval = 50ms;
  TestBed bed({withHeartbeats});
  const Interactive run = runWithFault(bed, {"link", "1234ABCD", "running", "wait:go", "running"}, [&] {
    // No fault here: the callback only gives the link time to answer. The child's main thread is
    // blocked on stdin meanwhile, so the answers must come from the link's own work. At 50 ms an
    // interval three answers take about 150 ms; if 5 s pass without them, the check after the run
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bed.device(0).heartbeatStats().answered < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  });
  EXPECT_EQ(run.lines, (std::vector<std::string>{"link=yes", status(RUNNING), "waiting go", status(RUNNING)}));
  const korvsim::HeartbeatStats heartbeats = bed.device(0).heartbeatStats();
  EXPECT_GE(heartbeats.answered, 3u);
  EXPECT_EQ(heartbeats.wrong, 0u);
}

TEST(UsbBedLink, NoLinkWhileAnotherProgramHoldsTheInterface) {
  TestBed bed({spec(4, 0x1234ABCD)});
  bed.refuseClaim(0);
  // A refused claim yields no link object, so link_probe prints this one line and stops.
  EXPECT_EQ(linkProbe(bed, {"link", "1234ABCD"}), std::vector<std::string>{"link=no"});
}

TEST(UsbBedLink, NoticesTheDeviceLeaving) {
  TestBed bed({spec(4, 0x1234ABCD)});
  // until-down polls for up to 10 s. If the link never noticed the loss, it would print the number
  // of RUNNING and the comparison would fail.
  const Interactive run =
      runWithFault(bed, {"link", "1234ABCD", "running", "wait:go", "until-down"}, [&] { bed.unplug(0); });
  EXPECT_EQ(from(run.lines, "waiting go"), (std::vector<std::string>{"waiting go", status(IO_ERROR), kReleaseFailed}))
      << joined(run.lines);
}

}  // namespace
