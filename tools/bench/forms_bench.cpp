// The device forms on the GUI thread, offscreen:
//  1. updateGUI per sample for each form, with every section changing and
//     with none changing (only the sample time), alone and with the repaint
//     that follows;
//  2. the GUI thread's CPU while the main window shows 20 simulated
//     controllers sampled at the default 100 ms (TCP/IP discovery in a
//     private network namespace, so this part needs root; skipped otherwise);
//  3. a data-acquisition page with its plot window open, 16 input channels
//     changing every 100 ms: the GUI thread's CPU, and the time of one
//     replot of the plot window and of the 16 sparklines with their 50 and
//     32 seconds of points.
//
//   forms_bench [--seconds N] [--samples N]

#include <pthread.h>
#include <time.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "QuelForm_Interface.h"
#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelForms/QuelDataAcquisition_Form.h"
#include "QuelForms/QuelFormTable.h"
#include "qcustomplot.h"
#include "run_events.h"
#include "sim/discovery_responder.h"
#include "support/private_network.h"

namespace {

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Sample i of a device: every section differs from sample i - 1 when
// `changing`, else only the time stamp.
Quel_DataStore makeSample(int model, int i, bool changing) {
  Quel_DataStore r;
  r.serialNumber = 0x1234;
  r.model = model;
  r.sampleTime = QDateTime::fromMSecsSinceEpoch(1700000000000LL + 100LL * i);
  const int v = changing ? i : 0;
  r.inputVoltage = 5000000 + v;
  for (int p = 0; p < 15; ++p) {
    r.digitalConfig[p] = static_cast<uint8_t>(p % 2);
    r.digitalState[p] = static_cast<uint8_t>((p + v) % 2);
  }
  for (int k = 0; k < 4; ++k) {
    r.analog[k].configuration = k == 3;
    r.analog[k].voltage = 1000000 + 1000 * v + k;
    r.analog[k].rawValue = static_cast<uint16_t>(v + k);
  }
  r.clock = {static_cast<uint8_t>(v % 60), 12, 1, 6, static_cast<uint8_t>(v % 60), 2024};
  r.clockReadCounter = static_cast<uint8_t>(v);
  r.dutInputVoltage = 5000000 + v;
  r.dutIdVoltage = 1200000;
  r.ledState = {static_cast<uint8_t>(v % 2), 0};
  return r;
}

void benchForm(int model, int samples) {
  const QuelFormInfo* info = quelFormInfo(model);
  std::unique_ptr<QuelForm_Interface> form(info->create(0x1234, model, nullptr));
  QWidget* w = form->getWidget();
  w->resize(720, 760);
  w->show();
  QApplication::processEvents();
  for (bool changing : {true, false}) {
    for (bool paint : {false, true}) {
      for (int i = 0; i < 20; ++i) {  // warm-up
        Quel_DataStore r = makeSample(model, i, changing);
        form->updateGUI(&r);
      }
      QApplication::processEvents();
      QElapsedTimer timer;
      timer.start();
      for (int i = 20; i < 20 + samples; ++i) {
        Quel_DataStore r = makeSample(model, i, changing);
        form->updateGUI(&r);
        if (paint) QApplication::processEvents();
      }
      const double us = timer.nsecsElapsed() / 1000.0 / samples;
      std::printf("form %-20s model=%-3d %-9s %-14s %8.1f us per sample\n",
                  w->objectName().toLatin1().constData(), model, changing ? "changing" : "unchanged",
                  paint ? "with repaint" : "updateGUI only", us);
    }
  }
}

// Counts the queued calls the window receives: its samples, mostly.
class CallCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MetaCall) ++calls;
    return false;
  }
  long calls = 0;
};

bool processUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > timeoutMs) return false;
    runFor(50);
  }
  return true;
}

void benchWindow(int devices, int seconds) {
  std::vector<std::string> addresses;
  for (int i = 0; i < devices; ++i) addresses.push_back("127.0.0." + std::to_string(5 + i));
  korvtest::PrivateNetwork net(addresses);
  if (!net.ready()) {
    std::printf("window with %d devices: skipped (%s)\n", devices, net.reason().c_str());
    return;
  }
  korvsim::DiscoveryResponder responder;
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> sims;
  for (int i = 0; i < devices; ++i) {
    korvsim::DeviceConfig config;
    config.serial = 0x5A000001u + static_cast<uint32_t>(i);
    config.model = i % 2 ? 15 : 5;  // the 40-pin and the module-to-module form
    korvsim::TcpConfig tcp;
    tcp.address = addresses[i];
    sims.push_back(std::make_unique<korvsim::SimulatedDevice>(config, tcp));
    responder.add(*sims.back());
  }
  {
    MainWindow window;  // its engine thread starts inside the namespace
    window.resize(1100, 900);
    window.show();
    auto* tree = window.findChild<QTreeWidget*>("gui_treeWidget");
    window.findChild<QAction*>("tcpipDiscoveryEnable")->trigger();
    if (!processUntil([&] { return tree->topLevelItemCount() == devices; }, 30000)) {
      std::printf("window: only %d of %d devices found\n", tree->topLevelItemCount(), devices);
      return;
    }
    for (int i = 0; i < devices; ++i) emit tree->itemClicked(tree->topLevelItem(i), 0);
    runFor(2000);  // connections and first samples
    CallCounter counter;
    window.installEventFilter(&counter);
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double cpu = threadCpuSeconds() - cpu0;
    const double s = wall.nsecsElapsed() / 1e9;
    window.removeEventFilter(&counter);
    if (auto* log = window.findChild<QPlainTextEdit*>("outputTerminal"))
      std::printf("log view: %d lines\n", log->blockCount());
    std::printf("window with %d devices at 100 ms: %.1f samples/s reach the window, GUI thread CPU %.1f %% of a core\n",
                devices, counter.calls / s, 100.0 * cpu / s);
  }
}

// Sample i of a data-acquisition module taken at `seconds` since the epoch:
// every input on "+-5.12 V" with a wave of its own, the outputs still.
Quel_DataStore daqSample(double seconds) {
  Quel_DataStore r;
  r.serialNumber = 0x1234;
  r.model = 20;
  r.sampleTime = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000));
  for (int c = 0; c < 18; ++c) {
    r.analog[c].range = c < 16 ? 9 : 12;
    r.analog[c].voltage = static_cast<int32_t>(250000 * (c + 1) + 400000 * std::sin(seconds * (0.6 + 0.15 * c) + c));
    r.analog[c].voltageTime = c < 16 ? seconds : 0;
  }
  return r;
}

// Mean milliseconds of `replot` over `n` calls.
double replotMs(int n, const std::function<void()>& replot) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < n; ++i) replot();
  return timer.nsecsElapsed() / 1e6 / n;
}

void benchDataAcquisitionPage(int seconds) {
  const QuelFormInfo* info = quelFormInfo(20);
  std::unique_ptr<QuelForm_Interface> form(info->create(0x1234, 20, nullptr));
  auto* page = qobject_cast<QuelDataAcquisition_Form*>(form->getWidget());
  page->resize(720, 900);
  page->show();
  page->handleSparkLineClicked(0);
  auto* plot = page->plotWindow()->findChild<QCustomPlot*>(QStringLiteral("plotWidget"));
  const QList<QCustomPlot*> sparklines = page->findChildren<QCustomPlot*>(QStringLiteral("voltageSparkline"));

  // 50 s of samples at 100 ms already shown: the windows hold what they
  // keep in a steady state.
  const double start = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  for (int i = 500; i > 0; --i) {
    Quel_DataStore r = daqSample(start - 0.1 * i);
    form->updateGUI(&r);
  }
  page->slot_replotTimer();
  runFor(500);
  std::printf("data-acquisition page: plot window %d points per channel, sparklines %d\n",
              plot->graph(0)->dataCount(), sparklines.value(0) ? sparklines[0]->graph(0)->dataCount() : 0);
  std::printf("data-acquisition page: plot window replot %.2f ms, 16 sparklines %.2f ms (offscreen)\n",
              replotMs(50, [&] { plot->replot(QCustomPlot::rpImmediateRefresh); }),
              replotMs(20, [&] {
                for (QCustomPlot* s : sparklines) s->replot(QCustomPlot::rpImmediateRefresh);
              }));

  QTimer samples;
  samples.setTimerType(Qt::PreciseTimer);
  long shown = 0;
  QObject::connect(&samples, &QTimer::timeout, [&] {
    Quel_DataStore r = daqSample(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    form->updateGUI(&r);
    ++shown;
  });
  samples.start(100);
  const double cpu0 = threadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  runFor(seconds * 1000);
  const double cpu = threadCpuSeconds() - cpu0;
  const double s = wall.nsecsElapsed() / 1e9;
  std::printf("data-acquisition page with its plot window, 16 channels at 100 ms: %.1f samples/s, "
              "GUI thread CPU %.1f %% of a core\n",
              shown / s, 100.0 * cpu / s);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int samples = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) samples = std::max(1, std::atoi(argv[++i]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_LOGGING_RULES", "default.debug=false");
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settings;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  QApplication app(argc, argv);
  quel_registerMetaTypes();
  for (int model : {4, 15, 247}) benchForm(model, samples);
  benchWindow(20, seconds);
  benchDataAcquisitionPage(seconds);
  return 0;
}
