// A simulated module of the older protocol generation: packets of an
// address byte, a length byte and at most 8 data bytes, the host's
// synchronisation probes (two empty packets to 0xAD, each answered by an
// empty packet from the module's address), heartbeats [a][2][0][v] that the
// host answers with v + 2, and the few commands the framework library's
// tests need (EEPROM reads and writes, debug echo, store slots, program
// files, serial port data echoed with an acknowledgement). Tests add replies of
// their own with a responder. Its framing is its own: it shares no code
// with the newer generation's simulator or with the libraries.
//
// Bytes from the host go in through receive(), bytes for the host come out
// of takeOutput(), and tick() drives the heartbeats; a front end
// (LegacyServer) owns the connection. All public operations are
// thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/legacy_programs.h"
#include "sim/legacy_slots.h"

namespace korvsim {

using LegacyBytes = std::vector<uint8_t>;
using LegacyClock = std::chrono::steady_clock;

struct LegacyConfig {
  uint8_t address = 2;                             // even, non-zero
  std::chrono::milliseconds heartbeatInterval{0};  // 0: no heartbeats
  std::chrono::milliseconds frameTimeout{100};     // a partial packet older than this is garbage
  bool eepromLocked = false;                       // EEPROM writes are ignored
  uint8_t serialPorts = 0x01;                      // bit p: serial port p configured (74, 75)
};

// One packet: address, then the data bytes (the length is their count).
struct LegacyPacket {
  uint8_t address = 0;
  LegacyBytes data;
};

struct LegacyStats {
  unsigned probes = 0;             // empty packets to 0xAD answered
  unsigned heartbeatsSent = 0;
  unsigned heartbeatsAnswered = 0; // answers [a][2][0][v + 2] to the last heartbeat
  unsigned heartbeatsWrong = 0;    // answers with another value
  uint64_t skippedBytes = 0;       // garbage dropped by the framing
  uint64_t bytesTaken = 0;         // handed to the front end so far (takeOutput)
};

class LegacyModule {
 public:
  // Replies to one request from the host; none when it returns nothing.
  // Called with the module's lock held: it must not call the module.
  using Responder = std::function<std::optional<std::vector<LegacyBytes>>(const LegacyPacket& request)>;
  // Chooses requests for a fault. Called with the module's lock held.
  using RequestMatch = std::function<bool(const LegacyPacket& request)>;

  explicit LegacyModule(const LegacyConfig& config);  // throws std::invalid_argument for a bad address

  uint8_t address() const { return config_.address; }

  // --- Transport side (the front end's thread) ---
  void receive(const uint8_t* data, size_t size);
  void tick();  // heartbeats and stale partial packets
  LegacyBytes takeOutput();
  bool outputEmpty() const;  // nothing waits for takeOutput
  void disconnected();  // forgets partial packets

  // --- For tests ---
  // Every packet the host sent to the module (heartbeat answers and probes
  // excluded), oldest first.
  std::vector<LegacyPacket> received() const;
  // Waits until a received packet satisfies pred; false after the time-out.
  bool waitFor(const std::function<bool(const LegacyPacket&)>& pred, std::chrono::milliseconds timeout) const;
  LegacyStats stats() const;
  // Replies of the test's own, tried before the built-in commands; the
  // first responder that answers wins.
  void addResponder(Responder responder);
  void setHeartbeatInterval(std::chrono::milliseconds interval);
  void setSilent(bool silent);            // sends nothing at all
  // Faults of a module's replies, whoever made them: each reply to a
  // matching request is sent twice; or is held back until the test
  // releases it (a reply later than the host's wait).
  void repeatReplies(RequestMatch match);
  void holdReplies(RequestMatch match);
  void releaseHeldReplies();
  void injectBytes(const LegacyBytes& bytes);  // sent as they are
  // Sends a packet from the module at once (a notification, a late reply).
  void sendPacket(const LegacyBytes& data);
  uint8_t eeprom(uint16_t address) const;
  void setEeprom(uint16_t address, uint8_t value);
  void setEepromLocked(bool locked);
  // Store slots (command 4): add or replace a slot; what one holds.
  void configureSlot(uint8_t store, uint8_t slot, uint16_t capacity, LegacyBytes contents = {});
  std::optional<LegacyBytes> slotContents(uint8_t store, uint8_t slot) const;
  size_t openSlotHandles() const;
  // Program files (commands 5 to 9) by slot.
  void setProgram(uint8_t slot, LegacyBytes file);
  std::optional<LegacyBytes> program(uint8_t slot) const;

 private:
  void parse();
  void handle(const LegacyPacket& packet);
  std::optional<std::vector<LegacyBytes>> builtIn(const LegacyPacket& packet);
  void queue(const LegacyBytes& data);
  bool serialConfigured(uint8_t port) const { return port < 8 && (config_.serialPorts >> port & 1); }

  const LegacyConfig config_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  LegacyBytes input_;
  LegacyClock::time_point inputSince_{};
  LegacyBytes output_;
  std::vector<LegacyPacket> received_;
  std::vector<Responder> responders_;
  RequestMatch repeat_;
  RequestMatch hold_;
  std::vector<LegacyBytes> held_;
  LegacyStats stats_;
  std::chrono::milliseconds heartbeatInterval_;
  LegacyClock::time_point nextHeartbeat_{};
  uint8_t heartbeatValue_ = 0;
  std::optional<uint8_t> expectedAnswer_;
  bool silent_ = false;
  bool eepromLocked_;
  LegacySlots slots_;
  LegacyPrograms programs_;
  std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(1024, 0xFF);
};

}  // namespace korvsim
