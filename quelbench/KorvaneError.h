#pragma once
// Error accountant of one sampler call (one periodic sample of a device, or
// one applied request): counts failed device calls, reports each as a line for
// the main window's log view, asks the engine to reconnect a device whose link
// is lost or keeps timing out, and tells the sampler when to give up.

#include <QObject>
#include <QString>

#include <cstdint>

#include "aError.h"

class KorvaneError : public QObject {
  Q_OBJECT

 public:
  // `engine` becomes the parent and receives sig_reconnect in its
  // slot_reconnect(uint32_t) and sig_quelEngineError in its
  // slot_messageForwarder(QString). A maxErrors of 0 means 3.
  KorvaneError(uint32_t serialNumber, QString deviceType, QObject* engine, int maxErrors = 0);

  // Records the result of one device call; `line` is the caller's source line
  // (debug output only), `callText` names the call ("quel.system.setLED(LED);").
  void e(aErr err, int line, QString callText);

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
