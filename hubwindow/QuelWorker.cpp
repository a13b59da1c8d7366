// The worker's life: construction, connection (given hub, discovered hub,
// the user's choice), the poll cycle with reconnection.
#include "QuelWorker.h"

#include <QDebug>

#include <algorithm>

#include "QuelWorkerTexts.h"
#include "aDiscover.h"

using Tessivar::Korvane::Module;

namespace {
constexpr uint8_t kHubModuleAddress = 6;
}  // namespace

// Queued connections look argument types up by the name written in the signal, so these typedef
// names need registering themselves.
void hub_registerMetaTypes() {
  qRegisterMetaType<int32_t>("int32_t");
  qRegisterMetaType<uint32_t>("uint32_t");
  qRegisterMetaType<uint8_t>("uint8_t");
  qRegisterMetaType<int8_t>("int8_t");
}

QuelWorker::QuelWorker(linkSpec* spec, QObject* parent)
    : QObject(parent), module(0, true, 0), storedSpec{} {
  // Copied, so the caller's spec need not outlive this call. With a null spec the serial number
  // stays 0, which start() takes as the request to search.
  if (spec) storedSpec = *spec;
  // All bits set marks a value not yet read; _showHubSetting does not report such a value to the
  // window.
  std::fill(std::begin(portCurrentLimits), std::end(portCurrentLimits), 0xFFFFFFFFu);
  std::fill(std::begin(portModes), std::end(portModes), uint8_t{0xFF});
}

QuelWorker::~QuelWorker() {
  appNap.resume();
  qDebug() << "QuelWorker: disconnecting the hub";
  module.disconnect();
}

void QuelWorker::getConnectedModel(uint8_t* out) {
  if (out) *out = model.load();
}

QString QuelWorker::serialText(uint32_t serial) {
  // Serial 0x1a2b gives "0X00001A2B", since toUpper changes the prefix too. connectUserChosenQuel
  // compares this exact text with the user's choice, so both sides must use this method.
  return QString("0x%1").arg(serial, 8, 16, QChar('0')).toUpper();
}

void QuelWorker::start() {
  appNap.suspend();
  if (storedSpec.serial_num != 0)
    initializeQuel(&storedSpec);
  else
    connectQuelWithDialog();
}

void QuelWorker::initializeQuel(linkSpec* spec) {
  const uint8_t specModel = static_cast<uint8_t>(spec->model);
  if (specModel == kLargeHub) {
    portCount = 8;
  } else if (specModel == kSmallHub) {
    portCount = 4;
  } else {
    _log("No link found. Running in demo mode as Ovrel8.");
    portCount = 8;
    // Returning before connectFromSpec means no link is tried, the state _isDemo looks for.
    model = kLargeHub;
    return;
  }
  module.setModuleAddress(kHubModuleAddress);
  model = specModel;
  // The entities are bound once here; the reconnection in pollQuelForChanges works on the module
  // alone.
  system.init(&module, 0);
  store0.init(&module, 0);
  store1.init(&module, 1);
  usb.init(&module, 0);
  temperatureEntity.init(&module, 0);
  const aErr err = module.connectFromSpec(*spec);
  if (err != aErrNone) {
    _log(QString("Error connecting to device: %1").arg(err));
    return;
  }
  _log(specModel == kSmallHub ? "Successfully connected to Ovra4" : "Successfully connected to Ovrel8");
  emit Sig_Secondary_GUI_Init();
}

bool QuelWorker::hubDiscoveryCallback(const linkSpec* spec, bool* bSuccess, void* ref) {
  if (spec && (spec->model == kSmallHub || spec->model == kLargeHub)) {
    // A static callback has no object, so ref carries the discovered list. Other models are
    // skipped without setting bSuccess.
    static_cast<std::vector<linkSpec>*>(ref)->push_back(*spec);
    *bSuccess = true;
  }
  return true;
}

void QuelWorker::connectQuelWithDialog() {
  // Cleared so that a second search lists no hub twice. The list is kept afterwards because the
  // user's choice comes back later as a serial text only.
  discovered.clear();
  aDiscovery_EnumerateModules(USB, hubDiscoveryCallback, &discovered);
  if (discovered.size() == 1) {
    initializeQuel(&discovered.front());
  } else if (discovered.size() > 1) {
    QStringList serials;
    for (const linkSpec& s : discovered) serials << serialText(s.serial_num);
    emit selectQuelFromListSignal(serials);
  } else {
    emit requestMsgBox("No devices found.\nRunning in demo mode.");
  }
}

void QuelWorker::connectUserChosenQuel(QString quelSerialNumber) {
  for (linkSpec& s : discovered) {
    if (serialText(s.serial_num) == quelSerialNumber) {
      // Makes the next poll read the identity again for the chosen hub.
      reported.forgetIdentity();
      initializeQuel(&s);
      return;
    }
  }
}

bool QuelWorker::_isDemo() {
  linkSpec spec;
  return module.getLinkSpecifier(&spec) != aErrNone || spec.type == INVALID;
}

bool QuelWorker::_canReport() { return module.isConnected() || _isDemo(); }

void QuelWorker::pollQuelForChanges() {
  linkSpec spec{};
  const bool haveSpec = module.getLinkSpecifier(&spec) == aErrNone;
  // True for the demo as well as for a live link. Identity and names are read only until known;
  // the values after them are read at each poll.
  if (!haveSpec || spec.type == INVALID || module.isConnected()) {
    lostLinkCount = 0;
    if (!reported.known(ReportedValues::Identity)) updateQuelInfo();
    if (!reported.known(ReportedValues::Names)) {
      getPortNames();
      _showHubNames();
    }
    updateTemperature();
    if (model == kSmallHub)
      updateInputVoltage();
    else
      updateInputVoltageCurrent();
    updateUserLed();
    updatePortVoltageAndCurrent();
    updateHubMode();
    updatedHubState();
    updateHubErrorStatus();
    updateCurrentLimit();
    updatePortMode();
    updateUpstreamPort();
    updateUpstreamMode();
    updateUpstreamBoost();
    updateEnumerationDelay();
    updateDownstreamBoost();
    updateUptime();
  } else {
    // Logged on the first lost poll, with one reconnection try per poll. The 8-bit counter returns
    // to 0 after 256 lost polls, so a long outage is logged again.
    if (lostLinkCount == 0) _log("Lost link. Trying to reconnect.");
    module.disconnect();
    module.reconnect();
    if (module.isConnected()) {
      // The hub may have changed, and the window may show changes asked
      // while it was away: every value is reported at its next read.
      reported.forgetAll();
      _log(QString("Reconnected to %1").arg(serialText(spec.serial_num)));
      emit Sig_Secondary_GUI_Init();
    }
    ++lostLinkCount;
  }
  // Sent on both paths, so a listener waiting for the end of a poll also hears it while the link
  // is down.
  emit finishedPolling();
}
