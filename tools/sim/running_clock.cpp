/*
 * Keeps the six clock options in the store in step with real time without a thread or timer: the
 * stored time moves only when a clock request arrives. RunningClock remembers a base time and the
 * steady-clock moment it was taken. Before a request is answered it works out the present from
 * those two and writes it to the store, so the reply shows current values; after an accepted set
 * it takes a new base.
 */
#include "sim/running_clock.h"

#include <array>
#include <chrono>
#include <ctime>

#include "sim/entity_kinds.h"
#include "sim/entity_store.h"
#include "sim/protocol.h"

namespace korvsim {
namespace {

// Clock options 0x01 to 0x06: year, month, day, hour, minute, second.
using Fields = std::array<uint32_t, 6>;
constexpr uint8_t kFirstOption = 0x01;

Fields readClock(const EntityStore& store) {
  Fields f{};
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = store.value(cmd::kClock, static_cast<uint8_t>(kFirstOption + i), 0).value_or(0);
  return f;
}

void writeClock(EntityStore& store, const Fields& f) {
  for (size_t i = 0; i < f.size(); ++i) store.setValue(cmd::kClock, static_cast<uint8_t>(kFirstOption + i), 0, f[i]);
}

// struct tm counts years from 1900 and months from 0, so year 2024, month 2 becomes 124 and 1.
// fromTm() undoes both offsets.
std::tm toTm(const Fields& f) {
  std::tm t{};
  t.tm_year = static_cast<int>(f[0]) - 1900;
  t.tm_mon = static_cast<int>(f[1]) - 1;
  t.tm_mday = static_cast<int>(f[2]);
  t.tm_hour = static_cast<int>(f[3]);
  t.tm_min = static_cast<int>(f[4]);
  t.tm_sec = static_cast<int>(f[5]);
  return t;
}

Fields fromTm(const std::tm& t) {
  return {static_cast<uint32_t>(t.tm_year + 1900), static_cast<uint32_t>(t.tm_mon + 1), static_cast<uint32_t>(t.tm_mday),
          static_cast<uint32_t>(t.tm_hour),        static_cast<uint32_t>(t.tm_min),     static_cast<uint32_t>(t.tm_sec)};
}

class RunningClock : public ModelBehaviour {
 public:
  explicit RunningClock(EntityStore& store) { restart(store); }

  // Every clock request first brings the clock to the present.
  Intercept before(const Bytes& request, EntityStore& store, StoreSlots&) override {
    if (!request.empty() && request[0] == cmd::kClock) advance(store);
    return {};
  }

  // An accepted write sets the clock: it runs on from there.
  void after(const Bytes& request, const Bytes& reply, EntityStore& store, StoreSlots&) override {
    if (request.size() < 3 || request[0] != cmd::kClock || (request[1] & kReplySetBits) != kOptionSet) return;
    if (reply.size() < 3 || (reply[2] & kIndexErrorBit)) return;
    restart(store);
  }

 private:
  void restart(const EntityStore& store) {
    // A set changes one option; before() has already brought the others to the present, so the six
    // values read here belong to one moment.
    base_ = shown_ = readClock(store);
    since_ = std::chrono::steady_clock::now();
  }

  void advance(EntityStore& store) {
    if (readClock(store) != shown_) {  // written directly since
      restart(store);
      return;
    }
    std::tm t = toTm(base_);
    const std::time_t start = timegm(&t);
    std::tm check{};
    // timegm() normalises an impossible date instead of failing: 30 February 2023 becomes 2 March.
    // Converting back and comparing with the base catches this, and the store is left as it is.
    if (start == static_cast<std::time_t>(-1) || !gmtime_r(&start, &check) || fromTm(check) != base_) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_);
    // Counting from the base rather than the last shown time keeps dropped fractions from adding
    // up: 2.7 s after 23:59:59 on 31 December 2023 gives 00:00:01 on 1 January 2024.
    const std::time_t now = start + static_cast<std::time_t>(elapsed.count());
    std::tm shown{};
    if (!gmtime_r(&now, &shown)) return;
    shown_ = fromTm(shown);
    writeClock(store, shown_);
  }

  Fields base_{};   // the time last set
  Fields shown_{};  // what the store holds as of the last request
  std::chrono::steady_clock::time_point since_;
};

}  // namespace

std::unique_ptr<ModelBehaviour> makeRunningClock(const Identity&, EntityStore& store, StoreSlots&) {
  return std::make_unique<RunningClock>(store);
}

}  // namespace korvsim
