#include "sim/live_readings.h"

#include <chrono>
#include <cmath>
#include <map>

#include "sim/entity_kinds.h"
#include "sim/entity_store.h"
#include "sim/protocol.h"

namespace korvsim {
namespace {

constexpr uint8_t kVoltage = 0x03;
constexpr uint8_t kInputs = 16;
constexpr double kSwingMicrovolts = 400000;

class LiveReadings : public ModelBehaviour {
 public:
  explicit LiveReadings(std::unique_ptr<ModelBehaviour> inner) : inner_(std::move(inner)) {}

  Intercept before(const Bytes& request, EntityStore& store, StoreSlots& slots) override {
    if (request.size() >= 3 && request[0] == cmd::kAnalog && (request[1] & kOptionMask) == kVoltage &&
        (request[1] & 0xC0) == kOptionGet) {
      const uint8_t channel = request[2] & kIndexMask;
      if (channel < kInputs) move(store, channel);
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
  // The value the channel held at its first read is the centre of its wave.
  void move(EntityStore& store, uint8_t channel) {
    const auto held = store.value(cmd::kAnalog, kVoltage, channel);
    if (!held) return;
    const auto centre = centres_.emplace(channel, static_cast<int32_t>(*held)).first->second;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double wave = std::sin(t * (0.6 + 0.15 * channel) + channel);
    store.setValue(cmd::kAnalog, kVoltage, channel,
                   static_cast<uint32_t>(centre + static_cast<int32_t>(kSwingMicrovolts * wave)));
  }

  std::unique_ptr<ModelBehaviour> inner_;
  std::map<uint8_t, int32_t> centres_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<ModelBehaviour> makeLiveReadings(std::unique_ptr<ModelBehaviour> inner) {
  return std::make_unique<LiveReadings>(std::move(inner));
}

}  // namespace korvsim
