/*
 * Counts the failed device calls of one sampler run and turns each into a debug line and a message
 * for the engine to forward. A lost link, or a time-out at the limit, also asks for a reconnect.
 * The caller hands each result to e() and reads the count afterwards to decide whether to stop.
 */
#include "KorvaneError.h"

#include <QDebug>

#include <utility>

KorvaneError::KorvaneError(uint32_t serialNumber, QString deviceType, QObject* engine,
                           int maxErrors)
    : QObject(engine),
      serialNumber(serialNumber),
      maxErrors(maxErrors == 0 ? 3 : maxErrors),
      deviceType(std::move(deviceType)) {
  // Same thread as the engine, so both deliver synchronously.
  connect(this, SIGNAL(sig_reconnect(uint32_t)), engine, SLOT(slot_reconnect(uint32_t)));
  connect(this, SIGNAL(sig_quelEngineError(QString)), engine,
          SLOT(slot_messageForwarder(QString)));
}

QString CallText::toString() const {
  if (!format) return text;
  switch (values) {
    case Values::Index:
      return QString::asprintf(format, index);
    case Values::IndexValue:
      return QString::asprintf(format, index, value);
    case Values::IndexText:
      return QString::asprintf(format, index, textValue);
    case Values::None:
      break;
  }
  // A text without values is not run through printf, so a % in it stays a plain character.
  return QString::fromUtf8(format);
}

void KorvaneError::e(aErr err, int line, const CallText& callText) {
  if (err == aErrNone) {
    // Success resets only the last error. The count stays, so failures add up even with good calls
    // between them.
    lastError = aErrNone;
    return;
  }
  ++errorCount;
  qDebug().noquote() << deviceType << " SN: " << serialNumber << " Error: " << static_cast<int>(err)
                     << " Line: " << line;

  // A lost link is re-established at once; time-outs only once the call has
  // seen enough errors to suspect the link.
  const bool reconnect =
      err == aErrConnection || (err == aErrTimeout && errorCount >= maxErrors);
  // With a limit of 3, a time-out that is the first or second error only counts; as the third or
  // later it reconnects.
  if (reconnect) {
    qDebug() << "Attempting to reconnect to device.";
    emit sig_reconnect(serialNumber);
  }
  if (errorCount >= maxErrors) {
    qDebug() << " Maximum amount of allowed errors reached: " << maxErrors;
  }

  emit sig_quelEngineError(deviceType +
                           QString::asprintf(": %08X, Error: %d CMD: ", serialNumber,
                                             static_cast<int>(err)) +
                           callText.toString());
  lastError = err;
}
