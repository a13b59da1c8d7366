#pragma once
// The commands that fetch firmware and change devices: -G downloads a build
// into the device's store directory, -U updates a device (directly, through
// its router, or as a recovery over a serial boot loader or the USB boot
// ROM), -C checks a BIRD file. `main` runs them at their places in the fixed
// command order; each tells the run what its failure means.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "BirdFileClass.h"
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

// Stores downloaded BIRD bytes in the entry's directory as `fileName`: they
// are written under a hidden name and put in place only when the file loads
// whole, so a refused or interrupted download never replaces a stored file.
// `accept` (when given) sees the loaded download before it replaces anything
// and refuses it by returning false (saying why). A failed write leaves in
// *writeFailure (when given) what failed, on which path, and the system's
// error; it stays empty for a download that was refused.
bool StoreDownload(UpdaterItemClass* entry, const std::string& fileName, const uint8_t* bytes, size_t length,
                   const std::function<bool(const BirdFileClass&)>& accept = nullptr,
                   std::string* writeFailure = nullptr);
