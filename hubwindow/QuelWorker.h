#pragma once
// The device side of one hub window: connects to one USB hub (4 or 8
// ports), polls it when the window asks, reports each value that changed,
// carries out the user's commands, keeps the port and hub names stored on
// the hub and reads the hub's event log. Without a hub it runs a demo with
// made-up values. Lives on a thread of its own; every slot runs there.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <vector>

#include "AppNapSuspender.h"
#include "Korvane-core.h"
#include "Korvane-entity.h"
#include "QuelWorkerReported.h"

// Hub model numbers: the four-port and the eight-port hub.
constexpr uint8_t kSmallHub = 17;
constexpr uint8_t kLargeHub = 19;

// Registers the value types the worker's signals carry across threads.
void hub_registerMetaTypes();

class QuelWorker : public QObject {
  Q_OBJECT

 public:
  // spec may be null: the worker then finds the hubs itself at start.
  explicit QuelWorker(linkSpec* spec = nullptr, QObject* parent = nullptr);
  ~QuelWorker() override;

  // The one call from another thread: the connected model, 0 before one is known.
  void getConnectedModel(uint8_t* model);

  void initializeQuel(linkSpec* spec);
  void connectQuelWithDialog();

 public slots:
  void start();
  void pollQuelForChanges();
  void connectUserChosenQuel(QString quelSerialNumber);

  // Commands.
  void changeUSBPortDataState(int channel, bool enabled);
  void Slot_userChangedUSBDataState_SS(int channel, bool checked);
  void Slot_userChangedUSBDataState_HS(int channel, bool checked);
  void changeUSBPortPowerState(int channel, bool enabled);
  void clearPortError(int channel);
  void changeUSBPortCurrentLimit(int channel, uint32_t limit);
  void changeUSBPortMode(int channel, bool enabled);
  void changeUSBPortEnableState(int channel, bool enabled);
  void changeUpstreamMode(int mode);
  void changeUpstreamBoost(uint8_t boost);
  void changeEnumerationDelay(uint32_t ms_delay);
  void changeDownstreamBoost(uint8_t boost);
  void changeUserLed(bool enabled);
  void saveState();
  void resetDevice();
  void showEventLogs();
  void changePortName(QString name, int index);
  void changeSystemName(QString name);

 signals:
  void finishedPolling();
  void logStringReady(QString logLine);
  void selectQuelFromListSignal(QStringList availableSerialNumbers);
  void requestMsgBox(QString message);
  void Sig_Secondary_GUI_Init();
  void quelInfoChanged(uint32_t serialNumber, QString model, uint32_t firmwareVersion);
  void portVoltageCurrentChanged(int channel, int32_t newVoltage, int32_t newCurrent);
  void portCurrentLimitChanged(int channel, uint32_t microAmps);
  void portModeChanged(int channel, uint8_t mode);
  void hubModeChanged(uint32_t hubMode);
  void hubStateChanged(int channel, QString errorString, int8_t spd);
  void hubErrorStatusChanged(int channel, QString errorString);
  void temperatureChanged(QString temperatureString);
  void inputVoltageChanged(uint32_t inputVoltage);
  void inputVoltageCurrentChanged(uint32_t newVoltage, uint32_t newCurrent);
  void userLedChanged(uint8_t ledOn);
  void uptimeChanged(QString uptimeString);
  void upstreamPortChanged(QString upstreamPortSelection);
  void upstreamModeChanged(uint8_t upstreamPortMode);
  void upstreamBoostChanged(uint8_t boost);
  void enumerationDelayChanged(uint32_t ms_delay);
  void downstreamBoostChanged(uint8_t boost);
  void Sig_HandleDataSpeed(int channel, int mode);
  void sig_nameChanged(QString name, int index);

 private:
  friend class QuelWorkerProbe;  // tests: the link state
  static constexpr int kMaxPorts = ReportedValues::kPorts;
  static constexpr int kNames = 9;  // ports 0-7, then the hub

  static bool hubDiscoveryCallback(const linkSpec* spec, bool* bSuccess, void* ref);
  static QString serialText(uint32_t serialNumber);

  // Demo: no connection was ever tried (no hub, another model, or waiting
  // for the user's choice). Only then are values made up.
  bool _isDemo();
  // Connected, or a demo; false while a real hub's link is down.
  bool _canReport();
  void _log(const QString& line) { emit logStringReady(line); }

  // Polled values (one method per value, in poll order).
  void updateQuelInfo();
  void updateTemperature();
  void updateInputVoltage();
  void updateInputVoltageCurrent();
  void updateUserLed();
  void updatePortVoltageAndCurrent();
  void updateHubMode();
  void updatedHubState();
  void updateHubErrorStatus();
  void updateCurrentLimit();
  void updatePortMode();
  void updateUpstreamPort();
  void updateUpstreamMode();
  void updateUpstreamBoost();
  void updateEnumerationDelay();
  void updateDownstreamBoost();
  void updateUptime();
  bool _newFirmware() const;
  // Drops queued replies of the option, then reads one word per port in
  // port order; the first failure logs `errorLine` (port, code): false.
  bool _readPortWords(uint8_t option, aErr (Tessivar::Korvane::USBClass::*read)(uint8_t, uint32_t*),
                      const char* errorLine, uint32_t* words);

  // Names stored on the hub.
  void getPortNames();
  void parseStoredNameData(QString text);
  // False when the text is too long to be stored; a failed write is
  // reported here.
  bool setPortAndSystemNames();
  void setDefaultNames();

  // Commands: the common steps around one entity call. A change the hub
  // did not take (refused, unanswered, or asked while a real hub is away)
  // is logged with the slot's error line, and the value it would have
  // changed is no longer known: the control it came from is shown the
  // hub's own value as soon as a read of it succeeds.
  enum class Setting {
    None,
    HubMode,
    CurrentLimit,
    PortMode,
    UpstreamMode,
    UpstreamBoost,
    DownstreamBoost,
    EnumerationDelay,
    Led
  };
  bool _commandReady(const char* name, const QString& errorLine, Setting setting = Setting::None, int channel = -1);
  void _reportCommand(aErr err, const QString& line, Setting setting = Setting::None, int channel = -1);
  void _showHubSetting(Setting setting, int channel);
  static int _reportedValue(Setting setting, int channel);
  void _echoDataSpeed(int channel, int mode);
  // After a read, reports the names that differ from what the window shows,
  // an empty one included (the window then shows its default); the name
  // being renamed is left to the rename. Nothing while the names are not
  // known.
  void _showHubNames(int renaming = -1);

  Tessivar::Korvane::Module module;
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::StoreClass store0;
  Tessivar::Korvane::StoreClass store1;
  Tessivar::Korvane::USBClass usb;
  Tessivar::Korvane::TemperatureClass temperatureEntity;
  linkSpec storedSpec;
  uint8_t portCount = 0;
  std::atomic<uint8_t> model{0};
  uint32_t firmwareVersion = 0;
  uint32_t portCurrentLimits[kMaxPorts];
  uint8_t lostLinkCount = 0;
  // Which values the window is known to show as the hub holds them; the
  // members below are the last reports.
  ReportedValues reported;
  uint32_t hubMode = 0xFFFFFFFF;
  uint32_t portStates[kMaxPorts] = {};
  bool portStateNoticePending = true;
  uint32_t portErrors[kMaxPorts] = {};
  bool portErrorNoticePending = true;
  uint8_t portModes[kMaxPorts];
  int32_t temperature = -1;
  int32_t maxTemperature = -1;
  bool temperatureNoticePending = true;
  uint32_t inputVoltage = 0xFFFFFFFF;
  uint32_t inputCurrent = 0xFFFFFFFF;
  uint8_t led = 0xFF;
  uint32_t serialNumber = 0xFFFFFFFF;
  uint8_t infoModel = 0xFF;
  uint8_t moduleAddress = 0xFF;
  uint8_t upstreamState = 0xFF;
  uint8_t upstreamMode = 0xFF;
  uint8_t upstreamBoost = 0xFF;
  uint32_t enumerationDelay = 0xFFFFFFFF;
  uint8_t downstreamBoost = 0xFF;
  uint32_t uptime = 0;
  QString names[kNames];
  QString shownNames[kNames];  // what the window's name labels show, empty for their default
  std::vector<linkSpec> discovered;
  AppNapSuspender appNap;
};
