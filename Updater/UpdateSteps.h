#pragma once
// The steps a firmware transfer over the device link shares between the
// update of a running device and the i.MX recovery, whose loader hands over
// to the same link.

#include <stdint.h>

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
// Whether every firmware block the serial recovery writes fits the LPC
// boot loader's write and copy commands and lies inside the chip's flash;
// prints the first block that does not, and why.
bool _DeviceRecovery_BlocksFit(const BirdFileClass& file);
// Sends every firmware block, reboots the device and waits for it to come
// back with the file's firmware version; only then logs success in the
// history (a failure is logged with its reason). A file that names no
// version is refused before anything is sent.
aErr _UpdateFirmware_TransferFirmware(NetworkClass& net, BirdFileClass* file, DeviceHistory& history);
// Reports the outcome, records a successful transfer in the settings,
// repairs a router address, frees the file and releases the link.
aErr _UpdateFirmware_Cleanup(BirdFileClass** file, KeyValueStore& settings, NetworkClass& net, uint32_t serial,
                             aErr result, linkType transport, uint32_t routerSerial);
