// Placeholders for -G, -U and -C until their commands land: they print
// nothing and ask nothing of the run.

#include "UpdateCommands.h"

CommandOutcome DownloadBuild(UpdaterClass*, Parameters*) { return CommandOutcome::Done; }
CommandOutcome UpdateDevice(UpdaterClass*, Parameters*) { return CommandOutcome::Done; }
CommandOutcome CheckBirdFile(Parameters*) { return CommandOutcome::Done; }
bool Firmware_Update(UpdaterClass*, Parameters*) { return false; }
bool Firmware_Indirect_Update(UpdaterClass*, Parameters*) { return true; }
void Discover_Indirect_Module(Parameters& p) { p.moduleNumber = 0; }
