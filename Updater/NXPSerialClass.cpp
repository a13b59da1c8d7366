/*
 * Drives the boot loader of an LPC17xx chip over a serial port, from the opening handshake through
 * identification, RAM transfers, erasing and flashing. A caller connects, synchronises and then
 * issues commands; most of these go through CommandChecked, which sends the text, swallows the
 * device's echo, reads one reply line and turns it into a return code. The echo flag is shared by
 * nearly all of this: it decides whether sent bytes are read back and where in a reply line the
 * code is looked for, so it must match the device's real state. Bulk data travels as uuencoded
 * lines in blocks, each confirmed by a checksum before the next one starts. Reads are polled with
 * 1 ms pauses or longer, so a quiet port costs time but does not hang a call.
 */
#include "NXPSerialClass.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "DeviceIdWord.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "aStreamSerial.h"
#include "aTime.h"

namespace {

// Three trace levels, each switched by its own package bit: results and errors, the byte-by-byte
// waiting, and full dumps of what was sent and received.
const uint32_t sNotice = Log::DEBUG_NXPSerial;
const uint32_t sWait = Log::DEBUG_NXPSerial_E;
const uint32_t sDump = Log::DEBUG_NXPSerial_SR;

// Must stay in ascending order: Connect takes the first entry not below the requested speed and
// hands its index, not the speed itself, to the stream.
const unsigned sSpeeds[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
const unsigned sSpeedCount = sizeof(sSpeeds) / sizeof(sSpeeds[0]);
const unsigned sDefaultSpeedIndex = 2;

const size_t sLineSize = 1024;
// A try is one failed read followed by a 1 ms pause, so 100 tries are about 100 ms. GetLine adds
// sLateReplyMs on top, which makes a silent port cost at least 350 ms per line.
const unsigned sLineTries = 100;
const unsigned sChecksumTries = 2000;
// A late byte is still waited for a while beyond a read's own window: a
// loaded machine can hold a reply back well past it.
const uint64_t sLateReplyMs = 250;

const char* ErrText(aErr e) { return NetworkClass::GetErrorText(e); }

// Bytes as "%02X" separated by blanks, then "] [" and the printable form.
void DumpBytes(const char* head, const char* bytes, size_t n) {
  Log::FPrintf(stdout, sDump, "%s", head);
  for (size_t i = 0; i < n; i++) {
    Log::FPrintf(stdout, sDump, i == 0 ? "%02X" : " %02X", static_cast<uint8_t>(bytes[i]));
  }
  std::string shown;
  // Line ends are spelled out as \r and \n so that one dump stays on one line of the trace.
  for (size_t i = 0; i < n; i++) {
    char c = bytes[i];
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      // The cast matters: isprint is undefined for negative values, which a signed char yields for
      // bytes from 0x80 up.
      shown += isprint(static_cast<unsigned char>(c)) ? c : ' ';
    }
  }
  Log::FPrintf(stdout, sDump, "] [%s]", shown.c_str());
}

bool EndsWithCRLF(const char* line, size_t n) {
  return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
}

}  // namespace

// Indexed directly by the device's return code, so the order is part of the protocol. The last
// entry, at MAX_ERROR, stands for codes outside the list and for replies with no code at all.
const char* const NXPSerialClass::ERROR_TEXT[21] = {
    "CMD_SUCCESS",
    "INVALID_COMMAND",
    "SRC_ADDR_ERROR",
    "DST_ADDR_ERROR",
    "SRC_ADDR_NOT_MAPPED",
    "DST_ADDR_NOT_MAPPED",
    "COUNT_ERROR",
    "INVALID_SECTOR",
    "SECTOR_NOT_BLANK",
    "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION",
    "COMPARE_ERROR",
    "BUSY",
    "PARAM_ERROR",
    "ADDR_ERROR",
    "ADDR_NOT_MAPPED",
    "CMD_LOCKED",
    "INVALID_CODE",
    "INVALID_BAUD_RATE",
    "INVALID_STOP_BIT",
    "CODE_READ_PROTECTION_ENABLED",
    "Unknown error",
};

const float NXPSerialClass::CRYSTAL_DEFAULT = 14.7456f;

// Sixteen 4 KB sectors up to 0x10000, then fourteen of 32 KB up to 0x80000, 512 KB in total. The
// closing row with start 0xFFFFFFFF is what ends the search in SectorFromAddress, which has no
// count to go by; its number 30 means no sector.
const NXPSector NXPSerialClass::NXP_LPC17XX_sectors[31] = {
    {0x00000000, 0x1000, 0},  {0x00001000, 0x1000, 1},  {0x00002000, 0x1000, 2},
    {0x00003000, 0x1000, 3},  {0x00004000, 0x1000, 4},  {0x00005000, 0x1000, 5},
    {0x00006000, 0x1000, 6},  {0x00007000, 0x1000, 7},  {0x00008000, 0x1000, 8},
    {0x00009000, 0x1000, 9},  {0x0000A000, 0x1000, 10}, {0x0000B000, 0x1000, 11},
    {0x0000C000, 0x1000, 12}, {0x0000D000, 0x1000, 13}, {0x0000E000, 0x1000, 14},
    {0x0000F000, 0x1000, 15}, {0x00010000, 0x8000, 16}, {0x00018000, 0x8000, 17},
    {0x00020000, 0x8000, 18}, {0x00028000, 0x8000, 19}, {0x00030000, 0x8000, 20},
    {0x00038000, 0x8000, 21}, {0x00040000, 0x8000, 22}, {0x00048000, 0x8000, 23},
    {0x00050000, 0x8000, 24}, {0x00058000, 0x8000, 25}, {0x00060000, 0x8000, 26},
    {0x00068000, 0x8000, 27}, {0x00070000, 0x8000, 28}, {0x00078000, 0x8000, 29},
    {0xFFFFFFFF, 0, 30},
};

// Echo starts as true because the boot loader echoes until told otherwise. The speed must never be
// 0, even before Connect, since Send and Response divide by it.
NXPSerialClass::NXPSerialClass() : stream(nullptr), echo(true), baudRate(sSpeeds[sDefaultSpeedIndex]), lastCode(0) {
  portName[0] = 0;
  lastCommand[0] = 0;
  memset(deviceID, 0, sizeof(deviceID));
}

NXPSerialClass::~NXPSerialClass() { Disconnect(); }

// Closes an open stream first, so a second call does not leak one. A speed between two entries is
// rounded up: 100000 becomes 115200, index 6. One above 230400 matches nothing and falls back to
// index 2, 9600 baud.
aErr NXPSerialClass::Connect(const char* port, unsigned baud) {
  Disconnect();
  unsigned index = sDefaultSpeedIndex;
  for (unsigned i = 0; i < sSpeedCount; i++) {
    if (sSpeeds[i] >= baud) {
      index = i;
      break;
    }
  }
  baudRate = sSpeeds[index];
  Log::FPrintf(stdout, sNotice, "Creating serial connection: [%s] stream baud:%d(%d)\n", port ? port : "",
               index, baudRate);
  aErr err = aStream_CreateSerial(port, static_cast<int32_t>(index), 0, 0, 0, &stream);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Error Creating Serial [%s] ==> %s", port ? port : "", ErrText(err));
    stream = nullptr;
    return err;
  }
  snprintf(portName, sizeof(portName), "%s", port);
  return aErrNone;
}

// Can be called repeatedly, and the destructor relies on that; the port name is kept.
aErr NXPSerialClass::Disconnect() {
  if (stream != nullptr) {
    aStream_Destroy(&stream);
    stream = nullptr;
  }
  return aErrNone;
}

aErr NXPSerialClass::ReadByte(uint8_t* byte) {
  if (stream == nullptr) {
    return aErrConnection;
  }
  return aStream_Read(stream, byte, 1);
}

// Sends raw text without expecting a return code; used for data lines, checksums and the sync
// dialogue. The result is that of the write alone: an echo that is missing or different does not
// change it.
aErr NXPSerialClass::Send(const char* text, bool readEcho) {
  size_t n = strlen(text);
  DumpBytes("Sending:[", text, n);
  Log::FPrintf(stdout, sDump, "\n");
  aErr err = stream ? aStream_Write(stream, text, n) : aErrConnection;
  // Time for the bytes to leave the wire, at 9 bit times per byte with two bytes to spare, rounded
  // up by 1 ms. For 62 characters at 9600 baud this is 64 * 9 / 9600 s = 60 ms, plus 1.
  int waitMs = static_cast<int>((n + 2) * 9.0 / baudRate * 1000.0 + 1.0);
  Log::FPrintf(stdout, sDump, "Send() wait %dms\n", waitMs);
  aTime_MSSleep(static_cast<uint64_t>(waitMs));
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Error Test_Serial_Send() [%s]\n", ErrText(err));
  }
  // The last character's echo is left in the port. For text ending in CR LF that is the line feed,
  // which GetLine drops at the start of a line and GetEcho skips as a mismatch. A single character
  // such as the sync "?" has no echo read at all.
  if (readEcho && n > 1) {
    size_t matched = 0;
    GetEcho(text, n - 1, &matched);
  }
  return err;
}

// Unlike Send it does not wait out the transmission time; it pauses only for the waitMs asked for.
// A bad echo is logged but not returned, because the reply line read afterwards decides whether
// the command worked.
aErr NXPSerialClass::SendCommand(const char* command, int waitMs) {
  size_t n = strlen(command);
  DumpBytes("Sending:[", command, n);
  Log::FPrintf(stdout, sDump, "\n");
  aErr err = stream ? aStream_Write(stream, command, n) : aErrConnection;
  if (waitMs > 0) {
    Log::FPrintf(stdout, sWait, "SendCommand() wait for command completion [%d ms]\n", waitMs);
    aTime_MSSleep(static_cast<uint64_t>(waitMs));
  }
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Error Test_Serial_Send() [%s]\n", ErrText(err));
  }
  if (echo && n > 1) {
    size_t matched = 0;
    GetEcho(command, n - 1, &matched);
    if (matched < n - 1) {
      Log::FPrintf(stdout, sWait, "Error SendCommand() bad echo [%d!=%d]\n", static_cast<int>(matched),
                   static_cast<int>(n));
    }
  }
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Error Write Serial [%s]\n", ErrText(err));
  }
  return err;
}

// Each failure costs 1 ms, so the callers' failure counts double as a rough clock.
bool NXPSerialClass::WaitAfterFailedRead(aErr err, unsigned* failures) {
  (*failures)++;
  aTime_MSSleep(1);
  Log::FPrintf(stdout, sWait, ".");
  return err == aErrNotReady;  // a vanished port does not come back
}

// Looks for the expected bytes in order and skips whatever does not fit, without moving on in the
// expected text. With a leftover line feed, "\nA 0\r" still matches "A 0\r" in full: 0A is passed
// over, then four bytes count. The number matched is the real outcome; the returned error is just
// that of the last read.
aErr NXPSerialClass::GetEcho(const char* expected, size_t n, size_t* matched) {
  Log::FPrintf(stdout, sWait, "GetEcho([");
  for (size_t i = 0; i < n; i++) Log::FPrintf(stdout, sWait, "%02X", static_cast<uint8_t>(expected[i]));
  Log::FPrintf(stdout, sWait, "] %d, ...)\nrecv Echo:[", static_cast<int>(n));
  aErr err = aErrNone;
  size_t count = 0;
  unsigned failures = 0;
  const unsigned kTries = 100;
  const uint64_t late = aTime_GetMSTicks() + kTries + sLateReplyMs;
  // Both limits must be used up before giving up: 100 failed reads and 350 ms. On a slow machine
  // the count may run out late, on a fast one the clock does.
  while (count < n && (failures < kTries || aTime_GetMSTicks() < late)) {
    uint8_t byte = 0;
    err = ReadByte(&byte);
    if (err != aErrNone) {
      if (!WaitAfterFailedRead(err, &failures)) break;
      continue;
    }
    if (byte == static_cast<uint8_t>(expected[count])) {
      Log::FPrintf(stdout, sWait, " %02X", byte);
      count++;
    } else {
      Log::FPrintf(stdout, sWait, " %.2X!=%.2X", byte, static_cast<uint8_t>(expected[count]));
    }
  }
  Log::FPrintf(stdout, sWait, "]\n");
  if (matched) *matched = count;
  return err;
}

// Reads a reply whose text is known beforehand. The expected text sets the length limit and the
// waiting time, while differing bytes are only logged, so callers compare the buffer themselves.
// The buffer is terminated even on failure and needs a size of at least 1, since size - 1 would
// wrap for 0.
aErr NXPSerialClass::Response(char* buffer, size_t size, size_t* count, const char* expected,
                              size_t expectedLength) {
  // Whole milliseconds for the expected bytes plus two, and 21 ms of slack. For 14 bytes at 9600
  // baud: (126000 + 18000) / 9600 = 15, plus 21 gives 36 ms.
  unsigned wait = static_cast<unsigned>((expectedLength * 9000 + 18000) / baudRate + 21);
  Log::FPrintf(stdout, sWait, "Response() wait for serial [%d bytes, %d, %d ms]\n",
               static_cast<int>(expectedLength), baudRate, wait);
  aTime_MSSleep(wait);
  size_t limit = expected ? expectedLength : size - 1;
  if (limit > size - 1) limit = size - 1;
  size_t n = 0;
  size_t position = 0;  // bytes taken, dropped ones included
  aErr result = aErrNone;
  uint64_t deadline = aTime_GetMSTicks() + wait + sLateReplyMs;
  while (n < limit && !EndsWithCRLF(buffer, n)) {
    uint8_t byte = 0;
    aErr err = ReadByte(&byte);
    if (err != aErrNone) {
      Log::FPrintf(stdout, sWait, ".");
      // Spreads the window over the expected bytes: 36 ms for 14 bytes gives pauses of 2 + 1 = 3
      // ms.
      aTime_MSSleep(wait / (limit ? limit : 1) + 1);
      if (err == aErrNotReady && aTime_GetMSTicks() < deadline) continue;
      result = err;
      break;
    }
    // Line ends before the first kept byte are remnants of an earlier line or echo. Were they
    // stored, every later byte would be compared one place off.
    if (n == 0 && byte == '\n') {
      Log::FPrintf(stdout, sWait, "Response ignoring leading \\n\n");
      continue;
    }
    if (n == 0 && byte == '\r') {
      Log::FPrintf(stdout, sWait, "Response ignoring leading \\r\n");
      continue;
    }
    // Zero bytes are dropped only among the first three taken; from then on they are kept as data.
    // Dropped line ends do not advance this position.
    if (byte == 0 && position < 3) {
      position++;
      Log::FPrintf(stdout, sWait, "Response ignoring leading 0 byte\n");
      continue;
    }
    position++;
    buffer[n] = static_cast<char>(byte);
    if (expected && n < expectedLength && byte != static_cast<uint8_t>(expected[n])) {
      uint8_t e = static_cast<uint8_t>(expected[n]);
      Log::FPrintf(stdout, sWait,
                   "Error Test_Serial_Response() Expected byte %d does not match [[%02X] %c != %c [%02X]]\n",
                   static_cast<int>(n), byte, isprint(byte) ? byte : ' ', isprint(e) ? e : ' ', e);
    }
    n++;
  }
  buffer[n] = 0;
  DumpBytes("Response: [", buffer, n);
  Log::FPrintf(stdout, sDump, "]\n");
  if (count) *count = n;
  return result;
}

// Reads up to and including CR LF, or until the buffer is full or the time is spent. Whatever
// arrived is terminated and left in the buffer even when an error is returned, and several callers
// use it that way. The size must be at least 1.
aErr NXPSerialClass::GetLine(char* buffer, size_t size, size_t* count, unsigned tries) {
  size_t n = 0;
  aErr err = aErrNone;
  unsigned used = 0;
  const uint64_t late = aTime_GetMSTicks() + tries + sLateReplyMs;
  while ((used < tries || aTime_GetMSTicks() < late) && n < size - 1 && !EndsWithCRLF(buffer, n)) {
    uint8_t byte = 0;
    err = ReadByte(&byte);
    if (err != aErrNone) {
      if (!WaitAfterFailedRead(err, &used)) break;
      continue;
    }
    // A leading line feed is usually the tail of an echo, whose last byte is not read. It uses up
    // a try, so a stream of bare line feeds cannot hold the loop forever.
    if (n == 0 && byte == '\n') {
      used++;
      aTime_MSSleep(1);
      Log::FPrintf(stdout, sWait, ",");
      continue;
    }
    buffer[n++] = static_cast<char>(byte);
  }
  buffer[n] = 0;
  bool term = EndsWithCRLF(buffer, n);
  if (!term && err == aErrNone) err = aErrNotReady;  // tries used up without a line end
  DumpBytes("GetLine() Received: [", buffer, n);
  Log::FPrintf(stdout, sDump, "] %d %s [%s]\n", static_cast<int>(n), term ? "term" : "non-term", ErrText(err));
  if (count) *count = n;
  return err;
}

int NXPSerialClass::ReturnCode(const char* line, size_t n, bool echoState) {
  // The code is the whole number ending at the check position: with echo on
  // the line may carry echo remnants before it, and code 10 must not pass for
  // 0 by its last digit.
  size_t at = (echoState && n >= 3) ? n - 3 : 0;
  // Covers an empty line too, where both values are 0; -1 tells the caller that no code came.
  if (at >= n || !isdigit(static_cast<unsigned char>(line[at]))) return -1;
  size_t start = at;
  size_t end = at + 1;
  if (echoState && n >= 3) {
    while (start > 0 && isdigit(static_cast<unsigned char>(line[start - 1]))) start--;
  } else {
    while (end < n && isdigit(static_cast<unsigned char>(line[end]))) end++;
  }
  // More than four digits are never converted, and the clamp below caps the rest, so a result from
  // 0 up is a valid index into ERROR_TEXT.
  if (end - start > 4) return MAX_ERROR;
  int code = atoi(std::string(line + start, end - start).c_str());
  return code > MAX_ERROR ? MAX_ERROR : code;
}

// The position of the code's last digit when echo is on, counted back over CR LF: in "0\r\n" it is
// 0, in "10\r\n" it is 1.
size_t NXPSerialClass::GetErrorIndex(size_t lineLength) const {
  return (echo && lineLength >= 3) ? lineLength - 3 : 0;
}

const char* NXPSerialClass::GetErrorText(const char* codeText) {
  long code = codeText ? strtol(codeText, nullptr, 10) : -1;
  if (code < 0 || code > MAX_ERROR) code = MAX_ERROR;
  return ERROR_TEXT[code];
}

// The caller passes the echo state the reply is formed under. Any code but 0, or none, comes back
// as aErrParam; LastCode and Refusal tell the cases apart. If sending fails, both stored values
// still describe the command before.
aErr NXPSerialClass::CommandChecked(const char* command, bool named, bool echoState) {
  aErr err = SendCommand(command, 0);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Error Sending command [%s] [%s]\n", command, ErrText(err));
    return err;
  }
  char line[sLineSize];
  size_t n = 0;
  // The result can be ignored because a missing reply leaves an empty line, which ReturnCode turns
  // into -1.
  GetLine(line, sizeof(line), &n, sLineTries);
  int code = ReturnCode(line, n, echoState);
  snprintf(lastCommand, sizeof(lastCommand), "%.*s", static_cast<int>(strcspn(command, "\r\n")), command);
  lastCode = code;
  if (code == 0) return aErrNone;
  if (named) {
    Log::FPrintf(stdout, sNotice, "Error response ==>[%s]\n", ERROR_TEXT[code < 0 ? MAX_ERROR : code]);
  }
  return aErrParam;
}

aErr NXPSerialClass::GetDeviceID() {
  // Lines left from an earlier answer would stand in for this one's.
  DropQueuedInput();
  aErr err = SendCommand("N\r\n", 0);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Error Sending command [%s] [%s]\n", "N\\r\\n", ErrText(err));
    return err;
  }
  // The identification keys the recovery file's descrambling: a reply that
  // is missing, refused or not four words by their rule fails the read and
  // leaves the held words as they were, rather than handing on zeros.
  char line[sLineSize];
  size_t n = 0;
  if ((err = GetLine(line, sizeof(line), &n, sLineTries)) != aErrNone) return err;
  if (ReturnCode(line, n, echo) != 0) return aErrParam;
  // Collected in a local array and copied only once all four words have parsed and nothing follows
  // them, so a failure halfway cannot mix old and new words.
  uint32_t id[4];
  for (int i = 0; i < 4; i++) {
    if ((err = GetLine(line, 32, &n, sLineTries)) != aErrNone) return err;
    if (!ParseDeviceIdWord(line, n, &id[i])) return aErrParam;
  }
  // Exactly four: a line more means the words read are not the four meant.
  if (DropQueuedInput(sLineTries)) {
    Log::FPrintf(stdout, sNotice, "Error GetDeviceID(): more than four words\n");
    return aErrParam;
  }
  memcpy(deviceID, id, sizeof(deviceID));
  return aErrNone;
}

// The deadline is looked at only when the port is quiet. With waitMs 0 the first empty read ends
// the loop; with 100 it keeps polling for 100 ms. The cap is 1024 * 64 = 65536 bytes.
bool NXPSerialClass::DropQueuedInput(unsigned waitMs) {
  const uint64_t end = aTime_GetMSTicks() + waitMs;
  size_t dropped = 0;
  while (dropped < sLineSize * 64) {  // a port that never falls quiet ends it too
    uint8_t byte = 0;
    const aErr err = ReadByte(&byte);
    if (err == aErrNone) {
      dropped++;
      continue;
    }
    if (err != aErrNotReady || aTime_GetMSTicks() >= end) break;
    aTime_MSSleep(1);
  }
  return dropped > 0;
}

aErr NXPSerialClass::GetBootLoaderVersion(uint8_t* major, uint8_t* minor) {
  aErr err = SendCommand("K\r\n", 0);
  if (err != aErrNone) return err;
  char line[sLineSize];
  size_t n = 0;
  // The reply has three lines; the first carries the return code and is read past to reach the two
  // numbers.
  GetLine(line, sizeof(line), &n, sLineTries);
  GetLine(line, sizeof(line), &n, sLineTries);
  uint8_t a = static_cast<uint8_t>(strtoul(line, nullptr, 10));
  GetLine(line, sizeof(line), &n, sLineTries);
  uint8_t b = static_cast<uint8_t>(strtoul(line, nullptr, 10));
  if (major) *major = a;
  if (minor) *minor = b;
  Log::FPrintf(stdout, sNotice, "Device responded with version: %d.%d\n", a, b);
  return err;
}

aErr NXPSerialClass::GetPartNumber(int64_t* partNumber) {
  aErr err = SendCommand("J\r\n", 0);
  if (err != aErrNone) return err;
  char line[sLineSize];
  size_t n = 0;
  GetLine(line, sizeof(line), &n, sLineTries);
  GetLine(line, sizeof(line), &n, sLineTries);
  // Parsed as 64 bits so that a 32-bit part number above 2147483647 stays positive.
  long long part = strtoll(line, nullptr, 10);
  if (partNumber) *partNumber = part;
  Log::FPrintf(stdout, sNotice, "Device responded with part number: %lld\n", part);
  return err;
}

aErr NXPSerialClass::SetEcho(bool on) {
  Log::FPrintf(stdout, sNotice, "Setting device echo %d\n", on ? 1 : 0);
  char command[32];
  snprintf(command, sizeof(command), "A %d\r\n", on ? 1 : 0);
  aErr err = CommandChecked(command, false, echo);
  // Updated only after the device accepted the change: the command itself is still echoed, and its
  // reply read, under the old setting.
  if (err == aErrNone) echo = on;
  return err;
}

// Changes the device's side only, with one stop bit; baudRate and the open stream stay as Connect
// set them.
aErr NXPSerialClass::SetBaudRate(unsigned baud) {
  char command[64];
  snprintf(command, sizeof(command), "B %d %d\r\n", baud, 1);
  return CommandChecked(command, false, echo);
}

// The fixed code of the LPC boot loader protocol. Until it is accepted, erasing, flash writes and
// starting code are answered with CMD_LOCKED.
aErr NXPSerialClass::Unlock() { return CommandChecked("U 23130\r\n", false, echo); }

// The device demands this before every Erase and CopyToFlash on the same sectors, because a
// successful one protects them again. A reversed range is refused here without sending, so
// LastCode does not change.
aErr NXPSerialClass::Prepare(unsigned firstSector, unsigned lastSector) {
  if (firstSector > lastSector) return aErrParam;
  char command[64];
  snprintf(command, sizeof(command), "P %d %d\r\n", firstSector, lastSector);
  return CommandChecked(command, true, echo);
}

aErr NXPSerialClass::Erase(unsigned firstSector, unsigned lastSector) {
  if (firstSector > lastSector) return aErrParam;
  char command[64];
  snprintf(command, sizeof(command), "E %d %d\r\n", firstSector, lastSector);
  return CommandChecked(command, true, echo);
}

aErr NXPSerialClass::CopyToFlash(unsigned flashAddress, unsigned ramAddress, unsigned count) {
  // The boot loader takes only these four sizes and a flash address on a 256 byte boundary.
  // CopyLength rounds a length up to one of them.
  if (flashAddress % 256 != 0 || (count != 256 && count != 512 && count != 1024 && count != 4096)) {
    return aErrParam;
  }
  char command[96];
  snprintf(command, sizeof(command), "C %d %d %d\r\n", flashAddress, ramAddress, count);
  return CommandChecked(command, true, echo);
}

std::string NXPSerialClass::Refusal() const {
  char text[160];
  if (lastCode == 0) return std::string();
  if (lastCode < 0) {
    snprintf(text, sizeof(text), "the boot loader did not answer [%s]", lastCommand);
  } else {
    // Indexing with lastCode is within bounds because ReturnCode caps it at MAX_ERROR.
    snprintf(text, sizeof(text), "the boot loader refused [%s] with code %d (%s)", lastCommand, lastCode,
             ERROR_TEXT[lastCode]);
  }
  return text;
}

aErr NXPSerialClass::Compare(unsigned address1, unsigned address2, unsigned count, uint32_t* mismatch) {
  if (count == 0 || count % 4 != 0 || address1 % 4 != 0 || address2 % 4 != 0) return aErrParam;
  char command[96];
  snprintf(command, sizeof(command), "M %u %u %u\r\n", address1, address2, count);
  aErr err = CommandChecked(command, true, echo);
  if (err == aErrNone || lastCode != 10) return err;
  // COMPARE_ERROR is followed by the offset of the first difference.
  char line[sLineSize];
  size_t n = 0;
  // The offset arrives on a line of its own after the code. It has to be taken from the port, or
  // the next command would read it as its reply.
  GetLine(line, sizeof(line), &n, sLineTries);
  char* end = nullptr;
  const unsigned long offset = strtoul(line, &end, 10);
  // An unreadable offset, or one outside the compared range, is reported as 0. On success and on
  // other refusals mismatch is left untouched.
  if (mismatch != nullptr) *mismatch = end != line && offset < count ? static_cast<uint32_t>(offset) : 0;
  return err;
}

aErr NXPSerialClass::ExecuteFrom(unsigned address) {
  char command[64];
  // T selects Thumb mode, the only instruction set the chip's Cortex-M3 core runs.
  snprintf(command, sizeof(command), "G %d T\r\n", address);
  return CommandChecked(command, true, echo);
}

// Loads data into the chip's RAM, from where CopyToFlash can take it. After the command is
// accepted, blocks of up to 20 lines of 45 bytes follow, each closed by a checksum. For 1024 bytes
// that is one block of 900 and one of 124, sent as 45, 45 and 34.
aErr NXPSerialClass::Write(unsigned ramAddress, unsigned count, const uint8_t* data) {
  if (count == 0 || count % 4 != 0 || data == nullptr) return aErrParam;
  char command[64];
  snprintf(command, sizeof(command), "W %d %d\r\n", ramAddress, count);
  aErr err = SendCommand(command, 0);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Write() Error Sending command [%s] [%s]\n", command, ErrText(err));
    return err;
  }
  // The reply line is checked with the echo state as it is.
  char line[sLineSize];
  size_t replyLength = 0;
  GetLine(line, sizeof(line), &replyLength, sLineTries);
  int code = ReturnCode(line, replyLength, echo);
  snprintf(lastCommand, sizeof(lastCommand), "W %u %u", ramAddress, count);
  lastCode = code;
  if (code != 0) {
    Log::FPrintf(stdout, sDump, "Write() Error response ==>[%s]\n", ERROR_TEXT[code < 0 ? MAX_ERROR : code]);
    return aErrParam;
  }
  unsigned confirmed = 0;
  unsigned failures = 0;
  while (confirmed < count) {
    // Starts from the last confirmed byte, so after RESEND the same block is encoded and sent
    // again.
    unsigned sent = confirmed;
    for (unsigned lines = 0; lines < LINES_PER_CHECKSUM && sent < count; lines++) {
      char uu[80];
      unsigned chunk = count - sent < MAX_BYTES_PER_LINE ? count - sent : MAX_BYTES_PER_LINE;
      sent += uuencode(uu, data + sent, chunk);
      err = Send(uu, echo);
      if (err == aErrNone) err = Send("\r\n", echo);
      if (err != aErrNone) return err;
    }
    // Covers the raw bytes of this block alone, not the encoded text and not earlier blocks.
    uint32_t check = sum(data + confirmed, sent - confirmed);
    Log::FPrintf(stdout, sDump, "Write() Checksum: %08X (%d)\n", check, static_cast<int>(check));
    char checkLine[32];
    snprintf(checkLine, sizeof(checkLine), "%u\r\n", check);
    err = Send(checkLine, echo);
    if (err != aErrNone) return err;
    uint64_t begin = aTime_GetMSTicks();
    size_t n = 0;
    aErr readErr = GetLine(line, sizeof(line), &n, sChecksumTries);
    Log::FPrintf(stdout, sDump, "Write() waited for checksum %d ms\n",
                 static_cast<int>(aTime_GetMSTicks() - begin + 1));
    if (strcmp(line, "OK\r\n") == 0) {
      Log::FPrintf(stdout, sDump, "Write() valid transfer of %d of %d (%.0f%%) bytes\n", static_cast<int>(sent),
                   static_cast<int>(count), 100.0 * sent / count);
      confirmed = sent;
    } else if (strcmp(line, "RESEND\r\n") == 0) {
      // Counted over the whole transfer, not per block: the third RESEND ends it, wherever the
      // first two fell.
      if (++failures >= MAX_READ_RETRY) {
        Log::FPrintf(stdout, sNotice, "Write() exceeded retries\n");
        return aErrTimeout;
      }
    } else {
      Log::FPrintf(stdout, sNotice, "Write() unexpected response [%s]\n", line);
      // A real port error is passed on as it is; a silent port or an unknown answer becomes
      // aErrIO.
      return readErr != aErrNone && readErr != aErrNotReady ? readErr : aErrIO;
    }
  }
  return aErrNone;
}

// The mirror image of Write: the device sends the blocks and this side checks each sum and answers
// OK or RESEND.
aErr NXPSerialClass::Read(unsigned address, unsigned count, uint8_t* buffer) {
  if (count == 0 || count % 4 != 0 || buffer == nullptr) return aErrParam;
  char command[64];
  snprintf(command, sizeof(command), "R %d %d\r\n", address, count);
  aErr err = CommandChecked(command, true, echo);
  if (err != aErrNone) return err;
  unsigned confirmed = 0;
  unsigned failures = 0;
  char line[sLineSize];
  while (confirmed < count) {
    unsigned got = confirmed;
    for (unsigned lines = 0; lines < LINES_PER_CHECKSUM && got < count; lines++) {
      size_t n = 0;
      err = GetLine(line, sizeof(line), &n, sLineTries);
      // A quiet port is let through here: a short or missing line decodes to fewer bytes, and the
      // checksum comparison settles whether the block counts.
      if (err != aErrNone && err != aErrNotReady) return err;
      got += uudecode(buffer + got, count - got, line);
    }
    size_t n = 0;
    err = GetLine(line, sizeof(line), &n, sLineTries);
    if (err != aErrNone && err != aErrNotReady) return err;
    // Without the length check, a missing checksum line would parse as 0 and match a block of zero
    // bytes.
    bool equal = n > 0 && strtoul(line, nullptr, 10) == sum(buffer + confirmed, got - confirmed);
    if (equal) {
      Send("OK\r\n", false);
      if (echo) {
        // Only an echoing device sends the answer back; reading it from a
        // quiet one would eat the next data line.
        char echoed[8];
        size_t e = 0;
        // While more data is due, only "OK\r" is taken and GetLine drops the line feed before the
        // next data line. After the last block all four bytes are read, so nothing is left for the
        // next command.
        Response(echoed, sizeof(echoed), &e, "OK\r\n", got < count ? 3 : 4);
      }
      Log::FPrintf(stdout, sNotice, "valid receipt of %d of %d (%.0f%%) bytes\n", static_cast<int>(got),
                   static_cast<int>(count), 100.0 * got / count);
      confirmed = got;
    } else {
      if (++failures >= MAX_READ_RETRY) return aErrTimeout;
      // As confirmed has not moved, the repeated block overwrites the bad bytes in the buffer.
      Send("RESEND\r\n", echo);
    }
  }
  return aErrNone;
}

// Rounds up to the next size the copy command takes: 300 gives 512, and 0 gives 256. Anything over
// 4096 is returned unchanged, and CopyToFlash then rejects it.
unsigned NXPSerialClass::CopyLength(unsigned n) {
  static const unsigned sizes[] = {256, 512, 1024, 4096};
  for (unsigned s : sizes) {
    if (n <= s) return s;
  }
  Log::FPrintf(stdout, sNotice, "Copy length is too large. %d > 4096.\n", n);
  return n;
}

unsigned NXPSerialClass::SectorFromAddress(unsigned address) {
  const NXPSector* row = NXP_LPC17XX_sectors;
  for (; row->start != 0xFFFFFFFF; row++) {
    // For 0x12345 the row starting at 0x10000 fits, as 0x2345 is below 0x8000, giving sector 16.
    // An address from 0x80000 up reaches the closing row and yields 30.
    if (address >= row->start && address - row->start < row->size) return row->number;
  }
  return row->number;
}

char NXPSerialClass::uuchar(unsigned value) {
  value &= 0x3F;
  // Zero becomes a backquote instead of a blank. uudecode needs no special case for it: 96 - 32 =
  // 64, and the mask turns that into 0.
  return value == 0 ? '`' : static_cast<char>(value + 32);
}

// Writes a length character, four characters per three bytes and a terminator, but no line end. A
// full line of 45 bytes needs 1 + 60 + 1 = 62 characters of room. The bytes 43 61 74 split into
// 16, 54, 5 and 52 and give "#0V%T". Returns the bytes consumed, which may be fewer than asked
// for.
unsigned NXPSerialClass::uuencode(char* line, const uint8_t* data, unsigned n) {
  if (n > MAX_BYTES_PER_LINE) n = MAX_BYTES_PER_LINE;
  char* out = line;
  *out++ = uuchar(n);
  for (unsigned i = 0; i < n; i += 3) {
    uint8_t a = data[i];
    // A short last group is filled up with zeros; the length character tells the decoder to leave
    // them out.
    uint8_t b = i + 1 < n ? data[i + 1] : 0;
    uint8_t c = i + 2 < n ? data[i + 2] : 0;
    *out++ = uuchar(a >> 2);
    *out++ = uuchar(((a & 0x3) << 4) | (b >> 4));
    *out++ = uuchar(((b & 0xF) << 2) | (c >> 6));
    *out++ = uuchar(c & 0x3F);
  }
  *out = 0;
  return n;
}

unsigned NXPSerialClass::uudecode(uint8_t* out, unsigned max, const char* line) {
  if (line == nullptr || line[0] == 0) return 0;
  unsigned count = static_cast<unsigned>((static_cast<uint8_t>(line[0]) - 32) & 0x3F);
  // A length beyond the room left is refused as a whole, so a garbled first character cannot cause
  // a write past the buffer.
  if (count == 0 || count > max) return 0;
  const char* p = line + 1;
  unsigned done = 0;
  while (done < count) {
    unsigned v[4];
    for (int k = 0; k < 4; k++) {
      // A line that ends inside a group keeps the whole groups decoded before it and returns their
      // byte count.
      if (p[k] == 0 || p[k] == '\r' || p[k] == '\n') {
        Log::FPrintf(stdout, sNotice, "Error buffer overrun\n");
        return done;
      }
      v[k] = static_cast<unsigned>((static_cast<uint8_t>(p[k]) - 32) & 0x3F);
    }
    uint8_t bytes[3] = {static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)),
                        static_cast<uint8_t>(((v[1] & 0xF) << 4) | (v[2] >> 2)),
                        static_cast<uint8_t>(((v[2] & 0x3) << 6) | v[3])};
    for (int k = 0; k < 3 && done < count; k++) out[done++] = bytes[k];
    p += 4;
  }
  return done;
}

// A plain byte sum, as the protocol uses. A full block reaches at most 900 * 255 = 229500, far
// from overflowing.
uint32_t NXPSerialClass::sum(const uint8_t* data, unsigned n) {
  uint32_t s = 0;
  for (unsigned i = 0; i < n; i++) s += data[i];
  return s;
}

// Must be the first exchange after Connect, since the device derives its speed from the "?". Its
// steps have a fixed order: the greeting is returned, acknowledged with OK, then the crystal
// frequency is sent and acknowledged the same way.
aErr NXPSerialClass::Sync() {
  static const char kSync[] = "Synchronized\r\n";
  char reply[64];
  size_t n = 0;
  Send("?", false);
  aErr err = Response(reply, sizeof(reply), &n, kSync, 14);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNotice, "Did not receive correct response to opening sync command: [%s]. Response: [%s]\n",
                 kSync, reply);
    return err;
  }
  if (strcmp(reply, kSync) != 0) {
    Log::FPrintf(stdout, sNotice, "Did not receive correct response [%s]\n", kSync);
  }
  Send(kSync, false);
  // This is the device's echo of the greeting, read without its line feed: 13 of 14 bytes. The
  // next Response drops that line feed as a leading one.
  Response(reply, sizeof(reply), &n, kSync, 13);
  memset(reply, 0, sizeof(reply));
  Response(reply, sizeof(reply), &n, "OK\r\n", 4);
  if (strncmp(reply, "OK", 2) != 0) {
    Log::FPrintf(stdout, sNotice, "Did not receive correct response [%s] != [%s]\n", reply, "OK\r\n");
  }
  char crystal[32];
  // The frequency goes out in whole kHz: 14.7456 * 1000 + 0.5 is cut to 14746.
  snprintf(crystal, sizeof(crystal), "%d\r\n", static_cast<int>(CRYSTAL_DEFAULT * 1000 + 0.5));
  Send(crystal, false);
  Response(reply, sizeof(reply), &n, crystal, strlen(crystal) - 1);
  return Response(reply, sizeof(reply), &n, "OK\r\n", 4);
}
