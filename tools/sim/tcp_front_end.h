// TCP front end of one simulated device: a listening socket on a chosen
// IPv4 address and port, one connection at a time (a new connection replaces
// the old one), served by one thread that waits in poll().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/bytes.h"
#include "sim/device.h"

namespace korvsim {

struct TcpConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see TcpFrontEnd::port())
};

class TcpFrontEnd {
 public:
  // Binds and listens at once; throws std::invalid_argument for an address
  // that is not an IPv4 literal and std::system_error when the socket cannot
  // be set up. Serving starts with start().
  TcpFrontEnd(Device& device, const TcpConfig& config);
  ~TcpFrontEnd();
  TcpFrontEnd(const TcpFrontEnd&) = delete;
  TcpFrontEnd& operator=(const TcpFrontEnd&) = delete;

  void start();
  void stop();  // closes the connection, ends the thread; the socket keeps listening until destruction

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }  // the bound port, also when 0 was asked for

 private:
  void run();
  int pollTimeoutMs() const;
  void acceptConnection();
  void readConnection();
  void flushOutput();
  void writePending();
  void closeConnection(ConnectionAction how);
  void signal();

  Device& device_;
  std::string address_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int connFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  Bytes outBuffer_;  // bytes the socket did not take yet
  bool flooding_ = false;  // a heartbeat flood is on: more is written whenever the socket takes it
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvsim
