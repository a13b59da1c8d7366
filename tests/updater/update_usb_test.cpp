// A firmware update over the emulated USB bus: update_probe runs the update
// from a child program whose real libusb reaches the simulated device.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "bird_writer.h"
#include "read_all.h"
#include "temp_dir.h"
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

TEST(UpdaterUsbUpdate, AnOfflineFileUpdatesTheDeviceOverUsb) {
  korvusb::DeviceSpec spec;
  spec.device.model = 13;  // Zorlan
  spec.device.serial = kSerial;
  spec.device.version = kOld;
  korvusb::TestBed bed({spec});
  korvsim::Device& device = bed.device(0);
  device.withUpgrade([](korvsim::FirmwareUpgrade& u) {
    u.config().blockSize = 2048;
    u.config().versionAfterReboot = kNew;
  });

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

}  // namespace
