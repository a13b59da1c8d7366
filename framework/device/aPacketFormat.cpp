// The one-line debug text of a packet, with the names of the commands and
// the texts of the modules' messages.

#include <stdio.h>
#include <string.h>

#include "device/aQuelInternal.h"

namespace {

// Host-to-module commands 0-87 (65 and 87 have no name).
const char* const kCommandNames[88] = {
    "HB",        "ROUTE",     "IIC_XMIT",  "SYSTEM",    "SLOT",      "APP",       "MUX",       "POINTER",
    "I2C",       "QAVSUM",    "QAVSIZE",   "VEC_WR",    "MSG_WR",    "SERVO",     "DBG_STACK", "MEM_RD",
    "MEM_WR",    "VAL_GET",   "USB",       "VAL_SAV",   "SRV_SAV",   "VM_RUN",    "VM_KILL",   "DEBUG",
    "NOTIFY",    "A2D_RD",    "DIG_CFG",   "DIG_IO",    "DIG_RST",   "PTIME_RD",  "ANALOG",    "DIGITAL",
    "RAIL",      "TEMP",      "SRV_REL",   "SRV_RFLX",  "SRV_STOP",  "IIC_RD",    "RAW_INPUT", "TMR_SET",
    "RFLXE_CFG", "RFLXE_CHK", "CTR_SET",   "CTR_CT",    "RAIL",      "FUNC",      "MPD_SET",   "MPD_CHK",
    "WINDOW",    "ERRRAMP",   "ERRATT",    "PAD_IO",    "PAD_INPUT", "PWINDOW",   "PERRAMP",   "PERRATT",
    "PTMR_SET",  "PCTR_SET",  "PCTR_WR",   "SER_RELAY", "SER_TOIIC", "MO_PEEK",   "MO_SET",    "MO_CFG",
    "MO_SAV",    "",          "MO_ENC32",  "MO_RMPCFG", "MO_RMPENA", "PAD_SETPTR", "IRP_CFG",  "IRP_XMIT",
    "DAC_VAL",   "CAPACITY",  "SER_CFG",   "SER_DATA",  "A2D",       "STORE",     "DIO",       "TIMER",
    "NOTIFY",    "I2C_RD",    "PAD",       "CLOCK",     "SERVO",     "IMU",       "MOTION",    "",
};

// Module-to-host commands 128-132.
const char* const kReplyNames[5] = {"MSG", "MEM_VAL", "VAL", "CACHE_DATA", "VM_MSG"};

// The module message command; its second data byte selects a text from the table below.
constexpr uint8_t kCommandMessage = 128;

// The modules' message texts by code.
const char* const quelMsgText[36] = {
    "no iic ack",          "not iic WR addr",    "iic queue overflow",        "iic queue underflow",
    "power up reset",      "no mem ack",         "mem read too long",         "mem address error",
    "invalid command",     "cmd too long",       "cmd index error",           "cmd param error",
    "cmd queue overflow",  "cmd queue underflow", "link queue overflow",      "timer conflict",
    "file init error",     "mode error",         "file close error",          "file size error",
    "msg too long",        "bad raw input",      "iic buff ovflw",            "iic cmd ovflw",
    "iic cmd unflw",       "vm not free",        "vm exit",                   "cmd too short",
    "serial error",        "configuration fixed error", "persistent store size error", "reflex enabled",
    "resource error",      "reflex not available", "store error",             "store media error",
};

// Appends to a fixed buffer, cutting what does not fit.
class Text {
 public:
  // strlcat keeps the text terminated and relies on finding a terminator already there, which is
  // why the buffer starts as an empty string.
  void add(const char* s) { strlcat(m_buffer, s, sizeof m_buffer); }
  void addByte(uint8_t b, bool comma) {
    // The longest piece is a comma, a space and two digits, five bytes with the terminator.
    char hex[8];
    snprintf(hex, sizeof hex, comma ? ", %02X" : "%02X", b);
    add(hex);
  }
  const char* c_str() const { return m_buffer; }

 private:
  char m_buffer[160] = "";
};

}  // namespace

// Builds the line in a Text first and copies it out at the end, cut to the caller's size. An
// incoming packet from address 2 with data 80 11 05 gives < 02:cmdMSG("mode error", 05), since
// 0x11 is entry 17 of the message table.
extern "C" int aPacket_Format(aQuel* quel, const aPacket* packet, char* buffer, uint16_t size, aErr* pErr) {
  if (!sQuelValid(quel) || !sPacketValid(packet) || !buffer || size == 0) return sResult(aErrParam, pErr);
  Text text;
  // The direction shows as < for received packets and > for the others, taken from the incoming
  // flag.
  text.add(packet->flags & aPACKET_INCOMING ? "< " : "> ");
  char address[8];
  snprintf(address, sizeof address, "%02X:", packet->address);
  text.add(address);
  unsigned length = packet->length > aPACKET_MAX_DATA ? aPACKET_MAX_DATA : packet->length;
  // Without data there is no command byte to look up, and the line ends after the address.
  if (length > 0) {
    uint8_t c = packet->data[0];
    // Stays null for commands 88 to 127 and above 132, which selects the plain byte dump below.
    const char* name = nullptr;
    if (c >= 128 && c <= 132)
      name = kReplyNames[c - 128];
    else if (c < 88)
      name = kCommandNames[c];
    if (name) {
      text.add("cmd");
      text.add(name);
      text.add("(");
      unsigned from = 1;
      // A message packet of length 1 carries no code, so it falls through to the ordinary form
      // with empty brackets.
      if (c == kCommandMessage && length >= 2) {
        uint8_t code = packet->data[1];
        text.add("\"");
        // The table has 36 entries, so codes from 36 up get the fallback text instead of reading
        // past its end.
        text.add(code < sizeof quelMsgText / sizeof quelMsgText[0] ? quelMsgText[code] : "unknown message");
        text.add("\"");
        from = 2;
      }
      // Byte 1 follows the bracket directly and takes no comma; later bytes do, as does the first
      // one after a message text. Data 11 01 02 prints as cmdVAL_GET(01, 02).
      for (unsigned i = from; i < length; ++i) text.addByte(packet->data[i], i >= 2);
      text.add(")");
    } else {
      // With no name the command byte is printed too, so the dump shows the whole data.
      for (unsigned i = 0; i < length; ++i) text.addByte(packet->data[i], i > 0);
    }
  }
  // Cuts to the caller's buffer and still terminates it; size 0 was refused above.
  strlcpy(buffer, text.c_str(), size);
  return sResult(aErrNone, pErr);
}
