// The rule for what a device may receive, on files made to strain it: an
// offline file whose serial number cannot land as meant, and files of many
// blocks, whose checks and walks must cost work in proportion to the blocks.

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "BirdFileClass.h"
#include "BirdFileRule.h"
#include "Log.h"
#include "bird_writer.h"
#include "temp_dir.h"

namespace {

const uint32_t kSerial = 0x40F5849A;

BirdFileTarget UpdateTarget() {
  BirdFileTarget target;
  target.serial = kSerial;
  target.serialKnown = true;
  target.model = "Zorlan";
  return target;
}

// An offline file is refused unless the image, after the serial number went
// in, holds that serial number and descriptor text where its offsets say:
// a serial word that the descriptor's bytes overlap would reach the device
// half overwritten.
TEST(UpdaterBirdFileRule, AnOfflineFileIsRefusedUnlessTheSerialReadsBackAsWritten) {
  struct Case {
    const char* name;
    uint32_t serialAt;
    uint32_t descriptorAt;
    bool fits;
  } const cases[] = {
      {"apart", 512, 576, true},
      {"the serial word just before the descriptor", 572, 576, true},
      {"the serial word just after the descriptor", 592, 576, true},
      {"the serial word one byte into the descriptor", 577, 576, false},
      {"the serial word on the descriptor", 576, 576, false},
      {"the serial word over the descriptor's first byte", 573, 576, false},
      {"the serial word over the descriptor's last high byte", 591, 576, false},
  };
  TempDir dir;
  const bird::Bytes image(1024, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "offline.bird";
    ASSERT_TRUE(bird::WriteFile(path, bird::Writer()
                                          .Info("1400", "3.0.1", "", "Zorlan")
                                          .Offsets(c.serialAt, c.descriptorAt)
                                          .Firmware(0x4000, image)
                                          .File()));
    BirdFileClass file;
    ASSERT_TRUE(file.Load(path.c_str()));
    testing::internal::CaptureStdout();
    const bool fits = BirdFileFits(file, UpdateTarget());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fits, c.fits) << out;
    if (!c.fits) continue;
    const BirdFileBlockClass* firmware = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE);
    const uint8_t* patched = firmware->data + 4;
    const uint32_t word = uint32_t{patched[c.serialAt]} | (uint32_t{patched[c.serialAt + 1]} << 8) |
                          (uint32_t{patched[c.serialAt + 2]} << 16) | (uint32_t{patched[c.serialAt + 3]} << 24);
    EXPECT_EQ(word, kSerial);
    const std::string text = "40F5849A";
    for (size_t k = 0; k < text.size(); k++) EXPECT_EQ(patched[c.descriptorAt + 2 * k], text[k]) << k;
  }
}

// An update is done only when the rebooted device reports the version the
// file names: a file that names none readable is refused before anything is
// sent (the update and the i.MX loader's stage alike); a download may still
// be stored.
TEST(UpdaterBirdFileRule, AnUpdateNeedsTheVersionTheFileNames) {
  struct Case {
    const char* version;
    bool fits;
  } const cases[] = {
      {"3.0.1", true},     {"15.15.16777215", true}, {"", false},     {"3.0", false},
      {"3.0.1x", false},   {"x.0.1", false},         {"16.0.1", false}, {"3..1", false},
      {"3.0.16777216", false},
  };
  TempDir dir;
  const std::string path = dir / "device.bird";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(bird::WriteFile(path, bird::Writer()
                                          .Info("1400", c.version, "40F5849A", "Zorlan")
                                          .Firmware(0x4000, bird::Bytes(1024, 0x77))
                                          .File()));
    BirdFileClass file;
    ASSERT_TRUE(file.Load(path.c_str()));
    testing::internal::CaptureStdout();
    const bool fits = BirdFileFits(file, UpdateTarget());
    BirdFileTarget store = UpdateTarget();
    store.use = BirdFileTarget::STORE;
    store.build = "1400";
    const bool stored = BirdFileFits(file, store);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fits, c.fits) << out;
    EXPECT_TRUE(stored) << out;
    EXPECT_EQ(out.find("names no firmware version") != std::string::npos, !c.fits) << out;
  }
}

// A file of many empty firmware blocks (a few KB compressed) is checked and
// walked as the update and both recoveries do: the block lookups look at a
// bounded number of blocks per step, however long the file.
TEST(UpdaterBirdFileRule, BlockWalksAndChecksCostWorkInProportionToTheBlocks) {
  TempDir dir;
  for (const uint32_t count : {40000u, 320000u}) {
    SCOPED_TRACE(count);
    bird::Writer writer;
    writer.Info("1400", "3.0.1", "40F5849A", "Zorlan").Firmware(0, bird::Pattern(256, 1));
    for (uint32_t i = 1; i < count; i++) writer.Firmware(0x1000, {});
    writer.Loader(0x20000000, bird::Pattern(64, 2)).Loader(0x20000100, bird::Pattern(64, 3)).Jump(0x20000000);
    const std::string path = dir / "many.bird";
    ASSERT_TRUE(bird::WriteFile(path, writer.File()));
    BirdFileClass file;
    ASSERT_TRUE(file.Load(path.c_str()));
    ASSERT_EQ(file.blocks.size(), count + 4);
    // Two walks of every block below, each lookup looking at a few blocks.
    const uint64_t bound = 8 * uint64_t{count};

    // The walk the transfers make, given up once past the bound.
    uint32_t walked = 0;
    BirdFileBlockClass* first = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE);
    for (BirdFileBlockClass* block = first; block != nullptr && file.BlockVisits() <= bound;
         block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block)) {
      walked++;
    }
    ASSERT_LE(file.BlockVisits(), bound);
    EXPECT_EQ(walked, count);
    // From a firmware block to the loaders behind all of them, and the jump.
    BirdFileBlockClass* loader = file.FindBlockType(BirdFileClass::BLOCK_LOADER, first);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader, file.blocks[count + 1].get());
    EXPECT_EQ(file.FindBlockType(BirdFileClass::BLOCK_LOADER, loader), file.blocks[count + 2].get());
    EXPECT_EQ(file.FindBlockType(BirdFileClass::BLOCK_JUMP_ADDRESS), file.blocks[count + 3].get());
    ASSERT_LE(file.BlockVisits(), bound);

    // The rule for the update and for the LPC recovery, whose layout check
    // walks every block.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(BirdFileFits(file, UpdateTarget()));
    BirdFileTarget recovery = UpdateTarget();
    recovery.use = BirdFileTarget::LPC_RECOVERY;
    EXPECT_TRUE(BirdFileFits(file, recovery));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(file.BlockVisits(), bound) << out.substr(0, 2000);
  }
}

}  // namespace
