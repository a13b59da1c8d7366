// Packet log ring, log lines and the background logger.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aPacketDebug.h"
#include "aTime.h"

namespace {

// Exercises a byte-bounded ring of packet records, then the argument checks of the logger. Tests
// that need a ring create their own, fill it through put or aPacketLog_Put, read it back with
// drain or aPacketLog_Get and destroy it at the end, so no records pass from one test to the next.
struct Record {
  int direction;
  std::vector<uint8_t> bytes;
};

aErr put(aPacketLog* ring, const Record& r) {
  return aPacketLog_Put(ring, r.direction, static_cast<uint32_t>(r.bytes.size()), r.bytes.data());
}

// Takes records until Get reports an error. The 256-byte buffer has room for the longest record
// the ring accepts, 255 bytes, and length is set again in each round because Get overwrites it
// with the record's length.
std::vector<Record> drain(aPacketLog* ring) {
  std::vector<Record> out;
  for (;;) {
    uint8_t buffer[256];
    uint32_t length = sizeof buffer;
    int direction = 0;
    if (aPacketLog_Get(ring, &direction, &length, buffer) != aErrNone) break;
    out.push_back({direction, std::vector<uint8_t>(buffer, buffer + length)});
  }
  return out;
}

TEST(PacketLogRing, DropsOldestRecordsToMakeRoom) {
  aPacketLog* ring = aPacketLog_Create(10);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(put(ring, {1, {0xA1, 0xA2}}), aErrNone);  // 4 bytes
  EXPECT_EQ(put(ring, {2, {0xB1}}), aErrNone);        // 3 bytes
  // The first two records use 4 + 3 = 7 of the 10 bytes. Dropping the 4-byte one leaves 3 + 5 = 8,
  // which fits with a byte to spare.
  EXPECT_EQ(put(ring, {1, {0xC1, 0xC2, 0xC3}}), aErrNone);  // 5 bytes: the first must go
  const std::vector<Record> got = drain(ring);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].direction, 2);
  EXPECT_EQ(got[0].bytes, std::vector<uint8_t>({0xB1}));
  EXPECT_EQ(got[1].bytes, std::vector<uint8_t>({0xC1, 0xC2, 0xC3}));
  aPacketLog_Destroy(&ring);
  EXPECT_EQ(ring, nullptr);
}

TEST(PacketLogRing, RefusesRecordsThatCanNeverFit) {
  struct Case {
    uint32_t ringSize;
    uint32_t length;
    aErr expected;
  } cases[] = {
      {10, 8, aErrOverrun},  // 10 bytes with its header: one byte must stay free
      {10, 7, aErrNone},
      {4096, 255, aErrNone},
      {4096, 256, aErrSize},  // the length travels in one byte
  };
  for (const Case& c : cases) {
    aPacketLog* ring = aPacketLog_Create(c.ringSize);
    ASSERT_NE(ring, nullptr);
    std::vector<uint8_t> bytes(c.length, 0x5A);
    EXPECT_EQ(aPacketLog_Put(ring, 1, c.length, bytes.data()), c.expected)
        << "ring " << c.ringSize << " record " << c.length;
    aPacketLog_Destroy(&ring);
  }
}

TEST(PacketLogRing, ShortReaderBufferLeavesRecordInRing) {
  aPacketLog* ring = aPacketLog_Create(64);
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(put(ring, {2, {1, 2, 3}}), aErrNone);
  uint8_t buffer[3];
  uint32_t length = 2;
  int direction = 0;
  EXPECT_EQ(aPacketLog_Get(ring, &direction, &length, buffer), aErrOverrun);
  // The refused call reports the size it needs, so the caller can retry with a larger buffer.
  EXPECT_EQ(length, 3u);
  length = 3;
  EXPECT_EQ(aPacketLog_Get(ring, &direction, &length, buffer), aErrNone);
  EXPECT_EQ(direction, 2);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[2], 3);
  length = 3;
  EXPECT_EQ(aPacketLog_Get(ring, &direction, &length, buffer), aErrNotFound);
  aPacketLog_Destroy(&ring);
}

TEST(PacketLogRing, WrapsAroundManyTimesKeepingOrder) {
  aPacketLog* ring = aPacketLog_Create(50);
  ASSERT_NE(ring, nullptr);
  // Each round puts and removes 4 bytes, so 800 bytes pass through a 50-byte ring. As 50 is not a
  // multiple of 4, records do not line up with its end.
  for (uint8_t i = 0; i < 200; ++i) {
    ASSERT_EQ(put(ring, {1, {i, static_cast<uint8_t>(i + 1)}}), aErrNone);
    const std::vector<Record> got = drain(ring);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes[0], i);
  }
  aPacketLog_Destroy(&ring);
}

TEST(PacketLogRing, DestroyOfNullIsHarmless) {
  aPacketLog* ring = nullptr;
  EXPECT_EQ(aPacketLog_Destroy(&ring), aErrNone);
}

TEST(Logger, InvalidLoggersAreRefused) {
  EXPECT_EQ(aLogger_Enable(nullptr), aErrParam);
  EXPECT_EQ(aLogger_Disable(nullptr), aErrParam);
  aLoggerRef none = nullptr;
  EXPECT_EQ(aLogger_Destroy(&none), aErrNone);
  // The directory does not exist, so the log file cannot be opened and no logger is returned.
  EXPECT_EQ(aLogger_Create(1, readDebugBuffer, "/nonexistent-dir/log.txt"), nullptr);
}

}  // namespace
