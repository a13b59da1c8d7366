/*
 * Tests the packet record that turns a byte stream into an address, a length and up to 28 data
 * bytes. One table feeds a fresh record byte by byte and checks the answer to each byte and the
 * fields left at the end. A second table builds records in a single call and reads them back as a
 * frame. The remaining tests cover creation, reset, records with a wrong check word, and
 * destruction. Records from the library are held in a unique_ptr whose deleter returns them to it,
 * except where destruction itself is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aPacket.h"

namespace {

struct PacketDeleter {
  // aPacket_Destroy clears the pointer it is given the address of. Here that is the local
  // parameter, so the unique_ptr itself is not touched.
  void operator()(aPacket* packet) const { aPacket_Destroy(&packet); }
};
using PacketPtr = std::unique_ptr<aPacket, PacketDeleter>;

// One byte fed to a record, what AddByte answers and whether the record is
// then complete. After a rejected byte the record is garbage until it is
// reset, so completeness is only checked where it means something.
enum Complete { kNo, kYes, kUnchecked };

struct Step {
  uint8_t byte;
  aErr err;
  Complete complete;
};

struct FeedCase {
  const char* name;
  std::vector<Step> steps;
  // Bytes counted after the last step, refused ones included. ThreeDataBytesThenOneTooMany ends at
  // 6: two header bytes, three data bytes and the refused fourth.
  uint8_t fill;
  uint8_t address;
  uint8_t length;
  std::vector<uint8_t> data;  // expected data[0 ..]; the rest stays zero
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// Completeness is left unchecked for the repeated bytes, so these steps test just the error code.
std::vector<Step> Repeat(uint8_t byte, aErr err, size_t n) {
  return std::vector<Step>(n, {byte, err, kUnchecked});
}

std::vector<Step> Concat(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A full 28-byte packet from address 2, completed by its 30th byte.
std::vector<Step> FullPacket() {
  std::vector<Step> steps{{0x02, aErrNone, kNo}, {28, aErrNone, kNo}};
  // The data runs from 0x40 to 0x5B with no value repeated, so a byte stored in the wrong place is
  // noticed. FullData must produce the same sequence.
  for (int i = 0; i < 28; ++i) steps.push_back({uint8_t(0x40 + i), aErrNone, i == 27 ? kYes : kNo});
  return steps;
}

std::vector<uint8_t> FullData() {
  std::vector<uint8_t> data;
  for (int i = 0; i < 28; ++i) data.push_back(uint8_t(0x40 + i));
  return data;
}

class PacketFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(PacketFeed, AssemblesByteByByte) {
  const FeedCase& c = GetParam();
  PacketPtr packet(aPacket_Create());
  ASSERT_NE(packet, nullptr);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "byte " << i);
    EXPECT_EQ(aPacket_AddByte(packet.get(), c.steps[i].byte), c.steps[i].err);
    if (c.steps[i].complete != kUnchecked) {
      EXPECT_EQ(aPacket_IsComplete(packet.get()), c.steps[i].complete == kYes);
    }
  }
  // The check word has to survive every sequence, including those with refused bytes.
  EXPECT_EQ(packet->check, aPACKET_CHECK);
  EXPECT_EQ(packet->fill, c.fill);
  EXPECT_EQ(packet->address, c.address);
  EXPECT_EQ(packet->length, c.length);
  uint8_t expected[aPACKET_MAX_DATA] = {};
  std::copy(c.data.begin(), c.data.end(), expected);
  // Compares the whole data array, not just the expected length. In ThreeDataBytesThenOneTooMany a
  // refused 0x44 written to data[3] would fail here.
  EXPECT_EQ(std::memcmp(packet->data, expected, sizeof(expected)), 0);
}

// Refused bytes still count towards fill, which is why thirty odd addresses use up the 30-byte
// frame and a valid 0x02 after them is an overrun. A length of 29 is refused but remains in the
// length field. OverrunNeverWraps feeds 330 bytes: an 8-bit count would wrap to 74, so it has to
// stop at 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketFeed,
    ::testing::Values(
        FeedCase{"EmptyPacket", {{0x02, aErrNone, kNo}, {0x00, aErrNone, kYes}}, 2, 0x02, 0, {}},
        FeedCase{"ThreeDataBytesThenOneTooMany",
                 {{0x04, aErrNone, kNo},
                  {0x03, aErrNone, kNo},
                  {0x11, aErrNone, kNo},
                  {0x22, aErrNone, kNo},
                  {0x33, aErrNone, kYes},
                  {0x44, aErrPacket, kNo}},
                 6,
                 0x04,
                 3,
                 {0x11, 0x22, 0x33}},
        FeedCase{"OddAddress", {{0x03, aErrPacket, kNo}}, 1, 0, 0, {}},
        FeedCase{"ZeroAddress", {{0x00, aErrPacket, kNo}}, 1, 0, 0, {}},
        // The address stays unset after a rejected one: the next byte is again
        // an address.
        FeedCase{"AddressAfterRejectedAddress",
                 {{0xAD, aErrPacket, kNo}, {0x06, aErrNone, kUnchecked}},
                 2,
                 0x06,
                 0,
                 {}},
        FeedCase{"LengthTooLong", {{0x02, aErrNone, kNo}, {29, aErrPacket, kNo}}, 2, 0x02, 29, {}},
        FeedCase{"LengthAtMaximum", {{0x02, aErrNone, kNo}, {28, aErrNone, kNo}}, 2, 0x02, 28, {}},
        FeedCase{"FullPacket", FullPacket(), 30, 0x02, 28, FullData()},
        FeedCase{"OverrunAfterFullPacket", Concat(FullPacket(), {{0x55, aErrOverrun, kNo}}), 31, 0x02, 28,
                 FullData()},
        FeedCase{"OverrunAfterThirtyRejectedBytes",
                 Concat(Repeat(0x03, aErrPacket, 30), {{0x02, aErrOverrun, kNo}}),
                 31,
                 0,
                 0,
                 {}},
        // A record fed without a reset keeps reporting the overrun; its byte
        // count must not wrap round into the data range.
        FeedCase{"OverrunNeverWraps", Concat(FullPacket(), Repeat(0x02, aErrOverrun, 300)), 255, 0x02, 28,
                 FullData()}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST(Packet, CreateGivesAnEmptyValidRecord) {
  PacketPtr packet(aPacket_Create());
  ASSERT_NE(packet, nullptr);
  EXPECT_TRUE(aVALIDPACKET(packet.get()));
  EXPECT_EQ(packet->fill, 0);
  EXPECT_EQ(packet->address, 0);
  EXPECT_EQ(packet->length, 0);
  // Length 0 with fill 0 is not a complete empty packet; the address and length bytes must have
  // arrived first.
  EXPECT_FALSE(aPacket_IsComplete(packet.get()));
}

struct WithDataCase {
  const char* name;
  uint8_t address;
  uint8_t length;
  bool withData;
  bool created;
};

void PrintTo(const WithDataCase& c, std::ostream* os) { *os << c.name; }

class PacketWithData : public ::testing::TestWithParam<WithDataCase> {};

TEST_P(PacketWithData, CopiesTheFrame) {
  const WithDataCase& c = GetParam();
  uint8_t source[40];
  for (size_t i = 0; i < sizeof(source); ++i) source[i] = uint8_t(0xA0 + i);
  // The source holds 40 bytes while one case claims 255, so an excessive length must be refused
  // before anything is copied.
  PacketPtr packet(aPacket_CreateWithData(c.address, c.length, c.withData ? source : nullptr));
  if (!c.created) {
    EXPECT_EQ(packet, nullptr);
    return;
  }
  ASSERT_NE(packet, nullptr);
  EXPECT_TRUE(aVALIDPACKET(packet.get()));
  EXPECT_TRUE(aPacket_IsComplete(packet.get()));
  // A record built in one call has the same count as one fed byte by byte: two header bytes plus
  // the data.
  EXPECT_EQ(packet->fill, c.length + 2);
  ASSERT_EQ(aPACKET_FRAME_SIZE(packet.get()), size_t(c.length) + 2);
  // Reading address, length and data through one pointer checks that they lie next to each other
  // in the record, in the order of the frame.
  const uint8_t* frame = aPACKET_FRAME(packet.get());
  EXPECT_EQ(frame[0], c.address);
  EXPECT_EQ(frame[1], c.length);
  EXPECT_EQ(std::memcmp(frame + 2, source, c.length), 0);
  for (size_t i = c.length; i < aPACKET_MAX_DATA; ++i) EXPECT_EQ(packet->data[i], 0) << "data " << i;
}

// Null data is accepted for length 0 but refused for length 3. Maximum uses the odd address 0xAF,
// a kind that the byte-by-byte path refuses, so creation with data is expected to take the address
// as given.
INSTANTIATE_TEST_SUITE_P(Cases, PacketWithData,
                         ::testing::Values(WithDataCase{"Empty", 0x02, 0, true, true},
                                           WithDataCase{"EmptyWithoutData", 0x04, 0, false, true},
                                           WithDataCase{"ThreeBytes", 0x06, 3, true, true},
                                           WithDataCase{"Maximum", 0xAF, 28, true, true},
                                           WithDataCase{"TooLong", 0x02, 29, true, false},
                                           WithDataCase{"WayTooLong", 0x02, 255, true, false},
                                           WithDataCase{"LengthWithoutData", 0x02, 3, false, false}),
                         [](const ::testing::TestParamInfo<WithDataCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Packet, ResetClearsEverythingButTheCheckWord) {
  const uint8_t data[] = {1, 2, 3};
  PacketPtr packet(aPacket_CreateWithData(0x08, 3, data));
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(aPacket_Reset(packet.get()), aErrNone);
  EXPECT_EQ(packet->check, aPACKET_CHECK);
  EXPECT_EQ(packet->fill, 0);
  EXPECT_EQ(packet->address, 0);
  EXPECT_EQ(packet->length, 0);
  const uint8_t zero[aPACKET_MAX_DATA] = {};
  EXPECT_EQ(std::memcmp(packet->data, zero, sizeof(zero)), 0);

  // The reset record assembles the next packet from scratch.
  EXPECT_EQ(aPacket_AddByte(packet.get(), 0x02), aErrNone);
  EXPECT_EQ(aPacket_AddByte(packet.get(), 0x01), aErrNone);
  EXPECT_EQ(aPacket_AddByte(packet.get(), 0x7E), aErrNone);
  EXPECT_TRUE(aPacket_IsComplete(packet.get()));
  EXPECT_EQ(packet->data[0], 0x7E);
}

TEST(Packet, InvalidRecordsAreRejected) {
  aPacket bad{};
  // Everything else in the record is zero, so the check word alone has to cause the refusals
  // below.
  bad.check = 0x1234;
  const uint8_t before = bad.fill;

  EXPECT_EQ(aPacket_AddByte(nullptr, 0x02), aErrParam);
  EXPECT_EQ(aPacket_AddByte(&bad, 0x02), aErrParam);
  EXPECT_EQ(bad.fill, before);
  EXPECT_EQ(aPacket_Reset(nullptr), aErrParam);
  EXPECT_EQ(aPacket_Reset(&bad), aErrParam);
  EXPECT_FALSE(aPacket_IsComplete(nullptr));
  bad.fill = 2;  // would look complete if the check word were ignored
  EXPECT_FALSE(aPacket_IsComplete(&bad));
  EXPECT_FALSE(aVALIDPACKET(nullptr));
  EXPECT_FALSE(aVALIDPACKET(&bad));

  // The record lives on the stack, so destroying it must fail before any memory is freed, and the
  // caller's pointer must stay as it was.
  aPacket* badPointer = &bad;
  EXPECT_EQ(aPacket_Destroy(&badPointer), aErrParam);
  EXPECT_EQ(badPointer, &bad);
}

TEST(Packet, DestroyFreesAndClears) {
  aPacket* packet = aPacket_Create();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(aPacket_Destroy(&packet), aErrNone);
  EXPECT_EQ(packet, nullptr);
  // The first call set the pointer to null. A pointer to null and a null argument are both refused
  // with the same error.
  EXPECT_EQ(aPacket_Destroy(&packet), aErrParam);
  EXPECT_EQ(aPacket_Destroy(nullptr), aErrParam);
}

}  // namespace
