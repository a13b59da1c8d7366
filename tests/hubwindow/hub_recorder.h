/*
 * Turns each signal it connects into one line of text through a shared lambda, which appends the
 * line to a public vector and then hands it to an optional callback. Connecting comes before the
 * worker is started, because signals emitted earlier are not recorded. A caller can clear the
 * vector between steps and then compare it whole, by prefix or by kind. The connections name no
 * receiver object, so the lambdas run directly on the emitting thread; nothing locks the vector,
 * and the recorder has to stay at its address for as long as the worker can emit.
 */
#pragma once
// Everything a hub worker emits, recorded in order as short texts
// ("log:...", "info:...", "volt:0=...", ...), for the tests and the probe
// program that runs a worker on the emulated USB bus.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "QuelWorker.h"

namespace hub_test {

// Everything a worker emits, in order.
class Recorder {
 public:
  void connectTo(QuelWorker* w) {
    auto add = [this](const QString& s) {
      events.push_back(s.toStdString());
      // The reference points into events, so a callback that keeps the text past the next event
      // has to copy it.
      if (onEvent) onEvent(events.back());
    };
    QObject::connect(w, &QuelWorker::finishedPolling, [add] { add("finished"); });
    QObject::connect(w, &QuelWorker::logStringReady, [add](QString l) { add("log:" + l); });
    QObject::connect(w, &QuelWorker::selectQuelFromListSignal, [add](QStringList l) { add("choose:" + l.join(',')); });
    QObject::connect(w, &QuelWorker::requestMsgBox, [add](QString m) { add("box:" + m); });
    QObject::connect(w, &QuelWorker::Sig_Secondary_GUI_Init, [add] { add("init"); });
    QObject::connect(w, &QuelWorker::quelInfoChanged, [add](uint32_t s, QString m, uint32_t v) {
      // Serial and version are padded to eight hex digits: serial 0x1234 with version 0x25000001
      // gives "info:00001234,Ovra8,25000001".
      add(QString("info:%1,%2,%3").arg(s, 8, 16, QChar('0')).arg(m).arg(v, 8, 16, QChar('0')));
    });
    QObject::connect(w, &QuelWorker::portVoltageCurrentChanged,
                     [add](int c, int32_t v, int32_t i) { add(QString("volt:%1=%2,%3").arg(c).arg(v).arg(i)); });
    QObject::connect(w, &QuelWorker::portCurrentLimitChanged,
                     [add](int c, uint32_t l) { add(QString("limit:%1=%2").arg(c).arg(l)); });
    QObject::connect(w, &QuelWorker::portModeChanged,
                     [add](int c, uint8_t m) { add(QString("mode:%1=%2").arg(c).arg(m)); });
    QObject::connect(w, &QuelWorker::hubModeChanged, [add](uint32_t m) { add(QString("hubmode:%1").arg(m, 0, 16)); });
    QObject::connect(w, &QuelWorker::hubStateChanged, [add](int c, QString t, int8_t s) {
      // Brackets keep the outer spaces of the text visible: " ATT " on port 1 with speed 2 reads
      // "state:1=[ ATT ],2".
      add(QString("state:%1=[%2],%3").arg(c).arg(t).arg(s));
    });
    QObject::connect(w, &QuelWorker::hubErrorStatusChanged,
                     [add](int c, QString t) { add(QString("error:%1=[%2]").arg(c).arg(t)); });
    QObject::connect(w, &QuelWorker::temperatureChanged, [add](QString t) { add("temp:" + t); });
    QObject::connect(w, &QuelWorker::inputVoltageChanged, [add](uint32_t v) { add(QString("vin:%1").arg(v)); });
    QObject::connect(w, &QuelWorker::inputVoltageCurrentChanged,
                     [add](uint32_t v, uint32_t i) { add(QString("vin:%1,%2").arg(v).arg(i)); });
    QObject::connect(w, &QuelWorker::userLedChanged, [add](uint8_t l) { add(QString("led:%1").arg(l)); });
    QObject::connect(w, &QuelWorker::uptimeChanged, [add](QString t) { add("uptime:" + t); });
    QObject::connect(w, &QuelWorker::upstreamPortChanged, [add](QString t) { add("upstream:" + t); });
    QObject::connect(w, &QuelWorker::upstreamModeChanged,
                     [add](uint8_t m) { add(QString("upmode:%1").arg(m)); });
    QObject::connect(w, &QuelWorker::upstreamBoostChanged,
                     [add](uint8_t b) { add(QString("upboost:%1").arg(b)); });
    QObject::connect(w, &QuelWorker::enumerationDelayChanged,
                     [add](uint32_t d) { add(QString("delay:%1").arg(d)); });
    QObject::connect(w, &QuelWorker::downstreamBoostChanged,
                     [add](uint8_t b) { add(QString("downboost:%1").arg(b)); });
    QObject::connect(w, &QuelWorker::Sig_HandleDataSpeed,
                     [add](int c, int m) { add(QString("speed:%1=%2").arg(c).arg(m)); });
    // The name is filled in last, so a "%1" inside it is not taken for a placeholder.
    QObject::connect(w, &QuelWorker::sig_nameChanged,
                     [add](QString n, int i) { add(QString("name:%1=%2").arg(i).arg(n)); });
  }

  // The events whose text starts with `prefix`.
  std::vector<std::string> with(const std::string& prefix) const {
    std::vector<std::string> r;
    // Searching back from position 0 tests only the start of the text. An empty prefix matches
    // every event.
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) r.push_back(e);
    return r;
  }
  // The kinds of events ("volt", "log", ...) in order, consecutive repeats folded.
  std::vector<std::string> kinds() const {
    std::vector<std::string> r;
    for (const auto& e : events) {
      const std::string k = e.substr(0, e.find(':'));
      // "volt:0=...", "volt:1=...", "temp:...", "volt:2=..." fold to volt, temp, volt. Events
      // without a colon ("finished", "init") stay whole, since find returns npos.
      if (r.empty() || r.back() != k) r.push_back(k);
    }
    return r;
  }

  std::vector<std::string> events;
  std::function<void(const std::string&)> onEvent;  // called with each event as it comes
};

}  // namespace hub_test
