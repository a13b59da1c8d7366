/*
 * Checks the packed version word, the library's own version and feature queries, and the
 * big-endian integer helpers against fixed tables. Parameterized suites take one case struct at a
 * time through GetParam(), and the PrintTo overloads decide how GoogleTest names a case when it
 * fails. Output buffers are filled with marker bytes first, so that a missing terminator or a
 * write outside the target shows up. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aUEI.h"
#include "aVersion.h"

namespace {

// One packed word and its parts: the top 4 bits are the major number, the next 4 the minor, the
// low 24 the patch. 0x23000007 splits into 2, 3 and 0x000007, giving "2.3.7".
struct WordCase {
  uint32_t word;
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  const char* text;
};

// GoogleTest finds this overload through the argument's type, so it has to stay in the same
// namespace as WordCase.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.text; }

class VersionWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(VersionWord, Unpacks) {
  const WordCase& c = GetParam();
  EXPECT_EQ(aVersion_ParseMajor(c.word), c.major);
  EXPECT_EQ(aVersion_ParseMinor(c.word), c.minor);
  EXPECT_EQ(aVersion_ParsePatch(c.word), c.patch);
  char buffer[32];
  // The longest text in the table, "15.15.16777215", needs 15 bytes with its terminator. The fill
  // makes a missing terminator fail the string comparison below.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(aVersion_ParseString(c.word, buffer, sizeof(buffer)), std::strlen(c.text));
  EXPECT_STREQ(buffer, c.text);
}

// The extremes catch a wrong mask or shift: 0xF0800000 has only the patch's top bit set below the
// major number, so a patch cut to 23 bits would read 0 instead of 8388608.
INSTANTIATE_TEST_SUITE_P(Words, VersionWord,
                         ::testing::Values(WordCase{0x23000007u, 2, 3, 7, "2.3.7"},
                                           WordCase{0xFFFFFFFFu, 15, 15, 0xFFFFFF, "15.15.16777215"},
                                           WordCase{0x00000000u, 0, 0, 0, "0.0.0"},
                                           WordCase{0x1F000000u, 1, 15, 0, "1.15.0"},
                                           WordCase{0xF0800000u, 15, 0, 0x800000, "15.0.8388608"}));

TEST(Version, ParseStringTruncatesButReportsTheFullLength) {
  char buffer[4];
  std::memset(buffer, 'x', sizeof(buffer));
  // Four bytes hold "2.3" and the terminator, yet the result is 5, the length of "2.3.7". A caller
  // can therefore detect truncation, or ask for the length first with a null buffer of size 0.
  EXPECT_EQ(aVersion_ParseString(0x23000007u, buffer, sizeof(buffer)), 5u);
  EXPECT_STREQ(buffer, "2.3");
  EXPECT_EQ(aVersion_ParseString(0x23000007u, nullptr, 0), 5u);
}

TEST(Version, LibraryVersion) {
  EXPECT_EQ(aVersion_GetMajor(), 2u);
  EXPECT_EQ(aVersion_GetMinor(), 8u);
  EXPECT_EQ(aVersion_GetPatch(), 7u);
  const char* text = aVersion_GetString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "2.8.7");
  // Compares pointers, not text: repeated calls must return the same string, which the caller does
  // not free.
  EXPECT_EQ(aVersion_GetString(), text);
}

struct AtLeastCase {
  uint8_t major, minor, patch;
  bool expected;
};

void PrintTo(const AtLeastCase& c, std::ostream* os) {
  *os << int(c.major) << '.' << int(c.minor) << '.' << int(c.patch);
}

class VersionAtLeast : public ::testing::TestWithParam<AtLeastCase> {};

TEST_P(VersionAtLeast, ComparesWithTheLibraryVersion) {
  const AtLeastCase& c = GetParam();
  EXPECT_EQ(aVersion_IsAtLeast(c.major, c.minor, c.patch), c.expected)
      << int(c.major) << "." << int(c.minor) << "." << int(c.patch);
}

// The library is 2.8.7 here, and the parts compare in order of weight: 1.99.99 passes because its
// major number is lower, while 2.9.0 fails although its patch is below 7. These rows and
// LibraryVersion must change together with the version.
INSTANTIATE_TEST_SUITE_P(Versions, VersionAtLeast,
                         ::testing::Values(AtLeastCase{2, 8, 7, true}, AtLeastCase{1, 99, 99, true},
                                           AtLeastCase{2, 7, 255, true}, AtLeastCase{2, 8, 0, true},
                                           AtLeastCase{0, 0, 0, true}, AtLeastCase{2, 8, 8, false},
                                           AtLeastCase{2, 9, 0, false}, AtLeastCase{3, 0, 0, false}));

TEST(Version, Features) {
  EXPECT_TRUE(aVersion_HasFeature("VERSION"));
  // Feature names match exactly: other case, a trailing space, a longer name or the description
  // text must not count.
  for (const char* other : {"version", "VERSION ", "", "VERSIONS", "Version Query API"}) {
    EXPECT_FALSE(aVersion_HasFeature(other)) << '"' << other << '"';
  }
  EXPECT_FALSE(aVersion_HasFeature(nullptr));

  char* list = aVersion_GetFeatureList();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "VERSION - Version Query API");
  aVersion_DestroyFeatureList(&list);
  EXPECT_EQ(list, nullptr);
  // The first call left the pointer null, so destroying again, or passing no pointer at all, must
  // do nothing.
  aVersion_DestroyFeatureList(&list);
  aVersion_DestroyFeatureList(nullptr);
}

// Values travel most significant byte first; the helpers must touch only
// their own bytes.
struct IntCase {
  uint32_t value;
  uint8_t bytes[4];
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << std::hex << "0x" << c.value; }

class UEIInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(UEIInt, StoresBigEndianAndReadsBack) {
  const IntCase& c = GetParam();
  // The 0xEE bytes on both sides are guards; the four bytes between them are the only ones the
  // store may change.
  uint8_t buffer[6] = {0xEE, 0, 0, 0, 0, 0xEE};
  aUEI_StoreInt(buffer + 1, c.value);
  EXPECT_EQ(std::memcmp(buffer + 1, c.bytes, 4), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[5], 0xEE);
  // Reads from the table's bytes rather than from the buffer, so a store and a retrieve that share
  // the same wrong byte order cannot cancel out.
  EXPECT_EQ(aUEI_RetrieveInt(c.bytes), c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, UEIInt,
                         ::testing::Values(IntCase{0x12345678u, {0x12, 0x34, 0x56, 0x78}},
                                           IntCase{0x00000000u, {0x00, 0x00, 0x00, 0x00}},
                                           IntCase{0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
                                           IntCase{0x80000001u, {0x80, 0x00, 0x00, 0x01}}));

struct ShortCase {
  uint16_t value;
  uint8_t bytes[2];
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << std::hex << "0x" << c.value; }

class UEIShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(UEIShort, StoresBigEndianAndReadsBack) {
  const ShortCase& c = GetParam();
  uint8_t buffer[4] = {0xEE, 0, 0, 0xEE};
  // Same guard scheme as for the 32-bit helper, with two bytes between the markers.
  aUEI_StoreShort(buffer + 1, c.value);
  EXPECT_EQ(buffer[1], c.bytes[0]);
  EXPECT_EQ(buffer[2], c.bytes[1]);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[3], 0xEE);
  EXPECT_EQ(aUEI_RetrieveShort(c.bytes), c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, UEIShort,
                         ::testing::Values(ShortCase{0x1234, {0x12, 0x34}}, ShortCase{0x0000, {0x00, 0x00}},
                                           ShortCase{0xFFFF, {0xFF, 0xFF}}, ShortCase{0x8001, {0x80, 0x01}}));

}  // namespace
