// The i.MX serial download protocol over USB HID, end to end: the simulated
// boot ROM sits on the emulated USB bus as a HID device, and hid_sdp_probe
// runs the real HID_SDPLoader through hidapi's libusb back end against it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "imx_sdp_sim.h"
#include "rom_hid.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kChildTimeout = 60s;

std::unique_ptr<korvusb::ChildProcess> Probe(const korvusb::TestBed& bed, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HID_SDP_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return bed.spawn(argv);
}

TEST(UpdaterHidUsb, FingerprintLoadAndJumpThroughHidapiOverTheBus) {
  bootsim::ImxSdpSim rom;
  rom.SetFingerprint(0x0000000100000002ull);
  korvusb::TestBed bed({RomDevice(rom)});

  // 3000 bytes: two full data reports of 1024 and a short one.
  auto child = Probe(bed, {"load", "20000000", "3000", "20000400"});
  EXPECT_EQ(child->wait(kChildTimeout), 0) << child->output() << child->errors();
  EXPECT_EQ(child->output(), "fingerprint=0000000100000002\nLoader Transfer Successful\nwrite=0\njumped\n")
      << child->errors();

  std::vector<uint8_t> image(3000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 11);
  const auto written = rom.Written();
  ASSERT_EQ(written.count(0x20000000), 1u);
  EXPECT_EQ(written.at(0x20000000), image);
  EXPECT_EQ(rom.JumpedTo(), 0x20000400u);

  // Every output report went by SET_REPORT; hidapi let the interface go.
  const korvusb::UsbStats stats = bed.stats(0);
  EXPECT_GT(stats.outputReports, 0u);
  EXPECT_EQ(stats.claims, stats.releases);
}

TEST(UpdaterHidUsb, TheUpdatersFingerprintReadFindsOnlyTheRom) {
  bootsim::ImxSdpSim rom;
  rom.SetFingerprint(0x0000000A0000000Bull);
  bootsim::ImxFaults silent;
  silent.silent = true;
  bootsim::ImxSdpSim silentRom(silent);
  struct Case {
    const char* name;
    bootsim::ImxSdpSim* rom;
    uint16_t product;
    const char* expected;  // fingerprint line, then what the log says
    const char* message;
  } cases[] = {
      {"the ROM", &rom, 0x0130, "fingerprint=0000000A0000000B\n", "Fingerprint: 0xA0000000B\n"},
      {"another product of the vendor", &rom, 0x0131, "fingerprint=0000000000000000\n",
       "Error initializing Loader"},
      {"a ROM that does not answer", &silentRom, 0x0130, "fingerprint=0000000000000000\n",
       "Error: No ack from iMX device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvusb::TestBed bed({RomDevice(*c.rom, c.product)});
    auto child = Probe(bed, {"fingerprint"});
    EXPECT_EQ(child->wait(kChildTimeout), 0) << child->errors();
    const std::string& out = child->output();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(bed.stats(0).claims, bed.stats(0).releases);
  }
}

}  // namespace
