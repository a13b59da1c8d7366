// The update, download and check commands: -G fetches a build from the
// update server into the device's store directory, -U picks the firmware
// file and writes it into a device (directly, through its router, or as a
// recovery), -C prints the status of a BIRD file.

#include "UpdateCommands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BirdFileClass.h"
#include "BirdFileRule.h"
#include "BuildNumber.h"
#include "BuildPath.h"
#include "DeviceEntries.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "RecoveryCommands.h"
#include "ServerCommClass.h"
#include "aTime.h"

namespace {

using Tessivar::Updater::ServerCommClass;

const int kReplyCapacity = 0xFA000;
const uint32_t sApp = Log::DEBUG_APP;
const uint8_t kFirstModule = 2;
const uint8_t kLastModule = 252;

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

std::string EntryPath(UpdaterClass* store, const UpdaterItemClass* entry, const std::string& name) {
  return BuildPath(store->directoryPath.c_str(), entry->name.c_str(), name.c_str(), nullptr);
}

// Sets the record's transport to the one over which `serial` answers, when
// -t did not name one; false (after saying so) when it answers on neither.
bool FindTransport(Parameters* p, uint32_t serial, FILE* errors) {
  if (p->transportGiven) return true;
  NetworkClass net(INVALID);
  net.DiscoverLinkType(serial);
  p->transport = net.transport;
  if (net.transport != INVALID) return true;
  Log::FPrintf(errors, 0, "Error could not discover the device on either USB or TCPIP.\n");
  return false;
}

// Picks the file an update writes: the -f file, else the stored file of the
// -b build, of the server's latest build, or of the last update. Sets the
// record's birdFile to it. Notices go to `out`.
bool ChooseFirmwareFile(UpdaterClass* store, Parameters* p, FILE* out) {
  UpdaterItemClass* entry = nullptr;
  if (p->serialNumber == 0) {
    Log::FPrintf(out, 0, "Update command must specify the specific device.\n");
  } else {
    entry = store->Find(p->serialNumber);
    if (entry == nullptr || entry->store == nullptr) {
      entry = nullptr;
      Log::FPrintf(out, sApp, "Could not find device in our update history\n");
      Log::FPrintf(out, 0, "Device is unknown. Try -D to discover device, then -U to Update firmware.\n");
    }
  }

  std::string file;
  bool chosen = false;
  if (entry != nullptr && p->birdFile.empty()) {
    if (!p->buildNumber.empty()) {
      file = EntryPath(store, entry, p->buildNumber);
      if (!Exists(file)) file = EntryPath(store, entry, p->buildNumber + ".bird");
      if (!Exists(file)) {
        Log::FPrintf(out, 0, "Given build firmware file not found [%s][%s][%s].\n", store->directoryPath.c_str(),
                     entry->name.c_str(), p->buildNumber.c_str());
        file.clear();
        entry = nullptr;  // only the -f file could still serve
      }
    }
    if (file.empty() && entry != nullptr) {
      ServerCommClass server(p->serverUrl.c_str(), kReplyCapacity);
      std::string latest;
      std::string model;
      if (server.QueryBuild(p->serialNumber, latest, model) && DecimalBuild(latest)) {
        file = EntryPath(store, entry, latest + ".bird");
        if (!Exists(file)) {
          Log::FPrintf(out, 0, "Latest release is firmware file not found [%s].\n", file.c_str());
          file.clear();
        }
      }
    }
    if (file.empty() && entry != nullptr) {
      file = entry->store->settings.GetString("LAST_TRANSFER_VERSION", "");
      if (!Exists(file)) {
        Log::FPrintf(out, 0, "Last downloaded firmware file not found [%s].\n", Log::Printable(file).c_str());
      }
    }
    chosen = !file.empty();
  }
  if (entry == nullptr || !p->birdFile.empty()) {
    file = p->birdFile;
    chosen = entry != nullptr;
    if (!Exists(file)) {
      Log::FPrintf(out, 0, "BIRD firmware file does not exist [%s].\n", Log::Printable(file).c_str());
      chosen = false;
    }
  }

  if (chosen && !BirdFileClass::VerifyFile(file.c_str())) {
    Log::FPrintf(out, 0, "Error - Invalid BIRD formmated file [%s].\n", Log::Printable(file).c_str());
    chosen = false;
  }
  if (!chosen) {
    Log::FPrintf(out, 0, "Could not locate a valid firmware file.\n");
    Log::FPrintf(out, 0, "Use either -G to get current firmware or -f option to use specific file.\n");
    return false;
  }
  Log::FPrintf(stdout, sApp, "Update using firmware file [%s].\n", Log::Printable(file).c_str());
  p->birdFile = file;
  return true;
}

double SecondsSince(uint64_t startMs) { return static_cast<double>(aTime_GetMSTicks() - startMs) / 1000.0; }

}  // namespace

DownloadStore StoreDownload(UpdaterItemClass* entry, const std::string& fileName, const uint8_t* bytes, size_t length,
                            const BirdFileTarget& target, std::string* writeFailure) {
  BirdFileTarget store = target;
  store.use = BirdFileTarget::STORE;
  // What the store learnt of the device holds too: the server's model
  // name may be missing or a mere prefix of another model's.
  if (entry->store != nullptr) store.recordedModel = entry->store->settings.GetString("MODEL_NAME", "");
  bool loaded = false;
  // The header alone does not make a download usable: a body cut short
  // still has a good header. A whole file must then pass the rule.
  auto accept = [&](const std::string& path) {
    BirdFileClass file;
    loaded = file.LoadWhole(path.c_str());
    return loaded && BirdFileFits(file, store);
  };
  const aErr err = entry->Write_Birdfile(fileName.c_str(), bytes, length, writeFailure, accept);
  if (err == aErrNone) return DownloadStore::Stored;
  if (err != aErrParse) return DownloadStore::NotWritten;
  return loaded ? DownloadStore::Refused : DownloadStore::Invalid;
}

namespace {

// The -U paths over a serial port: the LPC boot loader first (unless the
// port is the i.MX ROM's USB HID device), then the i.MX boot ROM.
CommandOutcome Recover(UpdaterClass* store, Parameters* p) {
  if (p->transport != RECOVER) {
    Log::FPrintf(stdout, 0, "\nERROR ==> Must specify both the serial port and RECOVER link type.\n\n");
    return CommandOutcome::MarkFailed;
  }
  bool transferred = false;
  bool reached = false;
  if (p->serialPort != "USB") reached = Firmware_Recovery(store, p, &transferred);
  // A device that answered one path is not tried on the other.
  if (!reached) reached = Firmware_Recovery_iMX(store, p, &transferred);
  return reached && transferred ? CommandOutcome::Done : CommandOutcome::MarkFailed;
}

// -U through the router: the module address is searched when not known,
// the update runs, and the device is reset through the router in any case.
CommandOutcome UpdateThroughRouter(UpdaterClass* store, Parameters* p) {
  Log::FPrintf(stdout, 0, "Network Update of device [%08X] via [%08X][%02X]\n", p->serialNumber,
               p->routerSerialNumber, p->moduleNumber);
  if (p->moduleNumber == 0) {
    Log::FPrintf(stdout, 0, "Discovering Module # of Network Device [%08X] thru [%08X]\n", p->serialNumber,
                 p->routerSerialNumber);
    Discover_Indirect_Module(*p);
    Log::FPrintf(stdout, 0, "Using Module #[%02X] for Network Device\n", p->moduleNumber);
  }
  if (p->moduleNumber == 0) {
    Log::FPrintf(stdout, 0, "Error: Network Update must specify router device and network device's module number.\n");
    Log::FPrintf(stdout, 0, "END Firmware Update\n");
    return CommandOutcome::MarkFailed;
  }
  const bool updated = Firmware_Indirect_Update(store, p);
  NetworkClass net(INVALID);
  if (net.Connect(p->transport, p->routerSerialNumber, false) == aErrNone) {
    net.moduleAddress = p->moduleNumber;
    Log::FPrintf(stdout, 0, "Rebooting Device\n");
    net.Reset();
  } else {
    Log::FPrintf(stdout, 0, "Error connecting to router [%08X] ==> [%s].\n", p->routerSerialNumber,
                 NetworkClass::GetErrorText(net.lastError));
  }
  net.Disconnect();
  net.Release();
  Log::FPrintf(stdout, 0, "END Firmware Update\n");
  return updated ? CommandOutcome::Done : CommandOutcome::MarkFailed;
}

}  // namespace

bool Firmware_Update(UpdaterClass* store, Parameters* p) {
  if (!ChooseFirmwareFile(store, p, stdout)) return false;
  FindTransport(p, p->serialNumber, stdout);
  const uint64_t start = aTime_GetMSTicks();
  const bool ok = store->FindDevice(p->serialNumber)
                      ->UpdateFirmware(static_cast<linkType>(p->transport), p->serialNumber, p->birdFile.c_str(), 0, 0,
                                       p->overrideModelCheck);
  Log::FPrintf(stdout, 0, ok ? "Completed updating firmware on device [%08X]\n" : "Error updating firmware on device [%08X]\n",
               p->serialNumber);
  Log::FPrintf(stdout, 0, "Update time: %.4f sec\n", SecondsSince(start));
  return ok;
}

bool Firmware_Indirect_Update(UpdaterClass* store, Parameters* p) {
  if (!ChooseFirmwareFile(store, p, stderr)) return false;
  FindTransport(p, p->routerSerialNumber, stderr);
  // The model check is never skipped for a device behind a router.
  const bool ok = store->FindDevice(p->serialNumber)
                      ->UpdateFirmware(static_cast<linkType>(p->transport), p->serialNumber, p->birdFile.c_str(),
                                       p->moduleNumber, p->routerSerialNumber, false);
  if (ok) {
    Log::FPrintf(stdout, 0, "Completed updating firmware on device [%08X]\n", p->serialNumber);
  } else {
    Log::FPrintf(stderr, 0, "Error updating firmware on device [%08X]\n", p->serialNumber);
  }
  return ok;
}

void Discover_Indirect_Module(Parameters& p) {
  p.moduleNumber = 0;
  Log::FPrintf(stdout, sApp, "Discovering Module # of Network Device [%08X] thru [%08X] via [%s] ...", p.serialNumber,
               p.routerSerialNumber, NetworkClass::GetLinkName(p.transport));
  FindTransport(&p, p.routerSerialNumber, stderr);
  NetworkClass net(INVALID);
  if (net.Connect(p.transport, p.routerSerialNumber, false) != aErrNone) {
    Log::FPrintf(stderr, sApp, "error connecting\n");
    net.Release();
    return;
  }
  Log::FPrintf(stdout, sApp, " connected\n");
  net.SetRouteToMe(1);
  const uint8_t routerModule = net.moduleAddress;
  for (unsigned module = kFirstModule; module <= kLastModule && p.moduleNumber == 0; module += 2) {
    net.moduleAddress = static_cast<uint8_t>(module);
    const uint32_t serial = net.GetSerialNumber();
    if (net.lastError == aErrNone && serial == p.serialNumber) p.moduleNumber = static_cast<uint8_t>(module);
  }
  net.moduleAddress = routerModule;
  net.SetRouteToMe(0);
  net.Disconnect();
  net.Release();
}

CommandOutcome UpdateDevice(UpdaterClass* store, Parameters* p) {
  if (!p->serialPort.empty()) return Recover(store, p);
  if (p->transport == RECOVER) {
    Log::FPrintf(stdout, 0, "\nERROR ==> Must specify both the serial port and RECOVER link type.\n\n");
    return CommandOutcome::MarkFailed;
  }
  if (p->serialNumber == 0) {
    Log::FPrintf(stdout, 0, "\nERROR ==> Must specify the specific device to be updated.\n\n");
    return CommandOutcome::MarkFailed;
  }
  if (p->routerSerialNumber != 0) return UpdateThroughRouter(store, p);
  CommandOutcome outcome = CommandOutcome::Done;
  if (!Firmware_Update(store, p)) {
    Log::FPrintf(stdout, 0, "Firmware Update Unsuccessful\n");
    outcome = CommandOutcome::MarkFailed;
  }
  Log::FPrintf(stdout, 0, "END Firmware Update\n");
  return outcome;
}

CommandOutcome DownloadBuild(UpdaterClass* store, Parameters* p) {
  if (p->serialNumber == 0) {
    Log::FPrintf(stdout, 0, "ERROR ==> -G must specify a specific device via -d.\n");
    Log::FPrintf(stdout, 0, "\t --help for usage information\n");
    return CommandOutcome::MarkFailed;
  }
  Log::FPrintf(stdout, 0, "Retrieving firmware for device with serial number %08X.\n", p->serialNumber);
  UpdaterItemClass* entry = store->Find(p->serialNumber);
  if (entry == nullptr || entry->store == nullptr) {
    Log::FPrintf(stdout, sApp, "Could not find device in our update history\n");
    entry = CreateNewDevice(*store, p->serialNumber, p->transport);
    if (entry == nullptr || entry->store == nullptr) return CommandOutcome::Done;
  }

  ServerCommClass server(p->serverUrl.c_str(), kReplyCapacity);
  if ((Log::package_bitmask & Log::DEBUG_ServerComm) != 0) server.Connect();
  std::string latest;
  std::string model;
  const bool answered = server.QueryBuild(p->serialNumber, latest, model);
  // Without -b the latest build names the stored file: digits only.
  if (!answered || (p->buildNumber.empty() && !DecimalBuild(latest))) {
    Log::FPrintf(stdout, 0, "ERROR ==> -G no build information for device.\n");
    return CommandOutcome::EndRun;
  }

  if (!p->buildNumber.empty()) {
    if (p->overrideModelCheck) {
      Log::FPrintf(stdout, 0, "\tOverride specified, skipping validation of build %s.\n", p->buildNumber.c_str());
    } else {
      Log::FPrintf(stdout, 0, "\tValidating build %s with server.\n", p->buildNumber.c_str());
      std::vector<std::string> builds;
      std::vector<std::string> versions;
      const bool listed = server.GetBuildList(p->serialNumber, builds, versions);
      if (!listed) Log::FPrintf(stdout, 0, "ERROR ==> -G Failed to retrieve info from update server.\n");
      if (!listed || std::find(builds.begin(), builds.end(), p->buildNumber) == builds.end()) {
        Log::FPrintf(stdout, 0, "ERROR ==> -G Invalid build requested.\n");
        return CommandOutcome::MarkFailed;
      }
      Log::FPrintf(stdout, 0, "\tBuild %s VALIDATED.\n", p->buildNumber.c_str());
    }
  } else {
    Log::FPrintf(stdout, 0, "\tNo build specified.\n");
    Log::FPrintf(stdout, 0, "\tUsing Latest build for %s device.\n", Log::Printable(model).c_str());
    Log::FPrintf(stdout, 0, "\tFound build: %s.\n", latest.c_str());
    p->buildNumber = latest;
  }

  Log::FPrintf(stdout, 0, "\tRetrieving %s firmware.\n", Log::Printable(model).c_str());
  std::string text;
  if (server.GetBuild(p->serialNumber, model.c_str(), p->buildNumber.c_str(), text) && !server.Overflowed()) {
    Log::FPrintf(stdout, sApp, "Get build for [%08X][%s][%s] ==> %d bytes [%.20s].\n", p->serialNumber,
                 Log::Printable(model).c_str(), p->buildNumber.c_str(), static_cast<int>(text.size()),
                 Log::Printable(text.substr(0, 20)).c_str());
  }
  if (text.empty()) {
    Log::FPrintf(stdout, 0, "\nERROR ==> GetBuild failed to retreive a valid BIRD file.\n");
    return CommandOutcome::MarkFailed;
  }

  const std::string fileName = p->buildNumber + ".bird";
  size_t length = 0;
  uint8_t* bytes = ServerCommClass::Base64Decode(text.data(), text.size(), &length);
  // Stored only if an update of this device would take it (whatever
  // -OVERRIDE says): the model the server names and the one the store
  // recorded, this serial, the build asked.
  BirdFileTarget target;
  target.serial = p->serialNumber;
  target.serialKnown = true;
  target.model = model;
  target.build = p->buildNumber;
  std::string writeFailure;
  const DownloadStore stored = bytes != nullptr ? StoreDownload(entry, fileName, bytes, length, target, &writeFailure)
                                                : DownloadStore::Invalid;
  free(bytes);
  if (stored != DownloadStore::Stored) {
    if (stored == DownloadStore::NotWritten) {
      Log::FPrintf(stdout, 0, "\n\tERROR ==> Download not stored: %s.\n", Log::Printable(writeFailure).c_str());
    } else if (stored == DownloadStore::Invalid) {
      Log::FPrintf(stdout, 0, "\n\tERROR ==> Invalid bird file received from server.\n");
    }
    return CommandOutcome::MarkFailed;
  }
  Log::FPrintf(stdout, sApp, "Downloaded firmware into local file [%s]\n", EntryPath(store, entry, fileName).c_str());
  Log::FPrintf(stdout, 0, "\tBuild %s VERIFIED.\n", p->buildNumber.c_str());
  return CommandOutcome::Done;
}

CommandOutcome CheckBirdFile(Parameters* p) {
  Log::FPrintf(stdout, 0, "\t\t%s: %s\n", Log::Printable(p->birdFile).c_str(),
               BirdFileStatus(p->birdFile.c_str(), BirdStatusVariant::CheckFile, p->serialNumber).c_str());
  return CommandOutcome::Done;
}
