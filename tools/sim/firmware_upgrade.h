// The upgrade command (0x5F): how a device takes new firmware. The host
// sends a loader into the device's RAM, starts it, then writes firmware into
// flash chunk by chunk, each chunk checked by its byte sum, and reboots the
// device. Everything written is kept, for tests to compare.
//
//   [5F 00]                  -> [5F 00 base(4)]            INIT: load base of the loader
//   [5F 01 1..26 bytes]      -> [5F 01 taken]              DATA: bytes into the buffer
//   [5F 02]                  -> [5F 02]                    LOAD: start the loader
//   [5F 03 flags addr(4)]    -> [5F 07 status size(2)]     PREPARE: a block at addr; block size
//   [5F 04]                  -> [5F 07 status sum(4)]      SUM: byte sum of the buffer
//   [5F 05 n(2)]             -> [5F 07 status]             WRITE: n buffered bytes into flash
//   [5F 06]                  -> none                       REBOOT
//
// Before LOAD a SUM also copies the buffer to RAM at the prepared address;
// after LOAD a WRITE stores the buffer in flash at the prepared address and
// moves that address on. Status 0 is success. A refusal is the device's
// error reply [80 5F sub code]. Not thread-safe: the owning Device
// serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "sim/request_handler.h"

namespace korvsim {

constexpr uint8_t kUpgradeCommand = 0x5F;

// Sparse byte memory: what was written where; unwritten bytes read as 0xFF.
class SparseMemory {
 public:
  void write(uint32_t address, const Bytes& bytes);
  Bytes read(uint32_t address, size_t size) const;
  size_t bytesWritten() const;
  void clear() { bytes_.clear(); }

 private:
  std::map<uint32_t, Bytes> bytes_;  // runs of written bytes by start address, never touching
};

// What happens to the link when the host starts the loader.
enum class LoadRestart {
  None,            // the LOAD reply comes at once
  ReplyOnNewLink,  // the link drops; the LOAD reply comes when the host starts a new link
  Silent,          // the link drops and the reply never comes
};

struct UpgradeConfig {
  uint32_t loadBase = 0x10000000;
  uint16_t blockSize = 4096;      // what PREPARE reports after LOAD; 0 is a faulty loader
  size_t bufferCapacity = 65536;  // DATA beyond this is refused
  std::optional<uint32_t> versionAfterReboot;  // reported once a written device reboots
  LoadRestart loadRestart = LoadRestart::None;
  unsigned shortData = 0;  // the next DATA requests are not taken (the reply reports fewer bytes)
  unsigned badSums = 0;    // the next SUM replies report a sum one too high
  unsigned refusedSums = 0;  // the next SUM replies refuse the buffer (status 1); before LOAD nothing goes to RAM
  unsigned overData = 0;     // the next DATA requests are taken whole, but reported as one byte more
  unsigned corruptData = 0;  // the DATA request this many from now arrives with a bit of its first byte flipped
  unsigned refusedPrepares = 0;  // the next PREPARE requests get the error reply; nothing is prepared
  unsigned lostReboots = 0;  // the next REBOOT requests never arrive: the device stays in its loader
  unsigned lostReplies[7] = {};  // by step: the next replies are lost on the way (the step still acts)
};

struct UpgradeStats {
  unsigned inits = 0;
  unsigned dataRequests = 0;
  unsigned sums = 0;
  unsigned loads = 0;
  unsigned prepares = 0;
  unsigned writes = 0;
  unsigned reboots = 0;
  bool loaderRunning = false;
};

class FirmwareUpgrade : public RequestHandler {
 public:
  bool handles(uint8_t command) const override { return command == kUpgradeCommand; }
  Bytes handle(const Bytes& request) override;
  Bytes refusal(const Bytes& request, uint8_t code) const override;
  void reset() override;  // a new connection: a transfer under way is forgotten, the loader keeps running
  Effects takeEffects() override;
  std::vector<Bytes> linkStarted() override;

  void configure(const UpgradeConfig& config) { config_ = config; }
  UpgradeConfig& config() { return config_; }
  const SparseMemory& flash() const { return flash_; }
  const SparseMemory& ram() const { return ram_; }
  const UpgradeStats& stats() const { return stats_; }

 private:
  Bytes step(const Bytes& request);
  Bytes data(const Bytes& request);
  Bytes load();
  Bytes prepare(const Bytes& request);
  Bytes sum();
  Bytes write(const Bytes& request);
  Bytes reboot();
  static Bytes status(uint8_t code);

  UpgradeConfig config_;
  SparseMemory flash_;
  SparseMemory ram_;
  UpgradeStats stats_;
  Bytes buffer_;
  uint32_t address_ = 0;   // where the prepared block goes next
  bool prepared_ = false;
  bool written_ = false;   // firmware written since the loader started
  bool loadReplyOwed_ = false;
  Effects effects_;
};

}  // namespace korvsim
