// korvane-sim: simulated Korvane devices over TCP for manual and scripted
// tests of the desktop tools.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/simulated_device.h"

int main(int argc, char** argv) {
  korvsim::CommandLine line;
  try {
    line = korvsim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const korvsim::UsageError& e) {
    std::fprintf(stderr, "korvane-sim: %s\n%s", e.what(), korvsim::usageText());
    return 2;
  }
  if (line.help) {
    std::fputs(korvsim::usageText(), stdout);
    return 0;
  }

  // Block the stop signals before any serving thread exists, so that only
  // sigwait() below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> devices;
  try {
    for (const auto& spec : line.devices)
      devices.push_back(std::make_unique<korvsim::SimulatedDevice>(spec.device, spec.tcp));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvane-sim: %s\n", e.what());
    return 1;
  }
  for (const auto& device : devices) std::printf("%s\n", device->readyLine().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  devices.clear();
  return 0;
}
