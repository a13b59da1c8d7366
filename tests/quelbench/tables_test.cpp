// The shared constant tables and their look-ups.

#include <gtest/gtest.h>

#include "QuelTables.h"

namespace {

// The model number is the index into the name table. Gaps, negative numbers and numbers past the
// end all give the same fallback text.
TEST(QuelTables, DeviceTypeNamesByModelNumber) {
  const struct {
    int model;
    // Put in front of the fallback as well: model 3 with "Model " gives "Model Unknown Device".
    QString prefix;
    QString expected;
  } cases[] = {
      {17, "", "Ovra4"},
      {21, QString::fromUtf8(" ¬"), QString::fromUtf8(" ¬Travo")},
      {4, "", "Pirrel"},
      {24, "", "Ovra9"},
      {247, "", "VoskelFennick"},
      {0, "", "Unknown Device"},
      {6, "", "Unknown Device"},
      {7, "", "Unknown Device"},
      {12, "", "Unknown Device"},
      {246, "", "Unknown Device"},
      {248, "", "Unknown Device"},
      {-1, "", "Unknown Device"},
      {-2147483647 - 1, "", "Unknown Device"},
      {3, "Model ", "Model Unknown Device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getString_deviceType(c.model, c.prefix), c.expected) << c.model;
  }
  // Without a second argument the name comes back bare.
  EXPECT_EQ(getString_deviceType(13), "Zorlan");

  // One entry for each number from 0 to 247, the highest named model.
  ASSERT_EQ(DEVICE_TYPE_NAMES.size(), 248);
  int named = 0;
  for (const QString& name : DEVICE_TYPE_NAMES) named += name.isEmpty() ? 0 : 1;
  // The other 233 entries are empty strings. Naming a further model means raising this count.
  EXPECT_EQ(named, 15);
}

// The code is at once the map's key, the entry's id and the position in the name list, so all
// three must be changed together.
TEST(QuelTables, AnalogRangesInDeviceCodeOrder) {
  ASSERT_EQ(ANALOG_RANGES.size(), 16);
  ASSERT_EQ(ANALOG_RANGE_NAMES.size(), 16);
  for (int16_t key = 0; key < 16; ++key) {
    // Asserted before the look-ups, because Qt's operator[] gives a default value for a missing
    // key instead of failing.
    ASSERT_TRUE(ANALOG_RANGES.contains(key)) << key;
    EXPECT_EQ(ANALOG_RANGES[key].id, key);
    EXPECT_EQ(ANALOG_RANGE_NAMES[key], ANALOG_RANGES[key].name) << key;
    EXPECT_LT(ANALOG_RANGES[key].axisMin, ANALOG_RANGES[key].axisMax) << key;
  }
  EXPECT_EQ(ANALOG_RANGES[0].name, QString::fromUtf8("±0.064V"));
  // The axis reaches slightly past the range it shows: -0.07 for ±0.064 V, 10.3 for ±10.24 V. A
  // range that starts at zero has its axis start at exactly 0.
  EXPECT_FLOAT_EQ(ANALOG_RANGES[0].axisMin, -0.07f);
  EXPECT_EQ(ANALOG_RANGES[4].name, "+1.28V");
  EXPECT_FLOAT_EQ(ANALOG_RANGES[4].axisMin, 0.0f);
  EXPECT_EQ(ANALOG_RANGES[12].name, QString::fromUtf8("±10.24V"));
  EXPECT_FLOAT_EQ(ANALOG_RANGES[12].axisMax, 10.3f);
  EXPECT_EQ(ANALOG_RANGES[15].name, "+4.096V");
  EXPECT_FLOAT_EQ(ANALOG_RANGES[15].axisMax, 4.1f);
}

// Checks each list's length and one entry, mostly the last, so an entry inserted or dropped shows
// up as a wrong size or a shifted name.
TEST(QuelTables, NameListsAsTheDevicesNumberThem) {
  const struct {
    // A reference, so the shared table itself is examined.
    const QStringList& table;
    int size;
    int index;
    QString name;
  } cases[] = {
      {RAIL_MODE_NAMES, 4, 3, "Switcher->Linear"},
      {LOAD_MODE_NAMES, 4, 3, "Constant Resistance"},
      {EQ_TRANSMITTER_2P0_NAMES, 4, 3, "0mV"},
      {EQ_RECEIVER_2P0_NAMES, 3, 2, "Level 0"},
      {EQ_TRANSMITTER_3P0_NAMES, 9, 8, "Mux +0db, Common +0db @ 1300mV"},
      {EQ_RECEIVER_3P0_NAMES, 16, 0, "Level 1"},
      {EQ_RECEIVER_3P0_NAMES, 16, 15, "Level 16"},
      {PORT_MODE_NAMES, 4, 3, "Control"},
      {PORT_MODE_SHORT_NAMES, 4, 0, "NA"},
      {DATA_SPEED_NAMES, 8, 5, "SuperSpeed+"},
      {DATA_SPEED_SHORT_NAMES, 8, 5, "SS+"},
      {CHARGING_MODE_NAMES, 6, 2, "Charing Downstream Port"},
      {CHARGING_MODE_SHORT_NAMES, 6, 4, "QC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table.size(), c.size) << c.name.toStdString();
    EXPECT_EQ(tableName(c.table, c.index), c.name);
  }
  EXPECT_EQ(SAMPLE_TIME_FORMAT, "yyyy.MM.dd HH:mm:ss:zzz");
}

// Mostly the first index past the end, such as 4 for a list of four, plus -1 and 255 far outside.
TEST(QuelTables, CodesOutsideATableReadUnknown) {
  const struct {
    const QStringList& table;
    int index;
  } cases[] = {{ANALOG_RANGE_NAMES, 16}, {ANALOG_RANGE_NAMES, 255}, {ANALOG_RANGE_NAMES, -1},
               {RAIL_MODE_NAMES, 4},     {LOAD_MODE_NAMES, 15},     {EQ_RECEIVER_2P0_NAMES, 3},
               {DATA_SPEED_NAMES, 8},    {CHARGING_MODE_NAMES, 6}};
  for (const auto& c : cases) EXPECT_EQ(tableName(c.table, c.index), "Unknown") << c.index;
}

// The top four bits are the major number, the next four the minor and the low 24 the patch. All
// bits set therefore read 15.15.16777215, since 2^24 - 1 is 16777215.
TEST(QuelTables, VersionWordAsText) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      {0, "0.0.0"},
      {(2u << 28) | (8u << 24) | 7u, "2.8.7"},
      {(2u << 28) | (6u << 24), "2.6.0"},
      {0xFFFFFFFFu, "15.15.16777215"},
      {0x00800000u, "0.0.8388608"},  // a patch with bit 23 set stays unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(unpackVersion(c.word), c.text);
}

// Each port owns two neighbouring bits, data below power, and its port mask is both together. Port
// n's pair starts at bit 2n: for port 2 that gives data 0x10, power 0x20 and port 0x30.
TEST(QuelTables, HubModeMasksPerPort) {
  using M = ZorlanHubModeMasks;
  // One row per port, with the columns port, data and power.
  const uint32_t expected[4][3] = {{0x3, 0x1, 0x2}, {0xC, 0x4, 0x8}, {0x30, 0x10, 0x20},
                                   {0xC0, 0x40, 0x80}};
  // The same layout built from the single constants, so the loop can hold them and the per-port
  // arrays against one set of numbers.
  const uint32_t named[4][3] = {
      {M::PORT_ENABLE_0_MASK, M::DATA_ENABLE_0_MASK, M::POWER_ENABLE_0_MASK},
      {M::PORT_ENABLE_1_MASK, M::DATA_ENABLE_1_MASK, M::POWER_ENABLE_1_MASK},
      {M::PORT_ENABLE_2_MASK, M::DATA_ENABLE_2_MASK, M::POWER_ENABLE_2_MASK},
      {M::PORT_ENABLE_3_MASK, M::DATA_ENABLE_3_MASK, M::POWER_ENABLE_3_MASK}};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(named[n][0], expected[n][0]);
    EXPECT_EQ(named[n][1], expected[n][1]);
    EXPECT_EQ(named[n][2], expected[n][2]);
    EXPECT_EQ(M::PORT_ENABLE_MASKS[n], expected[n][0]);
    EXPECT_EQ(M::DATA_ENABLE_MASKS[n], expected[n][1]);
    EXPECT_EQ(M::POWER_ENABLE_MASKS[n], expected[n][2]);
  }
}

}  // namespace
