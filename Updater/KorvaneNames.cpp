// The updater's name tables: link types, device models, system options and
// the texts of the device library's error codes.

#include "KorvaneNetwork.h"

const char* const NetworkClass::link_names[] = {"INVALID", "USB", "TCPIP", "RECOVER"};
// Must equal the number of entries in link_names, since GetLinkName uses it as its bound.
const uint32_t NetworkClass::n_link_names = 4;

const char* const NetworkClass::MODEL_NAMES[] = {
    "unknown", "Ardo1",  "Velk1",  "Ardo2", "Pirrel", "Wirrel", "Dazrel", "Tumrel", "Fenrel",
    "Darvix",  "Hollix", "Quorix", "Pennix", "Zorlan", "Zorpa", "Zorwe",  "Zorvu",  "Ovra4",
    "Zorkal",  "Ovra8",  "Zordi1", "Travo", "Zordi2", "Zorbel1", "Ovra9", "MODEL LIMIT",
};
// One less than the table's 26 entries, so index 24, "Ovra9", is the last name handed out and the
// closing "MODEL LIMIT" entry is never returned.
const uint32_t NetworkClass::N_MODELS = 25;

const char* const NetworkClass::COMMAND_NAMES[] = {
    "unknown", "module-addr", "router-addr", "heartbeat", "LED", "sleep", "boot-slot", "version", "model",
    "serial", "save", "reset", "voltage", "module-hw-offset", "module-hw-base", "module-hw-software",
    "module-router-addr-setting", "unknown",
};
// The last valid index, not a count: the table has 18 entries, 0 to 17.
const uint32_t NetworkClass::MAX_COMMAND = 17;

const char* const NetworkClass::ERROR_TEXT[] = {
    "Success, no error",
    "Memory allocation",
    "Invalid parameter",
    "Not found",
    "File name too long",
    "Resource busy",
    "Input/Output error",
    "Invalid Mode",
    "Write error",
    "Read error",
    "End of file",
    "Not ready, no bytes available",
    "Insufficient permissions",
    "Value out of range",
    "Invalid Size",
    "Buffer/queue overrun",
    "Parse error",
    "Configuration error",
    "Timeout occurred",
    "Initialization error",
    "Invalid version",
    "Functionality unimplemented",
    "Duplicate request",
    "Cancelation occured, or did not complete",
    "Packet byte invalid",
    "Connection error",
    "Index out of range",
    "Korvane command to short",
    "Invalid entity error",
    "Invalid option code",
    "Resource unavailable",
    "Media error",
    "Unknown error",
};
// Also a last index: 33 texts, 0 to 32. A text's position is its error code, so inserting one in
// the middle shifts the meaning of those after it.
const int NetworkClass::MAX_ERROR = 32;

// RECOVER is tested by its enum value first, so its name does not depend on that value being its
// index in the table.
const char* NetworkClass::GetLinkName(uint32_t t) {
  if (t == RECOVER) return "RECOVER";
  return t < n_link_names ? link_names[t] : "INVALID";
}

const char* NetworkClass::GetModelName(uint8_t model) { return model < N_MODELS ? MODEL_NAMES[model] : "unknown"; }

// Takes the plain option without get or set bits; 0x48 would give "unknown" where 0x08 gives
// "model".
const char* NetworkClass::GetCommandName(uint8_t option) {
  return option >= 1 && option <= MAX_COMMAND ? COMMAND_NAMES[option] : "unknown";
}

// The parameter is signed, so negative codes need their own test before indexing.
const char* NetworkClass::GetErrorText(int e) {
  return e >= 0 && e <= MAX_ERROR ? ERROR_TEXT[e] : "Unknown error";
}
