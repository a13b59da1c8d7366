// The real-time clock of the controller modules: it runs on from the time
// last written (through requests), a second per second, with months and
// leap years as a calendar has them. A date that is no calendar date stands
// still. A value written through the store's direct access (tests) is taken
// as the time at that moment.
#pragma once

#include <memory>

#include "sim/model_behaviour.h"

namespace korvsim {

std::unique_ptr<ModelBehaviour> makeRunningClock(const Identity& identity, EntityStore& store, StoreSlots& slots);

}  // namespace korvsim
