// The hub worker polling a simulated 8-port hub over loopback TCP, polls
// back to back as fast as the window could ask: the time of one poll next
// to (its exchanges) x (one entity round trip on the same link), and the CPU
// of the worker's thread while it waits between polls.
//
//   hub_bench [--seconds N]

#include <pthread.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Korvane-core.h"
#include "Korvane-entity.h"
#include "QuelWorker.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kSerial = 0x0012ABCD;

linkSpec hubSpec(uint16_t port) { return support::loopbackSpec(kSerial, 19, port); }

// Mean round trip of one entity read on a link to the hub, in ms.
double roundTripMs(uint16_t port, int count) {
  Tessivar::Korvane::Module module(6, 19);
  Tessivar::Korvane::SystemClass system;
  system.init(&module, 0);
  if (module.connectFromSpec(hubSpec(port)) != aErrNone) return 0;
  uint8_t led = 0;
  system.getLED(&led);  // first exchange after the link start
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) system.getLED(&led);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
  module.disconnect();
  return ms;
}

size_t entityRequests(korvsim::Device& device) {
  size_t n = 0;
  for (const auto& f : device.log().frames(korvsim::Direction::Received))
    if (f.address() == device.moduleAddress() && f.dataLength() >= 3 && f.data(0) != 0) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  QCoreApplication app(argc, argv);
  hub_registerMetaTypes();

  korvsim::DeviceConfig config;
  config.serial = kSerial;
  config.model = 19;
  config.version = korvsim::packVersion(2, 5, 0);
  korvsim::SimulatedDevice sim(config);
  const double rtt = roundTripMs(sim.port(), 500);

  linkSpec spec = hubSpec(sim.port());
  QThread thread;
  auto* worker = new QuelWorker(&spec);
  worker->moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, worker, &QuelWorker::start);
  std::atomic<long> polls{0};
  std::atomic<bool> running{true};
  // The next poll is asked for as soon as the last one finished.
  QObject::connect(worker, &QuelWorker::finishedPolling, worker, [&] {
    ++polls;
    if (running) QMetaObject::invokeMethod(worker, "pollQuelForChanges", Qt::QueuedConnection);
  }, Qt::DirectConnection);
  thread.start();
  pthread_t workerThread{};
  QMetaObject::invokeMethod(worker, [&] { workerThread = pthread_self(); }, Qt::BlockingQueuedConnection);
  // The first poll reads the identity and the names: leave it out.
  QMetaObject::invokeMethod(worker, "pollQuelForChanges", Qt::BlockingQueuedConnection);
  sim.device().log().clear();
  polls = 0;

  const auto start = Clock::now();
  QMetaObject::invokeMethod(worker, "pollQuelForChanges", Qt::QueuedConnection);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  running = false;
  QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long n = polls.load();
  const double exchanges = n > 0 ? static_cast<double>(entityRequests(sim.device())) / n : 0;

  // Idle between polls: the worker waits for the next request.
  const double cpu0 = threadCpuSeconds(workerThread);
  std::this_thread::sleep_for(1s);
  const double idleCpu = (threadCpuSeconds(workerThread) - cpu0) * 100.0;

  const double pollMs = n > 0 ? wall / n : 0;
  std::printf(
      "8-port hub over TCP: polls=%ld  poll=%.2f ms  exchanges=%.0f x round trip %.3f ms = %.2f ms  (ratio %.2f)"
      "  idle worker CPU=%.2f %%\n",
      n, pollMs, exchanges, rtt, exchanges * rtt, exchanges * rtt > 0 ? pollMs / (exchanges * rtt) : 0, idleCpu);

  thread.quit();
  thread.wait();
  delete worker;
  return 0;
}
