// USB transport without a USB device: recognition of the maker's devices,
// the interface search, claim errors, chunked writes and buffered reads over
// scripted transfers, and the device-node path over plain files.

#include <gtest/gtest.h>

#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "aStreamUSB.h"
#include "kvusb_driver.h"
#include "usb_nodes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- Recognising the maker's devices ---

TEST(UsbMatch, ProductIds) {
  // The expected model is the low byte of the product ID: 0x0113 gives 0x13 and 0x7FFF, the
  // highest ID accepted, gives 0xFF.
  struct Case {
    uint16_t vendor, product;
    bool match;
    uint8_t model;
  } cases[] = {
      {KORVANE_TEST_VENDOR_ID, 0x0004, true, 4},
      {KORVANE_TEST_VENDOR_ID, 0x0113, true, 0x13},
      {KORVANE_TEST_VENDOR_ID, 0x7FFF, true, 0xFF},
      {KORVANE_TEST_VENDOR_ID, 0x8000, false, 0},  // product IDs from 0x8000 on are not devices
      {KORVANE_TEST_VENDOR_ID, 0x8004, false, 0},
      {static_cast<uint16_t>(KORVANE_TEST_VENDOR_ID + 1), 0x0004, false, 0},
      {0x0000, 0x0004, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    uint8_t model = 0;
    EXPECT_EQ(kvusb_match_product(c.vendor, c.product, &model), c.match);
    // The model is compared only on a match; what a refused ID leaves in it is not part of the
    // contract tested here.
    if (c.match) {
      EXPECT_EQ(model, c.model);
    }
  }
}

TEST(UsbMatch, SerialStrings) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t serial;
  } cases[] = {
      {"0000ABCD", true, 0xABCD},
      {"0000abcd", true, 0xABCD},  // either case: the same device
      {"1234aBcD", true, 0x1234ABCD},
      {"FFFFFFFF", true, 0xFFFFFFFF},
      {"0000ABC", false, 0},    // seven characters
      {"00000ABCD", false, 0},  // nine
      {"", false, 0},
      {"0000ABCG", false, 0},
      {"0x00ABCD", false, 0},
      {" 000ABCD", false, 0},
      {"+000ABCD", false, 0},
  };
  // The parser takes exactly eight hexadecimal digits. Signs, blanks and a 0x prefix are refused
  // even where the text is eight characters long, which a strtoul-style conversion would let
  // through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t serial = 0;
    EXPECT_EQ(kvusb_parse_serial(c.text, strlen(c.text), &serial), c.valid);
    if (c.valid) {
      EXPECT_EQ(serial, c.serial);
    }
  }
  // The length given counts, not a terminating NUL.
  EXPECT_FALSE(kvusb_parse_serial("0000ABCD", 7, nullptr));
}

// A configuration descriptor built from a short description.
struct Alt {
  // One alternate setting. The interface search compares cls, subclass and protocol; the setting's
  // own number is not stored here, as it follows from the position in the Interface vector.
  uint8_t number, cls, subclass, protocol;
  std::vector<std::pair<uint8_t, uint8_t>> endpoints;  // address, attributes
};
using Interface = std::vector<Alt>;

// Owns the storage behind a libusb descriptor tree. The descriptors are linked by raw pointers
// into the vectors below, so the pointer from get() is good only while this object lives, and a
// copy's descriptors would still point into the original.
class Config {
 public:
  explicit Config(const std::vector<Interface>& interfaces) {
    endpoints_.resize(interfaces.size());
    alts_.resize(interfaces.size());
    for (size_t i = 0; i < interfaces.size(); ++i) {
      endpoints_[i].resize(interfaces[i].size());
      for (size_t a = 0; a < interfaces[i].size(); ++a) {
        const Alt& alt = interfaces[i][a];
        for (const auto& [address, attributes] : alt.endpoints) {
          libusb_endpoint_descriptor e{};
          e.bEndpointAddress = address;
          e.bmAttributes = attributes;
          endpoints_[i][a].push_back(e);
        }
        libusb_interface_descriptor d{};
        d.bInterfaceNumber = alt.number;
        // The index within the interface becomes the setting number: in the case "alternate
        // setting 1" both entries carry interface number 2, and the second one, with the
        // endpoints, gets setting 1.
        d.bAlternateSetting = static_cast<uint8_t>(a);
        d.bInterfaceClass = alt.cls;
        d.bInterfaceSubClass = alt.subclass;
        d.bInterfaceProtocol = alt.protocol;
        d.bNumEndpoints = static_cast<uint8_t>(endpoints_[i][a].size());
        // The pointer is taken only after the last push_back for this setting, because a growing
        // vector moves its elements. The same order holds for the settings and the interfaces
        // further down. A setting without endpoints gets a count of 0.
        d.endpoint = endpoints_[i][a].data();
        alts_[i].push_back(d);
      }
      libusb_interface interface{};
      interface.altsetting = alts_[i].data();
      interface.num_altsetting = static_cast<int>(alts_[i].size());
      interfaces_.push_back(interface);
    }
    config_.bNumInterfaces = static_cast<uint8_t>(interfaces_.size());
    config_.interface = interfaces_.data();
  }
  const libusb_config_descriptor* get() const { return &config_; }

 private:
  // Indexed by interface, then alternate setting, then endpoint; alts_ uses the same first two
  // indexes.
  std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpoints_;
  std::vector<std::vector<libusb_interface_descriptor>> alts_;
  std::vector<libusb_interface> interfaces_;
  libusb_config_descriptor config_{};
};

// Transfer types as they stand in the low two bits of bmAttributes. The higher bits can be set as
// well: 0x0D in the table below has 01 in its low bits and so is isochronous.
const uint8_t kBulk = 0x02, kInterrupt = 0x03, kIsochronous = 0x01, kControl = 0x00;

// A setting counts only with class 0xFF, subclass 0x88, protocol 0x10 and a bulk or interrupt
// endpoint in both directions. Where several candidates fit, the last one wins. With endpoints
// 0x81, 0x01, 0x82, 0x02 and an isochronous 0x85, the result is IN 0x82 and OUT 0x02, since 0x85
// is passed over.
TEST(UsbMatch, InterfaceSearch) {
  struct Case {
    const char* name;
    std::vector<Interface> interfaces;
    // When false, the three values after it are placeholders and are not compared.
    bool found;
    int interface;
    uint8_t in, out;
  } cases[] = {
      {"bulk pair", {{{0, 0xFF, 0x88, 0x10, {{0x81, kBulk}, {0x02, kBulk}}}}}, true, 0, 0x81, 0x02},
      {"interrupt pair", {{{0, 0xFF, 0x88, 0x10, {{0x83, kInterrupt}, {0x04, kInterrupt}}}}}, true, 0, 0x83, 0x04},
      {"wrong class", {{{0, 0xFE, 0x88, 0x10, {{0x81, kBulk}, {0x02, kBulk}}}}}, false, 0, 0, 0},
      {"wrong subclass", {{{0, 0xFF, 0x87, 0x10, {{0x81, kBulk}, {0x02, kBulk}}}}}, false, 0, 0, 0},
      {"wrong protocol", {{{0, 0xFF, 0x88, 0x11, {{0x81, kBulk}, {0x02, kBulk}}}}}, false, 0, 0, 0},
      {"isochronous and control endpoints do not count",
       {{{0, 0xFF, 0x88, 0x10, {{0x81, kIsochronous}, {0x02, kControl}, {0x83, 0x0D}}}}}, false, 0, 0, 0},
      {"IN only", {{{0, 0xFF, 0x88, 0x10, {{0x81, kBulk}, {0x82, kBulk}}}}}, false, 0, 0, 0},
      {"OUT only", {{{0, 0xFF, 0x88, 0x10, {{0x01, kBulk}}}}}, false, 0, 0, 0},
      {"last endpoint of each direction",
       {{{0, 0xFF, 0x88, 0x10, {{0x81, kBulk}, {0x01, kBulk}, {0x82, kInterrupt}, {0x02, kBulk}, {0x85, kIsochronous}}}}},
       true, 0, 0x82, 0x02},
      {"bit 7 alone tells IN from OUT", {{{0, 0xFF, 0x88, 0x10, {{0x8F, kBulk}, {0x0F, kBulk}}}}}, true, 0, 0x8F, 0x0F},
      {"second interface",
       {{{0, 0x03, 0x00, 0x00, {{0x81, kInterrupt}}}}, {{1, 0xFF, 0x88, 0x10, {{0x82, kBulk}, {0x03, kBulk}}}}},
       true, 1, 0x82, 0x03},
      {"alternate setting 1", {{{2, 0xFF, 0x88, 0x10, {}}, {2, 0xFF, 0x88, 0x10, {{0x81, kBulk}, {0x01, kBulk}}}}},
       true, 2, 0x81, 0x01},
      {"last of two matching interfaces",
       {{{0, 0xFF, 0x88, 0x10, {{0x81, kBulk}, {0x01, kBulk}}}}, {{1, 0xFF, 0x88, 0x10, {{0x82, kBulk}, {0x02, kBulk}}}}},
       true, 1, 0x82, 0x02},
      {"an incomplete later interface does not mix in",
       {{{0, 0xFF, 0x88, 0x10, {{0x81, kBulk}, {0x01, kBulk}}}}, {{1, 0xFF, 0x88, 0x10, {{0x83, kBulk}}}}},
       true, 0, 0x81, 0x01},
      {"no interfaces", {}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config(c.interfaces);
    // No interface has the number -1, so a search that reports success without storing its result
    // fails the comparison, even where interface 0 is expected.
    int interface = -1;
    uint8_t in = 0, out = 0;
    ASSERT_EQ(kvusb_find_interface(config.get(), &interface, &in, &out), c.found);
    if (!c.found) continue;
    EXPECT_EQ(interface, c.interface);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(out, c.out);
  }
  // A missing descriptor means nothing found; the outputs may be null here too.
  EXPECT_FALSE(kvusb_find_interface(nullptr, nullptr, nullptr, nullptr));
}

TEST(UsbMatch, ClaimErrors) {
  // A device that vanished is reported as busy, just like an interface held elsewhere. Only a lack
  // of access rights has an error of its own among the failures here; the other codes listed end
  // as aErrUnknown.
  const std::pair<int, aErr> cases[] = {
      {LIBUSB_SUCCESS, aErrNone},
      {LIBUSB_ERROR_BUSY, aErrBusy},       // another program has the interface
      {LIBUSB_ERROR_NO_DEVICE, aErrBusy},
      {LIBUSB_ERROR_ACCESS, aErrPermission},
      {LIBUSB_ERROR_IO, aErrUnknown},
      {LIBUSB_ERROR_NOT_FOUND, aErrUnknown},
      {LIBUSB_ERROR_NOT_SUPPORTED, aErrUnknown},
  };
  for (const auto& [code, err] : cases) EXPECT_EQ(kvusb_claim_error(code), err) << libusb_error_name(code);
}

// --- Transfers over a scripted bus ---

struct OutStep {
  // What one OUT transfer answers. Result and byte count are independent, since a libusb transfer
  // can time out or stall after part of the data has gone through.
  int result;
  int transferred;  // -1: all bytes offered
};

// What one IN transfer answers. Data may come with an error result, as in a time-out that still
// delivered bytes.
struct InStep {
  int result;
  Bytes data;
};

struct OutCall {
  int length;
  unsigned int timeoutMs;
};

// The script for the transfers and the record of what the driver asked for, in one object.
// Assigning a fresh Bus{} resets both while its address, which the driver was given as its
// reference, stays the same.
struct Bus {
  std::deque<OutStep> out;  // when empty: success with all bytes
  std::deque<InStep> in;    // when empty: a time-out without bytes
  int clearResult = LIBUSB_SUCCESS;
  std::vector<OutCall> outCalls;
  Bytes written;  // the bytes the device took, in order
  std::vector<int> inLengths;
  std::vector<unsigned int> inTimeouts;
  std::vector<uint8_t> cleared;
};

// Takes the place of a libusb bulk transfer. Bit 7 of the endpoint address picks the direction;
// each call is recorded first and then uses up one scripted step, or gets the default when the
// script has run out.
int sScriptedBulk(libusb_device_handle*, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                  unsigned int timeoutMs, void* ref) {
  Bus* bus = static_cast<Bus*>(ref);
  if (endpoint & LIBUSB_ENDPOINT_IN) {
    bus->inLengths.push_back(length);
    bus->inTimeouts.push_back(timeoutMs);
    InStep step{LIBUSB_ERROR_TIMEOUT, {}};
    if (!bus->in.empty()) {
      step = bus->in.front();
      bus->in.pop_front();
    }
    // Data beyond the length asked for is cut off and lost, because the step has already left the
    // queue.
    const int n = std::min<int>(length, static_cast<int>(step.data.size()));
    std::copy(step.data.begin(), step.data.begin() + n, data);
    *transferred = n;
    return step.result;
  }
  bus->outCalls.push_back({length, timeoutMs});
  OutStep step{LIBUSB_SUCCESS, -1};
  if (!bus->out.empty()) {
    step = bus->out.front();
    bus->out.pop_front();
  }
  // The count is capped at the length offered, so a script cannot claim bytes that the driver did
  // not hand over.
  const int n = step.transferred < 0 ? length : std::min(step.transferred, length);
  // Bytes are recorded whatever the result is. With the step {LIBUSB_ERROR_PIPE, 20} and 50 bytes
  // offered, 20 are kept here, and the driver has to go on with the 21st.
  bus->written.insert(bus->written.end(), data, data + n);
  *transferred = n;
  return step.result;
}

int sScriptedClearHalt(libusb_device_handle*, uint8_t endpoint, void* ref) {
  Bus* bus = static_cast<Bus*>(ref);
  // Recorded even when the clearing is scripted to fail, so tests can count attempts.
  bus->cleared.push_back(endpoint);
  return bus->clearResult;
}

const kvusb_transfer_procs kScripted = {sScriptedBulk, sScriptedClearHalt};
const uint8_t kIn = 0x81, kOut = 0x02;

// A libusb record whose interface is claimed, on the scripted bus.
class UsbTransfer : public testing::Test {
 protected:
  // Puts the record straight into the ready state with its endpoints set, skipping open and claim.
  // The scripted procedures never use the device handle, so no real one is needed.
  void SetUp() override {
    usb = kvusb_create_usb(KVUSB_KIND_LIBUSB);
    ASSERT_NE(usb, nullptr);
    kvusb_set_transfer_procs(usb, &kScripted, &bus);
    usb->inEndpoint = kIn;
    usb->outEndpoint = kOut;
    usb->state = KVUSB_STATE_READY;
  }
  // Tests leave the record ready, failed or closed, and destroying it must succeed from each of
  // these states.
  void TearDown() override { EXPECT_EQ(kvusb_destroy(&usb), aErrNone); }

  static Bytes pattern(size_t n) {
    Bytes b(n);
    // Counts up from 1 and wraps from 255 to 0, so the pattern repeats every 256 bytes.
    // Neighbouring chunks of 50 therefore differ, and a chunk sent twice or left out shows up in a
    // comparison.
    std::iota(b.begin(), b.end(), uint8_t{1});
    return b;
  }
  std::vector<int> outLengths() const {
    std::vector<int> lengths;
    for (const OutCall& c : bus.outCalls) lengths.push_back(c.length);
    return lengths;
  }

  Bus bus;
  kvusb_device* usb = nullptr;
};

// A chunk holds at most 50 bytes, and a transfer that falls short is followed by one that starts
// after the bytes taken. For 70 bytes with a stall after 20, the first offer is 50, the remaining
// 50 fit one chunk, and the device ends up with 70. A time-out or other error allows one retry:
// {T, 10} then {T, 5} offers 50 and 40, leaves 15 taken and fails the record.
TEST_F(UsbTransfer, Writes) {
  const int T = LIBUSB_ERROR_TIMEOUT, P = LIBUSB_ERROR_PIPE, OK = LIBUSB_SUCCESS;
  struct Case {
    const char* name;
    size_t length;
    std::vector<OutStep> steps;
    // The answer to each attempt to clear a halt in this case; it matters only where a step
    // stalls.
    int clearResult;
    aErr result;
    int state;
    std::vector<int> lengths;  // bytes offered per transfer
    size_t taken;              // bytes the device took
  } cases[] = {
      {"120 bytes in chunks of 50, 50, 20", 120, {}, OK, aErrNone, KVUSB_STATE_READY, {50, 50, 20}, 120},
      {"one packet in one transfer", 30, {}, OK, aErrNone, KVUSB_STATE_READY, {30}, 30},
      {"a stall is cleared and the chunk sent again", 30, {{P, 0}}, OK, aErrNone, KVUSB_STATE_READY, {30, 30}, 30},
      {"a stall part-way goes on after the bytes taken", 70, {{P, 20}}, OK, aErrNone, KVUSB_STATE_READY,
       {50, 50}, 70},
      {"a time-out part-way is completed by the retry", 50, {{T, 20}}, OK, aErrNone, KVUSB_STATE_READY, {50, 30}, 50},
      {"another failure gets the same retry", 50, {{LIBUSB_ERROR_IO, 0}}, OK, aErrNone, KVUSB_STATE_READY, {50, 50},
       50},
      {"a retry that also fails fails the record", 50, {{T, 10}, {T, 5}}, OK, aErrIO, KVUSB_STATE_FAILED, {50, 40},
       15},
      {"a stall that cannot be cleared fails the record", 30, {{P, 0}}, LIBUSB_ERROR_IO, aErrIO, KVUSB_STATE_FAILED,
       {30}, 0},
      {"a short success leaves the rest for the next pass", 50, {{OK, 45}}, OK, aErrNone, KVUSB_STATE_READY, {50, 5},
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus = Bus{};
    bus.out.assign(c.steps.begin(), c.steps.end());
    bus.clearResult = c.clearResult;
    // An earlier case may have left the record failed, and a failed record refuses writes before
    // any transfer takes place.
    usb->state = KVUSB_STATE_READY;
    const Bytes data = pattern(c.length);
    EXPECT_EQ(kvusb_write_to_device(usb, data.data(), data.size()), c.result);
    EXPECT_EQ(usb->state.load(), c.state);
    EXPECT_EQ(outLengths(), c.lengths);
    for (const OutCall& call : bus.outCalls) EXPECT_EQ(call.timeoutMs, 50u);
    // Whatever the device took is the data from its start: nothing twice.
    ASSERT_EQ(bus.written.size(), c.taken);
    // The size check above must stop the test on a mismatch, as this comparison reads as many
    // bytes of data as were written. For a failed write it covers just the part that was taken,
    // such as the first 15 of 50.
    EXPECT_TRUE(std::equal(bus.written.begin(), bus.written.end(), data.begin()));
    // A stall while writing must clear the OUT endpoint only; a clear sent to the IN endpoint
    // would show here.
    for (uint8_t endpoint : bus.cleared) EXPECT_EQ(endpoint, kOut);
  }
}

TEST_F(UsbTransfer, EndlessStallGivesUpAfterOneHundredPasses) {
  // More stalls than the driver has passes. If the script ran dry sooner, the default step would
  // succeed and the write would end well.
  for (int i = 0; i < 150; ++i) bus.out.push_back({LIBUSB_ERROR_PIPE, 0});
  const Bytes data = pattern(10);
  // Running out of passes is aErrWrite and leaves the record ready, unlike a failed retry, which
  // is aErrIO and fails the record.
  EXPECT_EQ(kvusb_write_to_device(usb, data.data(), data.size()), aErrWrite);
  EXPECT_EQ(bus.outCalls.size(), 100u);
  EXPECT_EQ(bus.cleared.size(), 100u);
  EXPECT_EQ(usb->state.load(), KVUSB_STATE_READY);
}

// Two time-outs in a row, the first try and its retry, bring the record into the failed state
// while it still holds unread input.
TEST_F(UsbTransfer, FailedRecordReportsFailureUntilClosed) {
  bus.out = {{LIBUSB_ERROR_TIMEOUT, 0}, {LIBUSB_ERROR_TIMEOUT, 0}};
  bus.in = {{LIBUSB_SUCCESS, {1, 2, 3}}};
  uint8_t byte = 0;
  ASSERT_EQ(kvusb_get_from_device(usb, &byte), aErrNone);  // two bytes stay buffered
  const Bytes data = pattern(4);
  ASSERT_EQ(kvusb_write_to_device(usb, data.data(), data.size()), aErrIO);
  ASSERT_EQ(usb->state.load(), KVUSB_STATE_FAILED);

  // The fresh bus would let each write succeed, so the errors below can come only from the
  // record's state. The read fails too, although two bytes were still buffered, and neither call
  // reaches the bus.
  bus = Bus{};
  EXPECT_EQ(kvusb_write_to_device(usb, data.data(), data.size()), aErrIO);
  EXPECT_EQ(kvusb_get_from_device(usb, &byte), aErrIO);
  EXPECT_TRUE(bus.outCalls.empty());
  EXPECT_TRUE(bus.inLengths.empty());
}

TEST_F(UsbTransfer, ReadsDeliverOneTransferByteByByte) {
  Bytes seventeen = pattern(17);
  // The transfer ends in a time-out but carries 17 bytes, which count as received.
  bus.in = {{LIBUSB_ERROR_TIMEOUT, seventeen}};
  for (uint8_t expected : seventeen) {
    uint8_t byte = 0;
    ASSERT_EQ(kvusb_get_from_device(usb, &byte), aErrNone);
    EXPECT_EQ(byte, expected);
  }
  // All 17 reads were served by a single request for 800 bytes with a limit of 100 ms; the later
  // ones came from the buffer.
  EXPECT_EQ(bus.inLengths, std::vector<int>{800});
  EXPECT_EQ(bus.inTimeouts, std::vector<unsigned>{100});

  // A full buffer of 800 bytes, then the next read asks the device again.
  const Bytes full = pattern(800);
  bus.in = {{LIBUSB_SUCCESS, full}};
  Bytes got;
  uint8_t byte = 0;
  while (got.size() < 800 && kvusb_get_from_device(usb, &byte) == aErrNone) got.push_back(byte);
  // The loop above also ends at the first error, so a read that stops early shows as a shorter
  // vector here.
  EXPECT_EQ(got, full);
  EXPECT_EQ(bus.inLengths.size(), 2u);
  // The buffer is used up and the script is empty, so this call makes a third transfer, which
  // times out without bytes.
  EXPECT_EQ(kvusb_get_from_device(usb, &byte), aErrNotReady);
  EXPECT_EQ(bus.inLengths.size(), 3u);
}

TEST_F(UsbTransfer, ReadResults) {
  // Bytes decide before a time-out does: one that brought data is a success, one without is only
  // aErrNotReady. A stall is cleared and also reported as aErrNotReady, leaving the next call to
  // try again. Other errors fail the record, and an overflow does so even though it came with a
  // byte.
  struct Case {
    const char* name;
    InStep step;
    aErr result;
    int state;
    bool clearsIn;
  } cases[] = {
      {"success with bytes", {LIBUSB_SUCCESS, {7}}, aErrNone, KVUSB_STATE_READY, false},
      {"time-out with bytes", {LIBUSB_ERROR_TIMEOUT, {7}}, aErrNone, KVUSB_STATE_READY, false},
      {"success without bytes", {LIBUSB_SUCCESS, {}}, aErrNotReady, KVUSB_STATE_READY, false},
      {"time-out without bytes", {LIBUSB_ERROR_TIMEOUT, {}}, aErrNotReady, KVUSB_STATE_READY, false},
      {"stalled IN endpoint", {LIBUSB_ERROR_PIPE, {}}, aErrNotReady, KVUSB_STATE_READY, true},
      {"device gone", {LIBUSB_ERROR_NO_DEVICE, {}}, aErrIO, KVUSB_STATE_FAILED, false},
      {"overflow", {LIBUSB_ERROR_OVERFLOW, {7}}, aErrIO, KVUSB_STATE_FAILED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus = Bus{};
    bus.in = {c.step};
    usb->state = KVUSB_STATE_READY;
    // Nothing may stay buffered from the case before, or the read would be answered without
    // touching the scripted step.
    usb->unread = 0;
    uint8_t byte = 0;
    EXPECT_EQ(kvusb_get_from_device(usb, &byte), c.result);
    if (c.result == aErrNone) {
      EXPECT_EQ(byte, 7);
    }
    EXPECT_EQ(usb->state.load(), c.state);
    EXPECT_EQ(bus.cleared, c.clearsIn ? std::vector<uint8_t>{kIn} : std::vector<uint8_t>{});
  }
}

// Each state has its own error, the same for reading and writing, and it is returned before
// anything goes to the bus.
TEST_F(UsbTransfer, RecordsNotReadyTransferNothing) {
  const std::pair<int, aErr> cases[] = {
      {KVUSB_STATE_CREATED, aErrNotReady},
      {KVUSB_STATE_OPENED, aErrNotReady},
      {KVUSB_STATE_CLOSED, aErrConnection},
      {KVUSB_STATE_FAILED, aErrIO},
  };
  const uint8_t packet[3] = {0xAF, 0x01, 0x01};
  for (const auto& [state, err] : cases) {
    SCOPED_TRACE(state);
    usb->state = state;
    uint8_t byte = 0;
    EXPECT_EQ(kvusb_write_to_device(usb, packet, sizeof packet), err);
    EXPECT_EQ(kvusb_get_from_device(usb, &byte), err);
  }
  EXPECT_TRUE(bus.outCalls.empty());
  EXPECT_TRUE(bus.inLengths.empty());
  usb->state = KVUSB_STATE_CLOSED;
  // A write of no bytes succeeds even on a closed record, where the same call with three bytes
  // gives aErrConnection.
  EXPECT_EQ(kvusb_write_to_device(usb, packet, 0), aErrNone);
}

TEST(UsbRecord, KindsAndParameters) {
  // Creation accepts a kind it has no transport for; open, write, read and close then each answer
  // aErrMode, and only destroying works.
  kvusb_device* other = kvusb_create_usb(7);
  ASSERT_NE(other, nullptr);
  const uint8_t byte = 0;
  uint8_t in = 0;
  EXPECT_EQ(kvusb_open_korvane_device(other, "00000001"), aErrMode);
  EXPECT_EQ(kvusb_write_to_device(other, &byte, 1), aErrMode);
  EXPECT_EQ(kvusb_get_from_device(other, &in), aErrMode);
  EXPECT_EQ(kvusb_close_korvane_device(other), aErrMode);
  EXPECT_EQ(kvusb_destroy(&other), aErrNone);
  // Destroying sets the caller's pointer to null, so a second call on the same variable is refused
  // with aErrParam instead of freeing the record twice.
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(kvusb_destroy(&other), aErrParam);
  EXPECT_EQ(kvusb_destroy(nullptr), aErrParam);

  kvusb_device* node = kvusb_create_usb(KVUSB_KIND_NODE);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->state.load(), KVUSB_STATE_CREATED);
  EXPECT_EQ(kvusb_write_to_kernel_device(node, &byte, 1), aErrMode);  // not open
  // An unopened node record answers a read with aErrMode, whereas a libusb record that was only
  // created answers aErrNotReady.
  EXPECT_EQ(kvusb_get_from_device(node, &in), aErrMode);
  EXPECT_EQ(kvusb_destroy(&node), aErrNone);

  kvusb_device* usb = kvusb_create_usb(KVUSB_KIND_LIBUSB);
  ASSERT_NE(usb, nullptr);
  // The kernel-device write belongs to node records; a libusb record is refused.
  EXPECT_EQ(kvusb_write_to_kernel_device(usb, &byte, 1), aErrMode);
  EXPECT_EQ(kvusb_close_korvane_device(usb), aErrMode);  // nothing open
  EXPECT_EQ(kvusb_destroy(&usb), aErrNone);
}

// --- Streams and device nodes ---

TEST(UsbStream, RefusesSerialZeroAndNoStreamPointer) {
  // Starts as a non-null value that is never followed, so finding null afterwards proves that the
  // refused call cleared it.
  aStreamRef stream = reinterpret_cast<aStreamRef>(&stream);
  EXPECT_EQ(aStream_CreateUSB(0, &stream), aErrParam);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(aStream_CreateUSB(0x1234, nullptr), aErrParam);
}

// A device node that is a plain file, removed at the end.
class NodeFile {
 public:
  NodeFile(uint32_t serial, const std::string& content) : path_(usbtest::nodePath(serial)) {
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before the constructor returns.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~NodeFile() { unlink(path_.c_str()); }
  std::string content() const {
    // Opened anew on each call, so it sees what a stream has written to the node since.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(UsbStream, KernelDriverInstalledMeansAnExistingNodeThatIsNoDirectory) {
  // A different salt for each keeps the four paths apart within this process. With process id
  // 0x1234, salt 0x21 gives serial 0x21001234 and the leaf korvane.21001234.
  const uint32_t file = usbtest::uniqueSerial(0x21), directory = usbtest::uniqueSerial(0x22),
                 absent = usbtest::uniqueSerial(0x23), dangling = usbtest::uniqueSerial(0x24);
  NodeFile node(file, "");
  const std::string dir = usbtest::nodePath(directory);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string link = usbtest::nodePath(dangling);
  // The target is never created, so the link itself exists but leads nowhere; the check has to
  // follow it to answer false.
  ASSERT_EQ(symlink((link + ".nowhere").c_str(), link.c_str()), 0);

  EXPECT_TRUE(kvusb_is_kernel_driver_installed(file));
  EXPECT_FALSE(kvusb_is_kernel_driver_installed(directory));
  EXPECT_FALSE(kvusb_is_kernel_driver_installed(absent));
  EXPECT_FALSE(kvusb_is_kernel_driver_installed(dangling));
  // The plain file goes with its NodeFile, but the directory and the link have to be removed by
  // hand.
  rmdir(dir.c_str());
  unlink(link.c_str());
}

TEST(UsbStream, TheNodeIsUsedWhenItExists) {
  const uint32_t serial = usbtest::uniqueSerial(0x25);
  // Must exist before the stream is created, because the presence of the node is what selects this
  // path over libusb.
  NodeFile node(serial, "abc");
  aStreamRef stream = nullptr;
  ASSERT_EQ(aStream_CreateUSB(serial, &stream), aErrNone);
  char got[3] = {};
  EXPECT_EQ(aStream_Read(stream, got, 3), aErrNone);
  EXPECT_EQ(std::string(got, 3), "abc");
  uint8_t byte = 0;
  // A plain file reports its end with a read of zero bytes. For a device node that only means no
  // input at the moment, so the stream stays usable and the write below still works.
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrNotReady);  // nothing more: not the end of a stream
  EXPECT_EQ(aStream_Write(stream, "XY", 2), aErrNone);
  EXPECT_EQ(aStream_Destroy(&stream), aErrNone);
  // The written bytes land after the three that were read, not over them.
  EXPECT_EQ(node.content(), "abcXY");
}

TEST(UsbStream, WithoutNodeLibusbIsAskedAndFindsNothing) {
  // No device of the maker is attached here; a machine where libusb cannot
  // start at all gives aErrResource instead.
  const uint32_t serial = usbtest::uniqueSerial(0x26);
  // With a node in place the call below would open it and never get as far as libusb.
  ASSERT_FALSE(kvusb_is_kernel_driver_installed(serial));
  aStreamRef stream = nullptr;
  const aErr err = aStream_CreateUSB(serial, &stream);
  // Both results count as a pass, so the test does not depend on whether libusb can start on the
  // machine.
  EXPECT_TRUE(err == aErrNotFound || err == aErrResource) << err;
  EXPECT_EQ(stream, nullptr);
}

}  // namespace
