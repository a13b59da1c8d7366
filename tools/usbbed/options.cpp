/*
 * Splits the command line at "--": what follows is the command to run, what precedes it are
 * options. The bed's own flags are handled here, while device and heartbeat options are collected
 * unread and given to the simulator's parser. The devices it returns are then turned into
 * DeviceSpec entries.
 */
#include "usbbed/options.h"

#include <algorithm>

#include "sim/options.h"

namespace korvusb {

BedCommandLine parseBedCommandLine(const std::vector<std::string>& args) {
  BedCommandLine line;
  // Finds the first "--" only, so a later one is passed on as part of the command.
  const auto split = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> simulator;
  for (auto it = args.begin(); it != split; ++it) {
    const std::string& arg = *it;
    if (arg == "--verbose" || arg == "-v") {
      line.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg.rfind("--device", 0) == 0 || arg.rfind("--heartbeat", 0) == 0) {
      simulator.push_back(arg);
      // Without '=' the value is the next argument: "--heartbeat 50" forwards two strings,
      // "--heartbeat=50" one. The test against split keeps "--" from being taken as a value.
      if (arg.find('=') == std::string::npos && it + 1 != split) simulator.push_back(*++it);
    } else {
      throw korvsim::UsageError("unknown argument '" + arg + "'");
    }
  }
  // Returned before the command is checked, so --help works alone; an unknown argument has already
  // thrown by then.
  if (line.help) return line;
  if (split == args.end() || split + 1 == args.end()) throw korvsim::UsageError("no command given (after --)");
  line.command.assign(split + 1, args.end());

  const korvsim::CommandLine devices = korvsim::parseCommandLine(simulator);
  // A default config to compare with: a differing address or port shows that addr= or port= was
  // given.
  const korvsim::TcpConfig tcpDefaults;
  for (const auto& spec : devices.devices) {
    if (spec.tcp.address != tcpDefaults.address || spec.tcp.port != tcpDefaults.port)
      throw korvsim::UsageError("addr= and port= do not apply to USB devices");
    DeviceSpec device;
    // The identity overrides and `hid` stay unset, so the device keeps its default USB identity.
    device.device = spec.device;
    line.devices.push_back(device);
  }
  return line;
}

const char* bedUsageText() {
  return "usage: with-simulated-devices --device model=N,serial=S[,module=A][,version=MAJ.MIN.PATCH]\n"
         "                              [,reboot=MAJ.MIN.PATCH][,heartbeat=MS][,live=1] [--device ...]\n"
         "                              [--heartbeat MS] [--verbose]\n"
         "                              -- COMMAND [ARGS...]\n"
         "  Runs COMMAND with simulated Korvane devices on an emulated USB bus that\n"
         "  libusb sees (umockdev). Each device has the maker's vendor ID, its model\n"
         "  as product ID and its serial number as \"%08X\" serial string. Exits with\n"
         "  the command's exit code. --verbose lists the bus on standard error first.\n";
}

}  // namespace korvusb
