// The stream a settings table asks for: a serial port, a USB device node or
// a TCP connection.

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "aIOInternal.h"
#include "aKorvane2/aStreamDevice.h"

namespace {

// Decimal, or hexadecimal after "0x"; the whole text and 32 bits at most.
bool sParseIdentifier(const char* text, uint32_t* out) {
  int base = 10;
  // The base is chosen here and passed on, so a leading zero does not mean octal: "010" is 10 and
  // "0x10" is 16.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  // The ctype functions need an unsigned char value. An empty text or a bare "0x" yields the
  // terminating zero, which is no digit and is refused.
  const unsigned char first = static_cast<unsigned char>(*text);
  if (base == 10 ? !isdigit(first) : !isxdigit(first)) return false;  // no sign, no blank
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so an old error would otherwise be
  // taken for a new one.
  errno = 0;
  unsigned long long value = strtoull(text, &end, base);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFULL) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

extern "C" int aStream_CreateFromSettings(aIOLibRef ref, aSettingFileRef settings, aStreamRef* pStream,
                                          aErr* pErr) {
  if (!sLibValid(ref) || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  aErr err = aErrNone;
  const char* linkType = nullptr;
  if (aSettingFile_GetString(ref, settings, "linktype", &linkType, "ip", &err)) return sResult(err, pErr);

  if (strcmp(linkType, "serial") == 0) {
    int baudRate = 0;
    const char* portName = nullptr;
    if (aSettingFile_GetInt(ref, settings, "baudrate", &baudRate, 9600, &err) ||
        aSettingFile_GetString(ref, settings, "portname", &portName, "tty.usbserial", &err))
      return sResult(err, pErr);
    aStream_CreateSerial(ref, portName, baudRate, pStream, &err);
    return sResult(err, pErr);
  }
  if (strcmp(linkType, "usb") == 0) {
    const char* text = nullptr;
    if (aSettingFile_GetString(ref, settings, "usb_id", &text, "0", &err)) return sResult(err, pErr);
    uint32_t identifier = 0;
    if (!sParseIdentifier(text, &identifier)) return sResult(aErrParam, pErr);
    // Identifier 0, also the default, opens nothing: the call succeeds with a null stream, so
    // callers must check the handle as well as the result.
    if (identifier != 0) aStream_CreateUSB(ref, identifier, pStream, &err);
    return sResult(err, pErr);
  }
  if (strcmp(linkType, "ip") == 0) {
    uint32_t own = 0;
    uint32_t address = 0;
    int port = 0;
    // The own address comes first because it is the default for "ip_address". If it cannot be had,
    // the call fails even when the table names an address.
    if (aIO_GetIP4Address(ref, &own, &err) ||
        aSettingFile_GetIP4Address(ref, settings, "ip_address", &address, own, &err) ||
        aSettingFile_GetInt(ref, settings, "ip_port", &port, 8006, &err))
      return sResult(err, pErr);
    aStream_CreateSocket(ref, address, static_cast<uint32_t>(port) & 0xFFFF, 0, pStream, &err);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);  // another link type opens nothing
}
