// The serial download protocol over USB HID, at the seam of the hidapi
// calls: this test program carries its own hid_* functions, which hand the
// reports to the simulated i.MX boot ROM's report front end, so that the
// calls the transport makes can be counted. hid_usb_test runs the same
// transport through hidapi's libusb back end over the emulated USB bus.

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <string>
#include <vector>

#include "HID_SDPLoader.h"
#include "Log.h"
#include "SDPLoader.h"
#include "UpdaterClass.h"
#include "imx_sdp_sim.h"

namespace {

// What the stand-in hidapi serves and what the transport did with it.
struct HidBus {
  bootsim::ImxSdpSim* rom = nullptr;  // null: no device plugged in
  uint16_t vendor = 0, product = 0;   // asked for at the last open
  int inits = 0, exits = 0, opens = 0, closes = 0;
  std::vector<size_t> writes;         // lengths of the reports written
};
HidBus bus;
hid_device* const kHandle = reinterpret_cast<hid_device*>(&bus);

}  // namespace

extern "C" {
int hid_init(void) {
  bus.inits++;
  return 0;
}
int hid_exit(void) {
  bus.exits++;
  return 0;
}
hid_device* hid_open(unsigned short vendor, unsigned short product, const wchar_t*) {
  bus.vendor = vendor;
  bus.product = product;
  if (bus.rom == nullptr || vendor != HID_SDPLoader::NXP_VENDOR_ID || product != HID_SDPLoader::ROM_PRODUCT_ID) {
    return nullptr;
  }
  bus.opens++;
  return kHandle;
}
void hid_close(hid_device*) { bus.closes++; }
int hid_write(hid_device*, const unsigned char* data, size_t length) {
  bus.writes.push_back(length);
  return bus.rom->HidOutput(data, length) ? static_cast<int>(length) : -1;
}
int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int milliseconds) {
  std::vector<uint8_t> report = bus.rom->HidInput(static_cast<unsigned>(milliseconds));
  size_t n = report.size() < length ? report.size() : length;
  std::copy(report.begin(), report.begin() + static_cast<long>(n), data);
  return static_cast<int>(n);
}
}

namespace {

class HidSdp : public ::testing::Test {
 protected:
  void SetUp() override { bus = HidBus(); }
  void TearDown() override { bus = HidBus(); }
};

// The same from a ROM whose reports all come 300 ms late, after a status
// probe's wait: each request still gets its own answer.
TEST_F(HidSdp, FingerprintLoadAndJumpOverReports) {
  for (unsigned delayMs : {0u, 200u}) {
    SCOPED_TRACE(delayMs);
    bus = HidBus();
    bootsim::ImxFaults faults;
    faults.replyDelayMs = delayMs;
    bootsim::ImxSdpSim rom(faults);
    rom.SetFingerprint(0x0000000100000002ull);
    bus.rom = &rom;
    {
      SDPLoader loader;
      ASSERT_TRUE(loader.setLoader(new HID_SDPLoader(HID_SDPLoader::NXP_VENDOR_ID, HID_SDPLoader::ROM_PRODUCT_ID)));
      ASSERT_EQ(loader.init(), 0);
      uint64_t fingerprint = 0;
      testing::internal::CaptureStdout();
      EXPECT_EQ(loader.getFingerprint(fingerprint), 0);
      EXPECT_EQ(fingerprint, 0x0000000100000002ull);

      std::vector<uint8_t> image(3000);
      for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 11);
      bus.writes.clear();
      EXPECT_EQ(loader.writeLoader(image, 0x20000000), 0);
      testing::internal::GetCapturedStdout();
      // Status request, WRITE_FILE, then data reports of 1025 bytes at most
      // behind their identifier.
      if (delayMs == 0) {
        EXPECT_EQ(bus.writes, (std::vector<size_t>{17, 17, 1026, 1026, 951}));
      }
      EXPECT_EQ(rom.Written()[0x20000000], image);
      loader.startLoader(0x20000400);
      EXPECT_EQ(rom.JumpedTo(), 0x20000400u);
    }
    EXPECT_EQ(bus.closes, 1);
    EXPECT_EQ(bus.exits, bus.inits);
  }
}

TEST_F(HidSdp, ResponsesMustHoldBothReportsExactly) {
  HID_SDPLoader hid(HID_SDPLoader::NXP_VENDOR_ID, HID_SDPLoader::ROM_PRODUCT_ID);
  struct {
    size_t length;
    unsigned index;
    bool ok;
  } cases[] = {{69, 0, false}, {70, 0, true}, {71, 0, false}, {70, 15, true}, {70, 16, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> response(c.length, 0);
    response[6 + (c.index < 16 ? c.index : 0)] = 0x88;
    unsigned value = 0x100;  // other bits stay: the word is ORed in
    EXPECT_EQ(hid.getDataFromBuffer(response, c.index, value), c.ok) << c.length << " " << c.index;
    if (c.ok) {
      EXPECT_EQ(value, 0x188u);
    }
  }
}

TEST_F(HidSdp, UsbPortReadsTheFingerprintOfTheRomsHidDevice) {
  bootsim::ImxSdpSim rom;
  rom.SetFingerprint(0x0000000100000002ull);
  bootsim::ImxFaults silent;
  silent.silent = true;
  bootsim::ImxSdpSim silentRom(silent);
  struct Case {
    const char* name;
    bootsim::ImxSdpSim* rom;
    uint64_t fingerprint;
    std::string message;
  } cases[] = {
      {"device present", &rom, 0x0000000100000002ull, "Fingerprint: 0x100000002\n"},
      {"no device", nullptr, 0, "Error initializing Loader"},
      {"ROM does not answer", &silentRom, 0, "Error: No ack from iMX device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus = HidBus();
    bus.rom = c.rom;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UpdaterClass::GetFingerPrint_iMX("USB"), c.fingerprint);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(bus.vendor, 0x1FC9);
    EXPECT_EQ(bus.product, 0x0130);
    EXPECT_EQ(bus.closes, bus.opens);  // closed in every case
    EXPECT_EQ(bus.exits, bus.inits);
  }
}

}  // namespace
