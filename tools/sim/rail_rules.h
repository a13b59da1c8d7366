// How a module's rails hang together, as on the bench: the voltage written
// and the set-point read back are one value; the state word shows a rail
// enabled while it is on (a supply rail also shows its regulator's mode); a
// rail switched off reads no current and no power, and a supply rail no
// voltage either, until it is switched on again; the power reads voltage
// times current. Supply rails (power and I/O modules, the USB-C hub) drive
// their voltage at the set-point; the electronic load's rail measures its
// source's voltage and, while on, draws its current set-point, showing the
// resistance that makes. Rails follow these rules from the start: a rail
// that starts switched off reads as one; writes through the store's direct
// access (tests) are left as they are.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/model_behaviour.h"

namespace korvsim {

std::unique_ptr<ModelBehaviour> makeSupplyRails(const Identity& identity, EntityStore& store, StoreSlots& slots);
std::unique_ptr<ModelBehaviour> makeLoadRail(const Identity& identity, EntityStore& store, StoreSlots& slots);

// Sets the rail's power reading to its voltage times its current.
void showRailPower(EntityStore& store, uint8_t rail);

}  // namespace korvsim
