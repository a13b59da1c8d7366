// A damaged device recovered through its LPC boot loader from a recovery
// file scrambled for its chip, and the faults that stop the recovery before
// the device is told to run anything: every refusal of the boot loader
// stops it with nothing sent after it, every copied range is compared on
// the chip, and a file laid out so that its copies would clash, or with no
// vector table at 0, is refused before the erase.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BirdFileRule.h"
#include "Log.h"
#include "NXPSerialClass.h"
#include "UpdaterClass.h"
#include "bird_writer.h"
#include "lpc_isp_sim.h"
#include "temp_dir.h"

namespace {

const uint32_t kChip[4] = {0x26013F37, 0xA1B2C3D4, 0x01020304, 0xCAFEF00D};
const uint8_t kOld = 0x11;  // the damaged firmware's bytes

struct Recovered {
  bool ok;
  std::vector<uint8_t> flash;
  bool jumped;
  std::vector<std::string> commands;
  std::string out;
};

// The recovery of the chip with the file, as the update server named the
// chip 0000ABCD.
Recovered Recover(const bootsim::LpcFaults& faults, const std::string& file) {
  bootsim::LpcIspSim sim(faults);
  sim.SetDeviceId(kChip);
  sim.SetFlash(0, std::vector<uint8_t>(0x3000, kOld));
  NXPSerialClass isp;
  EXPECT_EQ(isp.Connect(sim.path().c_str(), 115200), aErrNone);
  isp.Sync();
  isp.GetDeviceID();
  BirdFileTarget target;
  target.serial = 0x0000ABCD;
  target.serialKnown = true;
  testing::internal::CaptureStdout();
  bool ok = UpdaterClass::DeviceRecovery(&isp, file.c_str(), target, kChip);
  std::string out = testing::internal::GetCapturedStdout();
  for (int i = 0; ok && i < 200 && !sim.Jumped(); i++) usleep(5000);
  return {ok, sim.Flash(), sim.Jumped(), sim.Commands(), out};
}

size_t CountCommands(const std::vector<std::string>& commands, const std::string& letter) {
  return std::count_if(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c.rfind(letter + " ", 0) == 0; });
}

// Whether the flash holds the image at address (the vector checksum word of
// a block at 0 is the recovery's own).
::testing::AssertionResult Holds(const std::vector<uint8_t>& flash, uint32_t address, const bird::Bytes& image) {
  for (size_t i = 0; i < image.size(); i++) {
    if (address == 0 && i >= 0x1C && i < 0x20) continue;
    if (flash[address + i] != image[i]) {
      return ::testing::AssertionFailure() << "flash at 0x" << std::hex << address + i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

class DeviceRecovery : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Log::package_bitmask; }
  void TearDown() override { Log::package_bitmask = saved_; }
  TempDir dir_;
  uint32_t saved_ = 0;
};

TEST_F(DeviceRecovery, RecoversAndStopsAtTheFirstRefusal) {
  bird::Bytes image = bird::Pattern(10000, 3);
  std::string file = dir_ / "recovery.bird";
  ASSERT_TRUE(bird::WriteFile(file, bird::Writer()
                                        .Info("1234", "2.1", "0000ABCD", "Model")
                                        .Firmware(0, image)
                                        .ScrambledFor(kChip)
                                        .File()));
  {
    Recovered r = Recover(bootsim::LpcFaults(), file);
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(r.jumped);
    EXPECT_TRUE(Holds(r.flash, 0, image));
    // Each copy is compared on the chip before the next; the range at 0
    // from where the boot ROM no longer hides the flash.
    EXPECT_EQ(CountCommands(r.commands, "M"), 3u);
    EXPECT_NE(std::find(r.commands.begin(), r.commands.end(), "M 64 268439616 4032"), r.commands.end());
    EXPECT_LT(r.out.find("Transferred 1 blocks, 10000 total bytes\n"), r.out.find("Rebooting Device\n")) << r.out;
  }
  // A byte the chip leaves one bit short of what was written.
  const uint32_t stuckAt = 0x1234;
  const uint8_t zeroBit = static_cast<uint8_t>(~image[stuckAt] & (image[stuckAt] + 1));
  enum Flash { kOldFirmware, kErased, kWritten };
  // The chip's words as the boot loader answers them, the last one 2^32 over
  // the chip's: cut to 32 bits, it would name this very chip.
  std::vector<std::string> wordOver;
  for (int i = 0; i < 4; i++) wordOver.push_back(std::to_string(kChip[i] + (i == 3 ? 1ull << 32 : 0)));
  struct Case {
    const char* name;
    char letter;
    int code;
    unsigned occurrence;
    bool silentId;
    uint8_t stuckBits;
    std::string message;
    std::string lastCommand;  // nothing is sent after it
    Flash flash;
    std::vector<std::string> idLines = {};  // the answer to "N" instead of the chip's words
  } cases[] = {
      {"unlock refused", 'U', 15, 0, false, 0,
       "Recovery Error: the boot loader refused [U 23130] with code 15 (CMD_LOCKED).\n", "U 23130", kOldFirmware},
      {"prepare of the whole chip refused", 'P', 11, 1, false, 0,
       "Recovery Error: the boot loader refused [P 0 29] with code 11 (BUSY).\n", "P 0 29", kOldFirmware},
      {"erase refused", 'E', 9, 0, false, 0,
       "Recovery Error: the boot loader refused [E 0 29] with code 9 (SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION).\n",
       "E 0 29", kOldFirmware},
      {"prepare before a copy refused", 'P', 11, 3, false, 0,
       "Recovery Error: the boot loader refused [P 1 1] with code 11 (BUSY).\n", "P 1 1", kErased},
      {"echo change refused", 'A', 1, 0, false, 0, "Recovery Error: the boot loader refused [A 0] with code 1",
       "A 0", kErased},
      {"write refused", 'W', 3, 0, false, 0, "Recovery Error: the boot loader refused [W 268439552 4096] with code 3",
       "W 268439552 4096", kErased},
      {"copy refused", 'C', 9, 0, false, 0, "Recovery Error: the boot loader refused [C 0 268439552 4096] with code 9",
       "C 0 268439552 4096", kErased},
      {"compare refused", 'M', 14, 0, false, 0,
       "Recovery Error: the boot loader refused [M 64 268439616 4032] with code 14", "M 64 268439616 4032", kErased},
      {"go refused", 'G', 19, 0, false, 0, "Recovery Error: the boot loader refused [G 0 T] with code 19", "G 0 T",
       kWritten},
      // One bit left unprogrammed: found by the compare after its copy.
      {"one bit unprogrammed", 0, 0, 0, false, zeroBit,
       "Recovery Error: the flash at 0x00001234 differs from what was written.\n", "M 4096 268439552 4096", kErased},
      // No identification: nothing is descrambled with a zero key or written.
      {"device ID not answered", 0, 0, 0, true, 0, "Recovery Error transfering data to device[00000000] ==> [11,", "N",
       kOldFirmware},
      // A word out of range is no identification either.
      {"a device ID word over 32 bits", 0, 0, 0, false, 0, "Recovery Error transfering data to device[00000000] ==> [",
       "N", kOldFirmware, wordOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::LpcFaults faults;
    faults.failCommand = c.letter;
    faults.failCode = c.code;
    faults.failOccurrence = c.occurrence;
    faults.silentDeviceId = c.silentId;
    faults.stuckAddress = stuckAt;
    faults.stuckBits = c.stuckBits;
    faults.idLines = c.idLines;
    Recovered r = Recover(faults, file);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.jumped);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.letter != 'G') {
      EXPECT_EQ(r.out.find("Rebooting Device"), std::string::npos) << r.out;
    }
    ASSERT_FALSE(r.commands.empty());
    EXPECT_EQ(r.commands.back(), c.lastCommand);
    switch (c.flash) {
      case kOldFirmware:
        EXPECT_EQ(std::vector<uint8_t>(r.flash.begin(), r.flash.begin() + 0x3000), std::vector<uint8_t>(0x3000, kOld));
        break;
      case kErased:
        EXPECT_NE(r.flash[0x2FFF], kOld);  // no old byte is left under the new ones
        EXPECT_FALSE(Holds(r.flash, 0, image));
        break;
      case kWritten:
        EXPECT_TRUE(Holds(r.flash, 0, image));
        break;
    }
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UpdaterClass::DeviceRecovery(nullptr, file.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DeviceRecovery requires a serial device"), std::string::npos);
}

// The blocks are judged together, as the copies will be issued (start and
// rounded length): a file whose copies would clash, leave the flash or give
// the chip no vector table at 0 is refused before the erase; blocks whose
// copies fit are all written.
TEST_F(DeviceRecovery, TheLayoutIsJudgedAsTheCopiesAreIssued) {
  using Blocks = std::vector<std::pair<uint32_t, size_t>>;  // (address, image size)
  struct Case {
    const char* name;
    Blocks blocks;
    std::string refusal;  // empty: written
  } cases[] = {
      {"one block", {{0, 10000}}, ""},
      {"a block ending at the end of the flash", {{0, 1024}, {0x7FF00, 256}}, ""},
      // 600 bytes copied as 1024 reach into sector 1, which is prepared too.
      {"a copy reaching the next sector", {{0, 1024}, {0x0D00, 600}}, ""},
      {"two blocks at one address", {{0, 1024}, {0x2000, 512}, {0x2000, 512}},
       "Error: Firmware block 2 (512 bytes to address 0x00002000) cannot be written: its copy of 512 bytes at "
       "0x00002000 overlaps the copy of 512 bytes at 0x00002000 of firmware block 1.\n"},
      {"a rounded copy over the next block", {{0, 1024}, {0x2000, 516}, {0x2300, 256}},
       "Error: Firmware block 2 (256 bytes to address 0x00002300) cannot be written: its copy of 256 bytes at "
       "0x00002300 overlaps the copy of 1024 bytes at 0x00002000 of firmware block 1.\n"},
      {"a later block under an earlier one's rounded copy", {{0, 1024}, {0x2300, 256}, {0x2000, 516}},
       "Error: Firmware block 2 (516 bytes to address 0x00002000) cannot be written: its copy of 1024 bytes at "
       "0x00002000 overlaps the copy of 256 bytes at 0x00002300 of firmware block 1.\n"},
      {"a rounded copy past the end of the flash", {{0, 1024}, {0x7FF00, 260}},
       "Error: Firmware block 1 (260 bytes to address 0x0007FF00) cannot be written: it does not lie inside the "
       "flash.\n"},
      {"no block at 0", {{0x1000, 1024}},
       "Error: No firmware block holds the 32-byte vector table at address 0: the device could not start the "
       "firmware.\n"},
      {"a 16-byte block at 0", {{0, 16}, {0x1000, 1024}},
       "Error: No firmware block holds the 32-byte vector table at address 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bird::Writer writer;
    writer.Info("1234", "2.1", "0000ABCD", "Model");
    std::vector<bird::Bytes> images;
    for (const auto& [address, size] : c.blocks) {
      images.push_back(bird::Pattern(size, static_cast<uint8_t>(0x40 + images.size())));
      writer.Firmware(address, images.back());
    }
    const std::string file = dir_ / "laid.bird";
    ASSERT_TRUE(bird::WriteFile(file, writer.ScrambledFor(kChip).File()));
    Recovered r = Recover(bootsim::LpcFaults(), file);
    EXPECT_EQ(r.ok, c.refusal.empty()) << r.out;
    EXPECT_EQ(r.jumped, c.refusal.empty());
    if (!c.refusal.empty()) {
      EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
      EXPECT_EQ(CountCommands(r.commands, "P"), 0u);
      EXPECT_EQ(CountCommands(r.commands, "E"), 0u);
      EXPECT_EQ(std::vector<uint8_t>(r.flash.begin(), r.flash.begin() + 0x3000), std::vector<uint8_t>(0x3000, kOld));
      continue;
    }
    for (size_t i = 0; i < images.size(); i++) EXPECT_TRUE(Holds(r.flash, c.blocks[i].first, images[i])) << i;
  }
}

}  // namespace
