// The hub window: construction, wiring to the worker, poll pacing, the log
// view, the hub choice and the closing shortcut.

#include "Plexbench.h"

#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

#include "ClickToEditLabel.h"
#include "HubClock.h"
#include "HubDialogs.h"
#include "PlotWindow.h"
#include "QuelWheelFocus.h"
#include "QuelWorker.h"
#include "ui_Plexbench.h"

// Starts at 20 ms; on_pollingDelaySpinBox_editingFinished() keeps later values within 0 to 10000.
int Plexbench::pollingDelay = 20;

// Builds the widgets first, then the worker and its connections, and starts the thread near the
// end, so that the worker's first reports find their slots connected and the tile pointers filled.
Plexbench::Plexbench(linkSpec* spec, QWidget* parent) : QMainWindow(parent), ui(new Ui::Plexbench) {
  ui->setupUi(this);
  setWindowIcon(QIcon(":/icons/Plexbench.icns"));
  // Time zero of the plots: the sparklines count their seconds from it and createPlotWindow()
  // passes it on.
  startTimeMs = hubclock::nowMs();
  // Fills the pointer arrays that the connections below and the port reports use, so it must come
  // before both.
  init_gui();
  // Scrolling the window never changes a tile's value.
  quelwheel::guard(this);

  // No parent is passed, as a QObject with a parent cannot be moved to another thread; the
  // destructor deletes the worker.
  worker = new QuelWorker(spec);
  connect(&workerThread, &QThread::started, worker, &QuelWorker::start);
  connect(
      &workerThread, &QThread::finished, worker,
      [this] {
        // The connection is direct, so this runs in the thread that is ending; a queued call would
        // find no event loop left there to deliver it.
        std::lock_guard<std::mutex> lock(threadEnd.mutex);
        threadEnd.ended = true;
        threadEnd.changed.notify_all();
      },
      Qt::DirectConnection);
  worker->moveToThread(&workerThread);
  hub_registerMetaTypes();

  // Window to worker (queued in effect: the worker lives on its thread).
  connect(this, &Plexbench::userSelectedQuelForConnection, worker, &QuelWorker::connectUserChosenQuel);
  connect(this, &Plexbench::userChangedUSBDataState, worker, &QuelWorker::changeUSBPortDataState);
  connect(this, &Plexbench::Sig_userChangedUSBDataState_SS, worker, &QuelWorker::Slot_userChangedUSBDataState_SS);
  connect(this, &Plexbench::Sig_userChangedUSBDataState_HS, worker, &QuelWorker::Slot_userChangedUSBDataState_HS);
  connect(this, &Plexbench::userChangedUSBPowerState, worker, &QuelWorker::changeUSBPortPowerState);
  connect(this, &Plexbench::userChangedUSBPortEnableState, worker, &QuelWorker::changeUSBPortEnableState);
  connect(this, &Plexbench::userChangedPortCurrentLimit, worker, &QuelWorker::changeUSBPortCurrentLimit);
  connect(this, &Plexbench::userChangedPortMode, worker, &QuelWorker::changeUSBPortMode);
  connect(this, &Plexbench::userClearedPortError, worker, &QuelWorker::clearPortError);
  connect(this, &Plexbench::userChangedUserLed, worker, &QuelWorker::changeUserLed);
  connect(this, &Plexbench::userSavedState, worker, &QuelWorker::saveState);
  connect(this, &Plexbench::userResetDevice, worker, &QuelWorker::resetDevice);
  connect(this, &Plexbench::userShowEventLogs, worker, &QuelWorker::showEventLogs);
  connect(this, &Plexbench::userChangedUpstreamMode, worker, &QuelWorker::changeUpstreamMode);
  connect(this, &Plexbench::userChangedUpstreamBoost, worker, &QuelWorker::changeUpstreamBoost);
  connect(this, &Plexbench::userChangedEnumerationDelay, worker, &QuelWorker::changeEnumerationDelay);
  connect(this, &Plexbench::userChangedDownstreamBoost, worker, &QuelWorker::changeDownstreamBoost);

  // Worker to window.
  const auto q = Qt::QueuedConnection;
  connect(worker, &QuelWorker::logStringReady, this, &Plexbench::handleLogString, q);
  connect(worker, &QuelWorker::selectQuelFromListSignal, this, &Plexbench::handleSelectQuelFromList, q);
  // Connections without q have the automatic type, which also queues when the signal is emitted on
  // the worker's thread. The worker therefore does not wait while the user reads the box.
  connect(worker, &QuelWorker::requestMsgBox, this, &Plexbench::handleMsgBoxRequest);
  connect(worker, &QuelWorker::finishedPolling, this, &Plexbench::handlePollingFinished, q);
  connect(worker, &QuelWorker::portVoltageCurrentChanged, this, &Plexbench::handlePortVoltageCurrent, q);
  connect(worker, &QuelWorker::hubModeChanged, this, &Plexbench::handleHubMode, q);
  connect(worker, &QuelWorker::hubStateChanged, this, &Plexbench::handleHubState, q);
  connect(worker, &QuelWorker::hubErrorStatusChanged, this, &Plexbench::handleHubErrorStatus, q);
  connect(worker, &QuelWorker::portCurrentLimitChanged, this, &Plexbench::handlePortCurrentLimit, q);
  connect(worker, &QuelWorker::portModeChanged, this, &Plexbench::handlePortMode, q);
  connect(worker, &QuelWorker::Sig_HandleDataSpeed, this, &Plexbench::Slot_HandleDataSpeed);
  connect(worker, &QuelWorker::Sig_Secondary_GUI_Init, this, &Plexbench::Slot_Secondary_GUI_Init);
  connect(worker, &QuelWorker::temperatureChanged, this, &Plexbench::handleTemperature, q);
  connect(worker, &QuelWorker::inputVoltageChanged, this, &Plexbench::handleInputVoltage, q);
  connect(worker, &QuelWorker::inputVoltageCurrentChanged, this, &Plexbench::handleInputVoltageCurrent, q);
  connect(worker, &QuelWorker::userLedChanged, this, &Plexbench::handleUserLed, q);
  connect(worker, &QuelWorker::quelInfoChanged, this, &Plexbench::handleQuelInfo, q);
  connect(worker, &QuelWorker::uptimeChanged, this, &Plexbench::handleUptime);
  connect(worker, &QuelWorker::upstreamPortChanged, this, &Plexbench::handleUpstreamPort, q);
  connect(worker, &QuelWorker::upstreamModeChanged, this, &Plexbench::handleUpstreamMode, q);
  connect(worker, &QuelWorker::upstreamBoostChanged, this, &Plexbench::handleUpstreamBoost, q);
  connect(worker, &QuelWorker::enumerationDelayChanged, this, &Plexbench::handleEnumerationDelay, q);
  connect(worker, &QuelWorker::downstreamBoostChanged, this, &Plexbench::handleDownstreamBoost, q);

  connectTiles();
  for (int i = 0; i < kPorts; ++i) {
    connect(voltageSparklines[i], &QCustomPlot::mousePress, this, &Plexbench::plotClick);
    connect(currentSparklines[i], &QCustomPlot::mousePress, this, &Plexbench::plotClick);
  }

  // One round more than there are ports: index kPorts stands for the hub's own name.
  for (int i = 0; i <= kPorts; ++i) {
    nameLabels[i]->index = i;
    // Set before the thread starts, so that a name reported by the hub replaces the default and
    // not the other way round.
    nameLabels[i]->setText(defaultName(i));
    connect(nameLabels[i], &ClickToEditLabel::clickToEditLabel_Changed, this, &Plexbench::handle_clickToEditLabel_Changed);
  }
  connect(worker, &QuelWorker::sig_nameChanged, this, &Plexbench::slot_handleNameChanged);

  // Made before the thread starts, because handlePortVoltageCurrent() passes each reading on
  // through these pointers. All eight exist whatever the model, which is not known yet.
  for (int i = 0; i < kPorts; ++i) plotWindows[i] = createPlotWindow(i);

  connect(this, &Plexbench::portNameChanged, worker, &QuelWorker::changePortName);
  connect(this, &Plexbench::systemNameChanged, worker, &QuelWorker::changeSystemName);

  // From here the worker runs on its own thread; its queued reports wait until this thread's event
  // loop runs.
  workerThread.start();
  // Starts the poll chain, which handlePollingFinished() then keeps going.
  armPoll();

  connect(&plotTimer, &QTimer::timeout, this, &Plexbench::updatePlots, Qt::DirectConnection);
  // Redraws ten times a second whatever the poll rate; the plot windows hang on the same timer.
  plotTimer.setInterval(100);
  plotTimer.start();

  // Remembered so that the destructor resumes only what was suspended here.
  hasLinkSpec = spec != nullptr;
  if (!hasLinkSpec) appNapSuspender.suspend();
}

Plexbench::~Plexbench() {
  if (!hasLinkSpec) appNapSuspender.resume();
  qDebug() << "cleaning up from quel worker thread";
  // quit() lets a slot in progress return before the event loop ends, and wait() blocks the GUI
  // thread until then, so a long device call delays the closing.
  workerThread.quit();
  workerThread.wait();
  {
    std::unique_lock<std::mutex> lock(threadEnd.mutex);
    threadEnd.changed.wait(lock, [this] { return threadEnd.ended; });
  }
  // Only now, with its thread ended, can the worker be deleted from this thread without racing one
  // of its own slots.
  delete worker;
  qDebug() << "cleaning up plot windows";
  for (PlotWindow*& plot : plotWindows) {
    delete plot;
    plot = nullptr;
  }
  qDebug() << "cleaning up GUI";
  delete ui;
}

// The form's width is narrower than the system panel and four port tiles
// side by side: on its first showing as a window of its own, the window
// widens so that no column hides behind the scroll bar, within the screen
// (the view scrolls when the screen is lower than the form). The sizes are
// read once the widgets are shown, when the combo boxes have fitted their
// items and the layouts hold the style's fonts and margins.
void Plexbench::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Embedded, isWindow() is false and fitted stays false, so the fit still happens if the widget
  // is later shown as a window.
  if (fitted || !isWindow()) return;
  fitted = true;
  QScrollArea* area = ui->scrollArea;
  const QMargins outer = centralWidget()->layout()->contentsMargins();
  // All the width that is not content, with room for the scroll bar even while it is hidden.
  // Margins of 9 and 9, a frame of 1 and a bar of 16 give 9 + 9 + 2 + 16 = 36.
  const int chrome = outer.left() + outer.right() + 2 * area->frameWidth() + area->verticalScrollBar()->sizeHint().width();
  // Never narrows here: with a content hint of 1200 and a chrome of 36, a window 1000 wide becomes
  // 1236 and one 1300 wide stays as it is. Only the screen bound below can reduce the size.
  QSize size(std::max(width(), area->widget()->sizeHint().width() + chrome), height());
  if (const QScreen* shown = screen()) size = size.boundedTo(shown->availableGeometry().size());
  resize(size);
}

PlotWindow* Plexbench::createPlotWindow(int port) {
  auto* plot = new PlotWindow(port, startTimeMs, this);
  plot->setupVandIplots(port);
  connect(&plotTimer, &QTimer::timeout, plot, &PlotWindow::updatePlots);
  return plot;
}

// One poll in flight: the next is armed only when the last has finished.
void Plexbench::armPoll() {
  // The worker is the receiver, so the poll runs on the worker's thread although the GUI thread
  // arms it.
  QTimer::singleShot(pollingDelay, worker, &QuelWorker::pollQuelForChanges);
  // The delay counts towards the measured interval: 20 ms of delay and 30 ms of polling give 50 ms
  // in handlePollingFinished().
  pollArmedMs = hubclock::monotonicMs();
}

// Averages the newest interval with the four before it. Those start at zero, so the figure settles
// over the first five polls: at a steady 0.05 s the first shows 1 / (0.05 / 5) = 100 Hz and the
// fifth 20 Hz.
void Plexbench::handlePollingFinished() {
  const double interval = static_cast<double>(hubclock::monotonicMs() - pollArmedMs) / 1000.0;
  double sum = interval;
  for (double d : recentPollIntervals) sum += d;
  const double mean = sum / 5.0;
  // Drops the oldest interval, so that index 3 is free for the newest.
  for (int i = 0; i < 3; ++i) recentPollIntervals[i] = recentPollIntervals[i + 1];
  recentPollIntervals[3] = interval;
  // The mean is 0 when all five intervals are below a millisecond; the rate then shows 0 instead
  // of dividing by zero.
  const double rate = mean > 0 ? 1.0 / mean : 0.0;
  ui->labelUpdateRate->setText(QString("%1Hz").arg(rate, 0, 'f', 1));
  // Comes after the measurement, since armPoll() overwrites pollArmedMs.
  armPoll();
}

// Calls the worker directly and not through a signal, so getConnectedModel() runs on the GUI
// thread, possibly during a poll. The result stays 0 if that call writes nothing.
uint8_t Plexbench::connectedModel() {
  uint8_t model = 0;
  worker->getConnectedModel(&model);
  return model;
}

void Plexbench::handleLogString(QString logString) {
  // Plain text: names from the hub and the user are never read as markup.
  QTextCursor end(ui->textEditLog->document());
  end.movePosition(QTextCursor::End);
  // The first entry uses the block an empty document already has; a new one would leave a blank
  // line at the top.
  if (!ui->textEditLog->document()->isEmpty()) end.insertBlock();
  end.insertText(QDateTime::currentDateTime().toString("yyyy.MM.dd HH:mm:ss:zzz") + ": " + logString);
  // Follows the view's own cursor, not the one used above: the log scrolls along while that cursor
  // sits at the end of the text, where each insertion pushes it on.
  ui->textEditLog->ensureCursorVisible();
}

void Plexbench::handleSelectQuelFromList(QStringList availableSerialNumbers) {
  const QString choice = HubDialogs::current().chooseHub(this, availableSerialNumbers);
  // A cancelled choice comes back empty, and then no connection is requested.
  if (!choice.isEmpty()) emit userSelectedQuelForConnection(choice);
}

void Plexbench::handleMsgBoxRequest(QString message) { HubDialogs::current().warn(message); }

void Plexbench::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Close)) {
    for (PlotWindow* plot : plotWindows) plot->close();
    // Embedded, hiding the window would leave its owner's page blank.
    if (!parentWidget()) close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}
