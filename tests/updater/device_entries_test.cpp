// Store entries made for new devices, the information text of a BIRD file
// and the status summaries -I and -C print for a file.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BirdFileClass.h"
#include "DeviceEntries.h"
#include "Log.h"
#include "bird_writer.h"
#include "read_all.h"
#include "temp_dir.h"

namespace {

// Writes small BIRD files and a text file into temporary directories and compares the exact
// strings the status and information functions return for them. The fixture supplies a full file,
// a bare one and a corrupt one, so that a row of the summary table needs just a path, a variant
// and the numbers to check against. The device entry tests open a store under a temporary home and
// then read the files on disk, so that the returned entry and what was written are both checked.
constexpr uint32_t kSerial = 0x0000ABCD;
constexpr int kZorlan = 13;

// An image holding the serial number (least significant byte first) and
// the Pirrel marker in UTF-16LE.
bird::Bytes ImageWithMarks() {
  bird::Bytes image = bird::Pattern(64, 0x10);
  const uint8_t serial[4] = {0xCD, 0xAB, 0x00, 0x00};
  std::copy(serial, serial + 4, image.begin() + 8);
  const std::string pirrel = "Pirrel";
  for (size_t i = 0; i < pirrel.size(); i++) {
    // Characters take the even offsets and zeros the odd ones: P lands at 20 and 21, the sixth
    // letter at 30 and 31, clear of the serial number at 8 to 11.
    image[20 + 2 * i] = static_cast<uint8_t>(pirrel[i]);
    image[21 + 2 * i] = 0;
  }
  return image;
}

class UpdaterFileStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bird::WriteFile(full_, bird::Writer()
                                           .Offsets(8, 0)
                                           .Info("1400", "3.0.1", "0000ABCD", "Zorlan")
                                           .Firmware(0x4000, ImageWithMarks())
                                           .File()));
    // No offsets, information block or marks in the image: the expected summaries of this file
    // therefore lack the offline part and the field text.
    ASSERT_TRUE(bird::WriteFile(plain_, bird::Writer().Firmware(0x4000, bird::Pattern(64, 0x10)).File()));
    std::ofstream(corrupt_) << "not a bird file at all";
  }
  TempDir dir_;
  const std::string full_ = dir_ / "1400.bird";
  const std::string plain_ = dir_ / "plain.bird";
  const std::string corrupt_ = dir_ / "corrupt.bird";
};

TEST_F(UpdaterFileStatus, SummaryOfEachVariant) {
  // The values run to 16 characters with trailing spaces, so 1400 is followed by twelve of them.
  const std::string info = "\n\t\t\tBuild:   1400            \n\t\t\tVersion: 3.0.1           "
                           "\n\t\t\tSerial#: 0000ABCD        \n\t\t\tModel:   Zorlan          \n\t\t\t";
  // The variant decides what follows the block check: StoreFile reports serial and model,
  // OptionFile serial and marker, CheckFile the serial alone.
  const struct {
    std::string path;
    BirdStatusVariant variant;
    uint32_t serial;
    int model;
    std::string summary;
  } cases[] = {
      {full_, BirdStatusVariant::StoreFile, kSerial, kZorlan,
       "verified, valid firmware blocks, offline compatible, serial number verifed, model verifed" + info},
      {full_, BirdStatusVariant::StoreFile, 0x1111, 5,
       "verified, valid firmware blocks, offline compatible, SERIAL NUMBER NOT VERIFIED, MODEL NOT VERIFIED" + info},
      // No model recorded: the low byte of -1 names no model.
      {full_, BirdStatusVariant::StoreFile, kSerial, -1,
       "verified, valid firmware blocks, offline compatible, serial number verifed, MODEL NOT VERIFIED" + info},
      {full_, BirdStatusVariant::OptionFile, kSerial, -1,
       "verified, valid firmware blocks, offline compatible, serial number verifed, Pirrel verifed" + info},
      {full_, BirdStatusVariant::CheckFile, 0x1111, -1,
       "verified, valid firmware blocks, offline compatible, SERIAL NUMBER NOT VERIFIED" + info},
      {plain_, BirdStatusVariant::CheckFile, kSerial, -1,
       "verified, valid firmware blocks, SERIAL NUMBER NOT VERIFIED"},
      {corrupt_, BirdStatusVariant::StoreFile, kSerial, kZorlan,
       "*** invalid file format ***, SERIAL NUMBER NOT VERIFIED, MODEL NOT VERIFIED"},
      {"", BirdStatusVariant::CheckFile, 0, -1, "*** invalid file format ***, SERIAL NUMBER NOT VERIFIED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BirdFileStatus(c.path.c_str(), c.variant, c.serial, c.model), c.summary)
        << c.path << " variant " << static_cast<int>(c.variant);
  }
}

// The -f variant dumps the firmware blocks of a file without the marker.
TEST_F(UpdaterFileStatus, OptionFileWithoutMarkerDumpsItsFirmware) {
  ::testing::internal::CaptureStdout();
  // The summary is the return value while the dump goes to standard output, hence the capture
  // around this call.
  const std::string summary = BirdFileStatus(plain_.c_str(), BirdStatusVariant::OptionFile, kSerial);
  fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(summary, "verified, valid firmware blocks, serial number NOT verifed, Pirrel NOT verifed");
  // Searching backwards from position 0 can match only at the start, so this checks the heading
  // and leaves the rest of the dump open.
  EXPECT_EQ(out.rfind("BIRDFILE: BLOCK DUMP [" + plain_ + "]\n", 0), 0u) << out;
}

// Info fields end at their first zero byte, at most 16 characters.
TEST(UpdaterBuildInfo, FieldsEndAtZeroOrAfterSixteen) {
  TempDir dir;
  // Four fields of 16 bytes without a gap: one read past its end would show a 17th x.
  bird::Bytes info(64, 'x');
  const std::string build = "1400";
  std::copy(build.begin(), build.end(), info.begin());
  // The x bytes at 5 to 15 stay behind this zero and must not appear in the build field.
  info[4] = 0;
  const std::string path = dir / "zero.bird";
  ASSERT_TRUE(bird::WriteFile(path, bird::Writer().Block(bird::Writer::INFO, info).File()));
  BirdFileClass bird(path.c_str());
  EXPECT_EQ(GetBIRDBuildInfo(bird), "\n\t\t\tBuild:   1400\n\t\t\tVersion: xxxxxxxxxxxxxxxx\n\t\t\tSerial#: "
                                    "xxxxxxxxxxxxxxxx\n\t\t\tModel:   xxxxxxxxxxxxxxxx\n\t\t\t");
  BirdFileClass none;
  EXPECT_EQ(GetBIRDBuildInfo(none), "");
}

TEST(UpdaterDeviceEntry, CreatedWithDirectoryHistoryAndTransport) {
  TempDir home;
  auto store = UpdaterClass::OpenRoot(home.path().c_str());
  ASSERT_TRUE(store);
  UpdaterItemClass* entry = CreateNewDevice(*store, 0x40F5849A, TCPIP);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "40F5849A");
  // The same pointer, not just an equal entry: the new device has to be in the store itself.
  EXPECT_EQ(store->Find(0x40F5849A), entry);
  const std::string directory = home / ".tessivar/updater/40F5849A";
  EXPECT_EQ(ReadAll(directory + "/.settings"), "LINK_TYPE=TCPIP\n");
  const std::string history = ReadAll(directory + "/.history");
  EXPECT_NE(history.find(" | Created device entry\n"), std::string::npos) << history;
}

// A name taken by a plain file: no entry, nothing written.
TEST(UpdaterDeviceEntry, NoEntryWhenItsDirectoryCannotBeMade) {
  TempDir home;
  auto store = UpdaterClass::OpenRoot(home.path().c_str());
  ASSERT_TRUE(store);
  // A stream makes no parent directories, so the store must be opened before this. The file name
  // is 0x42 padded to eight digits, the name the new entry needs for its directory.
  std::ofstream(home / ".tessivar/updater/00000042") << "in the way";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CreateNewDevice(*store, 0x42, USB), nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadAll(home / ".tessivar/updater/00000042"), "in the way");
}

}  // namespace
