// UDP discovery responder for simulated devices. It joins the discovery group
// on every multicast-capable IPv4 interface and answers each query with one
// reply per device it serves, sent from the device's TCP address to the
// querying host's reply port:
//
//   query (16 bytes):  [0] = 1, the rest 0
//   reply (16 bytes):  [1] module address, [2..3] TCP port (little-endian),
//                      [4..7] serial number (little-endian), [12] model
//
//   korvsim::SimulatedDevice sim(config, tcp);
//   korvsim::DiscoveryResponder responder;
//   responder.add(sim);
//   korvsim::DiscoveryFault shortReply;
//   shortReply.size = 12;
//   responder.setFault(sim, shortReply);    // short replies from now on
//
// A device that left the network (Device::present() false) gets no reply.
// The group port is shared (SO_REUSEADDR and SO_REUSEPORT), so several
// responders, in one process or several, can serve at once. Devices must
// outlive the responder or be removed from it first. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_device.h"

struct sockaddr_in;

namespace korvsim {

struct DiscoveryConfig {
  std::string group = "232.2.2.2";
  uint16_t queryPort = 9888;  // the group port the queries go to
  uint16_t replyPort = 9889;  // the host port the replies go to
};

// How one device's replies go wrong.
struct DiscoveryFault {
  bool silent = false;                  // no reply at all
  size_t size = 16;                     // bytes sent: fewer cut the reply short, more are zeros (at most 64)
  std::optional<uint8_t> module;        // sent in place of the module address
  std::optional<uint16_t> port;         // sent in place of the TCP port
};

struct DiscoveryStats {
  unsigned queries = 0;     // well-formed queries received
  unsigned ignored = 0;     // other datagrams on the group port
  unsigned replies = 0;     // replies sent
  unsigned sendErrors = 0;  // replies the socket refused
};

class DiscoveryResponder {
 public:
  // Joins the group and starts answering; throws std::invalid_argument for a
  // group that is not an IPv4 literal and std::system_error when the socket
  // cannot be set up or no interface can join the group.
  explicit DiscoveryResponder(const DiscoveryConfig& config = {});
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Serves one more device, replying from its TCP address (any local address
  // when that is 0.0.0.0); throws std::system_error when no socket can be
  // bound there. Adding a device twice only replaces its fault.
  void add(SimulatedDevice& device, const DiscoveryFault& fault = {});
  void remove(const SimulatedDevice& device);
  void setFault(const SimulatedDevice& device, const DiscoveryFault& fault);

  DiscoveryStats stats() const;
  // Waits until the counts satisfy pred, e.g.
  //   waitFor([](const DiscoveryStats& s) { return s.replies >= 2; }, 2000ms)
  bool waitFor(const std::function<bool(const DiscoveryStats&)>& pred, std::chrono::milliseconds timeout) const;

  // The reply a device sends with a fault, as bytes.
  static Bytes reply(SimulatedDevice& device, const DiscoveryFault& fault = {});

 private:
  struct Served {
    SimulatedDevice* device;
    DiscoveryFault fault;
    int fd;  // reply socket, bound to the device's address
  };

  void run();
  void answer(const uint8_t* query, size_t size, const sockaddr_in& host);

  DiscoveryConfig config_;
  int groupFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Served> served_;
  DiscoveryStats stats_;
  std::thread thread_;
};

}  // namespace korvsim
