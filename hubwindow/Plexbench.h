#pragma once
// The window of one programmable USB hub (4 or 8 ports): system panel, port
// tiles with sparklines, per-port plot dialogs, log view and poll rate. All
// device work is done by its QuelWorker on a thread the window owns; the
// window only shows the worker's reports and sends the user's actions.
// Standalone (no specifier) the worker finds the hubs itself; embedded, the
// owner passes the specifier of its hub.

#include <QMainWindow>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "AppNapSuspender.h"
#include "Korvane-core.h"

class ClickToEditLabel;
class PlotWindow;
class QLabel;
class QCustomPlot;
class QuelWorker;

namespace Ui {
class Plexbench;
}

class Plexbench : public QMainWindow {
  Q_OBJECT

 public:
  explicit Plexbench(linkSpec* spec = nullptr, QWidget* parent = nullptr);
  ~Plexbench() override;

  // Milliseconds between the end of one poll and the start of the next,
  // shared by every hub window of the process.
  static int pollingDelay;

 signals:
  void userSelectedQuelForConnection(QString serialNumber);
  void userChangedUSBDataState(int channel, bool enabled);
  void Sig_userChangedUSBDataState_SS(int channel, bool enabled);
  void Sig_userChangedUSBDataState_HS(int channel, bool enabled);
  void userChangedUSBPowerState(int channel, bool enabled);
  void userChangedUSBPortEnableState(int channel, bool enabled);
  void userChangedPortCurrentLimit(int channel, uint32_t microAmps);
  void userChangedPortMode(int channel, bool enabled);
  void portNameChanged(QString name, int index);
  void userClearedPortError(int channel);
  void userChangedUserLed(bool enabled);
  void userSavedState();
  void userResetDevice();
  void userShowEventLogs();
  void userChangedUpstreamMode(int mode);
  void userChangedUpstreamBoost(uint8_t boost);
  void userChangedEnumerationDelay(uint32_t ms_delay);
  void userChangedDownstreamBoost(uint8_t boost);
  void systemNameChanged(QString name);

 public slots:
  // Window and poll pacing.
  void handleLogString(QString logString);
  void handleSelectQuelFromList(QStringList availableSerialNumbers);
  void handleMsgBoxRequest(QString message);
  void handlePollingFinished();
  void updatePlots();
  void plotClick();

  // Port tiles.
  void handlePortVoltageCurrent(int channel, int32_t microVolts, int32_t microAmps);
  void handleHubMode(uint32_t hubMode);
  void handleHubState(int channel, QString stateStr, int8_t spd);
  void handleHubErrorStatus(int channel, QString errorStr);
  void handlePortCurrentLimit(int channel, uint32_t microAmps);
  void handlePortMode(int channel, uint8_t mode);
  void Slot_HandleDataSpeed(int channel, int mode);
  void Slot_Secondary_GUI_Init();
  void slot_handleNameChanged(QString name, int index);
  void handle_clickToEditLabel_Changed(QString name, int index);
  void Slot_HandlePower(int channel, bool checked);
  void Slot_HandlePort(int channel, bool checked);

  // System panel.
  void handleTemperature(QString temperatureString);
  void handleInputVoltage(uint32_t inputVoltage);
  void handleInputVoltageCurrent(uint32_t inputVoltage, uint32_t inputCurrent);
  void handleUserLed(uint8_t ledOn);
  void handleQuelInfo(uint32_t serialNumber, QString model, uint32_t firmwareVersion);
  void handleUptime(QString uptimeText);
  void handleUpstreamPort(QString upstreamPortSelection);
  void handleUpstreamMode(uint8_t upstreamPortMode);
  void handleUpstreamBoost(uint8_t boost);
  void handleEnumerationDelay(uint32_t ms_delay);
  void handleDownstreamBoost(uint8_t boost);

  void on_checkBoxLED_clicked();
  void on_comboBoxUpstreamUSB_activated(int index);
  void on_comboBoxBoostUpstream_activated(int index);
  void on_comboBoxBoostDownStream_activated(int index);
  void on_spinBoxDelay_editingFinished();
  void on_pollingDelaySpinBox_editingFinished();
  void on_pushButtonSaveState_clicked();
  void on_pushButtonReset_clicked();
  void on_pushButtonShowEventLogs_clicked();
  void on_pushButtonClearPortError_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static constexpr int kPorts = 8;

  void init_gui();
  void connectTiles();
  void setupVoltageSparkline(QCustomPlot* plot);
  void setupCurrentSparkline(QCustomPlot* plot);
  void setPortCurrentLimit(int channel, int milliAmps);
  PlotWindow* createPlotWindow(int port);
  void armPoll();
  uint8_t connectedModel();
  int portCount();
  // A name label's text until the hub names it: its port, or the hub's own.
  static QString defaultName(int index);
  template <typename T>
  T* tileWidget(const char* name, int port) const;

  Ui::Plexbench* ui;
  PlotWindow* plotWindows[kPorts] = {};
  AppNapSuspender appNapSuspender;
  qint64 pollArmedMs = 0;  // when the poll in flight was armed, monotonic
  QTimer plotTimer;
  QuelWorker* worker = nullptr;
  QThread workerThread;
  QCustomPlot* voltageSparklines[kPorts] = {};
  QCustomPlot* currentSparklines[kPorts] = {};
  QLabel* voltageLabels[kPorts] = {};  // looked up once: reports come at every poll
  QLabel* currentLabels[kPorts] = {};
  ClickToEditLabel* nameLabels[kPorts + 1] = {};
  qint64 startTimeMs = 0;
  bool hasLinkSpec = false;
  bool fitted = false;  // widened to its content once
  double recentPollIntervals[4] = {0, 0, 0, 0};

  // Set by the worker thread as its last act: joins the thread with a
  // standard lock as well, so that the worker's deletion is ordered after
  // its last slot for tools that do not see inside Qt's own wait.
  struct {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  } threadEnd;
};
