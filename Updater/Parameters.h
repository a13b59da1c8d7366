#pragma once
// The updater's record of one command line: filled from the command line
// (whose reading is still to come), handed to every command, and changed by
// the commands for the ones after them (the chosen build, BIRD file and
// serial number).

#include <stdint.h>

#include <string>

#include "KorvaneNetwork.h"
#include "ServerCommClass.h"

struct Parameters {
  uint32_t commands = 0;            // bit set of requested commands; 0x80000000 = help
  uint32_t serialNumber = 0;        // -d; 0 = none given
  uint32_t routerSerialNumber = 0;  // -r; 0 = direct
  uint32_t transport = USB;         // -t: USB, TCPIP or RECOVER (a plain number: RECOVER is no linkType)
  bool transportGiven = false;
  std::string serialPort;           // -s; "USB" selects i.MX recovery over USB HID
  uint32_t baudRate = 115200;       // -o
  uint8_t moduleNumber = 0;         // found by the module search; no option sets it
  std::string birdFile;             // -f; replaced by the file a command chose
  std::string historyMessage;       // -l
  std::string buildNumber;          // -b; decimal text
  bool echoBytes = false;           // -e
  std::string serverUrl = Tessivar::Updater::ServerCommClass::default_url;  // -u
  std::string programName;
  bool overrideModelCheck = false;  // -OVERRIDE
  uint32_t debugMask = 0;           // -X
  bool debugMaskGiven = false;
  bool helpRequested = false;
};
