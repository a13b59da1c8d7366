// One simulated device, independent of any transport: bytes from the host go
// in, bytes for the host come out, and timers drive the heartbeats and the
// reply delay. A front end (TCP now; a pseudo-terminal, an emulated USB bus
// or a discovery responder later) owns the connection and calls the
// transport side; tests call the rest from their own threads. All public
// operations are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bytes.h"
#include "sim/entity_store.h"
#include "sim/factory_data.h"
#include "sim/firmware_upgrade.h"
#include "sim/fault_rules.h"
#include "sim/frame_log.h"
#include "sim/frame_parser.h"
#include "sim/i2c_bus.h"
#include "sim/late_replies.h"
#include "sim/model_behaviour.h"
#include "sim/module_services.h"
#include "sim/store_slots.h"

namespace korvsim {

// A module behind this one: it sits on I2C bus 0 at its module address and
// answers frames sent to that address over this device's connection. Its
// reports (an application's return value) reach the host only while this
// module routes to the host (system option 0x14 non-zero).
// How long a routed module is away from the bus while it restarts after a
// REBOOT: requests sent to it meanwhile are lost.
constexpr std::chrono::milliseconds kRoutedRestart{1000};

struct RoutedModule {
  uint32_t serial = 0;
  uint8_t model = 0;
  uint8_t module = 0;  // even, non-zero, not the router's own address
  uint32_t version = 0;  // the firmware version it reports; 0: the router's
};

// What a device, or a module behind one, does once a REBOOT of the upgrade
// command restarted it.
enum class AfterReboot {
  Answers,  // comes back and answers as before
  Silent,   // answers nothing more: its link is made again, but no reply and no heartbeat comes
  Gone,     // leaves the network: silent, and the discovery responder no longer announces it
};

struct DeviceConfig {
  uint32_t serial = 0;
  uint8_t model = 5;
  std::optional<uint8_t> module;  // default: the model's standard address
  uint32_t version = packVersion(1, 0, 0);
  uint32_t build = 0;                              // build number the module reports
  std::chrono::milliseconds heartbeatInterval{0};  // 0: no heartbeats
  std::chrono::milliseconds frameTimeout{100};     // a partial frame older than this is garbage
  size_t logCapacity = 100000;                     // oldest log entries go first
  std::vector<RoutedModule> routed;                // modules reached through this one
  bool liveReadings = false;                       // analog inputs read a moving wave (sim/live_readings.h)
  std::optional<uint32_t> versionAfterReboot;      // reported once written and rebooted (sim/firmware_upgrade.h)
};

enum class ConnectionAction {
  None,
  Close,  // orderly close (FIN)
  Reset,  // abortive close (RST)
};

// What the front end writes now, then does to the connection.
struct Output {
  Bytes bytes;
  ConnectionAction action = ConnectionAction::None;
};

struct LinkStats {
  bool connected = false;
  bool started = false;       // after link start, until link stop or a new connection
  unsigned connections = 0;   // connections accepted so far
  unsigned starts = 0;        // link start packets received
  unsigned stops = 0;         // link stop packets received
  uint64_t skippedBytes = 0;  // bytes dropped while resynchronising
};

struct HeartbeatStats {
  unsigned sent = 0;
  unsigned answered = 0;  // host answers [A][2][0][v + 2] to the last heartbeat
  unsigned wrong = 0;     // answers with another value, or with none outstanding
  unsigned missing = 0;   // heartbeats still unanswered when the next one went out
  uint64_t flooded = 0;       // heartbeats sent by a flood (counted apart from the ones above)
  uint64_t floodAnswers = 0;  // answers received since a flood began on this connection
};

class Device {
 public:
  // Throws std::invalid_argument for an unknown model without a module
  // address, or a module address that is zero or odd.
  explicit Device(const DeviceConfig& config);

  // Identity.
  const Identity& identity() const { return identity_; }
  uint8_t moduleAddress() const { return identity_.module; }

  // --- Transport side (called by the front end's thread) ---
  void connected(TimePoint now);
  void disconnected();
  void receive(const uint8_t* data, size_t size, TimePoint now);
  void poll(TimePoint now);  // heartbeats, stale partial frames
  Output takeOutput(TimePoint now);
  // While a heartbeat flood is on: appends up to `bytes` bytes of heartbeats
  // to `out` and returns true. The TCP front end asks for more whenever its
  // connection has taken what it had, so the flood runs as fast as the host
  // reads. Flood heartbeats are not logged one by one.
  bool appendFlood(Bytes& out, size_t bytes);
  // False while the device has stopped reading: the front end then leaves
  // what the host sends in the socket.
  bool reading() const;
  // The earliest time poll() or takeOutput() has work; none while idle.
  std::optional<TimePoint> nextDeadline() const;
  // Called (from the calling thread) whenever a test changes something the
  // front end must act on: injected bytes, a close, new timer settings.
  void setWakeHandler(std::function<void()> wake);

  // --- State, for tests ---
  FrameLog& log() { return log_; }
  LinkStats linkStats() const;
  HeartbeatStats heartbeatStats() const;
  std::optional<uint32_t> value(uint8_t command, uint8_t option, uint8_t index = 0, uint8_t subindex = 0) const;
  bool setValue(uint8_t command, uint8_t option, uint8_t index, uint32_t value, uint8_t subindex = 0);

  // Store slots (command 4): add or replace a slot; read what it holds.
  void configureSlot(uint8_t store, uint8_t slot, uint16_t capacity, Bytes contents = {});
  std::optional<Bytes> slotContents(uint8_t store, uint8_t slot) const;
  size_t openSlotHandles() const;
  // Factory data (command 0x5E) of one code, 0-15.
  void setFactoryData(uint8_t code, Bytes data);
  Bytes factoryData(uint8_t code) const;
  // Group number that introspection reports for an entity.
  void setEntityGroup(uint8_t command, uint8_t index, uint8_t group);
  // I2C buses (models with buses only): a target that acknowledges at an
  // even address, and the bytes last written to one.
  void addI2CTarget(uint8_t bus, uint8_t address, Bytes contents = {});
  Bytes i2cContents(uint8_t bus, uint8_t address) const;
  // An entity value of a routed module; nullopt for an unknown module.
  std::optional<uint32_t> routedValue(uint8_t module, uint8_t command, uint8_t option, uint8_t index = 0,
                                      uint8_t subindex = 0) const;
  // Runs f with the model's own behaviour (null for models without one),
  // under the device's lock.
  void withBehaviour(const std::function<void(ModelBehaviour*)>& f);

  // The upgrade command's state, flash and faults, under the device's lock:
  //   sim.device().withUpgrade([](FirmwareUpgrade& u) { u.config().badSums = 1; });
  void withUpgrade(const std::function<void(FirmwareUpgrade&)>& use);
  // The same for a routed module; false for an unknown module.
  bool withRoutedUpgrade(uint8_t module, const std::function<void(FirmwareUpgrade&)>& use);

  // --- Behaviour and faults, settable at run time ---
  void setHeartbeatInterval(std::chrono::milliseconds interval);  // 0: off
  void setReplyDelay(std::chrono::milliseconds delay);
  void dropAllReplies(bool on = true);  // every reply, address queries included
  // Rules for requests of one command (and option: the second byte, bits
  // 0-5), each taking effect after `after` matching requests went through
  // unharmed. Reports the device sends on its own (an application's return
  // value, option 0x02) count as replies to requests of their option. A forced error is the command's own refusal and leaves the
  // device's state as it was; a rewrite changes the reply the device made.
  void dropReplies(uint8_t command, std::optional<uint8_t> option = std::nullopt, unsigned after = 0);
  void forceError(uint8_t command, std::optional<uint8_t> option, uint8_t code, unsigned after = 0);
  void rewriteReplies(uint8_t command, std::optional<uint8_t> option, ReplyRewrite rewrite, unsigned after = 0);
  void delayReplies(uint8_t command, std::optional<uint8_t> option, std::chrono::milliseconds delay,
                    unsigned after = 0);
  // The replies to `count` requests for `module` (this device's address or
  // a routed module's) of one command (and option), after `after` such
  // requests were answered in time, arrive late: each goes out just before
  // the next reply the device sends (sim/late_replies.h).
  void lateReplies(uint8_t module, uint8_t command, std::optional<uint8_t> option, unsigned after = 0,
                   unsigned count = 1);
  // What the device, or a routed module (false when unknown), does after a REBOOT.
  void setAfterReboot(AfterReboot after);
  bool setRoutedAfterReboot(uint8_t module, AfterReboot after);
  // False once the device left the network (AfterReboot::Gone).
  bool present() const;
  void injectBytes(Bytes bytes);          // written as they are, at once
  void queueHeartbeatValues(std::vector<uint8_t> values);  // next heartbeats carry these
  void setSilent(bool silent);            // send nothing at all (no replies, no heartbeats)
  void floodHeartbeats(bool on);          // heartbeats 0, 1, 0, ... back to back, as fast as the host reads
  void setReading(bool reading);          // false: read nothing more from the connection
  void closeConnection();
  void resetConnection();
  // Delays, drops, forced errors, rewrites, late replies, queued heartbeat
  // values, silence, a flood, a stop of reading and what follows a reboot.
  void clearFaults();

 private:
  struct Pending {
    TimePoint due;
    Bytes bytes;
    bool raw;
  };

  struct Routed {
    Routed(const Identity& id, const std::vector<EntityTable>& tables, const std::vector<InitialValue>& values)
        : identity(id), store(identity, tables, values) {}
    const Identity identity;
    EntityStore store;
    ModuleServices services{store};
    FirmwareUpgrade upgrade;
    AfterReboot afterReboot = AfterReboot::Answers;
    bool silent = false;  // restarted into silence
    std::optional<TimePoint> awayUntil;  // restarting: requests to it are lost until then
    RequestHandler* handlerFor(uint8_t command);
  };

  void handleFrame(const Frame& frame, TimePoint now);
  void handleRequest(const Bytes& request, TimePoint now);
  void handleRoutedRequest(Routed& routed, const Bytes& request, TimePoint now);
  Routed* routedAt(uint8_t address);
  void handleHeartbeatAnswer(uint8_t value);
  void applyEffects(RequestHandler& handler);
  void queueReply(Bytes data, TimePoint now, std::chrono::milliseconds extraDelay = std::chrono::milliseconds(0),
                  bool late = false);
  // A late reply is held until the next one is queued, which it then precedes.
  void queueReplyFrom(uint8_t address, Bytes data, TimePoint now, std::chrono::milliseconds extraDelay,
                      bool late = false);
  void restarted();
  void queueReports(uint8_t address, std::vector<Bytes> reports, TimePoint now);
  void addFault(FaultRule rule);
  void sendHeartbeat(TimePoint now);
  void startLink(TimePoint now);
  void wake();

  const Identity identity_;
  FrameLog log_;

  mutable std::mutex mutex_;
  EntityStore store_;
  StoreSlots slots_;
  FactoryData factory_;
  ModuleServices services_{store_};
  I2CBus i2c_;
  FirmwareUpgrade upgrade_;
  RequestHandler* const handlers_[5] = {&slots_, &factory_, &services_, &i2c_, &upgrade_};
  std::vector<std::unique_ptr<Routed>> routed_;
  FrameParser parser_;
  std::function<void()> wake_;
  std::deque<Pending> pending_;
  ConnectionAction action_ = ConnectionAction::None;
  LinkStats link_;
  HeartbeatStats heartbeats_;

  std::chrono::milliseconds heartbeatInterval_;
  std::optional<TimePoint> nextHeartbeat_;
  uint8_t heartbeatValue_ = 0;                 // next value of the normal 0, 1 sequence
  std::deque<uint8_t> heartbeatOverrides_;
  std::optional<uint8_t> expectedAnswer_;      // answer value owed for the last heartbeat
  // Answers owed for earlier heartbeats, counted missing when the next one
  // went out; a host on a loaded machine may still send them, late.
  std::deque<uint8_t> lateAnswers_;
  static constexpr size_t kLateAnswersKept = 4;

  // Faults.
  std::chrono::milliseconds replyDelay_{0};
  bool dropAll_ = false;
  bool silent_ = false;
  bool flooding_ = false;
  bool floodedHere_ = false;  // a flood ran on this connection: its answers may still come
  uint8_t floodValue_ = 0;
  bool reading_ = true;
  FaultRules faults_;
  LateReplies late_;
  AfterReboot afterReboot_ = AfterReboot::Answers;
  bool present_ = true;
  std::unique_ptr<ModelBehaviour> behaviour_;
};

}  // namespace korvsim
