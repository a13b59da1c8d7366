// A TCP relay in front of simulated devices: the host connects to the relay,
// the relay connects to a device and passes every byte both ways, and when
// either side ends its connection the relay ends the other. Given several
// devices, each connection a device ends moves the relay on to the next one:
// the next connection the host makes reaches another device at the same
// address (as when addresses change at a restart).
//
//   korvsim::TcpRelay relay("127.0.0.5", {{"127.0.0.5", a.port()}, {"127.0.0.6", b.port()}});
//   connect to 127.0.0.5:relay.port()
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvsim {

class TcpRelay {
 public:
  // IPv4 address and port; port 0 stands for nothing at the address: the
  // host's connections are ended at once.
  using Target = std::pair<std::string, uint16_t>;

  // Listens on a free port of `address` and serves at once; throws
  // std::invalid_argument for an address that is not an IPv4 literal or no
  // targets, std::system_error when the socket cannot be set up.
  TcpRelay(const std::string& address, std::vector<Target> targets);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }
  unsigned connections() const;  // host connections passed on to a device so far
  size_t target() const;         // the index of the device the next connection reaches

 private:
  void run();
  void accept();
  void closePair(bool deviceEnded);
  bool pass(int from, int to);

  std::vector<Target> targets_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  uint16_t port_ = 0;
  int hostFd_ = -1;
  int deviceFd_ = -1;
  mutable std::mutex mutex_;
  size_t target_ = 0;
  unsigned connections_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvsim
