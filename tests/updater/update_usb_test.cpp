// A firmware update, and the firmware stage of an i.MX recovery, over the
// emulated USB bus: update_probe runs them from a child program whose real
// libusb reaches the simulated device.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "bird_writer.h"
#include "imx_sdp_sim.h"
#include "read_all.h"
#include "temp_dir.h"
#include "update_server_rig.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;
using korvsim::Bytes;

constexpr uint32_t kSerial = 0x0000ABCD;
constexpr auto kChildTimeout = 60s;
const uint32_t kOld = korvsim::packVersion(2, 1, 0);
const uint32_t kNew = korvsim::packVersion(3, 0, 1);

std::string Probe(const korvusb::TestBed& bed, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {UPDATE_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = bed.spawn(argv);
  EXPECT_EQ(child->wait(kChildTimeout), 0) << child->errors();
  return child->output();
}

// A Zorlan at the old version that reports the new one once rewritten.
korvusb::DeviceSpec Zorlan(uint32_t serial) {
  korvusb::DeviceSpec device;
  device.device.model = 13;
  device.device.serial = serial;
  device.device.version = kOld;
  return device;
}

void ConfigureUpgrade(korvsim::FirmwareUpgrade& u) {
  u.config().blockSize = 2048;
  u.config().versionAfterReboot = kNew;
}

TEST(UpdaterUsbUpdate, AnOfflineFileUpdatesTheDeviceOverUsb) {
  korvusb::TestBed bed({Zorlan(kSerial)});
  korvsim::Device& device = bed.device(0);
  device.withUpgrade(ConfigureUpgrade);

  TempDir home;
  const Bytes image = bird::Pattern(5000, 0x40);
  const std::string file = home / "offline.bird";
  ASSERT_TRUE(bird::WriteFile(file, bird::Writer()
                                        .Offsets(8, 0)
                                        .Info("77", "3.0.1", "OFFLINE", "Zorlan")
                                        .Loader(0x10000000, bird::Pattern(120, 1))
                                        .Firmware(0x4000, image)
                                        .File()));

  const std::string output = Probe(bed, {"update", home.path(), "ABCD", file});
  EXPECT_NE(output.find("result=ok\n"), std::string::npos) << output;

  Bytes expected = image;
  for (int i = 0; i < 4; i++) expected[8 + i] = static_cast<uint8_t>(kSerial >> (8 * i));
  Bytes flash;
  device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x4000, image.size()); });
  EXPECT_EQ(flash, expected);

  const std::string store = home / ".tessivar/updater/0000ABCD";
  EXPECT_NE(ReadAll(store + "/.history").find("Update successful. Transferred 1 blocks, 5004 total bytes"),
            std::string::npos);
  EXPECT_NE(ReadAll(store + "/.settings").find("LAST_TRANSFER_VERSION=" + file + "\n"), std::string::npos);

  EXPECT_EQ(Probe(bed, {"version", "ABCD"}), "version=30000001\n");
}

// The device waits in its boot ROM on a serial port; the server names it
// by its fingerprint; the ROM takes the loader and jumps to it, and the
// firmware goes to the started loader over USB. The bed cannot plug a
// device in later, so the device sits on the bus from the start; the
// updater reaches for it only after the jump.
TEST(UpdaterUsbUpdate, AnImxDeviceIsRecoveredFromItsBootRom) {
  if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
  constexpr uint32_t kImxSerial = 0x0000BEEF;
  korvusb::TestBed bed({Zorlan(kImxSerial)});
  korvsim::Device& device = bed.device(0);
  device.withUpgrade([](korvsim::FirmwareUpgrade& u) {
    ConfigureUpgrade(u);
    // What answers on USB after the jump is the started loader, ready for
    // the firmware.
    const uint8_t kInitStep = 0, kLoadStep = 2;
    u.handle(Bytes{korvsim::kUpgradeCommand, kInitStep});
    u.handle(Bytes{korvsim::kUpgradeCommand, kLoadStep});
  });

  TempDir dir;
  TempDir home;
  const Bytes loader = bird::Pattern(2500, 0x21);
  const Bytes image = bird::Pattern(5000, 0x41);
  const std::string file = dir / "imx.bird";
  ASSERT_TRUE(bird::WriteFile(file, bird::Writer()
                                        .Info("1400", "3.0.1", "0000BEEF", "Zorlan")
                                        .Loader(0x20000000, loader)
                                        .Jump(0x20000400)
                                        .Firmware(0x4000, image)
                                        .File()));
  UpdateServer::Options options;
  options.catalogueJson = std::string(R"({"devices": {"0000BEEF": {"model": "Zorlan", "builds": [)") +
                          R"({"build": "1400", "file": ")" + file + R"("}]}},)" +
                          R"("fix": {"00000000 00000000 12345678 9ABCDEF0": {"serial": "0000BEEF", "model": "13", "build": "1400"}}})";
  UpdateServer server(dir, options);
  ASSERT_TRUE(server.ready()) << server.errors();
  bootsim::ImxSdpSim rom;
  rom.SetFingerprint(0x123456789ABCDEF0ull);

  const std::string output = Probe(bed, {"recover-imx", home.path(), rom.path(), server.url()});
  EXPECT_NE(output.find("Fingerprint: 0x123456789ABCDEF0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Completed updating firmware on device [0000BEEF]\n"), std::string::npos) << output;
  EXPECT_NE(output.find("result=ok\n"), std::string::npos) << output;

  const auto written = rom.Written();
  ASSERT_EQ(written.count(0x20000000), 1u);
  EXPECT_EQ(written.at(0x20000000), loader);
  EXPECT_EQ(rom.JumpedTo(), 0x20000400u);
  Bytes flash;
  device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x4000, image.size()); });
  EXPECT_EQ(flash, image);
  EXPECT_EQ(ReadAll(home / ".tessivar/updater/RECOVER/1400.bird"), ReadAll(file));
}

}  // namespace
