#pragma once
// The recovery operations of the update command: a damaged device found by
// its chip identity, its recovery file fetched from the update server and
// written through the chip's boot loader.

#include <stdint.h>

#include "BirdFileRule.h"
#include "Parameters.h"
#include "UpdaterClass.h"

// Over the LPC serial boot loader on the record's serial port. True once the
// device answered and a transfer was attempted; false when the port, the
// synchronisation or the recovery file failed. *transferred (when given)
// tells whether the attempted transfer recovered the device.
bool Firmware_Recovery(UpdaterClass* store, Parameters* p, bool* transferred = nullptr);
// Over the i.MX boot ROM on the record's serial port ("USB": USB HID). True
// once a transfer was attempted; false when no recovery file was found.
// *transferred as above.
bool Firmware_Recovery_iMX(UpdaterClass* store, Parameters* p, bool* transferred = nullptr);
// Asks the update server which device the fingerprint belongs to, stores its
// firmware in the store and sets the record's birdFile and serialNumber.
// True when a file can be used. *named (when given) receives what the
// server named for the chip, the serial number and the model, as the target
// the file must fit (unknown where the server named nothing).
bool Get_Firmware_Recovery_File(UpdaterClass* store, Parameters* p, const uint32_t fingerprint[4],
                                BirdFileTarget* named = nullptr);
