// The texts the hub worker makes of port words, uptime and event records.
#include <gtest/gtest.h>

#include "QuelWorkerTexts.h"

namespace {

TEST(HubTexts, PortStateWords) {
  // Bit 0x800000 gates the speed: without it the result is -1; with it, 0x1000 gives 2 even when
  // 0x800 is set too, 0x800 alone gives 1 and neither gives 0. The text starts with a space, and
  // each flag shown adds its name and another space.
  const struct {
    uint32_t word;
    const char* text;
    int speed;
  } cases[] = {
      {0, " ", -1},
      {0x800000 | 0x1000 | 0x800, " ATT ", 2},
      {0x800000 | 0x800, " ATT ", 1},
      {0x800000, " ATT ", 0},
      {0x1000000 | 0x80000, " CC ERR ", -1},
      {0x1000 | 0x800, " ", -1},  // speeds without a device count for nothing
      {0xFFFFFFFF, " ATT CC ERR ", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hubtext::portState(c.word).toStdString(), c.text) << std::hex << c.word;
    EXPECT_EQ(hubtext::portSpeed(c.word), c.speed) << std::hex << c.word;
  }
}

TEST(HubTexts, UptimeAndUpstream) {
  EXPECT_EQ(hubtext::uptime(0).toStdString(), "0h0m");
  EXPECT_EQ(hubtext::uptime(61).toStdString(), "1h1m");
  EXPECT_EQ(hubtext::uptime(125).toStdString(), "2h5m");
  // The argument is in minutes and the full 32-bit range must not wrap: 4294967295 = 71582788 * 60
  // + 15.
  EXPECT_EQ(hubtext::uptime(0xFFFFFFFF).toStdString(), "71582788h15m");
  const char* upstream[] = {"Port 0", "Port 1", "None", "Unknown"};
  for (int s = 0; s < 4; ++s) EXPECT_EQ(hubtext::upstreamPort(static_cast<uint8_t>(s)).toStdString(), upstream[s]);
  EXPECT_EQ(hubtext::upstreamPort(255).toStdString(), "Unknown");
}

TEST(HubTexts, EventRecordsOnlyWhole) {
  // A record is four little-endian time bytes and a code: A0 0F 00 00 is 4000. Length 7 leaves two
  // bytes over, which are dropped. The number before "time" is the record's byte offset.
  const uint8_t log[] = {120, 0, 0, 0, 8, 0xA0, 0x0F, 0, 0, 1, 0xFF};
  EXPECT_EQ(hubtext::eventLog(log, 7).toStdString(), "\n0: time: 120 e: boot\n");
  EXPECT_EQ(hubtext::eventLog(log, 10).toStdString(), "\n0: time: 120 e: boot\n5: time: 4000 e: brownout reset\n");
  EXPECT_EQ(hubtext::eventLog(log, 4).toStdString(), "\n");
}

}  // namespace
