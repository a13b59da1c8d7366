// The update command's two recovery paths and the recovery file they fetch
// from the update server for the chip they found.

#include "RecoveryCommands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "BirdFileRule.h"
#include "BuildNumber.h"
#include "BuildPath.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "NXPSerialClass.h"
#include "ServerCommClass.h"
#include "UpdateCommands.h"
#include "aTime.h"

namespace {

using Tessivar::Updater::ServerCommClass;

const int kReplyCapacity = 0xFA000;
const char* const kRecoverEntry = "RECOVER";
// Reads of the device ID before the recovery gives up on the chip.
const int kIdReads = 3;

// The entry of the device, else "RECOVER" (made when missing); null when
// neither can be had.
UpdaterItemClass* RecoveryEntry(UpdaterClass* store, uint32_t serial) {
  UpdaterItemClass* item = store->Find(serial);
  if (item != nullptr && item->store != nullptr) return item;
  item = store->Find(kRecoverEntry);
  if (item == nullptr || item->store == nullptr) item = store->Create(kRecoverEntry);
  if (item == nullptr || item->store == nullptr) {
    Log::FPrintf(stdout, 0, "Could not create directory for storing BIRD file.\n");
    return nullptr;
  }
  return item;
}

double Seconds(uint64_t startMs) { return static_cast<double>(aTime_GetMSTicks() - startMs) / 1000.0; }

}  // namespace

bool Get_Firmware_Recovery_File(UpdaterClass* store, Parameters* p, const uint32_t fingerprint[4],
                                BirdFileTarget* named) {
  ServerCommClass server(p->serverUrl.c_str(), kReplyCapacity);
  uint32_t serial = 0;
  int32_t model = -1;
  std::string build;
  if (!server.GetRecoveryInfo(fingerprint, &serial, &model, build)) {
    Log::FPrintf(stdout, 0, "Invalid Device ID Cannot retreive the information from Tessivar update server.\n");
    return false;
  }
  // What the server named is what the file must fit; a missing model line
  // names no model, which is then not checked.
  if (named != nullptr) {
    named->serial = serial;
    named->serialKnown = serial != 0;
    named->model = model >= 0 ? NetworkClass::GetModelName(static_cast<uint8_t>(model & 0xFF)) : "";
  }
  // A serial of 0 names no device: no file can be held to it.
  if (serial == 0) {
    Log::FPrintf(stdout, 0, "The update server named no serial number for the device ID.\n");
    return false;
  }
  if (!p->birdFile.empty()) return true;  // the user's own file is used

  // The server names the device and its build; the firmware itself comes as
  // for a chosen build: the model name, then that build.
  if (!p->buildNumber.empty()) build = p->buildNumber;
  std::string latest;
  std::string modelName;
  if (!server.QueryBuild(serial, latest, modelName) || modelName.empty()) {
    Log::FPrintf(stdout, 0, "Failed acquiring model string during recovery.\n");
    return false;
  }
  unsigned buildValue = 0;
  std::string text;
  if (!DecimalBuild(build, &buildValue) || !server.GetBuild(serial, modelName.c_str(), build.c_str(), text)) {
    Log::FPrintf(stdout, 0, "Failed acquiring specific build during recovery.\n");
    return false;
  }
  if (text.empty()) return true;

  char fileName[32];
  snprintf(fileName, sizeof(fileName), "%u.bird", buildValue);
  size_t length = 0;
  uint8_t* bytes = ServerCommClass::Base64Decode(text.data(), text.size(), &length);
  if (bytes == nullptr) return false;
  UpdaterItemClass* item = RecoveryEntry(store, serial);
  // Kept only by the rule -G keeps a download by: a file for another
  // device, model or build is refused and the stored one of that build
  // stays as it was.
  BirdFileTarget target;
  target.serial = serial;
  target.serialKnown = true;
  target.model = modelName;
  target.build = build;
  target.updateTexts = true;
  const bool stored = item != nullptr && StoreDownload(item, fileName, bytes, length, target) == DownloadStore::Stored;
  free(bytes);
  if (item == nullptr) return false;

  const std::string path = BuildPath(store->directoryPath.c_str(), item->name.c_str(), fileName, nullptr);
  Log::FPrintf(stdout, Log::DEBUG_APP, "GetBuild BIRD [%s] %s.\n", path.c_str(), stored ? "VERIFIED" : "INVALID");
  if (!stored) return false;
  p->birdFile = path;
  item->store->history.Log("Recovering device, serial#: %08X, filename: %s", serial, fileName);
  p->serialNumber = serial;
  return true;
}

bool Firmware_Recovery(UpdaterClass* store, Parameters* p, bool* transferred) {
  if (transferred != nullptr) *transferred = false;
  UpdaterClass::echo_bytes = p->echoBytes;
  Log::FPrintf(stdout, 0, "Firmware_Recovery via Serial Interface:\n");
  NXPSerialClass isp;
  if (isp.Connect(p->serialPort.c_str(), p->baudRate) != aErrNone) {
    Log::FPrintf(stdout, 0, "ERROR ==> Could not open serial port.\n");
    return false;
  }
  Log::FPrintf(stdout, Log::DEBUG_APP, "\n\tSync to Device:\n");
  if (isp.Sync() != aErrNone) {
    Log::FPrintf(stdout, 0, "ERROR ==> Syncing Failed. Is this board provisioned?\n");
    return false;
  }
  Log::FPrintf(stdout, Log::DEBUG_APP, "\n\tGet Info from Device:\n");
  // Nothing is erased without the chip's identity: its ID (read again when a
  // read fails) and the serial the update server names for it.
  aErr idRead = aErrNotReady;
  for (int attempt = 0; attempt < kIdReads && idRead != aErrNone; attempt++) idRead = isp.GetDeviceID();
  if (idRead != aErrNone) {
    Log::FPrintf(stdout, 0, "ERROR ==> Could not read the device ID [%d, %s].\n", idRead,
                 NetworkClass::GetErrorText(idRead));
    Log::FPrintf(stdout, 0, "ERROR ==> The device's identity is unknown: nothing is erased.\n");
    return true;  // the device answered: no other boot loader is tried on the port
  }
  uint32_t chip[4];
  memcpy(chip, isp.DeviceID(), sizeof(chip));
  Log::FPrintf(stdout, 0, "\tGot device fingerprint [ %08X %08X %08X %08X ]\n", chip[0], chip[1], chip[2], chip[3]);
  BirdFileTarget target;
  target.override = p->overrideModelCheck;
  const bool givenFile = !p->birdFile.empty();
  if (!Get_Firmware_Recovery_File(store, p, chip, &target)) {
    // Only the user's own file may go, with -OVERRIDE, to a chip the
    // server did not name (the rule prints the banner).
    if (!givenFile || !p->overrideModelCheck) return false;
    target.serialKnown = false;
    target.model.clear();
  }
  Log::FPrintf(stdout, Log::DEBUG_APP, "\n\tUnlock Memory:\n");
  if (isp.Unlock() != aErrNone) {
    Log::FPrintf(stdout, 0, "Recovery Error: %s.\n", isp.Refusal().c_str());
    Log::FPrintf(stdout, 0, "Error in Recovery process:\n\n");
    return true;
  }
  const uint64_t start = aTime_GetMSTicks();
  const bool ok = UpdaterClass::DeviceRecovery(&isp, p->birdFile.c_str(), target, chip);
  if (!ok) Log::FPrintf(stdout, 0, "Error in Recovery process:\n\n");
  if (transferred != nullptr) *transferred = ok;
  Log::FPrintf(stdout, 0, "Update time: %.4f sec\n", Seconds(start));
  Log::FPrintf(stdout, 0, "END of Firmware_Recovery via Serial Interface\n");
  return true;
}

bool Firmware_Recovery_iMX(UpdaterClass* store, Parameters* p, bool* transferred) {
  if (transferred != nullptr) *transferred = false;
  UpdaterClass::echo_bytes = p->echoBytes;
  const uint64_t fingerprint = UpdaterClass::GetFingerPrint_iMX(p->serialPort);
  const uint32_t words[4] = {0, 0, static_cast<uint32_t>(fingerprint >> 32), static_cast<uint32_t>(fingerprint)};
  Log::FPrintf(stdout, 0, "\tGot device fingerprint [ %08X %08X %08X %08X ]\n", words[0], words[1], words[2], words[3]);
  // A fingerprint that could not be read is no identity to ask about.
  const uint32_t given = p->serialNumber;  // -d, 0 when none
  BirdFileTarget named;
  if (fingerprint == 0 || !Get_Firmware_Recovery_File(store, p, words, &named)) {
    Log::FPrintf(stdout, 0, "Could not retrieve valide .bird file:\n");
    return false;
  }
  const uint64_t start = aTime_GetMSTicks();
  // The device is the one the server named for its fingerprint (a serial
  // named 0 ended the run above): the file is held to that serial number,
  // and a -d naming another one stops the run before the ROM gets a byte.
  bool ok = false;
  if (given != 0 && given != named.serial) {
    Log::FPrintf(stdout, 0, "Error: Device [%08X] is not the device the update server named [%08X].\n", given,
                 named.serial);
  } else {
    p->serialNumber = named.serial;
    // The firmware stage runs over USB; RECOVER names no link of its own.
    ok = store->DeviceRecovery_iMX(p->serialPort, USB, p->serialNumber, p->birdFile.c_str(), p->overrideModelCheck,
                                   named.model);
  }
  Log::FPrintf(stdout, 0, ok ? "Completed updating firmware on device [%08X]\n" : "Error transfering firmware on device [%08X]\n",
               p->serialNumber);
  if (transferred != nullptr) *transferred = ok;
  Log::FPrintf(stdout, 0, "Update time: %.4f sec\n", Seconds(start));
  Log::FPrintf(stdout, 0, "END of Firmware_Recovery via Serial Interface(%s)\n", p->serialPort.c_str());
  return true;
}
