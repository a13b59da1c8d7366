// The emulated USB bus, seen through the real libusb: lsusb and usb_probe
// (a plain libusb program) run as children on the bus; the tests check what
// they saw and what the simulated devices received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "usbbed/options.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;
using korvusb::Endpoint;
using korvusb::TestBed;

// Upper bound for each wait on a child, not an expected duration: the probe's idle read lasts
// about 100 ms, so only a hung child or a badly loaded machine gets near it.
constexpr auto kChildTimeout = 30s;
// System entity read of the serial number, to module address 2, and the
// reply of a device with serial number 0x1234ABCD.
const std::string kSerialRequest = "out:0203034920";
// Nine bytes, the last four being the serial number 12 34 AB CD, high byte first. A test that
// expects this line must therefore give its device serial 0x1234ABCD, and the byte count in the
// transfer test follows from the length.
const std::string kSerialReply = "in=LIBUSB_SUCCESS got=02070309001234ABCD";

// The build's vendor ID as lsusb and usb_probe print it.
std::string vendorHex() {
  // Holds four hex digits and the terminator with room to spare. The field is zero-padded because
  // lsusb and usb_probe pad it, and the expected strings are compared character by character.
  char text[8];
  std::snprintf(text, sizeof text, "%04x", korvusb::vendorId());
  return text;
}

// Sets only the model and the serial; the rest keeps the defaults of DeviceSpec, and a test that
// needs another vendor, product or HID function sets it on the result.
korvusb::DeviceSpec spec(uint8_t model, uint32_t serial) {
  korvusb::DeviceSpec s;
  s.device.model = model;
  s.device.serial = serial;
  return s;
}

// Splits at each newline. A final newline adds no empty entry, but an empty line in the middle is
// kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty vector, so callers must check
// the size before they index.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    // Without a further newline, find returns npos and min turns that into the end of the text;
    // start then moves past the end and the loop stops after the unterminated last line.
    const size_t end = std::min(text.find('\n', start), text.size());
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// What remains of a finished child. The code stays -1 when the child did not end in time, which no
// expected exit code in these tests equals.
struct Outcome {
  int code = -1;
  std::vector<std::string> lines;
  std::string errors;
};

// Runs a command to its end on the bus and collects what it printed. A time-out is recorded with
// EXPECT because ASSERT macros need a function returning void; the caller still gets an Outcome
// with code -1, so its own check on the code fails as well.
Outcome run(const TestBed& bed, std::vector<std::string> argv) {
  auto child = bed.spawn(argv);
  Outcome r;
  const auto code = child->wait(kChildTimeout);
  EXPECT_TRUE(code) << "still running: " << argv[0];
  r.code = code.value_or(-1);
  r.lines = lines(child->output());
  r.errors = child->errors();
  return r;
}

// Puts the path of usb_probe in front of the arguments. They are taken by value, so the insertion
// does not touch the caller's vector.
Outcome probe(const TestBed& bed, std::vector<std::string> args) {
  args.insert(args.begin(), USB_PROBE);
  return run(bed, args);
}

// usb_probe session on device `index` of the bus.
Outcome session(const TestBed& bed, size_t index, std::vector<std::string> steps) {
  // The devices of a bed get consecutive addresses from 2 in the order of their specs, so index 0
  // is address 2 and index 1 is address 3.
  const std::string address = std::to_string(2 + index);
  steps.insert(steps.begin(), {"session", address});
  return probe(bed, steps);
}

// Like session(), but returns while the child still runs, so that a test can change the bus
// halfway. The test must first wait for the line of a "wait:" or "mark:" step; otherwise its
// change may come before the child has opened and claimed the device.
std::unique_ptr<korvusb::ChildProcess> startSession(const TestBed& bed, size_t index, std::vector<std::string> steps) {
  steps.insert(steps.begin(), {USB_PROBE, "session", std::to_string(2 + index)});
  return bed.spawn(steps);
}

// Milliseconds from an "idle=... ms=N" line.
long elapsedMs(const std::string& line) { return std::stol(line.substr(line.find("ms=") + 3)); }

// Compares whole lines, so a needle that is only part of a line is not found.
bool contains(const std::vector<std::string>& haystack, const std::string& needle) {
  return std::find(haystack.begin(), haystack.end(), needle) != haystack.end();
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& line : v) s += line + "\n";
  return s;
}

// --- Enumeration ---

TEST(UsbBedEnumeration, LibusbListsEachDeviceWithItsIdentity) {
  // The explicit fields win over the values derived from model and serial: this device is expected
  // as product 8004 and serial ABC, not as 000d and 00000055.
  korvusb::DeviceSpec foreign = spec(13, 0x55);
  foreign.vendor = 0x1234;
  foreign.product = 0x8004;
  foreign.serialText = "ABC";
  TestBed bed({spec(4, 0x1234ABCD), spec(17, 0xABCD), foreign});

  const Outcome r = probe(bed, {"list"});
  ASSERT_EQ(r.code, 0) << r.errors;
  // Compared as sets because the order in which libusb lists devices is not part of the check.
  // Products are the models in hex: model 17 appears as 0011.
  const std::set<std::string> expected = {
      "device address=2 vendor=" + vendorHex() + " product=0004 serial=1234ABCD",
      "device address=3 vendor=" + vendorHex() + " product=0011 serial=0000ABCD",
      "device address=4 vendor=1234 product=8004 serial=ABC",
  };
  EXPECT_EQ(std::set<std::string>(r.lines.begin(), r.lines.end()), expected) << joined(r.lines);
}

TEST(UsbBedEnumeration, LsusbShowsTheVendorInterfaceAndItsEndpoints) {
  if (access("/usr/bin/lsusb", X_OK) != 0) GTEST_SKIP() << "lsusb (usbutils) is not installed";
  TestBed bed({spec(4, 0x1234ABCD)});
  const Outcome r = run(bed, {"lsusb", "-v", "-s", "1:2"});
  ASSERT_EQ(r.code, 0) << r.errors;
  std::string text = joined(r.lines);
  // Column widths vary between lsusb versions: compare with single spaces.
  text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }), text.end());
  // The first entry is a std::string, so the literals are wrapped too: a braced list in a
  // range-based for needs one element type. Newlines are not squeezed, so each expected text must
  // lie within one line of the output.
  for (const std::string& expected :
       {"idVendor 0x" + vendorHex(), std::string("idProduct 0x0004"), std::string("iSerial 3 1234ABCD"),
        std::string("bInterfaceClass 255"), std::string("bInterfaceSubClass 136"), std::string("bInterfaceProtocol 16"),
        std::string("bEndpointAddress 0x81 EP 1 IN"), std::string("bEndpointAddress 0x01 EP 1 OUT"),
        std::string("Transfer Type Bulk"), std::string("wMaxPacketSize 0x0040 1x 64 bytes")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// --- Transfers ---

TEST(UsbBedTransfer, RequestGoesToTheSimulatorAndItsReplyComesBack) {
  TestBed bed({spec(4, 0x1234ABCD)});
  // Each step prints one line, in order, so the index of a step here is also the index of its line
  // in the checks below.
  const Outcome r = session(bed, 0, {"open", "claim", kSerialRequest, "in", "idle", "release"});
  ASSERT_EQ(r.code, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 6u) << joined(r.lines);
  EXPECT_EQ(r.lines[0], "open=LIBUSB_SUCCESS");
  EXPECT_EQ(r.lines[1], "claim=LIBUSB_SUCCESS");
  EXPECT_EQ(r.lines[2], "out=LIBUSB_SUCCESS sent=5");
  EXPECT_EQ(r.lines[3], kSerialReply);
  // Nothing more to read: the 100 ms transfer times out, not much later.
  EXPECT_EQ(r.lines[4].substr(0, r.lines[4].find(" ms=")), "idle=LIBUSB_ERROR_TIMEOUT got=0");
  // The lower bound leaves 5 ms for timer granularity and rounding; the upper one is wide so that
  // a loaded machine passes while a read that hangs on does not.
  EXPECT_GE(elapsedMs(r.lines[4]), 95);
  EXPECT_LE(elapsedMs(r.lines[4]), 1000);
  EXPECT_EQ(r.lines[5], "release=LIBUSB_SUCCESS");

  // Received is the direction as the simulated device sees it: the five bytes of the request
  // reached it as one frame, once.
  EXPECT_EQ(
      bed.device(0).log().count(korvsim::Direction::Received, korvsim::frameEquals({0x02, 0x03, 0x03, 0x49, 0x20})),
      1u);
  const korvusb::UsbStats stats = bed.stats(0);
  EXPECT_EQ(stats.opens, 1u);
  EXPECT_EQ(stats.claims, 1u);
  EXPECT_EQ(stats.releases, 1u);
  // One entry per OUT transfer, holding its size. The braces make a vector with the single element
  // 5, not a vector of five elements.
  EXPECT_EQ(stats.outTransfers, std::vector<size_t>{5});
  EXPECT_EQ(stats.inBytes, 9u);
  EXPECT_EQ(stats.discards, 1u);  // the idle transfer, cancelled at its time-out
}

TEST(UsbBedTransfer, DelayedReplyArrivesOnALaterTransfer) {
  TestBed bed({spec(4, 0x1234ABCD)});
  // Longer than the 100 ms of the idle step, so that read ends empty, and the reply comes due only
  // while the next read waits.
  bed.device(0).setReplyDelay(300ms);
  const Outcome r = session(bed, 0, {"open", "claim", kSerialRequest, "idle", "in"});
  ASSERT_EQ(r.code, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 5u) << joined(r.lines);
  EXPECT_EQ(r.lines[3].substr(0, r.lines[3].find(" ms=")), "idle=LIBUSB_ERROR_TIMEOUT got=0");
  EXPECT_EQ(r.lines[4], kSerialReply);  // the timed-out transfer lost nothing
}

// --- Faults ---

struct StallCase {
  // Also becomes the suffix of the test's name through the generator at the instantiation, so it
  // must be unique in the suite and made of characters that googletest accepts in names.
  const char* name;
  Endpoint endpoint;
  std::vector<std::string> steps;     // after "wait:go", run once the endpoint is halted
  std::vector<std::string> expected;  // their lines
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// StallCase. Without it a failure message would show the raw bytes of the struct.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class UsbBedStall : public testing::TestWithParam<StallCase> {};

TEST_P(UsbBedStall, StallsUntilTheHostClearsTheHalt) {
  const StallCase& c = GetParam();
  TestBed bed({spec(4, 0x1234ABCD)});
  std::vector<std::string> steps = {"open", "claim", "wait:go"};
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  auto child = startSession(bed, 0, steps);
  // This line shows that open and claim are behind the child and that it is held at the wait, so
  // the stall below falls between the claim and the first transfer.
  ASSERT_TRUE(child->waitForLine("waiting go", kChildTimeout)) << child->errors();
  bed.stall(0, c.endpoint);
  child->writeLine("go");
  ASSERT_EQ(child->wait(kChildTimeout), 0) << child->errors();
  std::vector<std::string> out = lines(child->output());
  // Drops the lines of open, claim and the wait, leaving just those of the case's own steps. The
  // wait above has already seen the third line, so there are at least three to erase.
  out.erase(out.begin(), out.begin() + 3);
  EXPECT_EQ(out, c.expected);
  // The test never lifts the stall itself, so an endpoint that works again must have been freed by
  // the child's one clear step.
  EXPECT_FALSE(bed.halted(0, c.endpoint));
  EXPECT_EQ(bed.stats(0).clearHalts, 1u);
}

// With IN halted the request still goes out, both reads fail, and the kept reply arrives after the
// clear; a second exchange shows that the endpoint goes on working. With OUT halted the first two
// requests send nothing, and the third, after the clear, gets its reply.
INSTANTIATE_TEST_SUITE_P(Endpoints, UsbBedStall,
                         testing::Values(
                             // The reply waits in the device while the endpoint is halted.
                             StallCase{
                                 "In",
                                 Endpoint::In,
                                 {kSerialRequest, "in", "in", "clear:in", "in", kSerialRequest, "in"},
                                 {"out=LIBUSB_SUCCESS sent=5", "in=LIBUSB_ERROR_PIPE got=", "in=LIBUSB_ERROR_PIPE got=",
                                  "clear=LIBUSB_SUCCESS", kSerialReply, "out=LIBUSB_SUCCESS sent=5", kSerialReply}},
                             StallCase{"Out",
                                       Endpoint::Out,
                                       {kSerialRequest, kSerialRequest, "clear:out", kSerialRequest, "in"},
                                       {"out=LIBUSB_ERROR_PIPE sent=0", "out=LIBUSB_ERROR_PIPE sent=0",
                                        "clear=LIBUSB_SUCCESS", "out=LIBUSB_SUCCESS sent=5", kSerialReply}}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

TEST(UsbBedFaults, ClaimRefusedAsIfAnotherProgramHeldTheInterface) {
  TestBed bed({spec(4, 0x1234ABCD)});
  bed.refuseClaim(0);
  // The session goes on after a failed step, which is how the request can be tried without a
  // claim.
  Outcome r = session(bed, 0, {"open", "claim", kSerialRequest});
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"open=LIBUSB_SUCCESS", "claim=LIBUSB_ERROR_BUSY", "out=LIBUSB_ERROR_IO sent=0"}));
  // usbfs claims for a submit without a claim, and fails too (libusb
  // reports that as an I/O error).
  EXPECT_EQ(bed.stats(0).refusedClaims, 2u);

  // The refusal holds for the bed, not for one program, so it is lifted before a new session can
  // claim.
  bed.refuseClaim(0, false);
  r = session(bed, 0, {"open", "claim"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"open=LIBUSB_SUCCESS", "claim=LIBUSB_SUCCESS"}));
}

TEST(UsbBedFaults, SecondProgramFindsTheInterfaceBusyUntilTheFirstIsGone) {
  TestBed bed({spec(4, 0x1234ABCD)});
  // No request is sent before the read, so no reply is due and the read stays pending until the
  // child is killed.
  auto first = startSession(bed, 0, {"open", "claim", "wait:go", "in"});
  ASSERT_TRUE(first->waitForLine("waiting go", kChildTimeout)) << first->errors();

  // Opening is shared between programs; only the claim is exclusive.
  Outcome second = session(bed, 0, {"open", "claim"});
  EXPECT_EQ(second.lines, (std::vector<std::string>{"open=LIBUSB_SUCCESS", "claim=LIBUSB_ERROR_BUSY"}));

  // The first dies with an IN transfer pending: its claim goes, and its
  // transfer must not take the next program's reply.
  first->writeLine("go");
  // Gives the child time to submit its read after "go". Should it be slower, the test can still
  // pass, but then it does not cover the pending transfer.
  std::this_thread::sleep_for(100ms);
  first->kill(SIGKILL);
  // A child ended by a signal reports 128 plus the signal number, as a shell does: 137 for
  // SIGKILL.
  ASSERT_EQ(first->wait(kChildTimeout), 128 + SIGKILL);
  // The bed learns that the first is gone when its connection closes, which
  // a loaded machine may take a moment to report: until then it is busy.
  Outcome third;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    third = session(bed, 0, {"open", "claim", kSerialRequest, "in"});
    // The size check guards the index when a session printed less than two lines. Any result other
    // than a busy claim ends the loop, so a different failure reaches the comparison below at once
    // instead of being retried until the deadline.
    const bool busy = third.lines.size() > 1 && third.lines[1] == "claim=LIBUSB_ERROR_BUSY";
    if (!busy || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(third.lines, (std::vector<std::string>{"open=LIBUSB_SUCCESS", "claim=LIBUSB_SUCCESS",
                                                   "out=LIBUSB_SUCCESS sent=5", kSerialReply}));
}

TEST(UsbBedFaults, OpenRefusedUntilAllowedAgain) {
  if (!TestBed::canRefuseOpen()) GTEST_SKIP() << "no file refuses root on this machine";
  TestBed bed({spec(4, 0x1234ABCD), spec(5, 0x2222)});
  bed.refuseOpen(0);
  Outcome r = session(bed, 0, {"open"});
  EXPECT_EQ(r.lines, std::vector<std::string>{"open=LIBUSB_ERROR_ACCESS"});
  r = probe(bed, {"list"});
  // The refusal concerns one device only: its neighbour at address 3 is still opened and its
  // serial number read.
  EXPECT_TRUE(contains(r.lines, "device address=3 vendor=" + vendorHex() + " product=0005 serial=00002222"))
      << joined(r.lines);
  // The refused device still appears on the bus, as one line with the error in place of its
  // identity.
  EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                          [](const std::string& l) { return l.find("open=LIBUSB_ERROR_ACCESS") != std::string::npos; }),
            1)
      << joined(r.lines);

  bed.refuseOpen(0, false);
  r = session(bed, 0, {"open", "claim", kSerialRequest, "in"});
  EXPECT_EQ(r.lines.back(), kSerialReply) << joined(r.lines);
}

TEST(UsbBedFaults, UnplugEndsTransfersAndTheDeviceLeavesTheList) {
  TestBed bed({spec(4, 0x1234ABCD), spec(5, 0x2222)});
  // The first exchange proves that the device worked before it was unplugged. The "mark" line then
  // tells the test that the child is about to read until the device is gone.
  auto child = startSession(
      bed, 0,
      {"open", "claim", kSerialRequest, "in", "mark:reading", "until-gone", kSerialRequest, "release", "listed"});
  ASSERT_TRUE(child->waitForLine("reading", kChildTimeout)) << child->errors();
  std::this_thread::sleep_for(50ms);  // usually with an IN transfer pending
  bed.unplug(0);
  ASSERT_EQ(child->wait(kChildTimeout), 0) << child->errors();
  std::vector<std::string> out = lines(child->output());
  ASSERT_EQ(out.size(), 9u) << joined(out);
  // Skips the lines of open, claim, the request, its reply and the mark, which were printed before
  // the unplugging.
  EXPECT_EQ(std::vector<std::string>(out.begin() + 5, out.end()),
            (std::vector<std::string>{"until-gone=LIBUSB_ERROR_NO_DEVICE", "out=LIBUSB_ERROR_NO_DEVICE sent=0",
                                      "release=LIBUSB_ERROR_NO_DEVICE", "listed=no"}));
  EXPECT_FALSE(bed.plugged(0));

  // A program started afterwards sees only the other device.
  const Outcome r = probe(bed, {"list"});
  // The remaining device keeps address 3; addresses do not move up when a device leaves, and so
  // address 2 is not found below.
  ASSERT_EQ(r.lines.size(), 1u) << joined(r.lines);
  EXPECT_NE(r.lines[0].find("address=3"), std::string::npos);
  EXPECT_EQ(session(bed, 0, {"open"}).lines, std::vector<std::string>{"open=LIBUSB_ERROR_NOT_FOUND"});
}

// --- with-simulated-devices ---

struct ScriptCase {
  const char* name;
  std::vector<std::string> args;
  // The script passes on the exit code of its command. Its own failures use 2 for a wrong command
  // line and 127 for a command that cannot be run.
  int code;
  std::string output;  // a line of its standard output
  std::string errors;  // text in its standard error
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class WithSimulatedDevices : public testing::TestWithParam<ScriptCase> {};

TEST_P(WithSimulatedDevices, RunsTheCommandWithTheDevices) {
  const ScriptCase& c = GetParam();
  std::vector<std::string> argv = {WITH_SIMULATED_DEVICES_SCRIPT};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  korvusb::SpawnOptions options;
  options.environment = {std::string("KORVANE_BUILD_DIR=") + KORVANE_BUILD_DIR};
  // No TestBed is created here: the script gets the devices on its command line and has to set up
  // the bus for the command.
  korvusb::ChildProcess child(argv, options);
  ASSERT_EQ(child.wait(kChildTimeout), c.code) << child.errors();
  if (!c.output.empty()) {
    EXPECT_TRUE(contains(lines(child.output()), c.output)) << child.output();
  }
  // An empty text is found at position 0, so a case without one accepts whatever was written to
  // standard error.
  EXPECT_NE(child.errors().find(c.errors), std::string::npos) << child.errors();
}

// The "--" ends the script's own options. Both ways to write the device option are covered; in
// "--device=model=4" only the first equals sign separates option and value.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, WithSimulatedDevices,
    testing::Values(
        ScriptCase{"ListsTheDevice",
                   {"--device", "model=17,serial=0xABCD", "--", USB_PROBE, "list"},
                   0,
                   "device address=2 vendor=" + vendorHex() + " product=0011 serial=0000ABCD",
                   ""},
        ScriptCase{"ExchangesWithTheDevice",
                   {"--device=model=4,serial=0x1234ABCD", "--", USB_PROBE, "session", "2", "open", "claim",
                    kSerialRequest, "in"},
                   0,
                   kSerialReply,
                   ""},
        ScriptCase{"PassesTheExitCodeOn", {"--device", "model=4,serial=1", "--", "sh", "-c", "exit 3"}, 3, "", ""},
        ScriptCase{"VerboseListsTheBus",
                   {"--verbose", "--device", "model=4,serial=0x1234ABCD", "--", "true"},
                   0,
                   "",
                   "/dev/bus/usb/001/002: ID " + vendorHex() + ":0004 serial 1234ABCD model 4 module 2"},
        ScriptCase{"NeedsACommand", {"--device", "model=4,serial=1"}, 2, "", "no command given"},
        ScriptCase{"NeedsADevice", {"--", "true"}, 2, "", "no --device given"},
        ScriptCase{"RefusesTcpKeys", {"--device", "model=4,serial=1,port=9000", "--", "true"}, 2, "", "do not apply"},
        ScriptCase{"ReportsAMissingCommand",
                   {"--device", "model=4,serial=1", "--", "/nonexistent/program"},
                   127,
                   "",
                   "cannot run /nonexistent/program"}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// --- HID devices ---

// A HID function that answers each output report with input report 3
// carrying the same bytes; it stops answering once `gone` is set.
class EchoHid : public korvusb::HidFunction {
 public:
  // Set by the test's thread while the bus's worker thread may read it in output(), hence atomic.
  std::atomic<bool> gone{false};
  // The length of eight bytes is repeated in the tests, at the end of the expected HID descriptor
  // (0800, low byte first) and in the lsusb text "length is 8", so a change here needs both
  // changed.
  korvsim::Bytes reportDescriptor() const override { return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}; }
  // Returning false makes the bus stall the SET_REPORT. An empty report is accepted without an
  // echo because it has no first byte to replace. Byte 0 is the report ID: 01 AB 55 is queued as
  // 03 AB 55.
  bool output(const uint8_t* report, size_t length) override {
    if (gone) return false;
    if (length == 0) return true;
    korvsim::Bytes echo(report, report + length);
    echo[0] = 3;
    pending_.push_back(std::move(echo));
    return true;
  }
  // Hands out the oldest echo first, each one once. An empty result means that there is nothing to
  // send, and the host's interrupt read then runs into its time-out.
  korvsim::Bytes input() override {
    if (pending_.empty()) return {};
    korvsim::Bytes report = pending_.front();
    pending_.pop_front();
    return report;
  }

 private:
  std::deque<korvsim::Bytes> pending_;  // only the bus's worker thread calls
};

TEST(UsbBedHid, ClassRequestsOutputReportsAndInterruptInput) {
  korvusb::DeviceSpec hidDevice = spec(4, 0x1234ABCD);
  // The test keeps its own reference so that it can set `gone` while the bed is using the device.
  auto hid = std::make_shared<EchoHid>();
  hidDevice.hid = hid;
  TestBed bed({hidDevice});
  const std::string longReport(2 * 20, 'A');  // 20 bytes: more than an 8-byte read takes
  // The control steps give the setup fields request type, request, value and index in hex, then a
  // decimal length to read or the hex bytes to write. The order of the rows matters, since each
  // interrupt read takes what an earlier SET_REPORT queued. A stall on the control endpoint ends
  // with the next setup packet, so no clear step is needed between rows.
  struct Case {
    std::string step;
    std::string line;
  } cases[] = {
      {"control-in:81:06:2200:0000:255", "control-in=LIBUSB_SUCCESS got=0600FF0901A101C0"},  // report descriptor
      {"control-in:81:06:2100:0000:9", "control-in=LIBUSB_SUCCESS got=092111010001220800"},   // HID descriptor
      {"control-in:81:00:0000:0000:2", "control-in=LIBUSB_SUCCESS got=0000"},  // standard GET_STATUS still answered
      {"control-out:21:0A:0000:0000:", "control-out=LIBUSB_SUCCESS sent=0"},                   // SET_IDLE
      {"control-out:21:09:0201:0000:01AB55", "control-out=LIBUSB_SUCCESS sent=3"},             // SET_REPORT
      {"interrupt:1024", "interrupt=LIBUSB_SUCCESS got=03AB55"},
      {"interrupt:1024", "interrupt=LIBUSB_ERROR_TIMEOUT got="},  // one report per output
      {"control-out:21:09:0202:0000:02" + longReport, "control-out=LIBUSB_SUCCESS sent=21"},
      {"interrupt:8", "interrupt=LIBUSB_ERROR_OVERFLOW got=03AAAAAAAAAAAAAA"},
      // Input reports come on the interrupt endpoint only; other interfaces
      // and unknown requests stall.
      {"control-in:A1:01:0103:0000:64", "control-in=LIBUSB_ERROR_PIPE got="},
      {"control-in:81:06:2200:0001:255", "control-in=LIBUSB_ERROR_PIPE got="},
  };
  std::vector<std::string> steps = {"open", "claim"};
  std::vector<std::string> expected = {"open=LIBUSB_SUCCESS", "claim=LIBUSB_SUCCESS"};
  for (const Case& c : cases) {
    steps.push_back(c.step);
    expected.push_back(c.line);
  }
  Outcome r = session(bed, 0, steps);
  EXPECT_EQ(r.lines, expected) << r.errors;
  // Only the two SET_REPORT requests count; SET_IDLE is a control write too but carries no report.
  EXPECT_EQ(bed.stats(0).outputReports, 2u);

  // A device that no longer takes reports stalls SET_REPORT.
  hid->gone = true;
  r = session(bed, 0, {"open", "claim", "control-out:21:09:0201:0000:0101"});
  EXPECT_EQ(r.lines.back(), "control-out=LIBUSB_ERROR_PIPE sent=0") << joined(r.lines);
}

TEST(UsbBedHid, LsusbShowsTheHidInterfaceAndItsInterruptEndpoint) {
  if (access("/usr/bin/lsusb", X_OK) != 0) GTEST_SKIP() << "lsusb (usbutils) is not installed";
  korvusb::DeviceSpec hidDevice = spec(4, 0x1234ABCD);
  hidDevice.hid = std::make_shared<EchoHid>();
  TestBed bed({hidDevice});
  const Outcome r = run(bed, {"lsusb", "-v", "-s", "1:2"});
  ASSERT_EQ(r.code, 0) << r.errors;
  std::string text = joined(r.lines);
  text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }), text.end());
  // The space after "bInterfaceClass 3" keeps the text from matching a longer number that starts
  // with 3. The entries are all plain literals, so the loop variable is a std::string by value,
  // made from each in turn.
  for (const std::string expected : {"bInterfaceClass 3 ", "bNumEndpoints 1",
                                     "bEndpointAddress 0x81 EP 1 IN", "Transfer Type Interrupt",
                                     "wMaxPacketSize 0x0400 1x 1024 bytes", "Report Descriptor: (length is 8)"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace
