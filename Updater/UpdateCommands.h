#pragma once
// The commands that fetch firmware and change devices: -G downloads a build
// into the device's store directory, -U updates a device (directly, through
// its router, or as a recovery over a serial boot loader or the USB boot
// ROM), -C checks a BIRD file. `main` runs them at their places in the fixed
// command order; each tells the run what its failure means.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "BirdFileRule.h"
#include "Parameters.h"
#include "UpdaterClass.h"

// What a command's outcome asks of the rest of the run.
enum class CommandOutcome {
  Done,        // nothing to mark
  MarkFailed,  // the run goes on but ends with status 1
  EndRun,      // the run ends at once with status 1
};

// -G.
CommandOutcome DownloadBuild(UpdaterClass* store, Parameters* p);
// -U: picks the direct update, the update through the router or a recovery.
CommandOutcome UpdateDevice(UpdaterClass* store, Parameters* p);
// -C: checks the file given with -f.
CommandOutcome CheckBirdFile(Parameters* p);

// Direct update; true when the update procedure reported success.
bool Firmware_Update(UpdaterClass* store, Parameters* p);
// Update through the router given by the record's routerSerialNumber, to
// the record's moduleNumber; true when the update procedure reported
// success (the caller resets the device through the router either way).
bool Firmware_Indirect_Update(UpdaterClass* store, Parameters* p);
// Sets the record's moduleNumber to its device's module address behind the
// router; 0 when not found.
void Discover_Indirect_Module(Parameters& p);

// What became of a download.
enum class DownloadStore {
  Stored,      // in place under its name
  Invalid,     // not a whole BIRD file
  Refused,     // whole, but not for the target (the rule said why)
  NotWritten,  // the store could not take it (see writeFailure)
};

// Stores downloaded BIRD bytes in the entry's directory as `fileName`: they
// are written into a staging file of this run's own and put in place only
// when the file loads whole and the one rule accepts it for the target (as
// a download, whatever the target's use, and for the model the entry's
// settings recorded as well as the target's), so a refused or interrupted
// download never replaces a stored file. A failed write leaves in
// *writeFailure (when given) what failed, on which path, and the system's
// error.
DownloadStore StoreDownload(UpdaterItemClass* entry, const std::string& fileName, const uint8_t* bytes, size_t length,
                            const BirdFileTarget& target, std::string* writeFailure = nullptr);
