#pragma once
// The one rule for what a device may receive: whether a loaded BIRD file
// may be written into a device, by which path, or stored for it. Every path
// (the update, both recoveries, both downloads) runs it whole before it
// erases, sends or stores anything.

#include <stdint.h>

#include <string>

class BirdFileClass;

// The LPC serial recovery sends a firmware block to the boot loader's RAM
// in chunks of this many bytes, each copied to flash on its own.
const uint32_t LPC_RECOVERY_CHUNK = 4096;

// The device a file is meant for and the path it goes by.
struct BirdFileTarget {
  enum Use {
    UPDATE,        // over the device link, by the update or the started i.MX loader
    LPC_RECOVERY,  // through the LPC serial boot loader: device-specific files only
    STORE,         // a download kept in the store for a later update
  };
  Use use = UPDATE;
  uint32_t serial = 0;
  // Whether serial is the device's own; a device-specific file is compared
  // with it only then.
  bool serialKnown = false;
  // The device's model name; empty when not known, and then not checked.
  std::string model;
  // STORE: the model the store recorded for the device, checked as well as
  // model (the server's); empty when none was recorded.
  std::string recordedModel;
  // Lets a model mismatch pass with a banner (never for a download); for
  // the LPC recovery also a chip whose serial is not known.
  bool override = false;
  // STORE: the build asked for, which the file's Build field must name.
  std::string build;
  // STORE: refusals worded as the update words them (a download the update
  // itself makes), not as -G's.
  bool updateTexts = false;
};

// True when the file may go to the target; otherwise prints why, and the
// file must not be used. An offline file gets the serial written in (in
// memory): one that cannot take it is refused.
bool BirdFileFits(BirdFileClass& file, const BirdFileTarget& target);
