// One family of requests a simulated device answers besides its entities,
// picked by the request's command byte. Not thread-safe: the owning Device
// serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bytes.h"

namespace korvsim {

class RequestHandler {
 public:
  // What a request did to the device beyond its reply (a restart).
  struct Effects {
    bool closeConnection = false;       // the device drops its link
    std::optional<uint32_t> newVersion;  // the firmware version it reports from now on
    bool restarted = false;              // a REBOOT restarted the device
  };

  virtual ~RequestHandler() = default;

  virtual bool handles(uint8_t command) const = 0;
  // The reply to one request (the data bytes of a frame to the module);
  // empty for no reply.
  virtual Bytes handle(const Bytes& request) = 0;
  // How this family refuses a request with an error code.
  virtual Bytes refusal(const Bytes& request, uint8_t code) const = 0;
  // A new connection: transfers under way are forgotten.
  virtual void reset() {}
  // Taken by the device after each request.
  virtual Effects takeEffects() { return {}; }
  // Replies owed from before the link changed, sent when the host starts a link.
  virtual std::vector<Bytes> linkStarted() { return {}; }
};

}  // namespace korvsim
