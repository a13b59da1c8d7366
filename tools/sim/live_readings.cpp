#include "sim/live_readings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <tuple>

#include "sim/entity_kinds.h"
#include "sim/entity_store.h"
#include "sim/protocol.h"

namespace korvsim {
namespace {

constexpr uint8_t kVoltage = 0x03;
constexpr uint8_t kInputs = 16;
constexpr double kSwingMicrovolts = 400000;
// A rail's measured voltage, current and power swing by a tenth of their value.
constexpr uint8_t kRailMeasured[] = {0x01, 0x02, 0x0F};
constexpr double kRailSwing = 0.1;
// The USB-C switch's measured values, by channel in the subindex: VBUS
// current and voltage, CC1 and CC2 current and voltage; and its mux
// channels' VBUS voltages. They swing by a tenth too.
constexpr uint8_t kUSBMeasured[] = {0x07, 0x08, 0x1E, 0x1F, 0x20, 0x21};
constexpr uint8_t kMuxVoltage = 0x03;

class LiveReadings : public ModelBehaviour {
 public:
  explicit LiveReadings(std::unique_ptr<ModelBehaviour> inner) : inner_(std::move(inner)) {}

  Intercept before(const Bytes& request, EntityStore& store, StoreSlots& slots) override {
    if (request.size() >= 3 && (request[1] & 0xC0) == kOptionGet) {
      const uint8_t option = request[1] & kOptionMask;
      const uint8_t index = request[2] & kIndexMask;
      const uint8_t subindex = request.size() >= 4 ? request[3] : 0;
      const auto tenth = [](int32_t centre) { return kRailSwing * std::abs(centre); };
      if (request[0] == cmd::kAnalog && option == kVoltage && index < kInputs) {
        move(store, cmd::kAnalog, option, index, [](int32_t) { return kSwingMicrovolts; });
      } else if (request[0] == cmd::kRail &&
                 std::find(std::begin(kRailMeasured), std::end(kRailMeasured), option) != std::end(kRailMeasured)) {
        move(store, cmd::kRail, option, index, tenth);
      } else if ((request[0] == cmd::kUSB && std::find(std::begin(kUSBMeasured), std::end(kUSBMeasured), option) !=
                                                std::end(kUSBMeasured)) ||
                 (request[0] == cmd::kMux && option == kMuxVoltage)) {
        move(store, request[0], option, index, tenth, subindex);
      }
    }
    return inner_ ? inner_->before(request, store, slots) : Intercept{};
  }

  void after(const Bytes& request, const Bytes& reply, EntityStore& store, StoreSlots& slots) override {
    if (inner_) inner_->after(request, reply, store, slots);
  }
  void clearFaults() override {
    if (inner_) inner_->clearFaults();
  }

 private:
  // The value held at the first read is the centre of the wave; a value
  // written since the last move becomes the new centre.
  template <class Swing>
  void move(EntityStore& store, uint8_t command, uint8_t option, uint8_t index, Swing swing, uint8_t subindex = 0) {
    const auto held = store.value(command, option, index, subindex);
    if (!held) return;
    const auto key = std::make_tuple(command, option, index, subindex);
    auto [it, fresh] = centres_.try_emplace(key, Centre{static_cast<int32_t>(*held), *held});
    if (!fresh && it->second.lastSet != *held) it->second = Centre{static_cast<int32_t>(*held), *held};
    const int32_t centre = it->second.value;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double wave = std::sin(t * (0.6 + 0.15 * (index + subindex) + 0.1 * option) + index + subindex);
    const auto now = static_cast<uint32_t>(centre + static_cast<int32_t>(swing(centre) * wave));
    store.setValue(command, option, index, now, subindex);
    it->second.lastSet = now;
  }

  struct Centre {
    int32_t value;
    uint32_t lastSet;  // what the last move stored
  };

  std::unique_ptr<ModelBehaviour> inner_;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>, Centre> centres_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<ModelBehaviour> makeLiveReadings(std::unique_ptr<ModelBehaviour> inner) {
  return std::make_unique<LiveReadings>(std::move(inner));
}

}  // namespace korvsim
