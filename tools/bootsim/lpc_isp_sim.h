#pragma once
// A simulated LPC17xx boot loader on the master side of a pseudo-terminal:
// the UART in-system-programming dialogue with its own parsing and
// uuencoding, 512 KB of flash in 30 sectors, 32 KB of RAM at 0x10000000.
// As on the chip, the compare command sees the boot ROM, not the flash, in
// the first 64 bytes from address 0.
// Faults can be switched on to play broken or vanishing devices.

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "pty_peer.h"

namespace bootsim {

struct LpcFaults {
  bool silentSync = false;        // no answer to "?"
  std::string syncReply;          // replaces "Synchronized\r\n" when not empty
  char failCommand = 0;           // this command letter answers failCode
  int failCode = 0;
  unsigned failOccurrence = 0;    // only the n-th such command is refused (0: every one)
  int resends = 0;                // checksums answered "RESEND" before "OK"
  char vanishOn = 0;              // the port closes when this command arrives
  bool silentDeviceId = false;    // "N" gets no answer at all
  uint32_t laterIdNoise = 0;      // bits flipped in the last ID word of every "N" answer after the first
  unsigned silentIdAnswers = 0;   // the first this many "N" get no answer
  std::vector<std::string> idLines;  // when given, "N" answers code 0 and these lines instead of the words
  uint32_t stuckAddress = 0;      // a flash byte whose stuckBits stay 1 when copied to
  uint8_t stuckBits = 0;          // 0: no such byte
};

class LpcIspSim {
 public:
  static const uint32_t kFlashSize = 0x80000;
  static const uint32_t kRamStart = 0x10000000;
  static const uint32_t kRamSize = 0x8000;

  explicit LpcIspSim(const LpcFaults& faults = LpcFaults());
  ~LpcIspSim();
  LpcIspSim(const LpcIspSim&) = delete;
  LpcIspSim& operator=(const LpcIspSim&) = delete;

  // The terminal side's path, for the client to open; empty when the
  // pseudo-terminal could not be made.
  const std::string& path() const { return peer_.path(); }

  void SetDeviceId(const uint32_t id[4]);
  std::vector<uint8_t> Flash() const;
  void SetFlash(uint32_t address, const std::vector<uint8_t>& bytes);
  // Every command line received after synchronisation, without CR LF.
  std::vector<std::string> Commands() const;
  bool Jumped() const;
  std::string CrystalLine() const;

  // Serves until Stop or the destructor (for the stand-alone program).
  void Stop();

 private:
  void Handle(char byte);
  void Command(const std::string& line);
  void DataLine(const std::string& line);
  void Reply(const std::string& text);
  bool Prepared(uint32_t first, uint32_t last) const;

  LpcFaults faults_;
  enum class Phase { WaitQuestion, WaitSyncLine, WaitCrystal, Commands, WriteData, ReadData, Jumped };
  Phase phase_ = Phase::WaitQuestion;
  bool echo_ = true;
  bool unlocked_ = false;
  std::vector<bool> prepared_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  uint32_t id_[4] = {0x1A2B3C4D, 0x11111111, 0x22222222, 0x33333333};
  std::string line_;
  std::vector<std::string> commands_;
  std::string crystal_;
  unsigned idAnswers_ = 0;
  unsigned idAsked_ = 0;
  unsigned failSeen_ = 0;
  int resendsLeft_ = 0;
  // Data transfer state of W and R.
  uint32_t address_ = 0;
  uint32_t count_ = 0;
  uint32_t confirmed_ = 0;
  uint32_t received_ = 0;
  unsigned lines_ = 0;
  bool expectChecksum_ = false;

  PtyPeer peer_;  // last: its thread stops before the state above goes
};

}  // namespace bootsim
