// The two USB hub models (4 and 8 ports): their bench readings, what their
// firmware generations answer, the names slot and the event log, and the
// faults tests set on them.
//
// Firmware below 2.5.0 refuses the port state and port error words, the
// temperature, maximum temperature, uptime and the event-log call; the
// 4-port model never has the input current, uptime, maximum temperature,
// event log or the per-speed data switches. The event-log call writes the
// hub's records (5 bytes each: time, 32 bits little-endian, then the event
// code) into slot 0 of store 1; save and reset add records. A port whose
// power (or the whole port) is switched off reads no voltage, current or
// device until it is switched on; its power switch shows in the hub-mode
// word.
//
//   korvsim::withHub(device, [](korvsim::HubBehaviour& hub) {
//     hub.failPortReads(0x08, 3, korvsim::kErrIO);  // port 3's voltage read fails
//   });
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/model_behaviour.h"

namespace korvsim {

class Device;

struct HubEvent {
  uint32_t time;  // seconds
  uint8_t code;   // 1 brownout, 3 external reset, 6 firmware update, 7 settings saved, 8 boot, ...
};

// Store and slot of the names the host keeps on the hub, and of the event log.
constexpr uint8_t kHubNamesStore = 0;
constexpr uint8_t kHubNamesSlot = 10;
constexpr uint8_t kHubEventStore = 1;
constexpr uint8_t kHubEventSlot = 0;

class HubBehaviour : public ModelBehaviour {
 public:
  HubBehaviour(const Identity& identity, EntityStore& store, StoreSlots& slots);

  Intercept before(const Bytes& request, EntityStore& store, StoreSlots& slots) override;
  void after(const Bytes& request, const Bytes& reply, EntityStore& store, StoreSlots& slots) override;
  void clearFaults() override;

  // The records the next event-log call writes into the slot.
  void setEvents(std::vector<HubEvent> events) { events_ = std::move(events); }
  const std::vector<HubEvent>& events() const { return events_; }
  // Reads of a per-port USB option (0x07 current, 0x08 voltage, 0x11 limit,
  // 0x14 mode, 0x22 state, 0x23 error) for one port are refused with `code`.
  void failPortReads(uint8_t option, uint8_t port, uint8_t code);
  // Reads of a command's option (bits 0-5; for the store, its size and
  // capacity reads), of one port or slot (the byte after the index) where
  // `at` is given, are refused with `code`: `times` of them once `after`
  // went through, or every one when `times` is 0.
  void failReads(uint8_t command, uint8_t option, std::optional<uint8_t> at, uint8_t code, unsigned times = 0,
                 unsigned after = 0);
  // Sets of a command's option (bits 0-5) are refused with `code` and
  // change nothing; reads of the same option go on.
  void refuseSets(uint8_t command, uint8_t option, uint8_t code);
  // The connection closes, without a reply, at the request of this command
  // (and option, bits 0-5) after `after` matching ones went through. Once.
  void dropLinkAt(uint8_t command, std::optional<uint8_t> option, unsigned after = 0);

 private:
  struct ReadFault {
    uint8_t command, option;
    std::optional<uint8_t> at;
    uint8_t code;
    unsigned passes;                   // matching reads still to go through first
    std::optional<unsigned> refusals;  // reads still to refuse; none: every one
  };
  struct SetFault {
    uint8_t command, option, code;
  };
  struct LinkDrop {
    uint8_t command;
    std::optional<uint8_t> option;
    unsigned remaining;
  };

  bool refuses(uint8_t command, uint8_t option, const EntityStore& store) const;
  std::optional<uint8_t> readRefusal(const Bytes& request);
  void switchPort(uint8_t option, uint8_t port, EntityStore& store);
  void addEvent(uint8_t code);

  const Identity identity_;
  const uint8_t ports_;
  const std::chrono::steady_clock::time_point booted_ = std::chrono::steady_clock::now();
  std::vector<HubEvent> events_;
  std::vector<ReadFault> readFaults_;
  std::vector<SetFault> setFaults_;
  std::optional<LinkDrop> linkDrop_;
  std::map<uint8_t, std::vector<uint32_t>> switchedOff_;  // port: current, voltage and state before
};

std::unique_ptr<ModelBehaviour> makeHubBehaviour(const Identity& identity, EntityStore& store, StoreSlots& slots);

// Starting readings and settings of a hub with `ports` ports.
std::vector<InitialValue> hubStartingValues(uint8_t ports);

// Runs f on the device's hub behaviour under the device's lock; false when
// the device is no hub.
bool withHub(Device& device, const std::function<void(HubBehaviour&)>& f);

}  // namespace korvsim
