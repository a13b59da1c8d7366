#pragma once
// The updater's command line: the option table and the parse that fills a
// Parameters record from it.

#include <stdint.h>

#include "Parameters.h"

// Command bits of Parameters::commands.
enum CommandBit : uint32_t {
  CMD_DISCOVER = 0x1,
  CMD_UPDATE = 0x2,
  CMD_LIST_BUILDS = 0x4,
  CMD_GET_BUILD = 0x8,
  CMD_INFO = 0x10,
  CMD_CHECK = 0x20,
  CMD_NXP_ID = 0x40,
  CMD_NONE = 0x80,  // -Z: keeps the usage from showing; no command acts on it
  CMD_HELP = 0x80000000,
};

// What a row of the option table is.
enum OptionKind {
  OPTION_HELP = 0,     // help; ends the parse
  OPTION_COMMAND = 1,  // takes no value
  OPTION_VALUE = 2,    // takes a value: attached with "=", else the next word
};

struct OptionRow {
  const char* text;
  int id;  // OptionKind; 0 in the end row
  bool takesValue;
};

// The option table; its end row has a null text.
extern const OptionRow g_rgOptions[];

// Fills p from the command line (defaults first). Moves the words that are
// neither options nor values behind the options in argv. 0, or 1 when a
// parse error was reported. Activates each valid -X mask as soon as it is
// read.
int get_params(int argc, char** argv, Parameters* p);
