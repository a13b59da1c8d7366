// Serves one older-generation module (LegacyModule) over TCP on a loopback
// port, one connection at a time (a new one replaces the old). One thread
// reads, writes and drives the module's heartbeats from construction to
// destruction.
//
//   korvsim::LegacyModule module(config);
//   korvsim::LegacyServer server(module);          // 127.0.0.1, a free port
//   connect to 127.0.0.1:server.port()
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "sim/legacy_module.h"

namespace korvsim {

class LegacyServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port); throws std::system_error
  // when it cannot.
  explicit LegacyServer(LegacyModule& module, uint16_t port = 0);
  ~LegacyServer();
  LegacyServer(const LegacyServer&) = delete;
  LegacyServer& operator=(const LegacyServer&) = delete;

  uint16_t port() const { return port_; }
  // Bytes of the module's output done with so far: written to the host,
  // or dropped for want of a connection.
  uint64_t bytesDone() const { return done_.load(); }

 private:
  void run();
  void accept();
  void read();
  void write();
  void closeConnection();

  LegacyModule& module_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int connFd_ = -1;
  LegacyBytes pending_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> done_{0};
  std::thread thread_;
};

}  // namespace korvsim
