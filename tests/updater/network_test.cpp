// The updater's device access and the upgrade command's steps against
// simulated devices over TCP/IP: connecting by serial number, the system
// requests, DATA/SUM transfers, PREPARE, WRITE, LOAD with a dropped link,
// and the name tables.

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "KorvaneNetwork.h"
#include "Log.h"
#include "bird_writer.h"
#include "sim_rig.h"

namespace {

using namespace std::chrono_literals;
using korvsim::Bytes;
using korvsim::Direction;
using korvsim::LoggedFrame;

// Runs NetworkClass against simulated devices that log the frames they receive, so a test can
// check the returned aErr and also what went over the link. The transfer tests share one path: add
// a device, Connect by serial number, call LoaderInit, then run the prepare, transfer or start
// step under test on the same object. Faults are switched on at the device just before the step
// they are meant for. Tests that loop over cases clear the devices or their faults first, so that
// one case's fault does not reach the next.
constexpr uint32_t kSerial = 0x1234ABCD;
constexpr uint8_t kWirrel = 5;

// Console output of one block of work.
class Console {
 public:
  // Capturing starts with the object and ends in Text(). GoogleTest allows one stdout capture at a
  // time, so call Text() exactly once, before another Console is made.
  Console() { ::testing::internal::CaptureStdout(); }
  std::string Text() {
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

// A BIRD block as the steps take it: four address bytes, then the image.
Bytes Block(uint32_t address, const Bytes& image) {
  Bytes block(4 + image.size());
  // Puts the address in with the high byte first: 0x8000 becomes 00 00 80 00.
  for (int i = 0; i < 4; i++) block[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  std::copy(image.begin(), image.end(), block.begin() + 4);
  return block;
}

// Upgrade requests the device received for one step, by their data bytes.
std::vector<Bytes> Requests(korvsim::Device& device, uint8_t step) {
  // Reads the device's whole log, so the counts add up over all transfers made since the device
  // was added.
  std::vector<Bytes> out;
  for (const LoggedFrame& frame : device.log().frames(Direction::Received)) {
    // The first two bytes of the frame are left out, so an entry starts with 0x5F and the step. A
    // DATA request carrying 26 bytes therefore has a size of 28.
    if (frame.data(0) == 0x5F && frame.data(1) == step) out.emplace_back(frame.bytes.begin() + 2, frame.bytes.end());
  }
  return out;
}

// An index outside a table has to give the fixed fallback text. The edges are tested from both
// sides: model 24 has a name and 25 is unknown, command 16 has a name and 17 is unknown. Command 0
// is unknown too.
TEST(UpdaterNames, TablesAndTheirEdges) {
  EXPECT_STREQ(NetworkClass::GetErrorText(27), "Korvane command to short");
  EXPECT_STREQ(NetworkClass::GetErrorText(23), "Cancelation occured, or did not complete");
  EXPECT_STREQ(NetworkClass::GetErrorText(32), "Unknown error");
  EXPECT_STREQ(NetworkClass::GetErrorText(40), "Unknown error");
  EXPECT_STREQ(NetworkClass::GetErrorText(-1), "Unknown error");
  EXPECT_STREQ(NetworkClass::GetModelName(24), "Ovra9");
  EXPECT_STREQ(NetworkClass::GetModelName(5), "Wirrel");
  EXPECT_STREQ(NetworkClass::GetModelName(25), "unknown");
  EXPECT_STREQ(NetworkClass::GetModelName(200), "unknown");
  EXPECT_STREQ(NetworkClass::GetLinkName(TCPIP), "TCPIP");
  EXPECT_STREQ(NetworkClass::GetLinkName(3), "RECOVER");
  EXPECT_STREQ(NetworkClass::GetLinkName(RECOVER), "RECOVER");
  EXPECT_STREQ(NetworkClass::GetLinkName(7), "INVALID");
  EXPECT_STREQ(NetworkClass::GetCommandName(9), "serial");
  EXPECT_STREQ(NetworkClass::GetCommandName(16), "module-router-addr-setting");
  EXPECT_STREQ(NetworkClass::GetCommandName(17), "unknown");
  EXPECT_STREQ(NetworkClass::GetCommandName(0), "unknown");
  EXPECT_STREQ(NetworkClass::GetCommandName(200), "unknown");
}

// The refusal has to show in lastError as well as in the return value, and link has to stay 0, the
// value that stands for no open link in these tests.
TEST(UpdaterNetworkOffline, RecoveryLinkTypeIsNeverHandedToTheLibrary) {
  NetworkClass net(USB);
  EXPECT_EQ(net.Connect(RECOVER, kSerial, false), aErrInvalidOption);
  EXPECT_EQ(net.lastError, aErrInvalidOption);
  EXPECT_EQ(net.link, 0u);
}

// Device number 255 lands at index 254 with serial 0x10FE. The 256th is turned away through
// success alone, while the callback still returns true, and it must neither raise the count nor
// overwrite the last entry.
TEST(UpdaterNetworkOffline, TheDeviceTableKeepsAtMost255Devices) {
  NetworkClass net(USB);
  linkSpec spec{};
  spec.type = USB;
  for (uint32_t i = 0; i < 256; i++) {
    spec.serial_num = 0x1000 + i;
    // Reset for each call, so that a true left by the device before cannot pass for this one.
    bool success = false;
    EXPECT_TRUE(NetworkClass::DiscoveredDevice(&spec, &success, &net));
    EXPECT_EQ(success, i < 255) << i;
  }
  EXPECT_EQ(net.deviceCount, 255u);
  EXPECT_EQ(net.serials[254], 0x1000u + 254);
}

class UpdaterNetwork : public SimRig {
 protected:
  // The default of 2.1.0 is the version from which a wrong sum fails a transfer; tests of older
  // behaviour pass their own.
  korvsim::Device& Device(uint32_t version = korvsim::packVersion(2, 1, 0)) {
    korvsim::DeviceConfig config = Config(kSerial, kWirrel, version);
    config.build = 4711;
    return AddDevice(config);
  }
};

TEST_F(UpdaterNetwork, ConnectsBySerialNumberAndReadsTheIdentity) {
  Device();
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
  EXPECT_EQ(net.transport, TCPIP);
  EXPECT_EQ(net.moduleAddress, 2);  // the model's standard address
  EXPECT_EQ(net.GetSerialNumber(), kSerial);
  EXPECT_EQ(net.GetModel(), kWirrel);
  EXPECT_EQ(net.GetRouterAddress(), 2);
  EXPECT_EQ(net.GetVersion(), korvsim::packVersion(2, 1, 0));
  EXPECT_EQ(net.GetBuild(), 4711u);
  EXPECT_EQ(net.lastError, aErrNone);

  // The address is read back from the device, so the set request must have changed the device and
  // not just been acknowledged.
  EXPECT_EQ(net.SetRouterAddress(6), aErrNone);
  EXPECT_EQ(net.GetRouterAddress(), 6);
  EXPECT_EQ(net.Release(), aErrNone);
  EXPECT_EQ(net.link, 0u);
  EXPECT_EQ(net.spec, nullptr);
}

TEST_F(UpdaterNetwork, FindsTheLinkTypeADeviceAnswersOn) {
  Device();
  NetworkClass net(USB);
  EXPECT_EQ(net.DiscoverLinkType(kSerial), aErrNone);
  EXPECT_EQ(net.transport, TCPIP);
  EXPECT_TRUE(NetworkClass::IsAvailable(TCPIP, kSerial));
  // An absent serial number is not an error here: the return value is still aErrNone, and only
  // transport, set to INVALID, tells that nothing was found.
  EXPECT_EQ(net.DiscoverLinkType(0x0BADF00D), aErrNone);
  EXPECT_EQ(net.transport, INVALID);

  EXPECT_EQ(net.Discover(TCPIP), aErrNone);
  ASSERT_EQ(net.deviceCount, 1u);
  EXPECT_EQ(net.serials[0], kSerial);
  EXPECT_EQ(net.devices[0].type, TCPIP);
  EXPECT_EQ(net.devices[0].module, 2);
  EXPECT_EQ(net.devices[0].model, kWirrel);
}

TEST_F(UpdaterNetwork, RefusesADeviceThatIsNotTheOneAskedFor) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
    aErr expected;
  };
  const std::vector<Case> cases = {
      {"another serial number",
       [](korvsim::Device& d) {
         d.rewriteReplies(0x03, 0x09, [](const Bytes& r) {
           Bytes out = r;
           // Flips the lowest bit of the reply's last byte, so the answer stays well formed but
           // names another device. That has to end in aErrNotFound, whereas a missing or refused
           // model ends in aErrConnection.
           out.back() ^= 1;
           return out;
         });
       },
       aErrNotFound},
      {"no model", [](korvsim::Device& d) { d.dropReplies(0x03, 0x08); }, aErrConnection},
      {"model refused", [](korvsim::Device& d) { d.forceError(0x03, 0x08, 29); }, aErrConnection},
  };
  korvsim::Device& device = Device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.clearFaults();
    c.fault(device);
    // A new client for each case, so that a link of 0 after the failure comes from this Connect
    // giving its link back.
    NetworkClass net(INVALID);
    EXPECT_EQ(net.Connect(TCPIP, kSerial, false), c.expected);
    EXPECT_EQ(net.link, 0u) << "released";
  }
}

TEST_F(UpdaterNetwork, SilentSystemRequestsFailWithTheirFallbacks) {
  korvsim::Device& device = Device();
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
  // The replies are dropped only after Connect, which itself reads the serial number and model and
  // would fail without them.
  device.dropReplies(0x03);
  device.dropReplies(0x49);
  EXPECT_EQ(net.GetSerialNumber(), 0u);
  EXPECT_EQ(net.lastError, aErrTimeout);
  // The fallback is 255 for the model and the router address, but 0 for the serial number, version
  // and build.
  EXPECT_EQ(net.GetModel(), 255);
  EXPECT_EQ(net.GetRouterAddress(), 255);
  EXPECT_EQ(net.GetVersion(), 0u);
  EXPECT_EQ(net.GetBuild(), 0u);
  EXPECT_EQ(net.SetRouterAddress(2), aErrTimeout);
}

// A version reply that comes after its wait ended (just before the device's
// next reply) answers nothing: the next version request gets its own reply,
// whether it goes to the same module again (which meanwhile reports another
// version) or to the next module behind a router.
TEST_F(UpdaterNetwork, AReplyThatComesLateNeverAnswersALaterRequest) {
  const uint32_t kFirst = korvsim::packVersion(2, 1, 4);
  const uint32_t kSecond = korvsim::packVersion(2, 1, 6);
  constexpr uint32_t kRouter = 0x0000AAAA;
  struct Case {
    const char* name;
    bool routed;
    uint8_t asked;  // where the first version request goes
    uint8_t next;   // where the second goes
  } const cases[] = {
      {"the same module, asked again", false, 2, 2},
      {"the next module behind a router", true, 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    korvsim::Device& device = c.routed ? AddRouter(kRouter, korvsim::packVersion(2, 0, 1),
                                                   {{0x0000B002, kWirrel, 4, kFirst}, {0x0000B004, kWirrel, 6, kSecond}})
                                       : Device(kFirst);
    // Holds back the version reply of the module asked first until the device sends its next
    // reply.
    device.lateReplies(c.asked, 0x03, 0x07);
    NetworkClass net(INVALID);
    ASSERT_EQ(net.Connect(TCPIP, c.routed ? kRouter : kSerial, false), aErrNone);
    net.moduleAddress = c.asked;
    EXPECT_EQ(net.GetVersion(), 0u);
    EXPECT_EQ(net.lastError, aErrTimeout);
    // Changed after the first request has timed out, so that the late 2.1.4 and the right answer
    // 2.1.6 can be told apart.
    if (!c.routed) device.setValue(0x03, 0x07, 0, kSecond);
    net.moduleAddress = c.next;
    // This request brings the late version reply out just ahead of the model reply. The client has
    // to pass over it here, and GetVersion below must not pick it up either.
    EXPECT_EQ(net.GetModel(), kWirrel) << "answered just after the late version reply";
    EXPECT_EQ(net.GetVersion(), kSecond);
    EXPECT_EQ(net.lastError, aErrNone);
  }
}

TEST_F(UpdaterNetwork, LoaderGoesOutIn26ByteChunksThenOneSum) {
  korvsim::Device& device = Device();
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
  ASSERT_EQ(net.LoaderInit(), aErrNone);
  EXPECT_EQ(net.version, korvsim::packVersion(2, 1, 0));
  const Bytes loader = bird::Pattern(60, 3);
  const Bytes block = Block(0x10000000, loader);
  uint16_t size = 0;
  ASSERT_EQ(net.TransferPrepare(block.data(), static_cast<uint32_t>(block.size()), 0, size), aErrNone);
  ASSERT_EQ(net.LoaderTransfer(block.data(), static_cast<uint32_t>(block.size())), aErrNone);

  // The 60 loader bytes go out as 26 + 26 + 8. The four address bytes of the block are not among
  // them, since they travel with PREPARE.
  const std::vector<Bytes> data = Requests(device, 1);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].size(), 2u + 26);
  EXPECT_EQ(data[1].size(), 2u + 26);
  EXPECT_EQ(data[2].size(), 2u + 8);
  EXPECT_EQ(Requests(device, 4).size(), 1u);
  Bytes ram;
  device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { ram = u.ram().read(0x10000000, loader.size()); });
  EXPECT_EQ(ram, loader);
}

TEST_F(UpdaterNetwork, ShortDataRepliesSendTheSameChunkAgainAFewTimesAtMost) {
  korvsim::Device& device = Device();
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
  ASSERT_EQ(net.LoaderInit(), aErrNone);
  const Bytes chunk = bird::Pattern(26, 9);
  device.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().shortData = 1; });
  uint32_t count = 0;
  Console console;
  ASSERT_EQ(net.LoaderBlockTransfer(chunk.data(), 26, count), aErrNone);
  // The single chunk counts once, although two requests were needed to deliver it.
  EXPECT_EQ(count, 1u);
  const std::vector<Bytes> data = Requests(device, 1);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], data[1]);
  console.Text();

  // A device that never takes the chunk ends the transfer.
  device.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().shortData = 1000; });
  EXPECT_NE(net.LoaderBlockTransfer(chunk.data(), 26, count), aErrNone);
  // The log still holds the 2 requests of the first transfer. The second adds one first send and
  // UPGRADE_DATA_RETRIES repeats.
  EXPECT_EQ(Requests(device, 1).size(), 2u + NetworkClass::UPGRADE_DATA_RETRIES + 1);
}

// A device that reports more bytes taken than were sent holds something
// else than was meant: the transfer ends at once, on older firmware too,
// without sending the chunk again or asking for the sum.
TEST_F(UpdaterNetwork, OverReportedDataEndsTheTransferOnEveryVersion) {
  // One version on each side of 2.1.0, where the sum check begins.
  for (const uint32_t version : {korvsim::packVersion(2, 0, 5), korvsim::packVersion(2, 1, 0)}) {
    SCOPED_TRACE(version);
    ClearDevices();
    korvsim::Device& device = Device(version);
    NetworkClass net(INVALID);
    ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
    ASSERT_EQ(net.LoaderInit(), aErrNone);
    device.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().overData = 1; });
    const Bytes data = bird::Pattern(40, 1);
    uint32_t count = 0;
    Console console;
    EXPECT_EQ(net.LoaderBlockTransfer(data.data(), 40, count), aErrInvalidOption);
    EXPECT_NE(console.Text().find("Invalid upgrade transfer response [27 != 26]"), std::string::npos);
    // Of the 40 bytes only the first 26 were sent; the remaining 14 must not follow.
    EXPECT_EQ(Requests(device, 1).size(), 1u);
    EXPECT_EQ(Requests(device, 4).size(), 0u);
  }
}

// The version decides whether sums are checked: a lost reply to the
// loader start's version request keeps the version read before, and
// without one the start fails; the transfer never runs unchecked.
TEST_F(UpdaterNetwork, ALostVersionReplyNeverSwitchesTheSumCheckOff) {
  const uint32_t kRead = korvsim::packVersion(2, 1, 0);
  struct Case {
    const char* name;
    uint32_t knownBefore;
    aErr init;
    uint32_t version;
  } cases[] = {
      {"version read before", kRead, aErrNone, kRead},
      {"no version read before", 0, aErrTimeout, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    korvsim::Device& device = Device(kRead);
    NetworkClass net(INVALID);
    ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
    device.dropReplies(0x03, 0x07);
    // Written straight into the field to stand for a version read earlier, or for none when it is
    // 0.
    net.version = c.knownBefore;
    EXPECT_EQ(net.LoaderInit(), c.init);
    EXPECT_EQ(net.version, c.version);
    EXPECT_EQ(Requests(device, 0).size(), c.init == aErrNone ? 1u : 0u) << "INIT only with a version";
    // A transfer with no version known fails its check rather than skip it.
    device.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().badSums = 1; });
    const Bytes data = bird::Pattern(40, 1);
    uint32_t count = 0;
    Console console;
    // In the second case version is 0. It must not count as older than 2.1.0, because a wrong sum
    // passes on older firmware and the transfer would then succeed.
    EXPECT_EQ(net.LoaderBlockTransfer(data.data(), 40, count), aErrInvalidOption);
    // Ends the capture before the next round makes its own Console.
    console.Text();
  }
}

// Older firmware reports no sum to compare, but a refusal of the sum step
// fails on every version.
TEST_F(UpdaterNetwork, WrongSumsFailFrom2_1_0AndPassOnOlderFirmware) {
  enum Fault { kWrongSum, kRefused };
  struct Case {
    uint32_t version;
    Fault fault;
    aErr expected;
    // The number in brackets tells the two faults apart: 00 when the step was accepted but the sum
    // is wrong, 01 when the device refused the step.
    const char* verdict;
  };
  const Case cases[] = {
      {korvsim::packVersion(2, 0, 5), kWrongSum, aErrNone,
       "Unable to validate loader transfer to older software versions [2.0.5]"},
      {korvsim::packVersion(2, 1, 0), kWrongSum, aErrInvalidOption, "Unable to validate loader transfer [00]"},
      {korvsim::packVersion(2, 0, 5), kRefused, aErrInvalidOption, "Loader transfer refused [01]"},
      {korvsim::packVersion(2, 1, 0), kRefused, aErrInvalidOption, "Unable to validate loader transfer [01]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.fault == kRefused ? " refused" : " wrong sum"));
    ClearDevices();
    korvsim::Device& device = Device(c.version);
    NetworkClass net(INVALID);
    ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
    ASSERT_EQ(net.LoaderInit(), aErrNone);
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) {
      if (c.fault == kWrongSum) u.config().badSums = 1;
      if (c.fault == kRefused) u.config().refusedSums = 1;
    });
    const Bytes data = bird::Pattern(40, 1);
    uint32_t count = 0;
    Console console;
    EXPECT_EQ(net.LoaderBlockTransfer(data.data(), 40, count), c.expected);
    // Checked for the passing case as well: on 2.0.5 the transfer succeeds, but the console has to
    // say that the sum was not validated.
    EXPECT_NE(console.Text().find(c.verdict), std::string::npos);
  }
}

TEST_F(UpdaterNetwork, FirmwareGoesOutInChunksOfTheBlockSizeEachWritten) {
  korvsim::Device& device = Device();
  device.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().blockSize = 512; });
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
  ASSERT_EQ(net.LoaderInit(), aErrNone);
  const Bytes loader = Block(0x10000000, bird::Pattern(30, 5));
  uint16_t size = 0;
  // The loader goes to RAM and is started first; the firmware PREPARE that follows asks for 5
  // instead of 0.
  ASSERT_EQ(net.TransferPrepare(loader.data(), static_cast<uint32_t>(loader.size()), 0, size), aErrNone);
  ASSERT_EQ(net.LoaderTransfer(loader.data(), static_cast<uint32_t>(loader.size())), aErrNone);
  ASSERT_EQ(net.LoaderStart(), aErrNone);

  const Bytes image = bird::Pattern(1000, 11);
  const Bytes block = Block(0x8000, image);
  ASSERT_EQ(net.TransferPrepare(block.data(), static_cast<uint32_t>(block.size()), 5, size), aErrNone);
  EXPECT_EQ(size, 512);
  Console console;
  ASSERT_EQ(net.FirmwareTransfer(block.data(), static_cast<uint32_t>(block.size()), size), aErrNone);
  const std::string text = console.Text();
  // The bar is 60 characters wide. At 0% it is the arrow and 59 blanks, at 100% it is 60 equals
  // signs with the arrow behind them.
  EXPECT_NE(text.find("\r[>" + std::string(59, ' ') + "] (  0% ) "), std::string::npos) << text;
  EXPECT_NE(text.find("\r[" + std::string(60, '=') + "> ] (100% ) "), std::string::npos) << text;

  // The 1000 bytes are written as 512 + 488. The lengths go out high byte first, as 02 00 and 01
  // E8.
  const std::vector<Bytes> writes = Requests(device, 5);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (Bytes{0x5F, 0x05, 0x02, 0x00}));
  EXPECT_EQ(writes[1], (Bytes{0x5F, 0x05, 0x01, 0xE8}));
  // The last PREPARE is taken because the loader's own is in the log too. Its data are the 5
  // passed above and the block's address.
  EXPECT_EQ(Requests(device, 3).back(), (Bytes{0x5F, 0x03, 0x05, 0x00, 0x00, 0x80, 0x00}));
  Bytes flash;
  device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x8000, image.size()); });
  EXPECT_EQ(flash, image);
}

TEST_F(UpdaterNetwork, PrepareFaults) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
    aErr prepare;
  };
  const std::vector<Case> cases = {
      {"silent", [](korvsim::Device& d) { d.dropReplies(0x5F, 0x03); }, aErrTimeout},
      // The device's refusal is an answer, never taken for a lost reply.
      {"error reply", [](korvsim::Device& d) { d.forceError(0x5F, 0x03, 29); }, aErrInvalidOption},
      {"status refused",
       [](korvsim::Device& d) {
         d.rewriteReplies(0x5F, 0x03, [](const Bytes& r) {
           Bytes out = r;
           // Byte 2 follows the command and step and holds the status; a value other than 0 is a
           // refusal.
           out[2] = 1;
           return out;
         });
       },
       aErrInvalidOption},
      {"short reply",
       [](korvsim::Device& d) { d.rewriteReplies(0x5F, 0x03, [](const Bytes& r) { return Bytes(r.begin(), r.end() - 1); }); },
       aErrPacket},
  };
  korvsim::Device& device = Device();
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
  ASSERT_EQ(net.LoaderInit(), aErrNone);
  const Bytes block = Block(0x8000, bird::Pattern(100, 1));
  // The cases share one connected client, so each also shows that the failure before it left the
  // link usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.clearFaults();
    c.fault(device);
    // An arbitrary value that shows whether a failed PREPARE writes to the caller's size.
    uint16_t size = 77;
    EXPECT_EQ(net.TransferPrepare(block.data(), static_cast<uint32_t>(block.size()), 0, size), c.prepare);
    EXPECT_EQ(size, 77) << "block size untouched";
  }
  // A loader asking for chunks of nothing ends the transfer.
  device.clearFaults();
  // Chunks of 0 bytes would never get through the block, so the size has to be refused instead of
  // looped on.
  EXPECT_NE(net.FirmwareTransfer(block.data(), static_cast<uint32_t>(block.size()), 0), aErrNone);
}

TEST_F(UpdaterNetwork, ALinkThatDropsAtLoadIsReconnected) {
  struct Case {
    korvsim::LoadRestart restart;
    aErr expected;
  };
  for (const Case& c : {Case{korvsim::LoadRestart::ReplyOnNewLink, aErrNone},
                        Case{korvsim::LoadRestart::Silent, aErrTimeout}}) {
    SCOPED_TRACE(static_cast<int>(c.restart));
    ClearDevices();
    korvsim::Device& device = Device();
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { u.config().loadRestart = c.restart; });
    NetworkClass net(INVALID);
    ASSERT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
    ASSERT_EQ(net.LoaderInit(), aErrNone);
    EXPECT_EQ(net.LoaderStart(), c.expected);
    // Connect made the first link, so a second proves the reconnect, in the silent case too. More
    // than two are allowed, as the client may need several tries.
    EXPECT_GE(device.linkStats().connections, 2u) << "a new link after the drop";
    if (c.expected == aErrNone) {
      EXPECT_EQ(net.GetSerialNumber(), kSerial) << "the new link works";
    }
  }
}

}  // namespace
