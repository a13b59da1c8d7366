// What a model does beyond answering its entity table: options its firmware
// refuses, effects of a request on other state (a store slot filled by a
// call), and faults of its own. A device of such a model asks its behaviour
// before and after each request to its own address. Not thread-safe: the
// owning Device serialises access.
#pragma once

#include <memory>

#include "sim/bytes.h"
#include "sim/entity_table.h"

namespace korvsim {

class EntityStore;
class StoreSlots;

// The behaviour's verdict on one request.
struct Intercept {
  bool handled = false;    // `reply` replaces the normal answer (empty: no reply at all)
  Bytes reply;
  bool closeLink = false;  // the device closes the connection after this request
};

class ModelBehaviour {
 public:
  virtual ~ModelBehaviour() = default;
  virtual Intercept before(const Bytes& request, EntityStore& store, StoreSlots& slots) = 0;
  // After the device answered `request` with `reply` (empty: no reply).
  virtual void after(const Bytes& request, const Bytes& reply, EntityStore& store, StoreSlots& slots) = 0;
  // Forgets the behaviour's own faults.
  virtual void clearFaults() {}
};

using BehaviourFactory = std::unique_ptr<ModelBehaviour> (*)(const Identity& identity, EntityStore& store,
                                                            StoreSlots& slots);

}  // namespace korvsim
