// Filtered console output of the updater.

#include "Log.h"

#include <stdarg.h>

// Decides which messages reach a stream and makes foreign text fit for the console. One shared bit
// mask, changed by ActivatePackage and DeactivatePackage, is tested on each FPrintf call.
// Printable is separate from that filter: callers apply it to single strings before passing them
// in as arguments.
uint32_t Log::package_bitmask = 0;

// The name DEBUG_Network stands in two entries with different constants, so a name alone does not
// single out an entry.
const Log::Package Log::PACKAGES[] = {
    {"DEBUG_Updater", DEBUG_Updater},
    {"DEBUG_History", DEBUG_History},
    {"DEBUG_Attributes", DEBUG_Attributes},
    {"DEBUG_BirdFile", DEBUG_BirdFile},
    {"DEBUG_Network", DEBUG_Network_Unused},
    {"DEBUG_ServerComm", DEBUG_ServerComm},
    {"DEBUG_Network", DEBUG_Network},
    {"DEBUG_Network_SR", DEBUG_Network_SR},
    {"DEBUG_Network_FIRM", DEBUG_Network_FIRM},
    {"DEBUG_NXPSerial", DEBUG_NXPSerial},
    {"DEBUG_NXPSerial_E", DEBUG_NXPSerial_E},
    {"DEBUG_NXPSerial_SR", DEBUG_NXPSerial_SR},
    {"DEBUG_APP", DEBUG_APP},
    {"DEBUG_iMXSerial", DEBUG_iMXSerial},
};
const size_t Log::PACKAGE_COUNT = sizeof(PACKAGES) / sizeof(PACKAGES[0]);

// Bits of 0 print regardless of the mask; otherwise one shared bit is enough. With the mask at 6,
// bits 2 print and bits 1 do not.
void Log::FPrintf(FILE* stream, unsigned bits, const char* format, ...) {
  if ((bits != 0 && (bits & package_bitmask) == 0) || format == nullptr) {
    return;
  }
  char message[MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  // Output longer than the buffer is cut, not overrun.
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (stream != nullptr) {
    // The finished text is not used as a format again, so percent signs in it stay as they are.
    fputs(message, stream);
  }
}

namespace {

// Length of the well-formed UTF-8 character at text[at] that is no control
// (U+0080 to U+009F are C1 controls); 0 when there is none.
size_t sPrintableUtf8(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t code = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = code << 6 | (c & 0x3F);
  }
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0, below the
  // 0x800 required for three bytes.
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return code <= 0x9F ? 0 : length;
}

}  // namespace

std::string Log::Printable(const std::string& text, bool keepLineFeeds, bool keepTabs) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if ((c >= 0x20 && c < 0x7F) || (c == '\n' && keepLineFeeds) || (c == '\t' && keepTabs)) {
      out += static_cast<char>(c);
      at++;
      continue;
    }
    const size_t length = c >= 0x80 ? sPrintableUtf8(text, at) : 0;
    if (length > 0) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    char escaped[5];
    snprintf(escaped, sizeof(escaped), "\\x%02X", c);
    out += escaped;
    // Moves on by one byte only, so the rest is judged afresh: C2 9B becomes \xC2\x9B.
    at++;
  }
  return out;
}

void Log::ActivatePackage(unsigned bits) { package_bitmask |= bits; }

void Log::DeactivatePackage(unsigned bits) { package_bitmask &= ~bits; }
