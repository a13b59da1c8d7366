// One family of requests a simulated device answers besides its entities,
// picked by the request's command byte. Not thread-safe: the owning Device
// serialises access.
#pragma once

#include <cstdint>

#include "sim/bytes.h"

namespace korvsim {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  virtual bool handles(uint8_t command) const = 0;
  // The reply to one request (the data bytes of a frame to the module);
  // empty for no reply.
  virtual Bytes handle(const Bytes& request) = 0;
  // How this family refuses a request with an error code.
  virtual Bytes refusal(const Bytes& request, uint8_t code) const = 0;
  // A new connection: transfers under way are forgotten.
  virtual void reset() {}
};

}  // namespace korvsim
