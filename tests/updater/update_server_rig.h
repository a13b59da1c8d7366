#pragma once
// The local update server of tools/update-server, run as a child process on
// a free loopback port, with a catalogue the test writes and a request log
// the test reads; and a test CA made with openssl for its https mode.

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "usbbed/child_process.h"

class UpdateServer {
 public:
  struct Options {
    std::string catalogueJson = "{}";
    std::string fault;         // "", "no-ok", "truncated", "slow", "wrong-content"
    std::string certificate;   // https with this certificate and key
    std::string key;
    double delay = 3.0;        // of the slow fault
    std::string bind = "127.0.0.1";
    double trickle = 0;        // seconds between the bytes of every reply; 0: all at once
  };

  static constexpr const char* kPython = "/usr/bin/python3";

  // Starts the server; ready() tells whether it listens.
  UpdateServer(const TempDir& dir, const Options& options) : log_(dir / "requests.log") {
    const std::string catalogue = dir / "catalogue.json";
    std::ofstream(catalogue) << options.catalogueJson;
    std::ofstream(log_).flush();
    std::vector<std::string> argv = {kPython, std::string(UPDATE_SERVER_DIR) + "/update_server.py", "--catalogue",
                                     catalogue, "--log", log_, "--delay", std::to_string(options.delay),
                                     "--bind", options.bind};
    if (!options.fault.empty()) argv.insert(argv.end(), {"--fault", options.fault});
    if (options.trickle > 0) argv.insert(argv.end(), {"--trickle", std::to_string(options.trickle)});
    if (!options.certificate.empty()) argv.insert(argv.end(), {"--cert", options.certificate, "--key", options.key});
    korvusb::SpawnOptions spawn;
    spawn.pipeInput = false;
    child_ = std::make_unique<korvusb::ChildProcess>(argv, spawn);
    auto line = child_->readLine(std::chrono::seconds(20));
    if (line && line->rfind("ready port=", 0) == 0) port_ = std::stoi(line->substr(11));
    scheme_ = options.certificate.empty() ? "http" : "https";
    host_ = options.bind;
  }

  bool ready() const { return port_ != 0; }
  std::string errors() const { return child_->errors(); }
  // The base URL, by the bound address or by another name of it (the
  // certificates name 127.0.0.1 and localhost).
  std::string url(const std::string& host = "") const {
    return scheme_ + "://" + (host.empty() ? host_ : host) + ":" + std::to_string(port_) + "/cgi/u";
  }
  // Each request's path and query as the server received them.
  std::vector<std::string> requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string log_;
  std::unique_ptr<korvusb::ChildProcess> child_;
  int port_ = 0;
  std::string scheme_;
  std::string host_;
};

// Makes ca.pem, server.pem/.key (signed by it) and other-ca.pem,
// other.pem/.key (signed by another CA) in dir; false when openssl failed.
inline bool MakeTestCertificates(const TempDir& dir) {
  const std::string command =
      std::string("bash '") + UPDATE_SERVER_DIR + "/make-test-ca.sh' '" + dir.path() + "' >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}
