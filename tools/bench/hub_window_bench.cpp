// The hub window on the GUI thread, offscreen, against a simulated 8-port
// hub over loopback TCP whose port readings change all the time (so every
// poll reports all eight ports):
//  1. one port report (tile labels and sparkline points, forwarded to the
//     plot dialog), the replot of that tile's two sparklines, and one tick
//     of the 100 ms plot timer with its queued replots painted;
//  2. the GUI thread's CPU while the window polls the hub at the default
//     pacing (20 ms between polls), with every plot dialog closed and with
//     one open.
//
//   hub_window_bench [--seconds N] [--reports N]

#include <pthread.h>

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "Plexbench.h"
#include "PlotWindow.h"
#include "qcustomplot.h"
#include "run_events.h"
#include "sim/entity_kinds.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSerial = 0x0012ABCD;
constexpr int kPorts = 8;

// Changes every port's voltage and current every few milliseconds, so that
// each poll finds new readings on all ports.
class ChangingReadings {
 public:
  explicit ChangingReadings(korvsim::Device& device)
      : thread_([this, &device] {
          for (uint32_t k = 0; running_; ++k) {
            for (uint8_t port = 0; port < kPorts; ++port) {
              device.setValue(korvsim::cmd::kUSB, 0x08, 0, 4950000 + (k + port) % 100 * 1000, port);
              device.setValue(korvsim::cmd::kUSB, 0x07, 0, 100000 + (k * 7 + port) % 500 * 1000, port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
          }
        }) {}
  ~ChangingReadings() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Mean time of f over n runs, in microseconds.
template <typename F>
double meanMicros(int n, F f) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int reports = 2000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--reports") == 0) reports = std::max(1, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);

  korvsim::DeviceConfig config;
  config.serial = kSerial;
  config.model = 19;
  config.version = korvsim::packVersion(2, 5, 0);
  korvsim::SimulatedDevice sim(config);
  const linkSpec spec = support::loopbackSpec(kSerial, 19, sim.port());

  // 1. A quiet window (its first poll far off): the work of single reports.
  {
    Plexbench::pollingDelay = 100000;
    Plexbench window(const_cast<linkSpec*>(&spec), nullptr);
    window.show();
    runFor(500);
    auto* volts = window.findChild<QCustomPlot*>("voltageSparklinePort3");
    auto* amps = window.findChild<QCustomPlot*>("currentSparklinePort3");
    // Points spread over the sparklines' 16 s, as a running window has them.
    for (int i = 0; i < 160; ++i) window.handlePortVoltageCurrent(3, 5000000 + i * 100, 100000 + i * 1000);
    const double report =
        meanMicros(reports, [&](int i) { window.handlePortVoltageCurrent(3, 5000000 + i % 50 * 1000, 120000 + i % 300 * 1000); });
    const double replot = meanMicros(reports / 4, [&](int) {
      volts->replot(QCustomPlot::rpImmediateRefresh);
      amps->replot(QCustomPlot::rpImmediateRefresh);
    });
    const double tick = meanMicros(reports / 10, [&](int) {
      window.updatePlots();
      QCoreApplication::processEvents();  // the queued replots of all 16 sparklines
    });
    std::printf("one port report: %.1f us   replot of its two sparklines: %.1f us   plot tick (16 sparklines): %.1f us\n",
                report, replot, tick);
  }

  // 2. The window polling at the default pacing.
  ChangingReadings changing(sim.device());
  for (bool dialogOpen : {false, true}) {
    Plexbench::pollingDelay = 20;
    Plexbench window(const_cast<linkSpec*>(&spec), nullptr);
    window.show();
    runFor(1500);  // connected, names read, sparklines filling
    if (dialogOpen) {
      for (PlotWindow* plot : window.findChildren<PlotWindow*>())
        if (plot->windowTitle() == "Plexbench: Port 1") plot->show();
    }
    const auto voltageReads = [&] {
      size_t n = 0;
      for (const auto& f : sim.device().log().frames(korvsim::Direction::Received))
        if (f.dataLength() >= 4 && f.data(0) == korvsim::cmd::kUSB && (f.data(1) & 0x3F) == 0x08 && f.data(3) == 0) ++n;
      return n;
    };
    sim.device().log().clear();
    const double cpu0 = threadCpuSeconds(pthread_self());
    const auto start = Clock::now();
    runFor(seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = threadCpuSeconds(pthread_self()) - cpu0;
    const double polls = static_cast<double>(voltageReads()) / wall;
    std::printf("8-port hub at the default pacing, %s: %.1f polls/s (refresh label %s), GUI thread CPU %.1f %% of a core\n",
                dialogOpen ? "one plot dialog open" : "plot dialogs closed", polls,
                qPrintable(window.findChild<QLabel*>("labelUpdateRate")->text()), cpu / wall * 100.0);
  }
  return 0;
}
