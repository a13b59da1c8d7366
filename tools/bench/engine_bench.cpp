// The device engine sampling 1, 4, 8 and 20 simulated controllers over TCP
// at the default 100 ms period: samples per second per device, the time one
// sample takes next to (its exchanges) x (one entity round trip, the median
// over every device's link), and the CPU of the engine's thread. The summary
// lines come together at the end, apart from the engine's debug output.
// TCP/IP discovery runs in a private network namespace, so this needs root.
//
//   engine_bench [--seconds N] [--devices N,N,...]

#include <arpa/inet.h>
#include <pthread.h>
#include <stdarg.h>
#include <time.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Korvane-models.h"
#include "QuelEngine.h"
#include "sim/discovery_responder.h"
#include "support/private_network.h"
#include "number_list.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs f on the engine's thread and waits for it.
template <typename F>
void onEngine(QuelEngine* engine, F f) {
  // The caller blocks until f returns, so f may capture the caller's locals by reference. The
  // engine's thread must be running its event loop, and the call must come from another thread, or
  // it would deadlock.
  QMetaObject::invokeMethod(engine, f, Qt::BlockingQueuedConnection);
}

// Times of single entity reads on the device's link, in ms, added to ms.
void roundTrips(korvsim::SimulatedDevice& sim, uint32_t serial, int count, std::vector<double>& ms) {
  linkSpec spec{};
  spec.type = TCPIP;
  spec.serial_num = serial;
  spec.module = spec.router = 2;
  spec.router_serial_num = serial;
  spec.model = 5;
  inet_pton(AF_INET, sim.address().c_str(), &spec.t.ip.ip_address);
  spec.t.ip.ip_port = sim.port();
  aWirrel module;
  // A device whose link fails adds no times; the median then rests on the other devices' links.
  if (module.connectFromSpec(spec) != aErrNone) return;
  uint8_t led = 0;
  module.system.getLED(&led);  // first exchange after the link start
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // Failed reads are left out, since their duration is not that of a round trip.
    if (module.system.getLED(&led) == aErrNone)
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  module.disconnect();
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value: of 4
// values, index 2, the third smallest.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One sample as the engine emitted it: the moment of the signal and the device it belongs to.
struct Emitted {
  Clock::time_point time;
  uint32_t serial;
};

std::vector<std::string> gSummary;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  // Longer lines are cut to 511 characters.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gSummary.push_back(line);
}

std::string address(int i) { return "127.0.0." + std::to_string(5 + i); }

void run(int n, int seconds) {
  korvsim::DiscoveryResponder responder;
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> sims;
  for (int i = 0; i < n; ++i) {
    korvsim::DeviceConfig config;
    config.serial = 0x5A000001u + static_cast<uint32_t>(i);
    config.model = 5;
    korvsim::TcpConfig tcp;
    tcp.address = address(i);
    // Held by pointer so that a device stays at its address while the vector grows, as the
    // responder was given a reference to it.
    sims.push_back(std::make_unique<korvsim::SimulatedDevice>(config, tcp));
    responder.add(*sims.back());
  }
  std::vector<double> trips;
  // Measured before the engine exists, so its traffic cannot disturb the round trips. The serials
  // must match those set above.
  for (int i = 0; i < n; ++i) roundTrips(*sims[i], 0x5A000001u + static_cast<uint32_t>(i), 100, trips);
  const double rtt = median(trips);

  QThread thread;
  auto* engine = new QuelEngine;
  std::mutex mutex;
  std::vector<Emitted> emitted;
  std::atomic<int> added{0};
  // Direct connections run these lambdas in the emitting thread, so the time stamp below is not
  // delayed by a queue. They refer to locals of this function, so the engine has to be gone before
  // it returns.
  QObject::connect(engine, &QuelEngine::sig_guiAddDevice, engine, [&](uint32_t, int, uint32_t) { ++added; },
                   Qt::DirectConnection);
  QObject::connect(engine, &QuelEngine::sig_guiSampleReady, engine,
                   [&](Quel_DataStore d) {
                     std::lock_guard<std::mutex> lock(mutex);
                     emitted.push_back({Clock::now(), d.serialNumber});
                   },
                   Qt::DirectConnection);
  engine->moveToThread(&thread);
  thread.start();
  pthread_t engineThread{};
  onEngine(engine, [&] {
    // Taken on the engine's thread itself, so that this thread can read that thread's CPU time
    // later.
    engineThread = pthread_self();
    engine->slot_tcpipDiscovery(true);
    engine->slot_startEngine();
  });
  const auto deadline = Clock::now() + 20s;
  while (added < n && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  if (added < n) {
    report("devices=%d: only %d found", n, added.load());
  } else {
    onEngine(engine, [&] {
      for (auto& sim : sims) {
        engine->slot_connectToDevice(sim->device().identity().serial);
        engine->slot_startSamplingDevice(sim->device().identity().serial);
      }
    });
    std::this_thread::sleep_for(1s);  // first samples read versions and configurations
    {
      std::lock_guard<std::mutex> lock(mutex);
      emitted.clear();
    }
    // Drops the requests of the start-up phase, so the logs hold the measured period.
    for (auto& sim : sims) sim->device().log().clear();
    const auto start = Clock::now();
    const double cpu0 = threadCpuSeconds(engineThread);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = threadCpuSeconds(engineThread);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    // A sample's exchanges are the requests its device received between its
    // previous sample and this one; its time runs from the first of them.
    std::vector<Emitted> copy;
    {
      // Copies under the lock because the engine is still sampling and appending.
      std::lock_guard<std::mutex> lock(mutex);
      copy = emitted;
    }
    double sampleMs = 0;
    double exchanges = 0;
    int measured = 0;
    for (auto& sim : sims) {
      const uint32_t serial = sim->device().identity().serial;
      const auto frames = sim->device().log().frames(korvsim::Direction::Received);
      // Equal to start until the device's first sample in the period has been seen.
      Clock::time_point previous = start;
      for (const Emitted& e : copy) {
        if (e.serial != serial) continue;
        int count = 0;
        Clock::time_point first{};
        for (const auto& f : frames) {
          // Keeps requests after the previous sample up to and including this one. With samples at
          // 100 and 204 ms and requests at 201, 202 and 203 ms, count is 3 and the sample took 204
          // - 201 = 3 ms.
          if (f.time <= previous || f.time > e.time) continue;
          if (count++ == 0) first = f.time;
        }
        // The device's first sample is not measured: some of its requests may have come before the
        // period began.
        if (count > 0 && previous != start) {
          sampleMs += std::chrono::duration<double, std::milli>(e.time - first).count();
          exchanges += count;
          ++measured;
        }
        previous = e.time;
      }
    }
    const double perSample = measured ? sampleMs / measured : 0;
    const double perExchanges = measured ? exchanges / measured : 0;
    // The rate counts every emitted sample, measured or not: 200 samples in 5 s from 4 devices
    // give 10 per second each. CPU is a share of one core, so 0.25 s in 5 s is 5 %. The ratio is 0
    // when there is nothing to divide by.
    report(
        "devices=%d  samples/s per device=%.2f  sample=%.2f ms  exchanges=%.0f x round trip %.3f ms (median) = "
        "%.2f ms  (ratio %.2f)  engine thread CPU=%.1f %%",
        n, static_cast<double>(copy.size()) / wall / n, perSample, perExchanges, rtt, perExchanges * rtt,
        perExchanges * rtt > 0 ? perSample / (perExchanges * rtt) : 0, 100.0 * (cpu1 - cpu0) / wall);
  }
  // Must come before quit: once the event loop has ended, the blocking call would never return.
  // Deleting on the engine's own thread also keeps its signals from firing during destruction
  // elsewhere.
  onEngine(engine, [&] { delete engine; });
  thread.quit();
  // A QThread must have finished before its destructor runs at the end of this function.
  thread.wait();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  std::vector<int> counts{1, 4, 8, 20};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      // Text that is not a number becomes 0 and is raised to 1.
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc) {
      counts = parseNumberList(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--devices N,N,...]\n", argv[0]);
      return 2;
    }
  }
  // The empty check also protects the max_element dereference below.
  if (counts.empty() || std::any_of(counts.begin(), counts.end(), [](int n) { return n < 1 || n > 200; })) {
    std::fprintf(stderr, "engine_bench: device counts run from 1 to 200\n");
    return 2;
  }
  std::vector<std::string> addresses;
  // One set of addresses, sized for the largest count, serves every run.
  for (int i = 0; i < *std::max_element(counts.begin(), counts.end()); ++i) addresses.push_back(address(i));
  korvtest::PrivateNetwork net(addresses);
  if (!net.ready()) {
    std::fprintf(stderr, "engine_bench: %s\n", net.reason().c_str());
    return 1;
  }
  QCoreApplication app(argc, argv);
  quel_registerMetaTypes();
  for (int n : counts) run(n, seconds);
  std::fflush(stderr);
  std::printf("\n--- engine_bench summary ---\n");
  for (const std::string& line : gSummary) std::printf("%s\n", line.c_str());
  return 0;
}
