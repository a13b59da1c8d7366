/*
 * Keeps one open log per device serial number and turns each sample into one comma-separated line.
 * Starting a log opens the file and stores an entry in table; a sample then looks its entry up,
 * runs the column writers of its model, ends the line with a flush and lets _lineDone() judge the
 * outcome. Labels and values come from the same calls through Columns, which keeps them in step.
 * While the header is pending, a sample produces the label line in place of its values.
 */
#include "quelLogger.h"

#include <QDebug>

#include <system_error>
#include <type_traits>
#include <utility>

#include "QuelTables.h"

namespace {

// Writes one column: its label on a header line, its value otherwise, then a
// comma. Numbers are plain decimal (bytes as numbers, not characters).
class Columns {
 public:
  // The choice between labels and values is made once here, so logHeaderPending must be set before
  // a writer creates its Columns.
  Columns(std::ostream& out, const Quel_DataStore& d) : out(out), header(d.logHeaderPending != 0) {}

  template <typename V>
  void operator()(const char* label, const V& value) {
    if (header) {
      out << label;
    } else {
      put(value);
    }
    out << ',';
  }

  // A label followed by a channel index.
  template <typename V>
  void operator()(const char* label, int index, const V& value) {
    if (header) {
      out << label << index;
    } else {
      put(value);
    }
    out << ',';
  }

 private:
  template <typename V>
  void put(const V& value) {
    // The branches have to be settled at compile time, since toUtf8() exists for QString but not
    // for the other types. Widening makes a uint8_t of 65 print as 65 and not as the letter A.
    if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
      out << static_cast<long long>(value);
    } else if constexpr (std::is_integral_v<V>) {
      out << static_cast<unsigned long long>(value);
    } else if constexpr (std::is_same_v<V, QString>) {
      out << value.toUtf8().constData();
    } else {
      out << value;
    }
  }

  std::ostream& out;
  bool header;
};

const char* enabled(unsigned value) { return value != 0 ? "Enabled" : "Disabled"; }

// All bits of the mask must be set: with mask 6, the word 2 counts as Disabled and 7 as Enabled.
const char* masked(uint32_t word, uint32_t mask) {
  return (word & mask) == mask ? "Enabled" : "Disabled";
}

}  // namespace

quelLogger::quelLogger(QObject* parent) : QObject(parent) {}

quelLogger::~quelLogger() = default;

void quelLogger::slot_logStartLogging(Quel_DataStore _data, std::string fileName) {
  qDebug() << "Creating File";
  auto entry = std::make_unique<LoggerInfo_t>();
  entry->buffer = std::make_unique<quelLineFile>(fileName);
  if (!entry->buffer->isOpen()) {
    // Not registered: the user learns of it in the log view and can start
    // again with another name.
    qDebug() << "File did not open";
    emit sig_messageForwarder(QStringLiteral("File did not open: ") +
                              QString::fromStdString(fileName));
    return;
  }
  qDebug().noquote() << "File is open: " << QString::fromStdString(fileName);
  // The stream only borrows the buffer, so the entry keeps both for as long as the log is open.
  entry->file = std::make_unique<std::ostream>(entry->buffer.get());
  entry->fileName = fileName;
  // A log already open for this device continues; the new entry is dropped.
  _addLogger(_data.serialNumber, std::move(entry));
}

void quelLogger::slot_logStopLogging(Quel_DataStore _data) { _removeLogger(_data.serialNumber); }

void quelLogger::slot_logSampleReady(Quel_DataStore _data) {
  LoggerInfo_t* entry = _findLogger(_data.serialNumber);
  if (entry == nullptr) return;
  // _data is this call's own copy; the entry holds the lasting flag, and the copy carries it to
  // the writers.
  _data.logHeaderPending = entry->headerPending ? 1 : 0;

  std::ostream& out = *entry->file;
  _log_SystemTimeStamp(out, _data);
  // The model alone fixes which blocks follow and how many channels they ask for, so labels and
  // values line up. Model 13 gives 1 + 4 + 7 + 4 + 13 + 9 = 38 columns when at least two pins and
  // four UARTs are stored; a model not listed gets just the time stamp and the device columns.
  switch (_data.model) {
    case 4:
    case 5:
    case 15:
    case 16:
      _log_RealTimeClock(out, _data);
      _log_Digitals(out, _data, 15);
      _log_Analogs_STD(out, _data, 4);
      break;
    case 13:
      _log_Digitals(out, _data, 2);
      _log_IOSerialRails(out, _data);
      _log_UARTs(out, _data, 4);
      _log_USBPortStatus(out, _data);
      break;
    case 14:
      _log_Digitals(out, _data, 2);
      _log_PMRails(out, _data);
      break;
    case 18:
      _log_Digitals(out, _data, 4);
      _log_Relay(out, _data, 4);
      break;
    case 20:
    case 22:
      _log_Analogs_DAQ(out, _data, 18);
      break;
    case 23:
      _log_Digitals(out, _data, 4);
      _log_LOADRails(out, _data);
      break;
    default:
      break;
  }
  _log_DeviceInfo(out, _data);
  _log_EndLine(out);
  // The stream shows a failed write only after the flush in _log_EndLine(), so the order of these
  // two calls matters.
  _lineDone(entry);
}

// Reports the start and the end of a run of failures rather than each line: three lost lines and
// then a good one make two messages, the second giving the count 3.
void quelLogger::_lineDone(LoggerInfo_t* entry) {
  std::ostream& out = *entry->file;
  const QString name = QString::fromStdString(entry->fileName);
  if (out.good()) {
    entry->headerPending = false;
    if (entry->writeFailing) {
      entry->writeFailing = false;
      emit sig_messageForwarder(QStringLiteral("Log file is written again (lines not logged: %1): %2")
                                    .arg(entry->linesLost)
                                    .arg(name));
      entry->linesLost = 0;
    }
    return;
  }
  // The line was dropped whole; a header line that was dropped comes first
  // again. Further failures are not reported.
  out.clear();
  ++entry->linesLost;
  if (!entry->writeFailing) {
    entry->writeFailing = true;
    const std::string reason = std::generic_category().message(entry->buffer->lastError());
    emit sig_messageForwarder(
        QStringLiteral("Log file cannot be written (%1), samples are not logged until it can: %2")
            .arg(QString::fromStdString(reason))
            .arg(name));
  }
}

bool quelLogger::_addLogger(uint32_t serialNumber, std::unique_ptr<LoggerInfo_t> entry) {
  // emplace() leaves an existing entry untouched and returns false, which is how a second start
  // for the same device keeps the first log.
  return table.emplace(serialNumber, std::move(entry)).second;
}

// The pointer belongs to the table and is dead once _removeLogger() has erased the entry.
quelLogger::LoggerInfo_t* quelLogger::_findLogger(uint32_t serialNumber) {
  const auto it = table.find(serialNumber);
  return it == table.end() ? nullptr : it->second.get();
}

void quelLogger::_removeLogger(uint32_t serialNumber) {
  const auto it = table.find(serialNumber);
  if (it == table.end()) return;
  it->second->file->flush();
  table.erase(it);  // closes the file
}

void quelLogger::_log_SystemTimeStamp(std::ostream& out, const Quel_DataStore& d) {
  Columns column(out, d);
  column("System Time Stamp: ", d.sampleTime.toString(SAMPLE_TIME_FORMAT));
}

void quelLogger::_log_RealTimeClock(std::ostream& out, const Quel_DataStore& d) {
  Columns column(out, d);
  column("Year: ", d.clock.year);
  column("Month: ", d.clock.month);
  column("Day: ", d.clock.day);
  column("Hour: ", d.clock.hour);
  column("Minutes: ", d.clock.minute);
  column("Seconds: ", d.clock.second);
}

// Columns go pin by pin, configuration then state, so 15 pins make 30. The bound comes from
// digitalState, which means digitalConfig must be at least as long.
void quelLogger::_log_Digitals(std::ostream& out, const Quel_DataStore& d, uint8_t pins) {
  Columns column(out, d);
  for (int i = 0; i < pins && i < static_cast<int>(d.digitalState.size()); ++i) {
    column("Digital Config: ", i, d.digitalConfig[i]);
    column("Digital State: ", i, d.digitalState[i]);
  }
}

void quelLogger::_log_Analogs_STD(std::ostream& out, const Quel_DataStore& d, uint8_t channels) {
  Columns column(out, d);
  for (int i = 0; i < channels && i < static_cast<int>(d.analog.size()); ++i) {
    column("Analog Config: ", i, d.analog[i].configuration);
    column("Analog Raw: ", i, d.analog[i].rawValue);
    column("Analog Voltage (uV): ", i, d.analog[i].voltage);
  }
}

// Each channel gives two columns, 36 for 18 channels; the range is looked up in a table of names
// instead of being written as stored.
void quelLogger::_log_Analogs_DAQ(std::ostream& out, const Quel_DataStore& d, uint8_t channels) {
  Columns column(out, d);
  for (int i = 0; i < channels && i < static_cast<int>(d.analog.size()); ++i) {
    column("Analog Range: ", i, tableName(ANALOG_RANGE_NAMES, d.analog[i].range));
    column("Analog Voltage (uV): ", i, d.analog[i].voltage);
  }
}

void quelLogger::_log_Relay(std::ostream& out, const Quel_DataStore& d, uint8_t channels) {
  Columns column(out, d);
  for (int i = 0; i < channels && i < static_cast<int>(d.relayState.size()); ++i) {
    column("Relay Enable: ", i, enabled(d.relayState[i]));
    column("Relay Voltage (uV): ", i, d.relayVoltage[i]);
  }
}

void quelLogger::_log_UARTs(std::ostream& out, const Quel_DataStore& d, uint8_t channels) {
  Columns column(out, d);
  for (int i = 0; i < channels && i < static_cast<int>(d.uartEnable.size()); ++i) {
    column("UART Enable: ", i, enabled(d.uartEnable[i]));
  }
}

// Rails 1 and 2 share the label for the set voltage, so a reader of the log has to tell such
// columns apart by position.
void quelLogger::_log_IOSerialRails(std::ostream& out, const Quel_DataStore& d) {
  Columns column(out, d);
  column("Rail 0 Enable: ", enabled(d.rail[0].enable));
  column("Operational Mode: ", d.rail[0].operationalMode);
  column("Temperature (C): ", d.rail[0].temperature);
  column("Rail 1 Enable: ", enabled(d.rail[1].enable));
  column("Set Voltage (uV): ", d.rail[1].voltageSetpoint);
  column("Rail 2 Enable: ", enabled(d.rail[2].enable));
  column("Set Voltage (uV): ", d.rail[2].voltageSetpoint);
}

// The port number stands in the middle of these labels, so the variant of Columns that appends an
// index cannot make them. The raw mode word comes first, then three columns for each of four
// ports: 13 in all.
void quelLogger::_log_USBPortStatus(std::ostream& out, const Quel_DataStore& d) {
  static const char* const labels[4][3] = {
      {"Port 0 Enable: ", "Data 0 Enable: ", "Power 0 Enable "},
      {"Port 1 Enable: ", "Data 1 Enable: ", "Power 1 Enable "},
      {"Port 2 Enable: ", "Data 2 Enable: ", "Power 2 Enable "},
      {"Port 3 Enable: ", "Data 3 Enable: ", "Power 3 Enable "}};
  using Masks = ZorlanHubModeMasks;
  Columns column(out, d);
  column("Hub Mode: ", d.hubMode);
  for (int n = 0; n < 4; ++n) {
    column(labels[n][0], masked(d.hubMode, Masks::PORT_ENABLE_MASKS[n]));
    column(labels[n][1], masked(d.hubMode, Masks::DATA_ENABLE_MASKS[n]));
    column(labels[n][2], masked(d.hubMode, Masks::POWER_ENABLE_MASKS[n]));
  }
}

// Gives nine columns for rail 0 and four for rail 1, with labels such as Current Limit used for
// both. Kelvin sensing, mode and state go out as stored, while the rail enables become words.
void quelLogger::_log_PMRails(std::ostream& out, const Quel_DataStore& d) {
  const RailData_t& r0 = d.rail[0];
  const RailData_t& r1 = d.rail[1];
  Columns column(out, d);
  column("Rail 0 Enable: ", enabled(r0.enable));
  column("Set Voltage (uV): ", r0.voltageSetpoint);
  column("Measured Voltage (uV): ", r0.voltage);
  column("Measured Current (uA): ", r0.current);
  column("Current Limit (uA): ", r0.currentLimit);
  column("Temperature (C): ", r0.temperature);
  column("Kelvin Sensing Mode: ", r0.kelvinSensingEnable);
  column("Operational Mode: ", r0.operationalMode);
  column("Operational State: ", r0.operationalState);
  column("Rail 1 Enable: ", enabled(r1.enable));
  column("Measured Voltage (uV): ", r1.voltage);
  column("Measured Current (uA): ", r1.current);
  column("Current Limit (uA): ", r1.currentLimit);
}

void quelLogger::_log_LOADRails(std::ostream& out, const Quel_DataStore& d) {
  const RailData_t& r0 = d.rail[0];
  Columns column(out, d);
  column("Rail 0 Enable: ", enabled(r0.enable));
  column("Measured Voltage (uV): ", r0.voltage);
  column("Measured Current (uA): ", r0.current);
  column("Current Limit (uA): ", r0.currentLimit);
  column("Temperature (C): ", r0.temperature);
  column("Operational Mode: ", r0.operationalMode);
  column("Operational State: ", r0.operationalState);
}

// Closes the line for every model. The firmware word appears twice, as stored and as
// unpackVersion() renders it, and the model column shows modelByte, not the model field that
// picked the blocks.
void quelLogger::_log_DeviceInfo(std::ostream& out, const Quel_DataStore& d) {
  Columns column(out, d);
  column("User LED: ", d.userLed);
  column("Input Voltage (uV): ", d.inputVoltage);
  column("Build Number: ", d.firmwareVersion);
  column("Version Number: ", unpackVersion(d.firmwareVersion));
  column("Model: ", d.modelByte);
  column("Module: ", d.moduleAddress);
  column("Hardware Offset: ", d.hardwareOffset);
  column("Software Offset: ", d.softwareOffset);
  column("Router: ", d.router);
}

void quelLogger::_log_EndLine(std::ostream& out) {
  out << '\n';
  // Until here the line exists only in memory; this flush hands it over in one piece and sets the
  // stream's error bit if that fails.
  out.flush();
}
