// The port and hub names kept on the hub as one text in slot 10 of store 0:
// read after every (re)connection, written whole after every rename.
#include <QDebug>
#include <QStringList>

#include <vector>

#include "QuelWorker.h"
#include "QuelWorkerTexts.h"

namespace {
constexpr uint8_t kNamesSlot = 10;
constexpr int kHubNameIndex = 8;
constexpr size_t kHeaderBytes = 6;  // "NAMES\n"
constexpr int kMaxTextLength = 4095;
constexpr int kUSBEntity = 18;
constexpr int kSystemEntity = 3;
}  // namespace

void QuelWorker::setDefaultNames() {
  for (QString& name : names) name.clear();
}

// Until a read succeeds, what the hub holds is not known: a rename then
// reads first, and every poll reads again.
void QuelWorker::getPortNames() {
  setDefaultNames();
  reported.forget(ReportedValues::Names);
  if (!module.isConnected()) {
    if (_isDemo()) reported.learn(ReportedValues::Names);  // the demo holds none
    return;
  }
  size_t size = 0;  // a size that could not be read is an empty slot, never a stale value
  aErr err = store0.getSlotSize(kNamesSlot, &size);
  if (err != aErrNone) {
    _log(QString("Error reading store size: %1").arg(err));
    return;
  }
  if (size < kHeaderBytes) {
    reported.learn(ReportedValues::Names);
    return;
  }
  qDebug() << "QuelWorker: names slot holds" << size << "bytes";
  std::vector<uint8_t> buffer(size, 0);
  size_t count = 0;
  err = store0.unloadSlot(kNamesSlot, size, buffer.data(), &count);
  if (err != aErrNone) {
    _log(QString("Error reading name data from store: %1").arg(err));
    return;
  }
  if (count != size) {
    _log(QString("Got wrong size back when reading store: got %1; expected %2").arg(count).arg(size));
    return;
  }
  reported.learn(ReportedValues::Names);
  size_t length = 0;
  while (length < size && buffer[length] != 0) ++length;
  parseStoredNameData(QString::fromUtf8(reinterpret_cast<const char*>(buffer.data()), static_cast<int>(length)));
}

void QuelWorker::_showHubNames(int renaming) {
  if (!reported.known(ReportedValues::Names) || !module.isConnected()) return;
  for (int index = 0; index < kNames; ++index) {
    if (index == renaming || names[index] == shownNames[index]) continue;
    shownNames[index] = names[index];
    emit sig_nameChanged(names[index], index);
  }
}

void QuelWorker::parseStoredNameData(QString text) {
  bool inEntries = false;
  for (const QString& line : text.split('\n')) {
    qDebug() << "QuelWorker: names line" << line;
    if (line.isEmpty()) return;
    if (!inEntries) {
      inEntries = line == "NAMES";
      continue;
    }
    const QStringList sides = line.split('=');
    if (sides.size() != 2) continue;
    const QStringList key = sides[0].split('.');
    if (key.size() < 2) continue;
    const int entity = key[0].toInt();
    const int command = key[1].toInt();
    int index = -1;
    if (entity == kSystemEntity) {
      index = kHubNameIndex;
    } else if (entity == kUSBEntity) {
      if (key.size() != 3) continue;
      const int subindex = key[2].toInt();
      if (subindex < 0 || subindex > kHubNameIndex) continue;
      index = subindex;
    } else {
      _log(QString("   Unsupported name command: %1.%2").arg(entity).arg(command));
      continue;
    }
    if (names[index] != sides[1]) {
      names[index] = sides[1];
      shownNames[index] = names[index];
      emit sig_nameChanged(names[index], index);
    }
  }
}

bool QuelWorker::setPortAndSystemNames() {
  const QString text = hubtext::storedNames(names);
  if (text.size() > kMaxTextLength) {
    _log(QString("Names too long to be saved to the device (current is %1; max=%2 characters)")
             .arg(text.size())
             .arg(kMaxTextLength));
    return false;
  }
  if (!module.isConnected()) return true;
  qDebug() << "QuelWorker: writing names," << text.size() << "characters:" << text;
  const QByteArray bytes = text.toUtf8();
  const aErr err = store0.loadSlot(kNamesSlot, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                   static_cast<uint16_t>(bytes.size()));
  if (err == aErrNone) return true;
  // The hub may hold part of the text, or its old one: the window shows
  // what it holds, read again.
  _log(QString("Error writing names to store: %1").arg(err));
  _log("Names not saved to the hub: showing the names it holds");
  getPortNames();
  _showHubNames();
  return true;
}

void QuelWorker::changePortName(QString name, int index) {
  const bool onePort = index >= 0 && index < kNames;
  // A hub that is away takes no name: the label goes back.
  if (!module.isConnected() && !_isDemo()) {
    _log("Names not saved: the hub is not connected");
    if (onePort) {
      shownNames[index] = names[index];
      emit sig_nameChanged(names[index], index);
    }
    return;
  }
  // Names the hub holds but that were never read would be lost by the write:
  // read them first, and keep the slot as it is when that fails again.
  if (!reported.known(ReportedValues::Names) && module.isConnected()) {
    getPortNames();
    _showHubNames(index);
    if (!reported.known(ReportedValues::Names)) {
      if (onePort) names[index] = shownNames[index] = name;
      _log("Names not saved: the names stored on the hub could not be read");
      return;
    }
  }
  const QString previous = onePort ? names[index] : QString();
  if (onePort) names[index] = shownNames[index] = name;
  // A name too long to be stored goes back, or no later rename could be.
  if (!setPortAndSystemNames() && onePort) {
    names[index] = shownNames[index] = previous;
    emit sig_nameChanged(previous, index);
  }
}

void QuelWorker::changeSystemName(QString name) { changePortName(name, kHubNameIndex); }
