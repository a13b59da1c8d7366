#pragma once
// Client of the LPC17xx boot loader's UART in-system-programming dialogue:
// auto-baud sync, single-letter text commands answered by a numeric return
// code, uuencoded data with decimal checksums. Reads the chip's identifier
// and rewrites its flash for a recovery.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "aError.h"
#include "aStream.h"

struct NXPSector {
  uint32_t start;
  uint32_t size;
  uint32_t number;
};

class NXPSerialClass {
 public:
  static const char* const ERROR_TEXT[21];
  static const int MAX_ERROR = 20;
  static const float CRYSTAL_DEFAULT;
  static const unsigned MAX_BYTES_PER_LINE = 45;
  static const unsigned LINES_PER_CHECKSUM = 20;
  static const unsigned MAX_READ_RETRY = 3;
  static const uint32_t WRITE_ADDRESS = 0x10001000;
  static const NXPSector NXP_LPC17XX_sectors[31];

  NXPSerialClass();
  ~NXPSerialClass();
  NXPSerialClass(const NXPSerialClass&) = delete;
  NXPSerialClass& operator=(const NXPSerialClass&) = delete;

  aErr Connect(const char* port, unsigned baud);
  aErr Disconnect();
  aErr Sync();
  aErr GetDeviceID();
  aErr GetBootLoaderVersion(uint8_t* major, uint8_t* minor);
  aErr GetPartNumber(int64_t* partNumber);
  aErr SetEcho(bool on);
  aErr SetBaudRate(unsigned baud);
  aErr Unlock();
  aErr Prepare(unsigned firstSector, unsigned lastSector);
  aErr Erase(unsigned firstSector, unsigned lastSector);
  aErr Write(unsigned ramAddress, unsigned count, const uint8_t* data);
  aErr Read(unsigned address, unsigned count, uint8_t* buffer);
  aErr CopyToFlash(unsigned flashAddress, unsigned ramAddress, unsigned count);
  // Compares count bytes at two addresses on the chip ("M"); on a
  // difference (COMPARE_ERROR) the offset of the first differing byte goes
  // to mismatch. The chip maps its boot ROM over the first 64 bytes from
  // address 0: a compare there does not see the flash.
  aErr Compare(unsigned address1, unsigned address2, unsigned count, uint32_t* mismatch);
  // Starts the code at address; the boot loader's answer is checked.
  aErr ExecuteFrom(unsigned address);

  aErr Send(const char* text, bool readEcho);
  aErr SendCommand(const char* command, int waitMs);
  aErr GetEcho(const char* expected, size_t n, size_t* matched);
  aErr Response(char* buffer, size_t size, size_t* count, const char* expected, size_t expectedLength);
  aErr GetLine(char* buffer, size_t size, size_t* count, unsigned tries);
  size_t GetErrorIndex(size_t lineLength) const;

  static const char* GetErrorText(const char* codeText);
  static unsigned CopyLength(unsigned n);
  static unsigned SectorFromAddress(unsigned address);
  static unsigned uuencode(char* line, const uint8_t* data, unsigned n);
  static unsigned uudecode(uint8_t* out, unsigned max, const char* line);
  static char uuchar(unsigned value);
  static uint32_t sum(const uint8_t* data, unsigned n);

  bool Echo() const { return echo; }
  uint32_t BaudRate() const { return baudRate; }
  const char* PortName() const { return portName; }
  const uint32_t* DeviceID() const { return deviceID; }
  // The last command whose reply was checked (without its line end) and its
  // return code: -1 when no code came.
  const char* LastCommand() const { return lastCommand; }
  int LastCode() const { return lastCode; }
  // The last command as refused ("the boot loader refused [P 0 29] with
  // code 9 (...)") or not answered; empty when it succeeded.
  std::string Refusal() const;

 private:
  // Sends a command and checks the return code of its reply line; named
  // failures print the device's error text.
  aErr CommandChecked(const char* command, bool named, bool echoState);
  aErr ReadByte(uint8_t* byte);
  // Reads and drops what the port holds, and what comes within waitMs;
  // whether a byte came.
  bool DropQueuedInput(unsigned waitMs = 0);
  // After a failed read: counts it and pauses 1 ms; false when the port is
  // gone rather than merely quiet.
  bool WaitAfterFailedRead(aErr err, unsigned* failures);
  // The device's return code in a reply line, -1 when the line holds none.
  static int ReturnCode(const char* line, size_t n, bool echoState);

  aStreamRef stream;
  bool echo;
  uint32_t baudRate;
  char portName[2048];
  uint32_t deviceID[4];
  char lastCommand[64];
  int lastCode;
};
