/*
 * Turns the argument list into a CommandLine, or throws UsageError at the first thing it cannot
 * accept. parseCommandLine() walks the arguments and hands each --device text to parseDevice(),
 * which splits it into key=value items and converts numbers through parseNumber(). Heartbeat
 * intervals are settled last, once all arguments have been read.
 */
#include "sim/options.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

#include "sim/models.h"

namespace korvsim {
namespace {

// Decimal, or hexadecimal with a 0x prefix.
uint64_t parseNumber(const std::string& text, uint64_t max, const std::string& what) {
  // A bare "0x" is too short to count as hexadecimal and then fails on the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Leading zeros count towards the 16 digits, so a longer run of zeros is refused too.
  if (digits.empty() || digits.size() > 16) throw UsageError("bad " + what + " '" + text + "'");
  uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      throw UsageError("bad " + what + " '" + text + "'");
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checking after each digit keeps the value within max before the next multiplication. With
    // max 255, "300" goes 3, 30, 300 and is refused.
    if (value > max) throw UsageError(what + " '" + text + "' is out of range");
  }
  return value;
}

// "major.minor.patch", or the packed word as a number.
uint32_t parseVersion(const std::string& text) {
  // Without a dot the text is taken as the packed word, in decimal or hexadecimal.
  const auto first = text.find('.');
  if (first == std::string::npos) return static_cast<uint32_t>(parseNumber(text, 0xFFFFFFFF, "version"));
  const auto second = text.find('.', first + 1);
  if (second == std::string::npos) throw UsageError("bad version '" + text + "' (want major.minor.patch)");
  const auto major = parseNumber(text.substr(0, first), 15, "version major");
  const auto minor = parseNumber(text.substr(first + 1, second - first - 1), 15, "version minor");
  const auto patch = parseNumber(text.substr(second + 1), 0xFFFFFF, "version patch");
  return packVersion(static_cast<unsigned>(major), static_cast<unsigned>(minor), static_cast<unsigned>(patch));
}

// Accepts 0 up to one hour in milliseconds.
std::chrono::milliseconds parseInterval(const std::string& text) {
  return std::chrono::milliseconds(parseNumber(text, 3600000, "heartbeat interval"));
}

// Leaves heartbeat empty unless the key is given, so the caller can tell an explicit 0 from no
// setting.
DeviceSpec parseDevice(const std::string& text, std::optional<std::chrono::milliseconds>& heartbeat) {
  DeviceSpec spec;
  std::set<std::string> seen;
  size_t start = 0;
  // The <= gives a trailing comma one more, empty item, which is then refused: "model=5," has size
  // 8 and start reaches 8.
  while (start <= text.size()) {
    // For the last item find() returns npos, which min() turns into the text's end; start then
    // passes the size and ends the loop.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    // Only the first '=' splits, so a value may contain more of them, but never a comma.
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("--device item '" + item + "' is not key=value");
    const std::string key = item.substr(0, eq);
    const std::string value = item.substr(eq + 1);
    if (!seen.insert(key).second) throw UsageError("--device gives " + key + " twice");
    if (key == "model") {
      spec.device.model = static_cast<uint8_t>(parseNumber(value, 255, "model"));
    } else if (key == "serial") {
      spec.device.serial = static_cast<uint32_t>(parseNumber(value, 0xFFFFFFFF, "serial"));
    } else if (key == "addr") {
      in_addr probe{};
      // The parsed address is thrown away; it only proves that the text kept in spec.tcp is valid.
      if (inet_pton(AF_INET, value.c_str(), &probe) != 1) throw UsageError("bad addr '" + value + "' (want an IPv4 address)");
      spec.tcp.address = value;
    } else if (key == "port") {
      spec.tcp.port = static_cast<uint16_t>(parseNumber(value, 65535, "port"));
    } else if (key == "module") {
      const auto module = parseNumber(value, 254, "module");
      // Leaves the even addresses 2 to 254.
      if (module == 0 || (module & 1)) throw UsageError("module address " + value + " is not even and non-zero");
      spec.device.module = static_cast<uint8_t>(module);
    } else if (key == "version") {
      spec.device.version = parseVersion(value);
    } else if (key == "reboot") {
      spec.device.versionAfterReboot = parseVersion(value);
    } else if (key == "heartbeat") {
      heartbeat = parseInterval(value);
    } else if (key == "live") {
      spec.device.liveReadings = parseNumber(value, 1, "live") == 1;
    } else if (key == "pty") {
      if (value.empty()) throw UsageError("pty= needs the directory of the device node");
      spec.pty = PtyConfig{value};
    } else {
      throw UsageError("unknown --device key '" + key + "'");
    }
  }
  if (!seen.count("model")) throw UsageError("--device needs model=");
  if (!seen.count("serial")) throw UsageError("--device needs serial=");
  // Looks at the keys seen rather than at spec.tcp, whose values do not tell whether the user gave
  // them.
  if (spec.pty && (seen.count("addr") || seen.count("port")))
    throw UsageError("--device with pty= is not served over TCP: no addr= or port=");
  // A model missing from the table has no default module address to fall back on.
  if (!spec.device.module && !findModel(spec.device.model))
    throw UsageError("unknown model " + std::to_string(spec.device.model) + " needs module=");
  return spec;
}

}  // namespace

// ownHeartbeat runs parallel to line.devices, one entry per device at the same index, so
// --heartbeat may stand before or after the devices it applies to.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::vector<std::optional<std::chrono::milliseconds>> ownHeartbeat;
  std::chrono::milliseconds heartbeat{0};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    // A prefix match, so that the "--device=..." form passes too; the exact name is compared after
    // the '=' is split off.
    const bool takesValue = arg.rfind("--device", 0) == 0 || arg.rfind("--heartbeat", 0) == 0;
    // Parsing goes on after --help, so a bad argument elsewhere still throws.
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      continue;
    }
    if (arg == "--discovery") {
      line.discovery = true;
      continue;
    }
    if (!takesValue) throw UsageError("unknown argument '" + arg + "'");
    // "--device=model=5,serial=1" splits at the first '=' into "--device" and "model=5,serial=1".
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even one that starts with dashes.
      value = args[++i];
    } else {
      throw UsageError(arg + " needs a value");
    }
    if (arg == "--device") {
      // The entry must exist before the call, because parseDevice() writes through a reference to
      // it.
      ownHeartbeat.emplace_back();
      line.devices.push_back(parseDevice(value, ownHeartbeat.back()));
    } else if (arg == "--heartbeat") {
      // When given more than once, the last one wins.
      heartbeat = parseInterval(value);
    } else {
      throw UsageError("unknown argument '" + args[i] + "'");
    }
  }
  if (line.devices.empty() && !line.help) throw UsageError("no --device given");
  // Tests whether an interval is present, not its value: heartbeat=0 on a device stays 0 even with
  // --heartbeat 500.
  for (size_t i = 0; i < line.devices.size(); ++i)
    line.devices[i].device.heartbeatInterval = ownHeartbeat[i] ? *ownHeartbeat[i] : heartbeat;
  return line;
}

// Returns a string literal, which lives as long as the program and must not be freed.
const char* usageText() {
  return "usage: korvane-sim --device model=N,serial=S[,addr=IPV4][,port=P][,module=A]\n"
         "                   [,version=MAJ.MIN.PATCH][,reboot=MAJ.MIN.PATCH][,heartbeat=MS][,live=1][,pty=DIR]\n"
         "                   [--device ...]\n"
         "                   [--heartbeat MS] [--discovery]\n"
         "  Simulates Korvane devices over TCP, one listening socket per device\n"
         "  (addr defaults to 127.0.0.1, port 0 picks a free port). Prints one line\n"
         "  'ready serial=... model=... module=... tcp=ADDR:PORT' per device and runs\n"
         "  until SIGINT or SIGTERM. --heartbeat sets the heartbeat interval in ms\n"
         "  of every device without its own (0, the default: no heartbeats).\n"
         "  --discovery answers UDP discovery queries (group 232.2.2.2 port 9888,\n"
         "  replies to port 9889) for every device and prints 'ready discovery=...'.\n"
         "  pty=DIR serves that device on a pseudo-terminal instead, shown as the\n"
         "  device node DIR/korvane.SERIAL (as the USB driver's node in /dev), and\n"
         "  prints 'ready serial=... model=... module=... pty=TERMINAL node=PATH'.\n"
         "  live=1 makes the device's analog inputs (within their full scale), rail readings,\n"
         "         USB-C switch readings and USB-C hub port readings move in a slow wave.\n"
         "  reboot=MAJ.MIN.PATCH is the version the device reports once firmware was\n"
         "  written into it and it rebooted (without it, the version it had).\n";
}

}  // namespace korvsim
