// The module's own services beside its entities: the echo test (0x17), which
// sends the request back as it came, and introspection (0x49), which tells
// the host what entities the module has:
//
//   [0x49, 1, command, option, index, flags] -> [.. first five echoed .., answer]
//       answer 0 when the option exists for that access (flags 0x40 get,
//       0x80 set, 0 either), else the error a request would get
//   [0x49, 4, command]        -> [0x49, 4, command, entity count]
//   [0x49, 5, command, index] -> [0x49, 5, command, index, sub-entity count]
//   [0x49, 6, command, index] -> [0x49, 6, command, index, group]
//   [0x49, 0xFF]              -> [0x49, 0xFF, build number (4, big-endian)]
//
// A refusal is [command, code] for the echo and [0x49, query|0x80, code].
#pragma once

#include <cstdint>
#include <map>

#include "sim/entity_store.h"
#include "sim/request_handler.h"

namespace korvsim {

class ModuleServices : public RequestHandler {
 public:
  explicit ModuleServices(const EntityStore& entities) : entities_(entities) {}

  bool handles(uint8_t command) const override;
  Bytes handle(const Bytes& request) override;
  Bytes refusal(const Bytes& request, uint8_t code) const override;

  // Group numbers reported for entities; 0 unless set.
  void setGroup(uint8_t command, uint8_t index, uint8_t group);
  void setBuild(uint32_t build) { build_ = build; }

 private:
  Bytes introspect(const Bytes& request) const;
  uint8_t optionAnswer(uint8_t command, uint8_t option, uint8_t index, uint8_t flags) const;

  const EntityStore& entities_;
  std::map<uint16_t, uint8_t> groups_;  // (command << 8 | index)
  uint32_t build_ = 0;
};

}  // namespace korvsim
