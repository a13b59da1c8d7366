#pragma once
// The steps a firmware transfer over the device link shares between the
// update of a running device and the i.MX recovery, whose loader hands over
// to the same link.

#include <stdint.h>

#include "BirdFileClass.h"
#include "DeviceHistory.h"
#include "KeyValueStore.h"
#include "KorvaneNetwork.h"

// The refusal of an offline file by a recovery that cannot put the
// device's serial number into it.
extern const char* const OFFLINE_RECOVERY_REFUSED;

// Checks and loads the file for the device (an offline file, or one made for
// this serial); the loaded file is handed out through `out` also on failure
// (the caller frees it).
bool _UpdateFirmware_ValidateBirdFile(BirdFileClass** out, uint32_t serial, const char* birdFile);
// The checks of the device at the other end of the link before anything is
// written: its serial number (`known` false when it could not be read), its
// model against the file's (a mismatch passes only with override, with a
// banner), and the serial written into an offline image. Each prints why it
// refuses.
bool _UpdateFirmware_CheckSerial(uint32_t reported, bool known, uint32_t serial);
bool _UpdateFirmware_CheckModel(const BirdFileClass& file, uint8_t model, bool known, uint32_t serial, bool override);
bool _UpdateFirmware_InsertSerial(BirdFileClass& file, uint32_t serial);
// Sends every firmware block and reboots the device; logs success in the history.
aErr _UpdateFirmware_TransferFirmware(NetworkClass& net, BirdFileClass* file, DeviceHistory& history);
// Reports the outcome, records a successful transfer in the settings,
// repairs a router address, frees the file and releases the link.
aErr _UpdateFirmware_Cleanup(BirdFileClass** file, KeyValueStore& settings, NetworkClass& net, uint32_t serial,
                             aErr result, linkType transport, uint32_t routerSerial);
