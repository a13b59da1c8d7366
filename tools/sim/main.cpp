// korvane-sim: simulated Korvane devices over TCP, or on pseudo-terminals as
// USB device nodes, for manual and scripted tests of the desktop tools.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/discovery_responder.h"
#include "sim/options.h"
#include "sim/pty_front_end.h"
#include "sim/simulated_device.h"

// Starts the devices, then discovery if asked for, announces them and sleeps until SIGINT or
// SIGTERM. Exits with 2 for a bad command line, 1 when a device or discovery cannot start, and 0
// after help or a stop signal.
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
  // Threads inherit the mask of the thread that creates them, so this has to come before the
  // devices are built.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> devices;
  std::vector<std::unique_ptr<korvsim::PtySimulatedDevice>> ptyDevices;  // USB devices: not discovered over UDP
  try {
    for (const auto& spec : line.devices) {
      if (spec.pty)
        ptyDevices.push_back(std::make_unique<korvsim::PtySimulatedDevice>(spec.device, *spec.pty));
      else
        devices.push_back(std::make_unique<korvsim::SimulatedDevice>(spec.device, spec.tcp));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvane-sim: %s\n", e.what());
    return 1;
  }
  const korvsim::DiscoveryConfig discoveryConfig;
  std::unique_ptr<korvsim::DiscoveryResponder> discovery;
  if (line.discovery) {
    try {
      discovery = std::make_unique<korvsim::DiscoveryResponder>(discoveryConfig);
      // The responder is given references to the devices; the list holds pointers, so a device
      // keeps its address.
      for (const auto& device : devices) discovery->add(*device);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "korvane-sim: discovery: %s\n", e.what());
      return 1;
    }
  }
  // Ready lines come out only once everything has started, so a script that sees one knows that no
  // later start can still fail.
  for (const auto& device : devices) std::printf("%s\n", device->readyLine().c_str());
  for (const auto& device : ptyDevices) std::printf("%s\n", device->readyLine().c_str());
  if (discovery)
    std::printf("ready discovery=%s:%u\n", discoveryConfig.group.c_str(),
                static_cast<unsigned>(discoveryConfig.queryPort));
  // Output to a pipe is normally fully buffered; without the flush a waiting script would see
  // nothing while main sleeps in sigwait().
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  // Discovery goes first, before the devices it was given are destroyed.
  discovery.reset();
  devices.clear();
  ptyDevices.clear();
  return 0;
}
