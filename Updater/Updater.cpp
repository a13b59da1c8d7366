// The updater program: command-line firmware update and recovery.

#include "UpdaterRun.h"

int main(int argc, char** argv) { return RunUpdater(argc, argv); }
