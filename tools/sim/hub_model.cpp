/*
 * Models a hub through two hooks around each request: before() can refuse it or close the link,
 * and after() applies the side effects of sets that were accepted. Port readings and the firmware
 * version live in the entity store, so refusals and port switching act on its current values. The
 * class itself keeps the event records, the readings set aside for switched-off ports and the
 * faults set by tests. Those faults carry counters that before() uses up as matching requests
 * arrive, so the order of its checks decides which request each one hits.
 */
#include "sim/hub_model.h"

#include <chrono>

#include "sim/device.h"
#include "sim/entity_kinds.h"
#include "sim/entity_store.h"
#include "sim/protocol.h"
#include "sim/store_slots.h"

namespace korvsim {
namespace {

constexpr uint8_t S = kSystemCommand;
constexpr uint8_t kVersionOption = 0x07;
constexpr uint8_t kSaveOption = 0x0A;
constexpr uint8_t kResetOption = 0x0B;
constexpr uint8_t kInputCurrentOption = 0x15;
constexpr uint8_t kUptimeOption = 0x16;
constexpr uint8_t kMaxTemperatureOption = 0x17;
constexpr uint8_t kLogEventsOption = 0x18;

constexpr uint32_t kNewFirmware = packVersion(2, 5, 0);
constexpr uint16_t kNamesCapacity = 8192;
constexpr uint16_t kEventCapacity = 1000;  // 200 records

// Port state word bits.
constexpr uint32_t kHighSpeed = 0x800;
constexpr uint32_t kSuperSpeed = 0x1000;
constexpr uint32_t kAttached = 0x800000;
constexpr uint32_t kCCLine = 0x1000000;

// A hub's history as it leaves the bench: first boot, settings saved, a
// firmware update with its reboot, a reset by the host, the boot of today.
const std::vector<HubEvent> kHistory = {{0, 8},          {1930, 7},      {86412, 6},    {86413, 8},
                                        {172800, 3},     {172801, 8},    {259205, 1},   {259206, 8}};

// The port goes in the field after the index, which stays 0; switchPort() addresses the same
// values by port.
InitialValue port(uint8_t option, int index, uint32_t value) { return {cmd::kUSB, option, 0, index, value}; }

// The system command uses these same option numbers for other values, so check for cmd::kUSB
// before calling this.
bool isUsbSpeedSwitch(uint8_t option) { return option >= 0x15 && option <= 0x18; }

// A request that reads a value: an entity get, or a store slot's capacity
// or size.
bool isRead(const Bytes& request) {
  // The second byte of a store request is an operation number without get or set bits, so it needs
  // its own test.
  if (request[0] == kStoreSlotCommand) {
    const uint8_t op = request[1];
    return op == 0x01 || op == 0x02;
  }
  return (request[1] & 0xC0) == kOptionGet;
}

}  // namespace

std::vector<InitialValue> hubStartingValues(uint8_t ports) {
  // Voltages and currents are in millionths: 5000000 is 5 V and 2500000 is 2.5 A. The hub-mode
  // word holds two bits per port, hence 16 set bits for 8 ports and 8 for 4.
  std::vector<InitialValue> v = {
      {cmd::kUSB, 0x08, 0, kEvery, 5000000},  // every port at 5 V
      {cmd::kUSB, 0x11, 0, kEvery, 2500000},  // 2.5 A limits
      {cmd::kUSB, 0x14, 0, kEvery, 1},        // every port in its normal mode
      {cmd::kUSB, 0x09, 0, kEvery, (ports == 8 ? 0xFFFFu : 0xFFu)},  // power and data on, every port
      {cmd::kUSB, 0x10, 0, kEvery, 0},
      {cmd::kTemperature, 0x01, 0, kEvery, 36500000},
      {S, 0x0C, 0, kEvery, 12000000},
      {S, kInputCurrentOption, 0, kEvery, 820000},
      {S, kUptimeOption, 0, kEvery, 125},
      {S, kMaxTemperatureOption, 0, kEvery, 41500000},
      // A keyboard on port 0 (high speed), a disk on port 1 (super speed,
      // USB-C), the other ports empty.
      port(0x22, 0, kAttached | kHighSpeed),
      port(0x07, 0, 120000),
      port(0x22, 1, kAttached | kSuperSpeed | kHighSpeed | kCCLine),
      port(0x07, 1, 450000),
  };
  return v;
}

// Model 17 has 4 ports and any other model gets 8. The event slot receives only its capacity here;
// the records are written when the event-log call is made.
HubBehaviour::HubBehaviour(const Identity& identity, EntityStore&, StoreSlots& slots)
    : identity_(identity), ports_(identity.model == 17 ? 4 : 8), events_(kHistory) {
  slots.configure(kHubNamesStore, kHubNamesSlot, kNamesCapacity);
  slots.configure(kHubEventStore, kHubEventSlot, kEventCapacity);
}

// What a firmware generation or the smaller model does not have.
bool HubBehaviour::refuses(uint8_t command, uint8_t option, const EntityStore& store) const {
  const bool small = ports_ == 4;
  // Read on each call, so a changed version in the store takes effect with the next request. A
  // missing version counts as old firmware.
  const bool oldFirmware = store.value(S, kVersionOption, 0).value_or(0) < kNewFirmware;
  if (command == S) {
    if (option == kUptimeOption || option == kMaxTemperatureOption || option == kLogEventsOption)
      return small || oldFirmware;
    return option == kInputCurrentOption && small;
  }
  if (command == cmd::kUSB) {
    if (option == 0x22 || option == 0x23) return oldFirmware;
    return isUsbSpeedSwitch(option) && small;
  }
  return command == cmd::kTemperature && oldFirmware;
}

// The checks run in a fixed order: link drop, model and firmware refusals, set faults, read
// faults. The first that applies decides, and the counters of later ones stay as they were.
Intercept HubBehaviour::before(const Bytes& request, EntityStore& store, StoreSlots& slots) {
  Intercept verdict;
  if (request.size() < 2) return verdict;
  const uint8_t command = request[0];
  const uint8_t option = request[1] & kOptionMask;
  // The option is compared without its top two bits, so gets and sets both count. With `after` 2,
  // two matching requests take `remaining` from 2 to 0 and the third closes the link.
  if (linkDrop_ && linkDrop_->command == command && (!linkDrop_->option || *linkDrop_->option == option)) {
    if (linkDrop_->remaining == 0) {
      linkDrop_.reset();
      verdict.handled = true;
      verdict.closeLink = true;
      return verdict;
    }
    --linkDrop_->remaining;
  }
  if (refuses(command, option, store)) {
    verdict.handled = true;
    verdict.reply = EntityStore::errorReply(request, kErrInvalidOption);
    return verdict;
  }
  if ((request[1] & 0xC0) == kOptionSet) {
    // The first matching fault wins, so a second one for the same option has no effect until
    // clearFaults().
    for (const SetFault& f : setFaults_) {
      if (f.command == command && f.option == option) {
        verdict.handled = true;
        verdict.reply = EntityStore::errorReply(request, f.code);
        return verdict;
      }
    }
  }
  // Store replies have a layout of their own, so the slots build that refusal.
  if (const std::optional<uint8_t> code = readRefusal(request)) {
    verdict.handled = true;
    verdict.reply =
        command == kStoreSlotCommand ? slots.refusal(request, *code) : EntityStore::errorReply(request, *code);
  }
  return verdict;
}

// The code a read fault refuses this request with, counting it.
std::optional<uint8_t> HubBehaviour::readRefusal(const Bytes& request) {
  // isRead() looks at the second byte without a size check; before() has already turned away
  // shorter requests.
  if (!isRead(request)) return std::nullopt;
  for (ReadFault& f : readFaults_) {
    if (f.command != request[0] || f.option != (request[1] & kOptionMask)) continue;
    if (f.at && (request.size() < 4 || request[3] != *f.at)) continue;
    // A read that is let through still goes on to the later faults and may use up a pass there or
    // be refused. With `after` 1 and `times` 2, the first read passes, the next two are refused
    // and the fourth passes again.
    if (f.passes > 0) {
      --f.passes;
      continue;
    }
    if (!f.refusals) return f.code;
    // A used-up fault stays in the list but no longer hides later ones.
    if (*f.refusals == 0) continue;
    --*f.refusals;
    return f.code;
  }
  return std::nullopt;
}

void HubBehaviour::after(const Bytes& request, const Bytes& reply, EntityStore& store, StoreSlots& slots) {
  // Only accepted sets have effects.
  if (request.size() < 3 || (request[1] & 0xC0) != kOptionSet) return;
  // The third reply byte carries the error flag; a reply too short to have one counts as not
  // accepted.
  if (reply.size() < 3 || (reply[2] & kIndexErrorBit)) return;
  if (request[0] == cmd::kUSB && request.size() > 3) {
    switchPort(request[1] & kOptionMask, request[3], store);
    return;
  }
  if (request[0] != S) return;
  switch (request[1] & kOptionMask) {
    case kSaveOption:
      addEvent(7);
      break;
    case kResetOption:
      // A reset logs two records, the reset and then the boot. Their times still count from
      // booted_, which does not move.
      addEvent(3);
      addEvent(8);
      break;
    case kLogEventsOption: {
      Bytes log;
      for (const HubEvent& e : events_) {
        // Records are written from the oldest on, so 200 fit and the newest beyond that are left
        // out.
        if (log.size() + 5 > kEventCapacity) break;
        // Time 259206 becomes 86 F4 03 00 in hex, followed by the code byte.
        for (int i = 0; i < 4; ++i) log.push_back(static_cast<uint8_t>(e.time >> (8 * i)));
        log.push_back(e.code);
      }
      slots.configure(kHubEventStore, kHubEventSlot, kEventCapacity, std::move(log));
      break;
    }
    default:
      break;
  }
}

// A port switched off (power or the whole port) shows no voltage, current or
// device until it is switched on again; its power switch also shows in the
// hub-mode word (bit 2 x port + 1).
void HubBehaviour::switchPort(uint8_t option, uint8_t port, EntityStore& store) {
  const bool off = option == 0x02 || option == 0x06;
  const bool on = option == 0x01 || option == 0x05;
  // The port check also bounds the shift below: port 7 gives bit 15.
  if ((!off && !on) || port >= ports_) return;
  if (option == 0x05 || option == 0x06) {
    // Port 3 has bit 7, mask 0x80. Options 0x01 and 0x02 leave this word alone.
    const uint32_t bit = 1u << (2 * port + 1);
    const uint32_t mode = store.value(cmd::kUSB, 0x09, 0).value_or(0);
    store.setValue(cmd::kUSB, 0x09, 0, on ? mode | bit : mode & ~bit);
  }
  static const uint8_t kReadings[] = {0x07, 0x08, 0x22};
  auto& saved = switchedOff_[port];
  // An empty list means the port is on. A second switch-off must not save again, or the zeros
  // written by the first would replace the real readings.
  if (off && saved.empty()) {
    for (uint8_t reading : kReadings) {
      saved.push_back(store.value(cmd::kUSB, reading, 0, port).value_or(0));
      store.setValue(cmd::kUSB, reading, 0, 0, port);
    }
  } else if (on && !saved.empty()) {
    // Values were saved in the order of kReadings, so the same position finds each one's option.
    for (size_t i = 0; i < saved.size(); ++i) store.setValue(cmd::kUSB, kReadings[i], 0, saved[i], port);
    saved.clear();
  }
}

// Records of today carry the seconds since the last boot of the history.
void HubBehaviour::addEvent(uint8_t code) {
  // Counted from the fixed history, not from events_, so setEvents() does not shift it: ten
  // seconds after construction gives 259216.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - booted_).count();
  events_.push_back({kHistory.back().time + static_cast<uint32_t>(seconds), code});
}

void HubBehaviour::failPortReads(uint8_t option, uint8_t port, uint8_t code) {
  failReads(cmd::kUSB, option, port, code);
}

void HubBehaviour::failReads(uint8_t command, uint8_t option, std::optional<uint8_t> at, uint8_t code, unsigned times,
                             unsigned after) {
  // `after` becomes the passes still to grant, and `times` 0 becomes no limit.
  readFaults_.push_back({command, option, at, code, after, times ? std::optional<unsigned>(times) : std::nullopt});
}

void HubBehaviour::refuseSets(uint8_t command, uint8_t option, uint8_t code) {
  setFaults_.push_back({command, option, code});
}

void HubBehaviour::dropLinkAt(uint8_t command, std::optional<uint8_t> option, unsigned after) {
  // Only one drop can be pending; a new call replaces it.
  linkDrop_ = LinkDrop{command, option, after};
}

void HubBehaviour::clearFaults() {
  // Events and switched-off ports are not faults and stay as they are.
  readFaults_.clear();
  setFaults_.clear();
  linkDrop_.reset();
}

std::unique_ptr<ModelBehaviour> makeHubBehaviour(const Identity& identity, EntityStore& store, StoreSlots& slots) {
  return std::make_unique<HubBehaviour>(identity, store, slots);
}

bool withHub(Device& device, const std::function<void(HubBehaviour&)>& f) {
  bool hub = false;
  device.withBehaviour([&](ModelBehaviour* behaviour) {
    // The cast also gives null for a null behaviour, so such a device returns false and f is not
    // run.
    if (auto* h = dynamic_cast<HubBehaviour*>(behaviour)) {
      hub = true;
      f(*h);
    }
  });
  return hub;
}

}  // namespace korvsim
