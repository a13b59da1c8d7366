#include "sim/rail_rules.h"

#include <cmath>
#include <map>

#include "sim/entity_kinds.h"
#include "sim/entity_store.h"
#include "sim/protocol.h"

namespace korvsim {
namespace {

// Rail options.
constexpr uint8_t kVoltage = 0x01;
constexpr uint8_t kCurrent = 0x02;
constexpr uint8_t kEnable = 0x05;
constexpr uint8_t kMode = 0x09;
constexpr uint8_t kState = 0x0A;
constexpr uint8_t kVoltageSetpoint = 0x0B;
constexpr uint8_t kCurrentSetpoint = 0x0C;
constexpr uint8_t kPower = 0x0F;
constexpr uint8_t kResistance = 0x12;

// State word: bit 0 initializing, bit 1 enabled, bits 8-15 the regulator's
// mode (0 linear, 1 switcher, 2 switcher then linear); other bits are faults.
constexpr uint32_t kInitializing = 1u << 0;
constexpr uint32_t kEnabled = 1u << 1;
constexpr uint32_t kModeByte = 0xFFu << 8;

int32_t read(const EntityStore& store, uint8_t option, uint8_t rail) {
  return static_cast<int32_t>(store.value(cmd::kRail, option, rail).value_or(0));
}
void write(EntityStore& store, uint8_t option, uint8_t rail, int32_t value) {
  store.setValue(cmd::kRail, option, rail, static_cast<uint32_t>(value));
}

class RailRules : public ModelBehaviour {
 public:
  // The starting values as the device shows them: the state words, and the
  // readings of each rail as the rules have them, on or off.
  RailRules(bool supply, EntityStore& store) : supply_(supply) {
    for (uint8_t rail = 0; rail < store.entityCount(cmd::kRail); ++rail) {
      followEnable(store, rail);
      showReadings(store, rail);
    }
  }

  Intercept before(const Bytes&, EntityStore&, StoreSlots&) override { return {}; }

  // Only accepted sets have effects.
  void after(const Bytes& request, const Bytes& reply, EntityStore& store, StoreSlots&) override {
    if (request.size() < 3 || request[0] != cmd::kRail || (request[1] & kReplySetBits) != kOptionSet) return;
    if (reply.size() < 3 || (reply[2] & kIndexErrorBit)) return;
    const uint8_t option = request[1] & kOptionMask;
    const uint8_t rail = request[2] & kIndexMask;
    switch (option) {
      case kVoltage:
      case kVoltageSetpoint:
        setVoltage(store, rail, read(store, option, rail));
        break;
      case kCurrentSetpoint:
        if (supply_) return;
        if (isOn(store, rail)) write(store, kCurrent, rail, read(store, kCurrentSetpoint, rail));
        break;
      case kEnable:
        followEnable(store, rail);
        break;
      case kMode:
        showState(store, rail);
        break;
      default:
        return;
    }
    showReadings(store, rail);
  }

 private:
  static bool isOn(const EntityStore& store, uint8_t rail) { return read(store, kEnable, rail) != 0; }

  // A supply's output follows its set-point while on and comes back at it
  // when switched on; the load's measured voltage is its source's and stays.
  void setVoltage(EntityStore& store, uint8_t rail, int32_t volts) {
    write(store, kVoltageSetpoint, rail, volts);
    if (supply_) write(store, kVoltage, rail, isOn(store, rail) ? volts : 0);
  }

  void followEnable(EntityStore& store, uint8_t rail) {
    if (isOn(store, rail)) {
      switchOn(store, rail);
    } else {
      switchOff(store, rail);
    }
    showState(store, rail);
  }

  // A supply keeps the current its consumer draws for when it is switched on
  // again; the load draws its current set-point while on.
  void switchOff(EntityStore& store, uint8_t rail) {
    if (supply_ && !heldCurrent_.count(rail)) heldCurrent_[rail] = read(store, kCurrent, rail);
    write(store, kCurrent, rail, 0);
    if (supply_) write(store, kVoltage, rail, 0);
  }

  void switchOn(EntityStore& store, uint8_t rail) {
    if (!supply_) {
      write(store, kCurrent, rail, read(store, kCurrentSetpoint, rail));
      return;
    }
    write(store, kVoltage, rail, read(store, kVoltageSetpoint, rail));
    auto held = heldCurrent_.find(rail);
    if (held == heldCurrent_.end()) return;
    write(store, kCurrent, rail, held->second);
    heldCurrent_.erase(held);
  }

  // The power; the load also measures the resistance it presents, voltage
  // over current (none while no current flows).
  void showReadings(EntityStore& store, uint8_t rail) const {
    showRailPower(store, rail);
    if (supply_) return;
    const int32_t current = read(store, kCurrent, rail);
    const double milliohms = current > 0 ? 1000.0 * read(store, kVoltage, rail) / current : 0;
    write(store, kResistance, rail, static_cast<int32_t>(std::lround(milliohms)));
  }

  // The requested mode 0 (automatic) runs the linear regulator; 1 to 3 name
  // the regulator's modes one above their number in the state word.
  void showState(EntityStore& store, uint8_t rail) const {
    uint32_t state = static_cast<uint32_t>(read(store, kState, rail)) & ~(kInitializing | kEnabled);
    if (isOn(store, rail)) state |= kEnabled;
    if (supply_) {
      const int32_t mode = read(store, kMode, rail);
      state = (state & ~kModeByte) | (static_cast<uint32_t>(mode >= 1 && mode <= 3 ? mode - 1 : 0) << 8);
    }
    write(store, kState, rail, static_cast<int32_t>(state));
  }

  const bool supply_;
  std::map<uint8_t, int32_t> heldCurrent_;  // supply rails switched off: the current drawn when on
};

}  // namespace

void showRailPower(EntityStore& store, uint8_t rail) {
  const double microwatts = static_cast<double>(read(store, kVoltage, rail)) * read(store, kCurrent, rail) / 1e6;
  write(store, kPower, rail, static_cast<int32_t>(std::lround(microwatts)));
}

std::unique_ptr<ModelBehaviour> makeSupplyRails(const Identity&, EntityStore& store, StoreSlots&) {
  return std::make_unique<RailRules>(true, store);
}

std::unique_ptr<ModelBehaviour> makeLoadRail(const Identity&, EntityStore& store, StoreSlots&) {
  return std::make_unique<RailRules>(false, store);
}

}  // namespace korvsim
