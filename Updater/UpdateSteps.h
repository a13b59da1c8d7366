#pragma once
// The steps a firmware transfer over the device link shares between the
// update of a running device and the i.MX recovery, whose loader hands over
// to the same link.

#include <stdint.h>

#include <vector>

#include "BirdFileClass.h"
#include "BirdFileRule.h"
#include "DeviceHistory.h"
#include "KeyValueStore.h"
#include "KorvaneNetwork.h"

// The refusal of an offline file by a recovery that cannot put the
// device's serial number into it.
extern const char* const OFFLINE_RECOVERY_REFUSED;

// Loads the file and checks it with the rule for the target; the loaded file
// is handed out through `out` also on failure (the caller frees it).
bool _UpdateFirmware_ValidateBirdFile(BirdFileClass** out, const BirdFileTarget& target, const char* birdFile);
// The checks of the device at the other end of the link before anything is
// written: its serial number (`known` false when it could not be read), its
// model's name against the file's (a mismatch passes only with override,
// with a banner), and the serial written into an offline image. Each prints
// why it refuses.
bool _UpdateFirmware_CheckSerial(uint32_t reported, bool known, uint32_t serial);
bool _UpdateFirmware_CheckModel(const BirdFileClass& file, const char* modelName, bool known, uint32_t serial,
                                bool override);
bool _UpdateFirmware_InsertSerial(BirdFileClass& file, uint32_t serial);
// The firmware version the file's info block names ("3.0.1"), packed as
// devices report it; false when it names none that can be read.
bool _UpdateFirmware_FileVersion(const BirdFileClass& file, uint32_t& version);
// One copy of the LPC serial recovery as it is issued: `length` image bytes
// from `data` go to the boot loader's RAM, sectors firstSector..lastSector
// are prepared, and copyLength bytes (the size the copy command takes,
// rounded up from length) go from RAM to the flash at `address`.
struct LpcRecoveryCopy {
  int block;             // the firmware block's index among the firmware blocks
  uint32_t blockLength;  // that block's image length
  uint32_t offset;       // of this chunk in the block's image
  uint32_t address;
  const uint8_t* data;
  uint32_t length;
  uint32_t copyLength;
  unsigned firstSector;
  unsigned lastSector;
};
// The copies the serial recovery issues for the file, in order: the one
// plan both the check and the writer use. False, with the first block
// that cannot be written and why printed, when the chip could not take them
// all: a block the write and copy commands cannot carry, a copy range not
// inside the flash, two copy ranges that overlap, or no block at address 0
// holding the vector table.
bool _DeviceRecovery_Plan(const BirdFileClass& file, std::vector<LpcRecoveryCopy>* plan);
// Whether the file's serial recovery plan can be made (see above).
bool _DeviceRecovery_BlocksFit(const BirdFileClass& file);
// Sends every firmware block, reboots the device (`serial`, whichever link
// net reaches it through) and waits for it to come back, restarted, with the
// file's firmware version; only then logs success in the
// history (a failure is logged with its reason). A file that names no
// version is refused before anything is sent.
aErr _UpdateFirmware_TransferFirmware(NetworkClass& net, BirdFileClass* file, DeviceHistory& history, uint32_t serial);
// Reports the outcome, records a successful transfer in the settings,
// repairs a router address, frees the file and releases the link.
aErr _UpdateFirmware_Cleanup(BirdFileClass** file, KeyValueStore& settings, NetworkClass& net, uint32_t serial,
                             aErr result, linkType transport, uint32_t routerSerial);
