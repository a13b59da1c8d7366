// The values of a device's entities and the answer to one entity request.
// Not thread-safe: the owning Device serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "sim/bytes.h"
#include "sim/entity_table.h"

namespace korvsim {

class EntityStore {
 public:
  // `initial` overrides the rows' starting values (a model's own readings
  // and settings).
  EntityStore(const Identity& identity, const std::vector<EntityTable>& tables,
              const std::vector<InitialValue>& initial = {});

  // Answers one request (the data bytes of a frame to the module address:
  // command, option, index byte, then a subindex and/or value). The reply
  // echoes the plain option for a get and option | 0xC0 for a set; errors
  // are [command, option echo, index | 0x80, code].
  Bytes handle(const Bytes& request);

  // The error reply a request would get with `code`.
  static Bytes errorReply(const Bytes& request, uint8_t code);

  bool knowsCommand(uint8_t command) const;
  const OptionRow* findRow(uint8_t command, uint8_t option) const;
  // Entities of a kind (the largest index count of its options; 0 for an
  // unknown command) and the sub-entities each of them has.
  uint8_t entityCount(uint8_t command) const;
  uint8_t subEntityCount(uint8_t command) const;

  // Direct access for tests and front ends; false / nullopt for an option or
  // index the device does not have.
  std::optional<uint32_t> value(uint8_t command, uint8_t option, uint8_t index, uint8_t subindex = 0) const;
  bool setValue(uint8_t command, uint8_t option, uint8_t index, uint32_t value, uint8_t subindex = 0);

  // The save call keeps the current settings (the writable values); a reset
  // call brings them back.
  void saveSettings();
  void restoreSavedSettings();

  // Reports the device sends on its own after the reply to a request, such
  // as an application's return value; queued by the options' after-set
  // functions and taken by the device.
  void report(Bytes data) { reports_.push_back(std::move(data)); }
  std::vector<Bytes> takeReports();

 private:
  static uint32_t key(uint8_t command, uint8_t option, uint8_t index, uint8_t subindex);
  bool inRange(const OptionRow& row, uint8_t index, uint8_t subindex) const;

  std::map<uint16_t, const OptionRow*> rows_;  // (command << 8 | option)
  std::map<uint32_t, uint32_t> values_;
  std::map<uint32_t, uint32_t> saved_;
  std::vector<Bytes> reports_;
};

}  // namespace korvsim
