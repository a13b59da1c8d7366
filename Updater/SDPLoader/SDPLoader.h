#pragma once
// Host side of the i.MX boot ROM's serial download protocol: reads the
// device fingerprint and loads and starts an image in the device's RAM,
// over a transport it owns.

#include <stdint.h>

#include <vector>

#include "SDPLoader_Interface.h"

class SDPLoader {
 public:
  static const uint32_t WRITE_COMPLETE = 0x88888888;
  static const uint32_t FINGERPRINT_LOW = 0x401F4410;
  static const uint32_t FINGERPRINT_HIGH = 0x401F4420;
  // How long a status probe of the liveness check waits for its answer.
  static const unsigned PROBE_WAIT_MS = 100;
  // How long an answer that decides something (a register, the end of a
  // transfer) is waited for, and how long an answer still owed is waited
  // out before such a request.
  static const unsigned REPLY_LIMIT_MS = 1000;

  SDPLoader();
  ~SDPLoader();
  SDPLoader(const SDPLoader&) = delete;
  SDPLoader& operator=(const SDPLoader&) = delete;

  bool setLoader(SDPLoader_Interface* transport);
  int init();
  int writeLoader(std::vector<uint8_t> image, unsigned address);
  void startLoader(unsigned address);
  int getFingerprint(uint64_t& fingerprint);

  // Packet builders, public for the transports' tests.
  static void _createWriteFilePacket(std::vector<uint8_t>& packet, unsigned address, unsigned length);
  static void _createJumpPacket(std::vector<uint8_t>& packet, unsigned address);
  static void _create4ByteReadRegisterPacket(std::vector<uint8_t>& packet, unsigned address);
  static void _createStatusPacket(std::vector<uint8_t>& packet);

 private:
  static void _fillCommand(std::vector<uint8_t>& packet);
  static void _printBuffer(const std::vector<uint8_t>& bytes);
  bool _isConnectionAlive();
  // Sends a command with the answers still queued dropped first; before a
  // command whose answer decides something, the answers still owed to
  // earlier commands are waited out too, so that none of them answers it.
  ssize_t _sendCommand(const std::vector<uint8_t>& packet, bool decides);
  // Sends a command and takes word 0 of its answer, waiting up to waitMs.
  bool _askWord(const std::vector<uint8_t>& packet, bool decides, unsigned waitMs, unsigned& value);
  int _readRegister(unsigned address, unsigned& value);

  SDPLoader_Interface* transport;
  // Commands sent whose answers did not come within their wait: the device
  // may still send them.
  unsigned unanswered;
};
