// with-simulated-devices: runs a command with simulated Korvane devices on an
// emulated USB bus, for manual tests and demonstrations of the desktop tools.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "sim/options.h"
#include "usbbed/options.h"
#include "usbbed/test_bed.h"

int main(int argc, char** argv) {
  korvusb::BedCommandLine line;
  try {
    line = korvusb::parseBedCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const korvsim::UsageError& e) {
    std::fprintf(stderr, "with-simulated-devices: %s\n%s", e.what(), korvusb::bedUsageText());
    return 2;
  }
  if (line.help) {
    std::fputs(korvusb::bedUsageText(), stdout);
    return 0;
  }

  // Only sigwait() below sees these; the bed's threads inherit the mask and
  // the command starts with the usual one.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<korvusb::TestBed> bed;
  try {
    bed = std::make_unique<korvusb::TestBed>(line.devices);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "with-simulated-devices: %s\n", e.what());
    return 1;
  }
  if (line.verbose) {
    for (size_t i = 0; i < bed->size(); ++i) {
      const auto& id = bed->identity(i);
      std::fprintf(stderr, "%s: ID %04x:%04x serial %s model %u module %u\n", bed->devnode(i).c_str(), id.vendor,
                   id.product, id.serial.c_str(), static_cast<unsigned>(bed->device(i).identity().model),
                   static_cast<unsigned>(bed->device(i).moduleAddress()));
    }
  }

  std::unique_ptr<korvusb::ChildProcess> child;
  try {
    korvusb::SpawnOptions options;
    options.captureOutput = false;
    options.pipeInput = false;
    child = bed->spawn(line.command, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "with-simulated-devices: %s\n", e.what());
    return 127;
  }
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received != SIGCHLD) {
      child->kill(received);
      continue;
    }
    if (const auto code = child->wait(std::chrono::milliseconds(0))) return *code;
  }
}
