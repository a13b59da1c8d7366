/*
 * Loads an image into an i.MX chip through its serial download protocol, starts it, and reads the
 * chip's fingerprint. Requests are built as fixed-length command packets and go out through
 * _sendCommand over the transport given to setLoader, which must be set and initialised first.
 * Loading and fingerprint reading both begin with a status probe. The count of unanswered requests
 * links all of these: an answer that arrives late must be dropped before a request whose own
 * answer matters.
 */
#include "SDPLoader.h"

#include <stdio.h>

#include "Log.h"

namespace {

const uint32_t sTrace = Log::DEBUG_iMXSerial;
const size_t sCommandLength = 17;
const size_t sDataBytesPerPacket = 1025;
const uint8_t sCommandReport = 1;
const uint8_t sDataReport = 2;

enum : uint16_t { WRITE_FILE = 0x0404, JUMP_ADDRESS = 0x0B0B, READ_REGISTER = 0x0101, ERROR_STATUS = 0x0505 };

// Command fields go out high byte first, so 0x12345678 is sent as 12 34 56 78, while the HID
// transport decodes answers low byte first.
void Append16(std::vector<uint8_t>& p, uint16_t v) {
  p.push_back(static_cast<uint8_t>(v >> 8));
  p.push_back(static_cast<uint8_t>(v));
}
void Append32(std::vector<uint8_t>& p, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
}
// Writes 12 bytes: report 1, type 2, address 4, format 1 and count 4. _fillCommand then adds five
// zeros to reach 17.
void Command(std::vector<uint8_t>& p, uint16_t type, uint32_t address, uint8_t format, uint32_t count) {
  p.clear();
  p.push_back(sCommandReport);
  Append16(p, type);
  Append32(p, address);
  p.push_back(format);
  Append32(p, count);
}

}  // namespace

SDPLoader::SDPLoader() : transport(nullptr), unanswered(0) {}

// The transport is owned from the moment setLoader returns true; after a false the caller still
// owns it.
SDPLoader::~SDPLoader() { delete transport; }

bool SDPLoader::setLoader(SDPLoader_Interface* t) {
  if (t == nullptr || transport != nullptr) return false;
  transport = t;
  return true;
}

// 0 on success, 1 without a transport, 6 when the transport cannot be opened.
int SDPLoader::init() {
  if (transport == nullptr) return 1;
  return transport->init() ? 0 : 6;
}

void SDPLoader::_fillCommand(std::vector<uint8_t>& packet) {
  while (packet.size() < sCommandLength) packet.push_back(0);
}

void SDPLoader::_createWriteFilePacket(std::vector<uint8_t>& packet, unsigned address, unsigned length) {
  Command(packet, WRITE_FILE, address, 0x20, length);
  _fillCommand(packet);
}

void SDPLoader::_createJumpPacket(std::vector<uint8_t>& packet, unsigned address) {
  Command(packet, JUMP_ADDRESS, address, 0, 0);
  _fillCommand(packet);
}

void SDPLoader::_create4ByteReadRegisterPacket(std::vector<uint8_t>& packet, unsigned address) {
  Command(packet, READ_REGISTER, address, 0x20, 4);
  _fillCommand(packet);
}

void SDPLoader::_createStatusPacket(std::vector<uint8_t>& packet) {
  Command(packet, ERROR_STATUS, 0, 0, 0);
  _fillCommand(packet);
}

void SDPLoader::_printBuffer(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) Log::FPrintf(stdout, sTrace, "%X ", b);
  Log::FPrintf(stdout, sTrace, "\n");
}

// Any answer that decodes proves the link, so its value is ignored. The probes do not wait for
// late answers, but each miss is counted: if the third probe succeeds, two answers are still owed
// and the next deciding command waits for them.
bool SDPLoader::_isConnectionAlive() {
  std::vector<uint8_t> packet;
  for (int attempt = 0; attempt < 5; attempt++) {
    _createStatusPacket(packet);
    unsigned value = 0;
    if (_askWord(packet, false, PROBE_WAIT_MS, value)) return true;
  }
  Log::FPrintf(stdout, 0, "Error: No ack from iMX device\n");
  return false;
}

int SDPLoader::writeLoader(std::vector<uint8_t> image, unsigned address) {
  if (transport == nullptr || !_isConnectionAlive()) return 2;
  std::vector<uint8_t> packet;
  _createWriteFilePacket(packet, address, static_cast<unsigned>(image.size()));
  // Sent as deciding, so that a late probe answer is not read below as an error from the device.
  ssize_t written = _sendCommand(packet, true);
  Log::FPrintf(stdout, sTrace, "Write Res: %zd\n", written);
  _printBuffer(packet);
  int total = 0;
  size_t taken = 0;
  std::vector<uint8_t> response;
  for (int loop = 0; taken < image.size(); loop++) {
    response.clear();
    ssize_t got = transport->readData(response, 0);
    Log::FPrintf(stdout, sTrace, "Read Data: %zd\n", got);
    _printBuffer(response);
    // Nothing is expected from the device until the whole image is out, so any report here aborts
    // the transfer.
    if (!response.empty()) {
      Log::FPrintf(stdout, 0, "Error while transfering loader. Aborting\n");
      return 3;
    }
    // The last packet carries just what remains and is not padded.
    size_t n = image.size() - taken < sDataBytesPerPacket ? image.size() - taken : sDataBytesPerPacket;
    packet.clear();
    packet.push_back(sDataReport);
    packet.insert(packet.end(), image.begin() + static_cast<long>(taken), image.begin() + static_cast<long>(taken + n));
    taken += n;
    written = transport->writeData(packet);
    total += static_cast<int>(written);
    Log::FPrintf(stdout, sTrace, "Write Res: %zd , Total: %d, Loop: %d, tell: %ld, size: %zd\n", written, total, loop,
                 static_cast<long>(taken), static_cast<ssize_t>(packet.size()));
  }
  Log::FPrintf(stdout, sTrace, "Written Bytes: %d\n", total);
  response.clear();
  transport->readData(response, REPLY_LIMIT_MS);
  Log::FPrintf(stdout, sTrace, "Data Read: \n");
  _printBuffer(response);
  // Must start at 0, because the HID transport ors the answer's word into it.
  unsigned status = 0;
  const bool answered = transport->getDataFromBuffer(response, 0, status);
  // The missing answer may still come, so it is left for the next deciding command to drop.
  if (!answered) unanswered++;
  if (answered && status == WRITE_COMPLETE) {
    Log::FPrintf(stdout, 0, "Loader Transfer Successful\n");
    return 0;
  }
  Log::FPrintf(stdout, 0, "Loader Transfer Unsuccessful\n");
  return 4;
}

void SDPLoader::startLoader(unsigned address) {
  if (transport == nullptr) return;
  std::vector<uint8_t> packet;
  _createJumpPacket(packet, address);
  ssize_t written = _sendCommand(packet, false);
  Log::FPrintf(stdout, sTrace, "Write Res: %zd\n", written);
  _printBuffer(packet);
  std::vector<uint8_t> response;
  // The answer is read and discarded; nothing is concluded from its absence.
  transport->readData(response, 100);
}

// With decides set, it first waits for the answers still owed. In both cases it then discards what
// is already queued, so the packet goes out with no known older answer ahead of its own.
ssize_t SDPLoader::_sendCommand(const std::vector<uint8_t>& packet, bool decides) {
  std::vector<uint8_t> late;
  // Each answer owed comes within a wait of the one before it: one wait
  // that brings none ends the waiting.
  for (; decides && unanswered > 0; unanswered--) {
    late.clear();
    if (transport->readData(late, REPLY_LIMIT_MS) <= 0) break;
    Log::FPrintf(stdout, sTrace, "Late answer dropped: %zu\n", late.size());
  }
  // Forgets answers that never came, so the same silence is not waited for again by every later
  // command.
  if (decides) unanswered = 0;
  late.clear();
  transport->readData(late, 0);
  return transport->writeData(packet);
}

// Sends one request and decodes the first word of its answer. The caller sets value to 0
// beforehand, and a miss is added to the answers owed.
bool SDPLoader::_askWord(const std::vector<uint8_t>& packet, bool decides, unsigned waitMs, unsigned& value) {
  ssize_t written = _sendCommand(packet, decides);
  Log::FPrintf(stdout, sTrace, "bytesWritten: %zu\n", static_cast<size_t>(written));
  _printBuffer(packet);
  std::vector<uint8_t> response;
  ssize_t got = transport->readData(response, waitMs);
  Log::FPrintf(stdout, sTrace, "Read Data: %zd\n", got);
  _printBuffer(response);
  if (transport->getDataFromBuffer(response, 0, value)) return true;
  unanswered++;
  return false;
}

int SDPLoader::_readRegister(unsigned address, unsigned& value) {
  std::vector<uint8_t> packet;
  _create4ByteReadRegisterPacket(packet, address);
  value = 0;
  return _askWord(packet, true, REPLY_LIMIT_MS, value) ? 0 : 7;
}

// Reads the two halves separately and ors them in, so the caller must pass 0. A failure on the
// high half leaves the low one already merged.
int SDPLoader::getFingerprint(uint64_t& fingerprint) {
  if (transport == nullptr || !_isConnectionAlive()) return 2;
  unsigned low = 0;
  if (_readRegister(FINGERPRINT_LOW, low) != 0) return 7;
  fingerprint |= low;
  unsigned high = 0;
  if (_readRegister(FINGERPRINT_HIGH, high) != 0) return 7;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 0x1 and low
  // 0x2 give 0x100000002.
  fingerprint |= static_cast<uint64_t>(high) << 32;
  return 0;
}
