#pragma once
// Read-only tables that name the numeric codes of the sample record and the
// device protocol, with the look-ups shared by the engine, the logger, the
// main window and the forms. Qt Core only, so the engine and the logger need
// no widgets.

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

// QDateTime format of Quel_DataStore::sampleTime in logs.
extern const QString SAMPLE_TIME_FORMAT;

// One analog range: its code, name and the plot limits in volts.
struct AnalogRange_t {
  int16_t id = 0;
  QString name;
  float axisMin = 0;
  float axisMax = 0;
};

// Keyed by the devices' range codes 0-15 (not ordered by size).
extern const QMap<int16_t, AnalogRange_t> ANALOG_RANGES;
// The names of ANALOG_RANGES, index = range code.
extern const QStringList ANALOG_RANGE_NAMES;

extern const QStringList RAIL_MODE_NAMES;
extern const QStringList LOAD_MODE_NAMES;

// USB-C switch equalizer settings, index = setting code.
extern const QStringList EQ_TRANSMITTER_2P0_NAMES;
extern const QStringList EQ_RECEIVER_2P0_NAMES;
extern const QStringList EQ_TRANSMITTER_3P0_NAMES;
extern const QStringList EQ_RECEIVER_3P0_NAMES;

// USB port tables of the programmable USB-C hub, each with its short form.
extern const QStringList PORT_MODE_NAMES;
extern const QStringList PORT_MODE_SHORT_NAMES;
extern const QStringList DATA_SPEED_NAMES;
extern const QStringList DATA_SPEED_SHORT_NAMES;
extern const QStringList CHARGING_MODE_NAMES;
extern const QStringList CHARGING_MODE_SHORT_NAMES;

// 248 entries indexed by model number; empty for numbers without a model.
extern const QStringList DEVICE_TYPE_NAMES;

// Entry `index` of `table`, or "Unknown" when a device reports a code the
// table does not have.
QString tableName(const QStringList& table, int index);

// prefix + the model's name, or prefix + "Unknown Device" for a number
// without a model. MainWindow::getString_deviceType forwards here.
QString getString_deviceType(int model, const QString& prefix = QString());

// "major.minor.patch" of a packed firmware version word. Reentrant: the GUI
// and the logger thread call it at once. ModuleInfo_Form::unpackVersion
// forwards here.
QString unpackVersion(uint32_t version);

// Masks of the digital I/O and serial module's hubMode word for USB ports
// 0-3: data enable is bit 2n, power enable bit 2n+1, a port both. The module's
// form takes them over as its own class constants.
struct ZorlanHubModeMasks {
  static constexpr uint32_t PORT_ENABLE_0_MASK = 0x3u << 0;
  static constexpr uint32_t PORT_ENABLE_1_MASK = 0x3u << 2;
  static constexpr uint32_t PORT_ENABLE_2_MASK = 0x3u << 4;
  static constexpr uint32_t PORT_ENABLE_3_MASK = 0x3u << 6;
  static constexpr uint32_t DATA_ENABLE_0_MASK = 0x1u << 0;
  static constexpr uint32_t DATA_ENABLE_1_MASK = 0x1u << 2;
  static constexpr uint32_t DATA_ENABLE_2_MASK = 0x1u << 4;
  static constexpr uint32_t DATA_ENABLE_3_MASK = 0x1u << 6;
  static constexpr uint32_t POWER_ENABLE_0_MASK = 0x2u << 0;
  static constexpr uint32_t POWER_ENABLE_1_MASK = 0x2u << 2;
  static constexpr uint32_t POWER_ENABLE_2_MASK = 0x2u << 4;
  static constexpr uint32_t POWER_ENABLE_3_MASK = 0x2u << 6;

  // The same masks by port number.
  static constexpr uint32_t PORT_ENABLE_MASKS[4] = {PORT_ENABLE_0_MASK, PORT_ENABLE_1_MASK,
                                                    PORT_ENABLE_2_MASK, PORT_ENABLE_3_MASK};
  static constexpr uint32_t DATA_ENABLE_MASKS[4] = {DATA_ENABLE_0_MASK, DATA_ENABLE_1_MASK,
                                                    DATA_ENABLE_2_MASK, DATA_ENABLE_3_MASK};
  static constexpr uint32_t POWER_ENABLE_MASKS[4] = {POWER_ENABLE_0_MASK, POWER_ENABLE_1_MASK,
                                                     POWER_ENABLE_2_MASK, POWER_ENABLE_3_MASK};
};
