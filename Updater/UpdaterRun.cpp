// The updater's program flow and its two small commands, -N and -l.

#include "UpdaterRun.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "DiscoverCommands.h"
#include "ListCommands.h"
#include "Log.h"
#include "NXPSerialClass.h"
#include "Options.h"
#include "UpdateCommands.h"
#include "UpdaterClass.h"
#include "UsageTexts.h"

namespace {

const uint32_t kAnyCommand =
    CMD_DISCOVER | CMD_UPDATE | CMD_LIST_BUILDS | CMD_GET_BUILD | CMD_INFO | CMD_CHECK | CMD_NXP_ID | CMD_NONE;

// The run's outcome so far: marked failed is sticky; an ended run stops.
struct RunState {
  bool failed = false;
  bool ended = false;

  // Applies a command's outcome; true when the run goes on.
  bool Apply(CommandOutcome outcome) {
    if (outcome != CommandOutcome::Done) failed = true;
    if (outcome == CommandOutcome::EndRun) ended = true;
    return !ended;
  }
  int Status() const { return failed ? 1 : 0; }
};

// -N: the identifier of the chip in its LPC boot loader on the serial port.
CommandOutcome ReadNxpIdentifier(const Parameters& p) {
  Log::FPrintf(stdout, 0, "Getting NXP device fingerprint:\n");
  if (p.serialPort.empty()) {
    Log::FPrintf(stdout, 0, "\tERROR ==> Must specify the serial port used for connecting\n\n");
    return CommandOutcome::MarkFailed;
  }
  std::unique_ptr<NXPSerialClass> isp(new NXPSerialClass());
  if (isp->Connect(p.serialPort.c_str(), p.baudRate) != aErrNone) {
    Log::FPrintf(stdout, 0, "ERROR ==> Could not open serial port\n");
    return CommandOutcome::EndRun;
  }
  Log::FPrintf(stdout, Log::DEBUG_APP, "\n\tSync to Device:\n");
  if (isp->Sync() != aErrNone) {
    Log::FPrintf(stdout, 0, "ERROR ==> Could not communicate with device over serial port\n");
    return CommandOutcome::EndRun;
  }
  Log::FPrintf(stdout, Log::DEBUG_APP, "\n\tGet Info from Device:\n");
  if (isp->GetDeviceID() != aErrNone) {
    Log::FPrintf(stdout, 0, "ERROR ==> Could not read the device's identification\n");
    return CommandOutcome::EndRun;
  }
  const uint32_t* id = isp->DeviceID();
  Log::FPrintf(stdout, 0, "\t[ %08X %08X %08X %08X ]\n", id[0], id[1], id[2], id[3]);
  return CommandOutcome::Done;
}

}  // namespace

int RunUpdater(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  Parameters p;
  if (get_params(argc, argv, &p) != 0) {
    PrintBanner();
    PrintShortUsage();
    return 1;
  }
  if (p.helpRequested || (p.commands & kAnyCommand) == 0) {
    PrintBanner();
    PrintShortUsage();
    if (p.helpRequested) {
      PrintHelpBlock1();
      if (p.debugMaskGiven) PrintHelpBlock2();
      PrintHelpBlock3();
    }
    return 0;
  }

  RunState run;
  if ((p.commands & CMD_NXP_ID) != 0 && !run.Apply(ReadNxpIdentifier(p))) return 1;

  // HOME first, as Linux programs do (a test or a sudo run can point it
  // elsewhere); the password entry's home only when it is not set.
  const char* home = getenv("HOME");
  std::unique_ptr<UpdaterClass> store = UpdaterClass::OpenRoot(home != nullptr && home[0] != '\0' ? home : nullptr);
  if (!store) return 1;

  if (!p.historyMessage.empty()) {
    store->history.Log(0, "%s", p.historyMessage.c_str());
    Log::FPrintf(stdout, 0, "LOGGING ==> %s\n", p.historyMessage.c_str());
  }
  if ((p.commands & CMD_GET_BUILD) != 0 && !run.Apply(DownloadBuild(store.get(), &p))) return 1;
  if ((p.commands & CMD_DISCOVER) != 0) DiscoverCommand(p, *store);
  if ((p.commands & CMD_UPDATE) != 0 && !run.Apply(UpdateDevice(store.get(), &p))) return 1;
  if ((p.commands & CMD_INFO) != 0 && !run.Apply(ShowDeviceCommand(*store, p))) return 1;
  if ((p.commands & CMD_LIST_BUILDS) != 0 && !run.Apply(ListBuildsCommand(p))) return 1;
  if ((p.commands & CMD_CHECK) != 0 && !run.Apply(CheckBirdFile(&p))) return 1;
  return run.Status();
}
