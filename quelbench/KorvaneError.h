#pragma once
// Error accountant of one sampler call (one periodic sample of a device, or
// one applied request): counts failed device calls, reports each as a line for
// the main window's log view, asks the engine to reconnect a device whose link
// is lost or keeps timing out, and tells the sampler when to give up.

#include <QObject>
#include <QString>

#include <cstdint>
#include <utility>

#include "aError.h"

// The text of one device call ("quel.digital[%d].setState(state);" and its
// values), formatted printf-style only when it is shown: most calls succeed,
// and their texts are then never needed. A text without values is used as it
// stands. Pointers are kept, not copied: a CallText lives as long as the
// call it names.
class CallText {
 public:
  CallText(const char* text) : format(text) {}  // NOLINT(google-explicit-constructor)
  CallText(QString text) : text(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  CallText(const char* format, int index) : format(format), values(Values::Index), index(index) {}
  CallText(const char* format, int index, int value)
      : format(format), values(Values::IndexValue), index(index), value(value) {}
  CallText(const char* format, int index, const char* textValue)
      : format(format), values(Values::IndexText), index(index), textValue(textValue) {}

  QString toString() const;

 private:
  enum class Values { None, Index, IndexValue, IndexText };
  const char* format = nullptr;  // null: `text` holds the text
  Values values = Values::None;
  int index = 0;
  int value = 0;
  const char* textValue = nullptr;
  QString text;
};

class KorvaneError : public QObject {
  Q_OBJECT

 public:
  // `engine` becomes the parent and receives sig_reconnect in its
  // slot_reconnect(uint32_t) and sig_quelEngineError in its
  // slot_messageForwarder(QString). A maxErrors of 0 means 3.
  KorvaneError(uint32_t serialNumber, QString deviceType, QObject* engine, int maxErrors = 0);

  // Records the result of one device call; `line` is the caller's source line
  // (debug output only), `callText` names the call ("quel.system.setLED(LED);");
  // it is formatted only when err is not aErrNone.
  void e(aErr err, int line, const CallText& callText);

  int getErrorCount() const { return errorCount; }
  aErr getLastError() const { return lastError; }
  int getMaxError() const { return maxErrors; }
  bool atErrorLimit() const { return errorCount >= maxErrors; }

 signals:
  void sig_reconnect(uint32_t _sn);
  void sig_quelEngineError(QString s);

 private:
  int errorCount = 0;
  uint32_t serialNumber;
  aErr lastError = aErrNone;
  int maxErrors;
  QString deviceType;
};
