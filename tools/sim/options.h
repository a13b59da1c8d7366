// Command line of the standalone simulator:
//   korvane-sim --device model=5,serial=0x1234ABCD[,addr=127.0.0.5][,port=9000]
//               [,module=2][,version=1.2.3][,heartbeat=MS][,pty=DIR] [--device ...]
//               [--heartbeat MS] [--discovery]
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/pty_front_end.h"
#include "sim/tcp_front_end.h"

namespace korvsim {

struct DeviceSpec {
  DeviceConfig device;
  TcpConfig tcp;
  std::optional<PtyConfig> pty;  // served on a pseudo-terminal instead of TCP
};

struct CommandLine {
  std::vector<DeviceSpec> devices;
  bool discovery = false;  // answer UDP discovery queries for every device
  bool help = false;
};

// A command line the program cannot run with; the text says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

CommandLine parseCommandLine(const std::vector<std::string>& args);  // args without the program name
const char* usageText();

}  // namespace korvsim
