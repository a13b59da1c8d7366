/*
 * Builds the name tables once, during static initialization, and answers look-ups by code. Small
 * builder functions fill the tables that are generated or sparse; the others are literal lists in
 * which the position is the code. The order of the definitions matters, because the range names
 * are read out of the finished range map. The look-ups turn codes outside a table into placeholder
 * text, so callers need not check the index first.
 */
#include "QuelTables.h"

#include "aVersion.h"

namespace {

QMap<int16_t, AnalogRange_t> sAnalogRanges() {
  struct Row {
    const char* name;
    float axisMin;
    float axisMax;
  };
  // A row's position is its range code: the first row gets key 0, "±1.28V" key 3 and the last,
  // "+4.096V", key 15. Inserting or moving a row renumbers those after it. The axis limits lie
  // slightly outside the nominal range, such as 10.3 for 10.24 V.
  static const Row rows[] = {
      {"±0.064V", -0.07f, 0.07f}, {"±0.64V", -0.7f, 0.7f},    {"±0.128V", -0.15f, 0.15f},
      {"±1.28V", -1.3f, 1.3f},    {"+1.28V", 0.0f, 1.3f},     {"±0.256V", -0.26f, 0.26f},
      {"±2.56V", -2.6f, 2.6f},    {"+2.56V", 0.0f, 2.6f},     {"±0.512V", -0.52f, 0.52f},
      {"±5.12V", -5.2f, 5.2f},    {"+5.12V", 0.0f, 5.2f},     {"±1.024V", -1.03f, 1.03f},
      {"±10.24V", -10.3f, 10.3f}, {"+10.24V", 0.0f, 10.3f},   {"+2.048V", 0.0f, 2.05f},
      {"+4.096V", 0.0f, 4.1f},
  };
  QMap<int16_t, AnalogRange_t> map;
  int16_t key = 0;
  for (const Row& row : rows) {
    map.insert(key, AnalogRange_t{key, QString::fromUtf8(row.name), row.axisMin, row.axisMax});
    ++key;
  }
  return map;
}

QStringList sAnalogRangeNames() {
  QStringList names;
  // The keys run from 0 without gaps, so ascending key order makes each list index equal to its
  // range code.
  for (const AnalogRange_t& range : ANALOG_RANGES) names << range.name;  // key order
  return names;
}

QStringList sLevels(int count) {
  QStringList levels;
  // Labels count from 1 while codes count from 0: code 0 reads "Level 1" and, with a count of 16,
  // code 15 reads "Level 16".
  for (int i = 0; i < count; ++i) levels << QStringLiteral("Level %1").arg(i + 1);
  return levels;
}

QStringList sDeviceTypeNames() {
  QStringList names;
  // The list must reach its full length before names are assigned by index below; 247 is the
  // highest valid index, so a larger model number needs a larger count here.
  for (int i = 0; i < 248; ++i) names << QString();
  const struct {
    int model;
    const char* name;
  } models[] = {{4, "Pirrel"},  {5, "Wirrel"},  {13, "Zorlan"},  {14, "Zorpa1"},
                {15, "Zorwe"},  {16, "Zorvu"},  {17, "Ovra4"},   {18, "Zorkal"},
                {19, "Ovra8"},  {20, "Zordi1"}, {21, "Travo"},   {22, "Zordi2"},
                {23, "Zorbel1"}, {24, "Ovra9"}, {247, "VoskelFennick"}};
  for (const auto& m : models) names[m.model] = QString::fromLatin1(m.name);
  return names;
}

}  // namespace

const QString SAMPLE_TIME_FORMAT = QStringLiteral("yyyy.MM.dd HH:mm:ss:zzz");

const QMap<int16_t, AnalogRange_t> ANALOG_RANGES = sAnalogRanges();
// Must stay below ANALOG_RANGES: objects in one source file are initialized in order of
// definition, and the builder iterates over that map.
const QStringList ANALOG_RANGE_NAMES = sAnalogRangeNames();

const QStringList RAIL_MODE_NAMES = {"Auto", "Linear", "Switcher", "Switcher->Linear"};
const QStringList LOAD_MODE_NAMES = {"Constant Current", "Constant Voltage", "Constant Power",
                                     "Constant Resistance"};

const QStringList EQ_TRANSMITTER_2P0_NAMES = {"40mV", "60mV", "80mV", "0mV"};
// The order is by code, not by strength: "Level 0" is code 2.
const QStringList EQ_RECEIVER_2P0_NAMES = {"Level 1", "Level 2", "Level 0"};
const QStringList EQ_TRANSMITTER_3P0_NAMES = {
    "Mux +1db, Common +0db @ 900mV",  "Mux +0db, Common +1db @ 900mV",
    "Mux +1db, Common +1db @ 900mV",  "Mux +0db, Common +0db @ 900mV",
    "Mux +0db, Common +0db @ 1100mV", "Mux +1db, Common +0db @ 1100mV",
    "Mux +0db, Common +1db @ 1100mV", "Mux +2db, Common +2db @ 1100mV",
    "Mux +0db, Common +0db @ 1300mV"};
const QStringList EQ_RECEIVER_3P0_NAMES = sLevels(16);

const QStringList PORT_MODE_NAMES = {"Disabled", "Upstream", "Downstream", "Control"};
const QStringList PORT_MODE_SHORT_NAMES = {"NA", "Up", "Down", "Ctrl"};
const QStringList DATA_SPEED_NAMES = {"Not Attached", "Low-Speed",   "Full-Speed", "Hi-Speed",
                                      "SuperSpeed",   "SuperSpeed+", "USB2",       "USB3"};
const QStringList DATA_SPEED_SHORT_NAMES = {"NA", "LS", "FS", "HS", "SS", "SS+", "USB2", "USB3"};
const QStringList CHARGING_MODE_NAMES = {"Disabled",
                                         "Standard Downstream Port",
                                         "Charing Downstream Port",
                                         "Dedicated Charging Port",
                                         "QualCom Quick Charge",
                                         "Power Delivery"};
const QStringList CHARGING_MODE_SHORT_NAMES = {"NA", "SDP", "CDP", "DCP", "QC", "PD"};

const QStringList DEVICE_TYPE_NAMES = sDeviceTypeNames();

QString tableName(const QStringList& table, int index) {
  if (index < 0 || index >= table.size()) return QStringLiteral("Unknown");
  return table.at(index);
}

QString getString_deviceType(int model, const QString& prefix) {
  const QString name =
      model >= 0 && model < DEVICE_TYPE_NAMES.size() ? DEVICE_TYPE_NAMES.at(model) : QString();
  return prefix + (name.isEmpty() ? QStringLiteral("Unknown Device") : name);
}

QString unpackVersion(uint32_t version) {
  return QStringLiteral("%1.%2.%3")
      .arg(aVersion_ParseMajor(version))
      .arg(aVersion_ParseMinor(version))
      .arg(aVersion_ParsePatch(version));
}
