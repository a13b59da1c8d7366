// BIRD firmware files written by the test generator: loading, checks,
// patches, descrambling and dumps, and a table of broken files.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "BirdFileClass.h"
#include "Log.h"
#include "bird_writer.h"
#include "temp_dir.h"

namespace {

using bird::Bytes;
using bird::Writer;

// Counts up from the first value and wraps after 255, so neighbouring bytes always differ by one.
// The pattern search below relies on that to know which sequences occur.
Bytes Pattern(size_t length, uint8_t first) {
  Bytes out(length);
  for (size_t i = 0; i < length; i++) {
    out[i] = static_cast<uint8_t>(first + i);
  }
  return out;
}

// Each byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted by 24
// as a plain int would reach the sign bit.
uint32_t LittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Raw block data: recorded count, then heads and data as given.
struct Raw {
  Bytes bytes;
  explicit Raw(uint32_t count) { bird::PutBigEndian(bytes, count); }
  // The length is written as given and not compared with the data that follows, so a block can
  // claim more or fewer bytes than it has. The type byte is raw as well: 0xE1 is type 1 with all
  // three flag bits set.
  Raw& Head(uint8_t type, uint32_t length) {
    bytes.push_back(type);
    bird::PutBigEndian(bytes, length);
    return *this;
  }
  Raw& Data(size_t count, uint8_t value = 0) {
    bytes.insert(bytes.end(), count, value);
    return *this;
  }
  // A fixed value that is not the sum of the bytes. Files ending in it still load and match, so
  // the loader does not refuse a file over its checksum.
  Raw& Checksum() {
    bird::PutBigEndian(bytes, 0x12345678);
    return *this;
  }
};

// Each test works on one path and one file object. A second Load in the same test overwrites the
// file on disk and reuses the object, so state left over from the first would show.
class UpdaterBirdFile : public ::testing::Test {
 protected:
  // Writes the bytes as a file and loads it into file_.
  bool Load(const Bytes& bytes) {
    bird::WriteFile(path_, bytes);
    return file_.Load(path_.c_str());
  }
  // Copies the image without the 4-byte load address in front of it. The block must hold at least
  // those 4 bytes, so this is for loader and firmware blocks only.
  std::vector<uint8_t> Image(const BirdFileBlockClass* block) {
    return std::vector<uint8_t>(block->data + 4, block->data + block->length);
  }

  // Declared before the path, which is built from it: members are initialised in the order of
  // declaration.
  TempDir tmp_;
  std::string path_ = tmp_ / "test.bird";
  BirdFileClass file_;
};

TEST_F(UpdaterBirdFile, DeviceSpecificFileLoadsWithItsBlocks) {
  Writer w;
  w.Loader(0x10000000, Pattern(8, 1))
      .Firmware(0, Pattern(64, 0x40), 5)
      .Info("99528558", "1.2.3", "40F5849A", "Ovra4 rev B")
      .Jump(0x20000000)
      .Block(9, {});
  ASSERT_TRUE(Load(w.File()));
  EXPECT_TRUE(file_.BlocksMatch());
  EXPECT_EQ(file_.fileName, path_);
  ASSERT_EQ(file_.blockCount, 5u);
  ASSERT_EQ(file_.blocks.size(), 5u);
  // The same bytes the loader gets after inflating: count, blocks and checksum. Its size and last
  // four bytes therefore give the expected data length and the big-endian checksum.
  Bytes data = w.BlockData();
  EXPECT_EQ(file_.dataLength, data.size());
  EXPECT_EQ(file_.checksum, (uint32_t{data[data.size() - 4]} << 24) | (uint32_t{data[data.size() - 3]} << 16) |
                                (uint32_t{data[data.size() - 2]} << 8) | data[data.size() - 1]);
  EXPECT_FALSE(file_.offline);
  EXPECT_EQ(file_.serialNumberOffset, 0u);

  BirdFileBlockClass* firmware = file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE);
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(firmware->flags, 5);
  // The length covers the load address too: 4 + 64.
  EXPECT_EQ(firmware->length, 68u);
  EXPECT_EQ(Image(firmware), Pattern(64, 0x40));
  EXPECT_EQ(file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, firmware), nullptr) << "no later firmware block";
  // This block does not belong to the file. The file does have an info block, so the null result
  // shows that an unknown starting block ends the search instead of restarting it from the front.
  BirdFileBlockClass stranger(1, 0, 0, nullptr);
  EXPECT_EQ(file_.FindBlockType(BirdFileClass::BLOCK_INFO, &stranger), nullptr);
  EXPECT_EQ(file_.blocks[4]->type, 9) << "unknown types are kept";

  // Eight hex digits and the terminating zero.
  char serial[9];
  ASSERT_TRUE(file_.GetSerialNumber(serial));
  EXPECT_STREQ(serial, "40F5849A");
  EXPECT_TRUE(file_.ValidateSerialNumber(0x40F5849A));
  EXPECT_FALSE(file_.ValidateSerialNumber(0x40F5849B));
  EXPECT_TRUE(file_.ValidateModel("Ovra4"));
  EXPECT_TRUE(file_.ValidateModel("Ovra4 rev B"));
  EXPECT_FALSE(file_.ValidateModel("Ovra9"));
  EXPECT_FALSE(file_.ValidateModel("Ovra4 rev B2"));
  EXPECT_FALSE(file_.ReplaceSerialNumber(1)) << "no offsets block";
  EXPECT_TRUE(BirdFileClass::VerifyFile(path_.c_str()));
}

// The name asked for must be the start of the field once its padding blanks are gone. Here the
// field is "Ovra", so "Ovra4" fails although the two agree for four characters.
TEST_F(UpdaterBirdFile, ModelIsAPrefixTestOfTheTrimmedField) {
  ASSERT_TRUE(Load(Writer().Firmware(0, Pattern(4, 0)).Info("1", "1", "00000001", "Ovra").File()));
  EXPECT_FALSE(file_.ValidateModel("Ovra4")) << "a field shorter than the name";
  EXPECT_TRUE(file_.ValidateModel("Ovra"));
  // Without an info block there is no serial number or model to compare, and all three queries
  // answer false.
  ASSERT_TRUE(Load(Writer().Firmware(0, Pattern(4, 0)).File()));
  EXPECT_FALSE(file_.ValidateModel("Ovra"));
  EXPECT_FALSE(file_.ValidateSerialNumber(1));
  char serial[9];
  EXPECT_FALSE(file_.GetSerialNumber(serial));
}

TEST_F(UpdaterBirdFile, OfflineFileTakesTheSerialNumber) {
  Bytes image(64, 0x77);
  Bytes shortImage(12, 0x55);  // too short for either offset
  // Offsets count from the start of the image, after the load address. The serial word needs 16 +
  // 4 = 20 bytes and the descriptor 32 + 16 = 48, so the 12-byte image is passed over, and one
  // image that takes both is enough for success.
  ASSERT_TRUE(Load(Writer().Offsets(16, 32).Firmware(0x4000, image).Firmware(0x8000, shortImage).File()));
  EXPECT_EQ(file_.serialNumberOffset, 16u);
  EXPECT_EQ(file_.descriptorOffset, 32u);
  ASSERT_TRUE(file_.ReplaceSerialNumber(0x12AB));

  BirdFileBlockClass* first = file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE);
  Bytes patched = Image(first);
  // The serial number goes in as a little-endian word, although the file's own numbers are
  // big-endian.
  EXPECT_EQ(Bytes(patched.begin() + 16, patched.begin() + 20), (Bytes{0xAB, 0x12, 0x00, 0x00}));
  // The descriptor takes the serial number as eight upper-case hex digits with leading zeros, one
  // in every second byte. It spans bytes 32 to 47, so 31 and 48 are the neighbours that must stay.
  const char* text = "000012AB";
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(patched[32 + 2 * k], text[k]) << k;
    EXPECT_EQ(patched[33 + 2 * k], 0x77) << "high bytes stay";
  }
  EXPECT_EQ(patched[31], 0x77);
  EXPECT_EQ(patched[48], 0x77);
  EXPECT_EQ(first->data[0], 0x00) << "the load address stays";
  EXPECT_EQ(Image(file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, first)), shortImage);
}

// A serial number (or a descriptor) that lands in no firmware image fails:
// the device would keep the image's own one.
TEST_F(UpdaterBirdFile, ASerialNumberThatFitsNoImageFails) {
  // The image has 64 bytes. A serial word at 60 ends exactly at 64, and at 61 it is one byte over.
  // A descriptor at 49 puts its last digit at 63, but the high byte after it would be at 64, so it
  // is refused. A serial word at 17 lies within the descriptor's bytes 16 to 31.
  struct Case {
    const char* name;
    uint32_t serialOffset;
    uint32_t descriptorOffset;
    bool placed;
  } const cases[] = {
      {"both fit", 16, 32, true},
      {"the serial number fits exactly at the end", 60, 0, true},
      {"the serial number runs past the image", 61, 0, false},
      {"the descriptor runs past the image", 16, 49, false},
      {"the serial number only in the loader's reach", 200, 0, false},
      {"the serial number inside the descriptor text", 17, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 300-byte loader could hold a serial word at offset 200, which shows that only firmware
    // images are considered.
    ASSERT_TRUE(Load(Writer()
                         .Offsets(c.serialOffset, c.descriptorOffset)
                         .Loader(0, Bytes(300, 0x11))
                         .Firmware(0x4000, Bytes(64, 0x77))
                         .File()));
    EXPECT_EQ(file_.ReplaceSerialNumber(0x12AB), c.placed);
  }
}

// Whether a transfer would write any image byte; the serial recovery stops
// at the first block of a 4-byte image.
TEST_F(UpdaterBirdFile, WritesImageCountsOnlyTheBlocksATransferWrites) {
  const Bytes none, marker(4, 0xEE), image(10, 0x55);
  // An empty image is skipped and does not end the serial recovery, whereas a 4-byte image does.
  // That is why the two results differ for a file that begins with the ending block.
  struct Case {
    const char* name;
    Writer writer;
    bool update;
    bool serialRecovery;
  } const cases[] = {
      {"an image", Writer().Firmware(0, image), true, true},
      {"no firmware block", Writer().Loader(0, image), false, false},
      {"an empty image", Writer().Firmware(0, none), false, false},
      {"the ending block only", Writer().Firmware(0, marker), true, false},
      {"an empty image, then an image", Writer().Firmware(0, none).Firmware(0x1000, image), true, true},
      {"an image, then the ending block", Writer().Firmware(0, image).Firmware(0, marker), true, true},
      {"the ending block, then an image", Writer().Firmware(0, marker).Firmware(0x1000, image), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load(c.writer.File()));
    EXPECT_EQ(file_.WritesImage(), c.update);
    EXPECT_EQ(file_.WritesImage(true), c.serialRecovery);
  }
}

// The patch applies to firmware blocks loaded at address 0 with at least eight words. The other
// three blocks each miss one of these conditions and must come out untouched.
TEST_F(UpdaterBirdFile, VectorChecksumMakesTheTableSumToZero) {
  // Ten words, so that two lie beyond the table of eight and would show a write that went too far.
  Bytes vectors = Pattern(40, 0x11);
  ASSERT_TRUE(Load(Writer()
                       .Firmware(0, vectors)
                       .Firmware(0, Pattern(28, 0x22))
                       .Firmware(0x1000, Pattern(32, 0x33))
                       .Loader(0, Pattern(32, 0x44))
                       .File()));
  ASSERT_TRUE(file_.ReplaceVectorChecksum());
  std::vector<BirdFileBlockClass*> blocks;
  for (auto& b : file_.blocks) {
    blocks.push_back(b.get());
  }
  const uint8_t* image = blocks[0]->data + 4;
  // Unsigned on purpose: the sum is meant to wrap, and zero modulo 2^32 is the goal.
  uint32_t sum = 0;
  for (int w = 0; w < 8; w++) {
    sum += LittleEndian(image + 4 * w);
  }
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(Bytes(image + 32, image + 40), Bytes(vectors.begin() + 32, vectors.end())) << "beyond word 7 unchanged";
  EXPECT_EQ(Image(blocks[1]), Pattern(28, 0x22)) << "shorter than eight words";
  EXPECT_EQ(Image(blocks[2]), Pattern(32, 0x33)) << "not loaded at 0";
  EXPECT_EQ(Image(blocks[3]), Pattern(32, 0x44)) << "a loader";
}

TEST_F(UpdaterBirdFile, RecoveryImageIsDescrambledWithTheDeviceId) {
  // The key is these words as 16 big-endian bytes, repeated over the image. The first plain bytes
  // 3 and 4 are stored as 3 ^ 0x01 = 0x02 and 4 ^ 3 ^ 0x23 = 0x24. Decoding XORs key and stored
  // byte onto the previous plain byte: 0x02 ^ 0x01 = 3, then 3 ^ 0x24 ^ 0x23 = 4.
  const uint32_t id[4] = {0x01234567, 0x89ABCDEF, 0xDEADBEEF, 0x00C0FFEE};
  // Longer than the 16-byte key and not a multiple of it, so the key has to repeat and stop
  // partway.
  Bytes plain = Pattern(100, 3);
  Bytes loader = Pattern(16, 9);
  ASSERT_TRUE(Load(Writer().ScrambledFor(id).Loader(0x100, loader).Firmware(0x2000, plain).Jump(0x2000).File()));
  BirdFileBlockClass* firmware = file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE);
  ASSERT_NE(firmware, nullptr);
  EXPECT_NE(Image(firmware), plain);
  ASSERT_TRUE(file_.DecodeFirmwareBlocks(id));
  EXPECT_EQ(Image(firmware), plain);
  EXPECT_EQ(firmware->data[2], 0x20) << "the load address stays";
  EXPECT_EQ(Image(file_.FindBlockType(BirdFileClass::BLOCK_LOADER)), loader);

  const uint32_t other[4] = {1, 2, 3, 4};
  // Decoding works in place, so the scrambled file has to be loaded again before another id is
  // tried.
  ASSERT_TRUE(Load(Writer().ScrambledFor(id).Firmware(0, plain).File()));
  file_.DecodeFirmwareBlocks(other);
  EXPECT_NE(Image(file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE)), plain);
}

TEST_F(UpdaterBirdFile, ValidateDataFindsPatternsInFirmware) {
  Bytes image = Pattern(20, 0);
  ASSERT_TRUE(Load(Writer().Firmware(0x01020304, image).Loader(0, Pattern(20, 0)).Firmware(0, Pattern(2, 0)).File()));
  const uint8_t inImage[] = {5, 6, 7};
  const uint8_t address[] = {0x02, 0x03};
  // Both values occur in the image, but never in this order side by side.
  const uint8_t absent[] = {7, 5};
  EXPECT_TRUE(file_.ValidateData(inImage, 3));
  EXPECT_TRUE(file_.ValidateData(address, 2)) << "the address bytes count";
  EXPECT_FALSE(file_.ValidateData(absent, 2));
  Bytes whole(24);
  EXPECT_FALSE(file_.ValidateData(whole.data(), 24)) << "blocks of the pattern's length are skipped";
  // An empty pattern counts as found, and the null pointer is accepted with it.
  EXPECT_TRUE(file_.ValidateData(nullptr, 0));
}

TEST_F(UpdaterBirdFile, DumpPrintsRowsOfFiftyBytes) {
  Bytes text(60, 'A');
  text[1] = 0x01;
  // Written as a raw block, because the loader helper would put four address bytes in front and
  // shift the rows.
  ASSERT_TRUE(Load(Writer().Block(BirdFileClass::BLOCK_LOADER, text).Firmware(0, Pattern(4, 0)).File()));
  testing::internal::CaptureStdout();
  file_.DumpBlocks(BirdFileClass::BLOCK_LOADER);
  std::string out = testing::internal::GetCapturedStdout();
  // A row is a decimal offset, the bytes in hex, then the same bytes as text with a blank for the
  // unprintable 0x01. The second row therefore starts at 000050 and holds the remaining ten bytes.
  std::string row0 = " \r\n000000: 41 01 41 ";
  std::string row1 = " A AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n000050: 41 ";
  // A reverse search limited to position 0 finds the text only at the very start of the output.
  EXPECT_EQ(out.rfind("BIRDFILE: BLOCK DUMP [" + path_ + "]\n" + row0, 0), 0u) << out;
  EXPECT_NE(out.find(row1), std::string::npos) << out;
  EXPECT_NE(out.find("41  AAAAAAAAAA\n\n"), std::string::npos) << out;
}

TEST_F(UpdaterBirdFile, InflatesBeyondEightTimesUpToTheLimit) {
  // Zeros compress far better than eight to one, so an output buffer sized at eight times the
  // input would not hold them.
  ASSERT_TRUE(Load(Writer().Firmware(0, Bytes(256 * 1024, 0)).File()));
  EXPECT_EQ(file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE)->length, 256u * 1024 + 4);

  // One byte over the limit. The object still holds the blocks of the file before, so the checks
  // also show that a refused load clears them.
  Bytes overLimit(size_t{BirdFileClass::INFLATE_LIMIT} + 1, 0);
  EXPECT_FALSE(Load(bird::Wrap(overLimit)));
  EXPECT_EQ(file_.dataLength, 0u);
  EXPECT_TRUE(file_.blocks.empty());
}

TEST_F(UpdaterBirdFile, BlockCountMismatchIsReportedButLoads) {
  // The mismatch message is printed only with this debug bit set. The mask is global, so it is set
  // before the load and cleared again before the checks.
  Log::package_bitmask = Log::DEBUG_BirdFile;
  testing::internal::CaptureStdout();
  bool loaded = Load(Writer().Firmware(0, Pattern(8, 0)).Jump(0).RecordedCount(3).File());
  std::string out = testing::internal::GetCapturedStdout();
  Log::package_bitmask = 0;
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(file_.BlocksMatch());
  // The count is the number of blocks found, not the 3 recorded in the file.
  EXPECT_EQ(file_.blockCount, 2u);
  EXPECT_NE(out.find("BIRDFILE: Block parsing mismatch in number of blocks. (2 != 3)\n"), std::string::npos) << out;
}

struct Broken {
  const char* name;
  Bytes file;
  bool loads;        // Load's result
  bool matches;      // the block scan's verdict when it loads
  uint32_t blocks;   // blocks kept when it loads
};

std::vector<Broken> BrokenFiles() {
  Bytes good = Writer().Firmware(0, Pattern(100, 1)).File();
  // Ten bytes take away the 4-byte checksum at the end of the zlib stream and some of the
  // compressed data before it.
  Bytes truncated(good.begin(), good.end() - 10);
  Bytes badAdler = good;
  // The last byte belongs to the stream's Adler-32, so the data still inflates but the check over
  // it fails.
  badAdler.back() ^= 0xFF;
  Bytes badData = good;
  badData[good.size() / 2] ^= 0x5A;
  auto wrap = [](const Raw& raw) { return bird::Wrap(raw.bytes); };
  // A block shorter than its type needs refuses the whole file: 4 bytes for loader, firmware and
  // jump, 8 for offsets, 64 for info. A length reaching past the data only ends the scan, and the
  // file loads with a mismatch. 0xFFFFFFFC plus the 5-byte head would wrap to 1 in 32 bits and
  // seem to fit. Length 9 has just 8 bytes left, checksum included. An unknown type has no
  // minimum.
  return {
      {"shorter than the header", Bytes{'b', 'i', 'r', 'd', 1}, false, false, 0},
      {"header only", Bytes{'b', 'i', 'r', 'd', 1, 1}, false, false, 0},
      {"truncated stream", truncated, false, false, 0},
      {"bad stream checksum", badAdler, false, false, 0},
      {"damaged stream", badData, false, false, 0},
      {"loader of 3 bytes", wrap(Raw(1).Head(0, 3).Data(3).Checksum()), false, false, 0},
      {"firmware of 0 bytes", wrap(Raw(1).Head(1, 0).Checksum()), false, false, 0},
      {"firmware with flags, 3 bytes", wrap(Raw(1).Head(0xE1, 3).Data(3).Checksum()), false, false, 0},
      {"offsets of 7 bytes", wrap(Raw(1).Head(2, 7).Data(7).Checksum()), false, false, 0},
      {"info of 63 bytes", wrap(Raw(1).Head(4, 63).Data(63, ' ').Checksum()), false, false, 0},
      {"jump of 3 bytes", wrap(Raw(1).Head(5, 3).Data(3).Checksum()), false, false, 0},
      {"short block after a good one", wrap(Raw(2).Head(1, 4).Data(4).Head(2, 4).Data(4).Checksum()), false, false, 0},
      {"length that would wrap", wrap(Raw(1).Head(1, 0xFFFFFFFC).Data(8).Checksum()), true, false, 0},
      {"largest length", wrap(Raw(1).Head(1, 0xFFFFFFFF).Data(8).Checksum()), true, false, 0},
      {"block one byte past the end", wrap(Raw(1).Head(1, 9).Data(4).Checksum()), true, false, 0},
      {"no checksum after the blocks", wrap(Raw(1).Head(1, 4).Data(4)), true, false, 1},
      {"count only and checksum", wrap(Raw(0).Checksum()), true, true, 0},
      {"seven bytes", wrap(Raw(0).Data(3)), true, false, 0},
      {"five bytes", wrap(Raw(0).Data(1)), true, false, 0},
      {"two bytes", bird::Wrap(Bytes{0, 0}), true, false, 0},
      {"empty data", bird::Wrap(Bytes{}), true, false, 0},
      {"unknown type of 0 bytes", wrap(Raw(1).Head(9, 0).Checksum()), true, true, 1},
  };
}

// All cases go through the same object, so blocks kept from an earlier case would spoil the counts
// of a later one.
TEST_F(UpdaterBirdFile, BrokenFilesAreRefused) {
  for (const Broken& b : BrokenFiles()) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(Load(b.file), b.loads);
    if (b.loads) {
      EXPECT_EQ(file_.BlocksMatch(), b.matches);
      EXPECT_EQ(file_.blockCount, b.blocks);
      EXPECT_EQ(file_.blocks.size(), b.blocks);
    } else {
      EXPECT_TRUE(file_.blocks.empty());
      EXPECT_EQ(file_.dataLength, 0u);
      EXPECT_EQ(file_.FindBlockType(BirdFileClass::BLOCK_FIRMWARE), nullptr);
    }
    // The patch operations stay inside whatever was kept.
    const uint32_t id[4] = {1, 2, 3, 4};
    // Results are not compared, since there may be no block at all, or a firmware block of just
    // its 4 address bytes with no image to patch.
    file_.ReplaceVectorChecksum();
    file_.DecodeFirmwareBlocks(id);
    file_.ReplaceSerialNumber(1);
  }
}

// Valid means at least six bytes, the lower-case signature and two version bytes that are not
// zero. What follows is not looked at: version 2.7 passes with a stray byte where the stream
// should be.
TEST_F(UpdaterBirdFile, VerifyChecksTheHeaderOnly) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  } const cases[] = {
      {"version 1.1", {'b', 'i', 'r', 'd', 1, 1}, true},
      {"version 2.7", {'b', 'i', 'r', 'd', 2, 7, 0xFF}, true},
      {"byte 5 zero", {'b', 'i', 'r', 'd', 1, 0}, false},
      {"byte 4 zero", {'b', 'i', 'r', 'd', 0, 1}, false},
      {"other signature", {'B', 'I', 'R', 'D', 1, 1}, false},
      {"five bytes", {'b', 'i', 'r', 'd', 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bird::WriteFile(path_, c.bytes);
    EXPECT_EQ(BirdFileClass::VerifyFile(path_.c_str()), c.valid);
  }
  EXPECT_FALSE(BirdFileClass::VerifyFile((tmp_ / "missing.bird").c_str()));
}

// What a download must be before it may replace a stored file: more than
// a good header.
TEST_F(UpdaterBirdFile, LoadsWholeNeedsEveryBlockAndAFirmwareBlock) {
  const Bytes good = Writer().Info("1300", "3.0.1", "0000ABCD", "Zorlan").Firmware(0, Pattern(300, 1)).File();
  Bytes noVersion = good;
  // Only the second version byte changes and the stream stays intact, so the refusal can come only
  // from the header check.
  noVersion[5] = 0;
  // The last two cases would pass a plain Load, which accepts a wrong block count and does not ask
  // for firmware. This check is stricter on both.
  struct Case {
    const char* name;
    Bytes bytes;
    bool whole;
  } const cases[] = {
      {"whole file", good, true},
      {"header refused", noVersion, false},
      {"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), false},
      {"block count other than recorded", Writer().Firmware(0, Pattern(8, 0)).RecordedCount(2).File(), false},
      {"no firmware block", Writer().Info("1300", "3.0.1", "0000ABCD", "Zorlan").Loader(0, Pattern(8, 0)).File(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bird::WriteFile(path_, c.bytes);
    EXPECT_EQ(BirdFileClass::LoadsWhole(path_.c_str()), c.whole);
  }
  EXPECT_FALSE(BirdFileClass::LoadsWhole((tmp_ / "missing.bird").c_str()));
}

TEST_F(UpdaterBirdFile, LoadReplacesEverything) {
  ASSERT_TRUE(Load(Writer().Offsets(8, 0).Firmware(0, Pattern(16, 0)).Firmware(4, Pattern(16, 0)).File()));
  EXPECT_EQ(file_.blockCount, 3u);
  // Set by hand, so that the next Load is seen to reset the flag whatever the first one left in
  // it.
  file_.offline = true;
  ASSERT_TRUE(Load(Writer().Jump(7).File()));
  EXPECT_EQ(file_.blockCount, 1u);
  EXPECT_EQ(file_.serialNumberOffset, 0u);
  EXPECT_FALSE(file_.offline);
  // A file that cannot be opened still empties the object: the blocks and the name of the file
  // loaded before are gone.
  EXPECT_FALSE(file_.Load((tmp_ / "missing.bird").c_str()));
  EXPECT_TRUE(file_.blocks.empty());
  EXPECT_EQ(file_.fileName, "");

  // The constructor with a path loads at once. The failed load used another name, so this path
  // still holds the file with the single jump block.
  BirdFileClass constructed(path_.c_str());
  EXPECT_EQ(constructed.blockCount, 1u);
}

}  // namespace
