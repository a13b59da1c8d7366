#pragma once
// A simulated i.MX boot ROM speaking the serial download protocol:
// ERROR_STATUS, READ_REGISTER (the two fingerprint registers), WRITE_FILE
// into RAM and JUMP_ADDRESS. It serves the master side of a pseudo-terminal
// (the serial line), and takes and gives HID reports for a USB front end:
// report 1 a command, report 2 data; it answers with report 3 (the
// security word) and report 4 (a status or data word in 64 bytes).

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pty_peer.h"

namespace bootsim {

struct ImxFaults {
  bool silent = false;             // answers no command at all
  bool silentRegisters = false;    // READ_REGISTER gets only the first word
  uint32_t writeStatus = 0x88888888;  // completion word of WRITE_FILE
  bool earlyReply = false;         // answers WRITE_FILE at its first data byte
  bool vanishOnWrite = false;      // the port closes when WRITE_FILE arrives
  unsigned replyDelayMs = 0;       // every answer goes out this much later, in order
};

class ImxSdpSim {
 public:
  static const uint32_t kHabOpen = 0x56787856;
  // A command left incomplete for this long is dropped, as a UART command
  // parser does: bytes of another protocol's probe do not shift the framing
  // of the commands that follow.
  static constexpr std::chrono::milliseconds kCommandGap{200};

  explicit ImxSdpSim(const ImxFaults& faults = ImxFaults());
  ~ImxSdpSim();
  ImxSdpSim(const ImxSdpSim&) = delete;
  ImxSdpSim& operator=(const ImxSdpSim&) = delete;

  const std::string& path() const { return peer_.path(); }
  void SetFingerprint(uint64_t fingerprint);
  // Bytes written to RAM, by address of each WRITE_FILE.
  std::map<uint32_t, std::vector<uint8_t>> Written() const;
  // The address of JUMP_ADDRESS, 0 while none came.
  uint32_t JumpedTo() const;
  // WRITE_FILE commands received, whether or not their data came or the
  // port stayed: 0 means the ROM's RAM was never asked to take a byte.
  unsigned WriteCommands() const;

  // The USB front end. Its HID report descriptor: output reports 1 (16
  // bytes) and 2 (1024), input reports 3 (4) and 4 (64), vendor-defined.
  static std::vector<uint8_t> HidReportDescriptor();
  // An output report from the host; false once the
  // device is gone (vanishOnWrite).
  bool HidOutput(const uint8_t* report, size_t n);
  // The next input report for the host, waiting up to timeoutMs; empty when
  // none came.
  std::vector<uint8_t> HidInput(unsigned timeoutMs);

 private:
  void Handle(uint8_t byte);
  void Reply(uint32_t first, const uint32_t* second);
  // Sends an answer's bytes (serial) or reports (USB) now.
  void Deliver(bool hid, std::vector<std::vector<uint8_t>> parts);
  // Sends the delayed answers that are due.
  void Tick();
  void Command();

  ImxFaults faults_;
  uint64_t fingerprint_ = 0x0123456789ABCDEFull;
  std::vector<uint8_t> command_;
  std::chrono::steady_clock::time_point lastCommandByte_;
  uint32_t writeAddress_ = 0;
  uint32_t writeLeft_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> written_;
  unsigned writeCommands_ = 0;
  uint32_t jumpedTo_ = 0;
  bool hid_ = false;  // the last bytes came as reports: answer with reports
  bool hidGone_ = false;
  std::deque<std::vector<uint8_t>> inputReports_;
  std::condition_variable inputReady_;
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    bool hid;
    std::vector<std::vector<uint8_t>> parts;
  };
  std::deque<Delayed> delayed_;

  PtyPeer peer_;  // last: its thread stops before the state above goes
};

}  // namespace bootsim
