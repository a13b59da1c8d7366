#pragma once
// CSV sample logs, one file per device the user logs. Lives on a thread of its
// own; starts and stops come from the forms, samples from the engine, all as
// queued copies. The first line of a log holds the column labels, every line
// is flushed as soon as it is complete. A line the file does not take whole
// (a full disk) is dropped whole; the log view hears once when writing starts
// to fail and once when it works again.

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "Quel_DataStore.h"
#include "quelLineFile.h"

class quelLogger : public QObject {
  Q_OBJECT

 public:
  explicit quelLogger(QObject* parent = nullptr);
  ~quelLogger() override;

  struct LoggerInfo_t {
    std::unique_ptr<quelLineFile> buffer;  // the file, opened for appending
    std::unique_ptr<std::ostream> file;    // writes into buffer
    std::string fileName;
    bool headerPending = true;   // the next line holds the labels
    bool writeFailing = false;   // the last line could not be written
    unsigned long linesLost = 0;  // lines dropped since writing began to fail
  };

 public slots:
  void slot_logStartLogging(Quel_DataStore _data, std::string fileName);
  void slot_logStopLogging(Quel_DataStore _data);
  void slot_logSampleReady(Quel_DataStore _data);

 signals:
  // A line for the main window's log view: a log file that did not open, and
  // a log whose writes begin to fail or work again.
  void sig_messageForwarder(QString s);

 private:
  bool _addLogger(uint32_t serialNumber, std::unique_ptr<LoggerInfo_t> entry);
  LoggerInfo_t* _findLogger(uint32_t serialNumber);
  void _removeLogger(uint32_t serialNumber);
  // Keeps track of whether the line just flushed reached the file.
  void _lineDone(LoggerInfo_t* entry);

  // Column groups: labels when the record's logHeaderPending is set, values
  // otherwise; every column ends with a comma.
  void _log_SystemTimeStamp(std::ostream& out, const Quel_DataStore& d);
  void _log_RealTimeClock(std::ostream& out, const Quel_DataStore& d);
  void _log_Digitals(std::ostream& out, const Quel_DataStore& d, uint8_t pins);
  void _log_Analogs_STD(std::ostream& out, const Quel_DataStore& d, uint8_t channels);
  void _log_Analogs_DAQ(std::ostream& out, const Quel_DataStore& d, uint8_t channels);
  void _log_Relay(std::ostream& out, const Quel_DataStore& d, uint8_t channels);
  void _log_UARTs(std::ostream& out, const Quel_DataStore& d, uint8_t channels);
  void _log_IOSerialRails(std::ostream& out, const Quel_DataStore& d);
  void _log_USBPortStatus(std::ostream& out, const Quel_DataStore& d);
  void _log_PMRails(std::ostream& out, const Quel_DataStore& d);
  void _log_LOADRails(std::ostream& out, const Quel_DataStore& d);
  void _log_DeviceInfo(std::ostream& out, const Quel_DataStore& d);
  void _log_EndLine(std::ostream& out);

  std::map<uint32_t, std::unique_ptr<LoggerInfo_t>> table;
};
