#include "sim/live_readings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

#include "sim/entity_kinds.h"
#include "sim/entity_store.h"
#include "sim/protocol.h"
#include "sim/rail_rules.h"

namespace korvsim {
namespace {

constexpr uint8_t kVoltage = 0x03;
constexpr uint8_t kConfiguration = 0x01;
constexpr uint8_t kRange = 0x08;
constexpr uint8_t kModelOption = 0x08;
constexpr double kSwingMicrovolts = 400000;

// The full scale of an analog input in microvolts.
struct Scale {
  int32_t min;
  int32_t max;
};
// The data-acquisition modules' input ranges by range number.
constexpr Scale kRanges[] = {
    {-64000, 64000},     {-640000, 640000},   {-128000, 128000}, {-1280000, 1280000},
    {0, 1280000},        {-256000, 256000},   {-2560000, 2560000}, {0, 2560000},
    {-512000, 512000},   {-5120000, 5120000}, {0, 5120000},      {-1024000, 1024000},
    {-10240000, 10240000}, {0, 10240000},     {0, 2048000},      {0, 4096000},
};
// The controllers' converter.
constexpr Scale kController = {0, 3300000};

// The full scale of analog channel `index` when it is an input that moves.
std::optional<Scale> inputScale(const EntityStore& store, uint8_t index) {
  const uint32_t model = store.value(kSystemCommand, kModelOption, 0).value_or(0);
  if (model == 20 || model == 22) {
    if (index >= 16) return std::nullopt;  // 16 and 17 are outputs
    const uint32_t range = store.value(cmd::kAnalog, kRange, index).value_or(0);
    return range < std::size(kRanges) ? std::optional<Scale>(kRanges[range]) : std::nullopt;
  }
  if (model == 4 || model == 5 || model == 15 || model == 16) {
    if (store.value(cmd::kAnalog, kConfiguration, index).value_or(0) != 0) return std::nullopt;  // an output
    return kController;
  }
  return std::nullopt;
}

// A rail's measured voltage and current swing by 4 % of their value, so
// that their product, the power, stays within a tenth of its own; a power
// read measures both afresh.
constexpr uint8_t kRailMeasured[] = {0x01, 0x02};
constexpr uint8_t kRailPower = 0x0F;
constexpr double kRailSwing = 0.04;
// Other readings swing by a tenth.
constexpr double kSwing = 0.1;
// The USB-C switch's measured values, by channel in the subindex: VBUS
// current and voltage, CC1 and CC2 current and voltage; and its mux
// channels' VBUS voltages.
constexpr uint8_t kUSBMeasured[] = {0x07, 0x08, 0x1E, 0x1F, 0x20, 0x21};
constexpr uint8_t kMuxVoltage = 0x03;
// The USB-C hub's ports: VBUS voltage and current, VCONN voltage and current.
constexpr uint8_t kPortMeasured[] = {0x01, 0x02, 0x03, 0x04};

class LiveReadings : public ModelBehaviour {
 public:
  explicit LiveReadings(std::unique_ptr<ModelBehaviour> inner) : inner_(std::move(inner)) {}

  Intercept before(const Bytes& request, EntityStore& store, StoreSlots& slots) override {
    if (request.size() >= 3 && (request[1] & 0xC0) == kOptionGet) {
      const uint8_t option = request[1] & kOptionMask;
      const uint8_t index = request[2] & kIndexMask;
      const uint8_t subindex = request.size() >= 4 ? request[3] : 0;
      const auto tenth = [](int32_t centre) { return kSwing * std::abs(centre); };
      const auto railSwing = [](int32_t centre) { return kRailSwing * std::abs(centre); };
      const auto listed = [option](const auto& options) {
        return std::find(std::begin(options), std::end(options), option) != std::end(options);
      };
      if (request[0] == cmd::kAnalog && option == kVoltage) {
        if (const auto scale = inputScale(store, index))
          move(store, cmd::kAnalog, option, index, [](int32_t) { return kSwingMicrovolts; }, 0, *scale);
      } else if (request[0] == cmd::kRail && listed(kRailMeasured)) {
        move(store, cmd::kRail, option, index, railSwing);
      } else if (request[0] == cmd::kRail && option == kRailPower) {
        for (uint8_t measured : kRailMeasured) move(store, cmd::kRail, measured, index, railSwing);
        showRailPower(store, index);
      } else if ((request[0] == cmd::kUSB && listed(kUSBMeasured)) || (request[0] == cmd::kMux && option == kMuxVoltage)) {
        move(store, request[0], option, index, tenth, subindex);
      } else if (request[0] == cmd::kPort && listed(kPortMeasured)) {
        move(store, cmd::kPort, option, index, tenth);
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
  void move(EntityStore& store, uint8_t command, uint8_t option, uint8_t index, Swing swing, uint8_t subindex = 0,
            std::optional<Scale> scale = std::nullopt) {
    const auto held = store.value(command, option, index, subindex);
    if (!held) return;
    const auto key = std::make_tuple(command, option, index, subindex);
    auto [it, fresh] = centres_.try_emplace(key, Centre{static_cast<int32_t>(*held), *held});
    if (!fresh && it->second.lastSet != *held) it->second = Centre{static_cast<int32_t>(*held), *held};
    const int32_t centre = it->second.value;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double wave = std::sin(t * (0.6 + 0.15 * (index + subindex) + 0.1 * option) + index + subindex);
    double reading = centre + swing(centre) * wave;
    if (scale) reading = std::clamp<double>(reading, scale->min, scale->max);
    const auto now = static_cast<uint32_t>(static_cast<int32_t>(reading));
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
