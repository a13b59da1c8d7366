/*
 * Keeps the devices in a table by serial number and refreshes it from a timer. A discovery pass
 * lists the USB modules, adds the scanner's latest TCP/IP result, creates entries for new serial
 * numbers, probes the I2C bus behind suitable devices for children, and finally removes what was
 * neither listed nor answered for. Each entry owns its model object, on which the connection slots
 * act, directly or through the parent's link. Additions and removals are announced by signals,
 * which keep the window's tree in step.
 */
#include "QuelEngine.h"

#include <QDebug>

#include <algorithm>

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "QuelModelTable.h"
#include "QuelTcpipScanner.h"

using Tessivar::Korvane::I2CClass;
using Tessivar::Korvane::Link;
using Tessivar::Korvane::SystemClass;

namespace {

void debugLine(const QString& text) { qDebug().noquote() << text; }

}  // namespace

QuelEngine::QuelEngine(QObject* parent)
    : QObject(parent), tcpipScanner(std::make_unique<QuelTcpipScanner>()) {}

QuelEngine::~QuelEngine() {
  // The loop takes the first entry afresh each time, because _removeDevice erases it and would
  // invalidate a held iterator.
  tcpipScanner.reset();
  while (!devices.empty()) _removeDevice(devices.begin()->first);
}

// --- Start and switches ---

void QuelEngine::slot_startEngine() {
  debugLine("Starting discovery timer");
  // The timers are created in this slot, not in the constructor, because a QTimer must be started
  // on the thread it lives in and this slot runs on the engine's thread.
  discoveryTimer = new QTimer(this);
  connect(discoveryTimer, &QTimer::timeout, this, &QuelEngine::_slot_discoverDevices);
  discoveryTimer->start(QuelTcpipScanner::kPeriod);  // the scanner paces itself by the same period
  debugLine("Starting sampling timer");
  samplingTimer = new QTimer(this);
  samplingTimer->setTimerType(Qt::PreciseTimer);
  // Fires once, 100 ms after the start; each further pass needs another start().
  samplingTimer->setSingleShot(true);
  connect(samplingTimer, &QTimer::timeout, this, &QuelEngine::_slot_sampleQuels);
  samplingTimer->start(100);
}

void QuelEngine::slot_indirectDiscovery(bool enable) {
  indirectDiscoveryEnable = enable;
  scratchText = QString("Korvane Discovery: ") + (enable ? "Enabled" : "Disabled");
  emit sig_messageForwarder(scratchText);
}

void QuelEngine::slot_tcpipDiscovery(bool enable) {
  tcpipDiscoveryEnable = enable;
  tcpipScanner->setEnabled(enable);
  // Dropping the list also keeps _connectDevice from using an old spec. Devices known only from
  // TCP/IP are then in no list and leave the table at the next discovery pass.
  if (!enable) tcpipFound.clear();
  scratchText = QString("TCPIP Discovery: ") + (enable ? "Enabled" : "Disabled");
  emit sig_messageForwarder(scratchText);
}

void QuelEngine::slot_messageForwarder(QString s) { emit sig_messageForwarder(s); }

// --- Device table ---

KV_Struct_t* QuelEngine::_find(uint32_t serialNumber) {
  const auto it = devices.find(serialNumber);
  return it == devices.end() ? nullptr : it->second;
}

KV_Struct_t* QuelEngine::_newEntry(uint32_t serialNumber, int model, uint32_t parentSerialNumber) {
  auto* entry = new KV_Struct_t;
  entry->data.serialNumber = serialNumber;
  entry->data.model = model;
  entry->data.sampleCount = 0;
  entry->parentSerialNumber = parentSerialNumber;
  // A child is created by a probe that has just reached it, so it counts as seen; otherwise the
  // check at the end of the same pass would remove it at once.
  entry->seenByIndirectDiscovery = parentSerialNumber != 0;
  return entry;
}

void QuelEngine::_addDevice(uint32_t serialNumber, KV_Struct_t* entry) {
  // Callers look the serial number up first: an entry already stored under it would be overwritten
  // without being freed.
  devices[serialNumber] = entry;
  emit sig_guiAddDevice(serialNumber, entry->data.model, entry->parentSerialNumber);
}

void QuelEngine::_removeDevice(uint32_t serialNumber) {
  KV_Struct_t* entry = _find(serialNumber);
  if (!entry) return;
  // The link is closed while the model object still exists, then the object and the entry are
  // freed. The signal comes last, when the table no longer holds the device.
  _disconnectDevice(entry);
  _DestoryQuel(entry);
  delete entry;
  devices.erase(serialNumber);
  emit sig_guiRemoveDevice(serialNumber);
}

void QuelEngine::_removeChildren(uint32_t serialNumber) {
  // Serial numbers are collected first, because _removeDevice erases from the map that is being
  // walked.
  std::vector<uint32_t> children;
  for (const auto& [sn, entry] : devices) {
    if (entry->parentSerialNumber == serialNumber) children.push_back(sn);
  }
  for (uint32_t child : children) {
    scratchText = QString::asprintf("Remove Device (child): %08X", child);
    debugLine(scratchText);
    _removeDevice(child);
  }
}

void QuelEngine::_removeSelf(uint32_t serialNumber) {
  scratchText = QString::asprintf("Remove Device (self): %08X", serialNumber);
  debugLine(scratchText);
  _removeDevice(serialNumber);
}

void QuelEngine::_CreateQuel(KV_Struct_t* entry) {
  const QuelModelInfo* info = quelModelInfo(entry->data.model);
  if (info) _CreateQuel(entry, info->defaultAddress);
}

void QuelEngine::_CreateQuel(KV_Struct_t* entry, int address) {
  const QuelModelInfo* info = quelModelInfo(entry->data.model);
  // Stays null for a model without a table row; connecting such an entry gives aErrNotFound.
  entry->module = info ? info->create(static_cast<uint8_t>(address)) : nullptr;
}

void QuelEngine::_DestoryQuel(KV_Struct_t* entry) {
  delete entry->module;
  entry->module = nullptr;
}

// --- Connections ---

aErr QuelEngine::_connectDevice(KV_Struct_t* entry) {
  // A listed-only model needs no link, so this reports success, whereas the indirect way answers
  // aErrUnknown for it.
  if (quelIsListedOnly(entry->data.model)) return aErrNone;
  const QuelModelInfo* info = quelModelInfo(entry->data.model);
  if (!info || !entry->module) return aErrNotFound;
  if (info->transport == TCPIP) {
    // A TCP/IP enumeration runs on the scanner's thread most of the time and
    // holds the discovery reply port; connect with what it found instead of
    // enumerating again.
    const uint32_t sn = entry->data.serialNumber;
    const auto it = std::find_if(tcpipFound.begin(), tcpipFound.end(),
                                 [sn](const linkSpec& s) { return s.serial_num == sn; });
    if (it != tcpipFound.end()) return entry->module->connectFromSpec(*it);
  }
  // Used for the other transports, and for a TCP/IP device that the last scan result does not
  // contain.
  return entry->module->connect(info->transport, entry->data.serialNumber);
}

aErr QuelEngine::_connectDevice_indirect(KV_Struct_t* entry) {
  KV_Struct_t* parent = _find(entry->parentSerialNumber);
  if (!parent) return aErrUnknown;
  // A child's link runs through its parent's, so a closed parent is opened first.
  if (parent->module && !_isConnected(parent)) _connectDevice(parent);
  if (parent->module) {
    SystemClass system;
    system.init(parent->module, 0);
    system.routeToMe(1);
  }
  const int model = entry->data.model;
  if (quelIsListedOnly(model)) return aErrUnknown;
  if (model == 247 || !entry->module) return aErrNotFound;
  return entry->module->connectThroughLinkModule(parent->module);
}

aErr QuelEngine::_disconnectDevice(KV_Struct_t* entry) {
  if (quelIsListedOnly(entry->data.model)) return aErrNone;
  if (!entry->module) return aErrNotFound;
  return entry->module->disconnect();
}

bool QuelEngine::_isConnected(KV_Struct_t* entry) {
  return entry->module && entry->module->isConnected();
}

void QuelEngine::slot_connectToDevice(uint32_t serialNumber) {
  KV_Struct_t* entry = _find(serialNumber);
  if (!entry) return;
  // A parent serial number of 0 marks a device found directly. Both ways write a failure to the
  // debug output only; no signal tells the window.
  if (entry->parentSerialNumber != 0) {
    const aErr err = _connectDevice_indirect(entry);
    if (err != aErrNone) {
      qDebug().noquote().nospace() << "Error Connecting to indirect device: " << serialNumber
                                   << " Error: " << static_cast<int>(err);
    } else {
      qDebug().noquote().nospace() << "Connected to Indirect Device: " << serialNumber;
    }
    return;
  }
  const aErr err = _connectDevice(entry);
  if (err != aErrNone) {
    qDebug().noquote().nospace() << "Error Connecting to device: " << serialNumber
                                 << " Error: " << static_cast<int>(err);
  } else {
    qDebug().noquote().nospace() << "Connected to Device: " << serialNumber;
  }
}

void QuelEngine::slot_disconnectFromDevice(uint32_t serialNumber) {
  KV_Struct_t* entry = _find(serialNumber);
  if (!entry) return;
  const aErr err = _disconnectDevice(entry);
  if (err != aErrNone) {
    qDebug().noquote().nospace() << "Error Disconnecting from device: " << serialNumber
                                 << " Error: " << static_cast<int>(err);
  } else {
    qDebug().noquote().nospace() << "Disconnected from Device: " << serialNumber;
  }
}

void QuelEngine::slot_reconnect(uint32_t serialNumber) {
  // KorvaneError calls this synchronously, so the attempt is over before its error report goes on.
  // The connect is tried even if the disconnect failed.
  slot_disconnectFromDevice(serialNumber);
  slot_connectToDevice(serialNumber);
}

// --- Discovery ---

void QuelEngine::_slot_discoverDevices() {
  std::list<linkSpec> found;
  aDiscovery_EnumerateModules(USB, Link::sFindAll, &found);

  if (tcpipDiscoveryEnable) {
    // The newest finished enumeration of the scanner; the previous one until
    // a newer one is done.
    std::vector<linkSpec> fresh;
    // Without a new result the old list stays in use; an empty one would make
    // _checkForMissingDevices remove the TCP/IP devices between two scans.
    if (tcpipScanner->takeResult(&fresh)) tcpipFound.swap(fresh);
    qDebug().noquote().nospace() << "Found " << tcpipFound.size() << " TCPIP Devices";
    found.insert(found.end(), tcpipFound.begin(), tcpipFound.end());
  }

  for (const linkSpec& spec : found) {
    // A device listed by both USB and TCP/IP gets one entry: its second spec finds the entry made
    // for the first.
    if (!_find(spec.serial_num)) {
      debugLine("This is a new device");
      KV_Struct_t* entry = _newEntry(spec.serial_num, static_cast<int>(spec.model), 0);
      _CreateQuel(entry);
      qDebug().noquote().nospace() << "Adding Device: " << spec.serial_num;
      _addDevice(spec.serial_num, entry);
    }
    KV_Struct_t* entry = _find(spec.serial_num);
    const QuelModelInfo* info = quelModelInfo(entry->data.model);
    // Only devices found directly are probed through, so children have no children of their own.
    if (entry->parentSerialNumber == 0 && indirectDiscoveryEnable && info && info->probedThrough) {
      _discoverIndirectly(spec.serial_num);
    }
  }
  // Comes after the probes, because they set the flags that keep children in the table.
  _checkForMissingDevices(found);
}

void QuelEngine::_discoverIndirectly(uint32_t serialNumber) {
  KV_Struct_t* router = _find(serialNumber);
  if (!router || !router->module) return;
  Module* routerModule = router->module;
  // Remembered so that a link opened just for the probing is closed again at the end, while one
  // already in use stays open.
  const bool wasConnected = _isConnected(router);
  if (!wasConnected) _connectDevice(router);

  I2CClass i2c;
  i2c.init(routerModule, 0);
  i2c.setSpeed(3);
  SystemClass routerSystem;
  routerSystem.init(routerModule, 0);

  const uint8_t own = routerModule->getModuleAddress();
  // Tries the even addresses 2, 4, 6 up to 254, which makes 127, and skips the router's own so
  // that it does not find itself.
  for (int a = 2; a <= 254; a += 2) {
    if (a == own) continue;
    const uint8_t zeros[2] = {0, 0};
    // The two zero bytes only test whether something answers; a failed write moves on to the next
    // address.
    if (i2c.write(static_cast<uint8_t>(a), 2, zeros) != aErrNone) continue;

    Module probe(static_cast<uint8_t>(a), 0);
    qDebug().noquote().nospace() << "Found Indirect Device at: " << a;
    routerSystem.routeToMe(1);
    const bool probeWasConnected = probe.isConnected();
    if (!probeWasConnected) probe.connectThroughLinkModule(routerModule);

    SystemClass probeSystem;
    probeSystem.init(&probe, 0);
    uint32_t sn = 0;
    uint8_t model = 0;
    const aErr snErr = probeSystem.getSerialNumber(&sn);
    const aErr modelErr = probeSystem.getModel(&model);
    const uint8_t address = probe.getModuleAddress();

    // A responder that cannot tell who it is (or says 0) is no device.
    const bool identified = snErr == aErrNone && modelErr == aErrNone && sn != 0;
    if (identified) {
      if (KV_Struct_t* known = _find(sn)) {
        known->seenByIndirectDiscovery = true;
      } else {
        KV_Struct_t* entry = _newEntry(sn, model, serialNumber);
        // Uses the address that answered, not the model's default, since the module may be set to
        // another one.
        _CreateQuel(entry, address);
        debugLine("Adding Indirect Device:");
        _addDevice(sn, entry);
        if (!wasConnected) routerSystem.routeToMe(0);
      }
    }
    if (!probeWasConnected) probe.disconnect();
  }
  if (!wasConnected) _disconnectDevice(router);
}

void QuelEngine::_checkForMissingDevices(const std::list<linkSpec>& found) {
  std::vector<uint32_t> missing;
  for (const auto& [sn, entry] : devices) {
    if (entry->parentSerialNumber != 0 && _find(entry->parentSerialNumber) &&
        entry->seenByIndirectDiscovery) {
      // The flag is good for one pass, so the next probe has to set it again. With indirect
      // discovery switched off nothing does, and a child that is not listed directly goes at the
      // next pass.
      entry->seenByIndirectDiscovery = false;
      continue;
    }
    const uint32_t serial = sn;
    if (std::any_of(found.begin(), found.end(),
                    [serial](const linkSpec& s) { return s.serial_num == serial; })) {
      continue;
    }
    missing.push_back(sn);
  }
  for (uint32_t sn : missing) _removeDevice(sn);
  // A parent that vanished takes its children with it in this pass, also
  // those whose serial number comes before the parent's in the walk.
  for (bool removed = true; removed;) {
    // Erasing invalidates the iterator, so the walk starts over after each removal. If 9 has gone
    // and left children 3 and 12, the first walk removes 3, the second 12, and the third finds
    // nothing and ends the loop.
    removed = false;
    for (const auto& [sn, entry] : devices) {
      if (entry->parentSerialNumber != 0 && !_find(entry->parentSerialNumber)) {
        _removeDevice(sn);
        removed = true;
        break;
      }
    }
  }
}
