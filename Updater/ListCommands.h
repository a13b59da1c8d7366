#pragma once
// -I shows what the store knows about one device and its update history;
// -B lists the builds the update server offers for a device.

#include "Parameters.h"
#include "UpdaterClass.h"
#include "UpdateCommands.h"

// The settings and BIRD files of one store entry.
void DisplayDevice(UpdaterItemClass* entry, Parameters& p);

// -I: the entry of p.serialNumber with its history.
CommandOutcome ShowDeviceCommand(UpdaterClass& store, Parameters& p);

// -B: the build list of p.serialNumber.
CommandOutcome ListBuildsCommand(Parameters& p);
