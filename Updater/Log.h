#pragma once
// The updater's console output: every message carries a package bit, and the
// package mask (set from -X) decides which debug messages are printed.

#include <stdint.h>
#include <stdio.h>

#include <string>

class Log {
 public:
  // Package bits. Bit 0 is no package: such a message always prints.
  static const uint32_t DEBUG_Updater = 0x1;
  static const uint32_t DEBUG_History = 0x2;
  static const uint32_t DEBUG_Attributes = 0x4;
  static const uint32_t DEBUG_BirdFile = 0x8;
  static const uint32_t DEBUG_Network_Unused = 0x10;  // listed as DEBUG_Network; no message uses it
  static const uint32_t DEBUG_ServerComm = 0x20;
  static const uint32_t DEBUG_Network = 0x100;
  static const uint32_t DEBUG_Network_SR = 0x200;
  static const uint32_t DEBUG_Network_FIRM = 0x400;
  static const uint32_t DEBUG_Network_Match = 0x800;  // not in the help list
  static const uint32_t DEBUG_NXPSerial = 0x1000;
  static const uint32_t DEBUG_NXPSerial_E = 0x2000;
  static const uint32_t DEBUG_NXPSerial_SR = 0x4000;
  static const uint32_t DEBUG_APP = 0x10000;
  static const uint32_t DEBUG_iMXSerial = 0x10000000;

  // The packages as the help text lists them, in its order.
  struct Package {
    const char* name;
    uint32_t bit;
  };
  static const Package PACKAGES[];
  static const size_t PACKAGE_COUNT;

  // Longest message text; longer ones are cut.
  static const size_t MESSAGE_SIZE = 2048;

  static uint32_t package_bitmask;

  Log() {}
  ~Log() {}

  // Prints when bits is 0 or shares a bit with the mask; stream null prints
  // nothing. No prefix, time stamp or newline is added.
  static void FPrintf(FILE* stream, unsigned bits, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Text from outside the program (the update server's replies, stored
  // settings and history) made safe for a terminal: control characters,
  // C1 controls and bytes of no valid UTF-8 character become \xNN; line
  // feeds stay where asked (traces of whole replies keep their lines), tabs
  // too (lines the program wrote itself with tabs in them).
  static std::string Printable(const std::string& text, bool keepLineFeeds = false, bool keepTabs = false);
  static void ActivatePackage(unsigned bits);
  static void DeactivatePackage(unsigned bits);
};
