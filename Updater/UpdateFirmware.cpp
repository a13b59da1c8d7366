// Firmware update of a running device: the BIRD file is checked against the
// device, the loader and the firmware go over the device link with the
// upgrade command, the device reboots, and the outcome is recorded in the
// device's history and settings. Also the router-address repair after an
// update through a router.

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>

#include "BirdFileClass.h"
#include "BirdFileRule.h"
#include "DeviceRestart.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "UpdateSteps.h"
#include "UpdaterClass.h"
#include "aTime.h"
#include "aVersion.h"

namespace {

const uint32_t sUpd = Log::DEBUG_Updater;
// Passes of the repair loop in ResetRouterAddress. A pass that connects but fails its read-back
// sleeps 500 + 3 * 250 = 1250 ms, so eight of them add 10 s of waiting on top of the link traffic.
const int kRouterResetAttempts = 8;
const uint32_t kAfterResetMs = 500;
// Slept after each of the set, save and reset steps of a repair pass, so the next request does not
// follow at once.
const uint32_t kSettleMs = 250;

// Connects to a device, and once more when the first attempt fails.
aErr sConnectTwice(NetworkClass& net, linkType transport, uint32_t serial, const char* retry, const char* failure) {
  // The first error is dropped; the caller sees only the second attempt's. `retry` and `failure`
  // are format strings: `retry` gets the serial alone, `failure` the serial and then the error
  // text, so their conversions must match that.
  if (net.Connect(transport, serial, false) == aErrNone) return aErrNone;
  Log::FPrintf(stdout, sUpd, retry, serial);
  const aErr err = net.Connect(transport, serial, false);
  if (err != aErrNone) Log::FPrintf(stdout, 0, failure, serial, NetworkClass::GetErrorText(err));
  return err;
}

}  // namespace

// Cheap checks come first: the name, then the file format, then the load, then the rule for the
// target. A null name or a bad format returns before *out is set, so the caller must start it at
// nullptr to be able to free it in every case.
bool _UpdateFirmware_ValidateBirdFile(BirdFileClass** out, const BirdFileTarget& target, const char* birdFile) {
  if (birdFile == nullptr) {
    Log::FPrintf(stdout, sUpd, "UpdateFirmware requires a BIRD filename.\n");
    return false;
  }
  if (!BirdFileClass::VerifyFile(birdFile)) {
    Log::FPrintf(stdout, sUpd, "UpdateFirmware: BIRD file [%s] has an invalid file format.\n",
                 Log::Printable(birdFile).c_str());
    return false;
  }
  // Handed out before Load runs, so that a failed load or a refusal by the rule still leaves the
  // object with the caller, who frees it.
  BirdFileClass* file = new BirdFileClass();
  *out = file;
  if (!file->Load(birdFile)) {
    Log::FPrintf(stdout, 0, "Error:  No valid firmware blocks in the BIRD file.\n");
    return false;
  }
  if (!BirdFileFits(*file, target)) return false;
  Log::FPrintf(stdout, sUpd, "Valid birdfile [%s] %d bytes%s\n", Log::Printable(birdFile).c_str(),
               static_cast<int>(file->dataLength),
               file->offline ? ", valid firmware blocks, offline compatible" : ", valid firmware blocks");
  return true;
}

// An unread serial number is refused even if `reported` happens to equal `serial`; in that case
// the message prints whatever value the failed read left.
bool _UpdateFirmware_CheckSerial(uint32_t reported, bool known, uint32_t serial) {
  if (known && reported == serial) return true;
  Log::FPrintf(stdout, 0, "Connected device does not match desired serial number [%08X != %08X]\n", serial, reported);
  return false;
}

aErr _UpdateFirmware_TransferFirmware(NetworkClass& net, BirdFileClass* file, DeviceHistory& history,
                                      uint32_t serial) {
  // What the device must report after its reboot (the rule refused a file
  // that names none, before anything was written).
  uint32_t fileVersion = 0;
  if (!_UpdateFirmware_FileVersion(*file, fileVersion)) {
    Log::FPrintf(stdout, 0, "Error: BIRD file [%s] names no firmware version to check the device against.\n",
                 Log::Printable(file->fileName).c_str());
    history.Log(0, "Update failed: the BIRD file names no firmware version.\n");
    return aErrVersion;
  }
  Log::FPrintf(stdout, sUpd, "Transferring firmware to device \n");
  aErr err = aErrNone;
  int index = 0;
  uint32_t total = 0;
  // A break skips both the index++ and the addition to total, so the two count only blocks that
  // went over completely. If the second of three blocks fails, index is 1 and the history says
  // "after 1 blocks".
  for (BirdFileBlockClass* block = file->FindBlockType(BirdFileClass::BLOCK_FIRMWARE); block != nullptr;
       block = file->FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block), index++) {
    Log::FPrintf(stdout, 0, "Transferring firmware block %d, %d bytes\n", index, block->length);
    uint16_t blockSize = 0;
    // Fills blockSize, which the transfer below needs, so each block is prepared before it is
    // sent. Any error ends the loop here, a timeout included, unlike in the loader loop of
    // UpdateFirmware.
    err = net.TransferPrepare(block->data, block->length, block->flags, blockSize);
    if (err != aErrNone) {
      Log::FPrintf(stdout, sUpd, "Error firmware transfer init: [%d, %s].\n", err, NetworkClass::GetErrorText(err));
      break;
    }
    err = net.FirmwareTransfer(block->data, block->length, blockSize);
    if (err != aErrNone) {
      Log::FPrintf(stdout, sUpd, "Error firmware transfer [%d, %s].\n", err, NetworkClass::GetErrorText(err));
      break;
    }
    total += block->length;
  }
  Log::FPrintf(stdout, 0, "Transferred %d blocks, %d total bytes\n", index, total);
  // Returns before the reboot, so a device that got only part of the firmware is not told to
  // restart by this function.
  if (err != aErrNone) {
    history.Log(0, "Update failed after %d blocks: [%d, %s]\n", index, err, NetworkClass::GetErrorText(err));
    return err;
  }
  Log::FPrintf(stdout, sUpd, "Rebooting Device\n");
  // Done only once the device, restarted, runs the file's firmware.
  uint32_t reported = 0;
  // The blocks having gone over is not yet success: an error from the restart is returned as the
  // result of the whole transfer. `reported` is used only for the version mismatch, to show both
  // versions.
  err = RestartDevice(net, serial, fileVersion, reported);
  if (err == aErrNotFound) {
    history.Log(0, "Update failed: the device was not found again after its reboot.\n");
  } else if (err == aErrTimeout) {
    history.Log(0, "Update failed: the firmware was written, but the device did not restart.\n");
  } else if (err == aErrVersion) {
    history.Log(0, "Update failed: the device reports version %s after its reboot, not the file's %s.\n",
                VersionText(reported).c_str(), VersionText(fileVersion).c_str());
  } else if (err != aErrNone) {
    history.Log(0, "Update failed: the reboot could not be sent [%d, %s]\n", err, NetworkClass::GetErrorText(err));
  } else {
    history.Log(0, "Update successful. Transferred %d blocks, %d total bytes\n", index, total);
  }
  return err;
}

// Takes over the file and the link: on return *file is deleted and null and net is disconnected.
// The returned error can differ from `result`, because a failed router repair turns a successful
// transfer into a failure.
aErr _UpdateFirmware_Cleanup(BirdFileClass** file, KeyValueStore& settings, NetworkClass& net, uint32_t serial,
                             aErr result, linkType transport, uint32_t routerSerial) {
  if (result != aErrNone) {
    Log::FPrintf(stdout, 0, "Device Error [%08X] ==> [%d, %s].\n", serial, result, NetworkClass::GetErrorText(result));
    Log::FPrintf(stdout, sUpd, "Link status = %d [%s]\n", aLink_GetStatus(net.link), "");
  } else {
    // The value stored is the BIRD file's name, not a version number. It is copied here because
    // the file is deleted further down.
    std::string version = (*file)->fileName;
    settings.Add("LAST_TRANSFER_VERSION", version);
    const time_t now = time(nullptr);
    // Stays empty if the local time cannot be worked out, and an empty date is then stored. In the
    // C locale the format gives 24 characters plus the terminator, which fits the 32 bytes.
    char when[32] = "";
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y", &local);
    std::string date = when;
    settings.Add("LAST_TRANSFER_DATE", date);
    settings.Save();
    // Nonzero only for an update through a router. The serial number and module are taken from net
    // here, before the link is dropped below.
    if (routerSerial != 0) {
      const uint32_t deviceSerial = net.GetSerialNumber();
      const uint8_t module = net.moduleAddress;
      const aErr err = UpdaterClass::ResetRouterAddress(transport, routerSerial, deviceSerial, module);
      if (err != aErrNone) {
        Log::FPrintf(stdout, 0, "Error restoring router number to updated network device[%08X] ==> [%d, %s].\n",
                     deviceSerial, err, NetworkClass::GetErrorText(err));
        // The settings saved above and the success already in the history stay as they are; only
        // the returned result reports the failed repair.
        result = err;
      }
    }
  }
  delete *file;
  *file = nullptr;
  net.Disconnect();
  net.Release();
  Log::FPrintf(stdout, sUpd, "Device Disconnected\n");
  return result;
}

// The file is checked before any connection is opened, so a refused file costs the device nothing.
// Then the link is opened, the device's identity is checked, the loader is sent and started, and
// the firmware follows. A return before the loader stage leaves no history entry; from LoaderInit
// on, every outcome passes through _UpdateFirmware_Cleanup.
bool UpdaterClass::UpdateFirmware(linkType transport, uint32_t serial, const char* birdFile, uint8_t module,
                                  uint32_t routerSerial, bool override) {
  // Only the serial number is known before connecting; the model is compared later, once the
  // device has answered.
  BirdFileTarget target;
  target.serial = serial;
  target.serialKnown = true;
  BirdFileClass* raw = nullptr;
  const bool valid = _UpdateFirmware_ValidateBirdFile(&raw, target, birdFile);
  // Adopts the object even when validation failed, since a failed load or a refusal still hands
  // one out. It also frees the file on the early returns below.
  std::unique_ptr<BirdFileClass> file(raw);
  if (!valid) return false;

  Log::FPrintf(stdout, sUpd, "UpdateFirmware() Connecting to device: [%08x]\n", serial);
  NetworkClass net(transport);
  // With a router, the link is opened to the router's serial number and the module address set
  // below selects the device behind it.
  if (sConnectTwice(net, transport, routerSerial != 0 ? routerSerial : serial,
                    "Error connecting to [%08X]. Trying to connect again:\n",
                    "Error connecting to [%08X] ==> [%s].\n") != aErrNone) {
    return false;
  }
  // Must be read before moduleAddress changes: through a router this is the router's own address,
  // which the device's router address is compared with further down.
  const uint8_t m = net.GetModuleAddress();
  if (module != 0) net.moduleAddress = module;

  // Nothing is written to a device other than the one asked for.
  const uint32_t reported = net.GetSerialNumber();
  // lastError reflects the latest request, so it has to be looked at before the next call on net.
  // `override` has no effect on this check.
  if (!_UpdateFirmware_CheckSerial(reported, net.lastError == aErrNone, serial)) return false;
  const uint8_t model = net.GetModel();
  const char* modelName = NetworkClass::GetModelName(model);
  if (!_UpdateFirmware_CheckModel(*file, modelName, net.lastError == aErrNone, serial, override)) return false;
  const uint8_t router = net.GetRouterAddress();
  // A mismatch is only reported and does not stop the update; after a successful update through a
  // router, the cleanup step repairs it.
  if (router != m) Log::FPrintf(stdout, 0, "Router number not to connected device [%02X] != [%02X], \n", router, m);
  const uint32_t v = net.GetVersion();
  // Kept for the loader's start, whose own read may find no reply.
  if (net.lastError == aErrNone) net.version = v;
  Log::FPrintf(stdout, sUpd, "Device:[%08X], Module:[%02X], Model:[%02X, %s], Firmware Version:%3d.%d.%d\n", serial,
               net.moduleAddress, model, modelName, aVersion_ParseMajor(v), aVersion_ParseMinor(v),
               aVersion_ParsePatch(v));
  history.Log(0, "Current settings:\n");
  history.Log(0, "\tSerial#:[%08X, %d]\n", serial, serial);
  history.Log(0, "\tModule#:[%02X]\n", net.moduleAddress);
  history.Log(0, "\tModel#:[%02X, %s]\n", model, modelName);
  history.Log(0, "\tFirmware Version:%3d.%d.%d\n", aVersion_ParseMajor(v), aVersion_ParseMinor(v),
              aVersion_ParsePatch(v));
  history.Log(0, "Updating device from BIRD file: [%s]\n", birdFile);

  Log::FPrintf(stdout, sUpd, "Updating device firmware: \n");
  // True until _UpdateFirmware_TransferFirmware has been called. That function writes its own
  // history entry, so the flag keeps a firmware failure from being logged a second time as a
  // loader failure.
  bool loaderStage = true;
  aErr result = net.LoaderInit();
  if (result != aErrNone) {
    Log::FPrintf(stdout, sUpd, "Error starting loader [%d, %s].\n", result, NetworkClass::GetErrorText(result));
  } else {
    Log::FPrintf(stdout, 0, "Transferring loader to device\n");
    int index = 0;
    uint32_t total = 0;
    // With no loader block in the file the loop does not run, result keeps the success of
    // LoaderInit, and LoaderStart is still called.
    for (BirdFileBlockClass* block = file->FindBlockType(BirdFileClass::BLOCK_LOADER); block != nullptr;
         block = file->FindBlockType(BirdFileClass::BLOCK_LOADER, block), index++) {
      Log::FPrintf(stdout, 0, "Transferring loader block %d, %d bytes\n", index, block->length);
      uint16_t blockSize = 0;
      result = net.TransferPrepare(block->data, block->length, block->flags, blockSize);
      // A timeout while preparing is tolerated for the loader: the block is sent anyway and the
      // result of LoaderTransfer replaces the timeout.
      if (result != aErrNone && result != aErrTimeout) {
        Log::FPrintf(stdout, sUpd, "Error Preparing transfer [%d, %s].\n", result, NetworkClass::GetErrorText(result));
        break;
      }
      result = net.LoaderTransfer(block->data, block->length);
      if (result != aErrNone) {
        Log::FPrintf(stdout, sUpd, "Error loader transfer [%d, %s].\n", result, NetworkClass::GetErrorText(result));
        break;
      }
      total += block->length;
    }
    Log::FPrintf(stdout, 0, "Transferred %d blocks, %d total bytes\n", index, total);
    if (result == aErrNone) {
      Log::FPrintf(stdout, 0, "Starting Load on Device\n");
      result = net.LoaderStart();
      if (result != aErrNone) {
        Log::FPrintf(stdout, 0, "Error starting loader [%d, %s].\n", result, NetworkClass::GetErrorText(result));
      } else {
        result = _UpdateFirmware_TransferFirmware(net, file.get(), history, serial);
        loaderStage = false;
      }
    }
  }
  // The transfer records its own outcome; a failure before it is recorded here.
  if (loaderStage && result != aErrNone) {
    history.Log(0, "Update failed while loading the loader: [%d, %s]\n", result, NetworkClass::GetErrorText(result));
  }
  // Ownership passes to the cleanup, which deletes the file. Using get() here instead would have
  // it freed twice.
  raw = file.release();
  return _UpdateFirmware_Cleanup(&raw, settings, net, serial, result, transport, routerSerial) == aErrNone;
}

// Opens its own link to the router, reads the router's module address, and makes the device at
// `module` hold that address as its router address. Nothing is written if the two already agree.
// Otherwise each pass resets the device, reconnects, writes, saves, resets again and reads back.
aErr UpdaterClass::ResetRouterAddress(linkType transport, uint32_t routerSerial, uint32_t deviceSerial,
                                      uint8_t module) {
  Log::FPrintf(stdout, 0, "Resetting router number of device:[%02X:%08x] with module# of router[%08X]\n", module,
               deviceSerial, routerSerial);
  Log::FPrintf(stdout, 0, "Device [%08X] may need a physical reset before router number can be reset.\n",
               deviceSerial);
  NetworkClass net(transport);
  aErr err = sConnectTwice(net, transport, routerSerial, "Error connecting to router [%08X]. Trying to connect again:\n",
                           "Error connecting to router [%08X] ==> [%s].\n");
  if (err != aErrNone) return err;
  // Read while net still addresses the router. After the next line the requests go to the device,
  // so swapping the two would compare the device with itself.
  const uint8_t m = net.GetModuleAddress();
  net.moduleAddress = module;
  uint8_t r = net.GetRouterAddress();
  if (r == m) return aErrNone;

  for (int attempt = kRouterResetAttempts; attempt >= 1; attempt--) {
    Log::FPrintf(stdout, sUpd, "Resetting network device [%08X]\n", deviceSerial);
    net.Reset();
    aTime_MSSleep(kAfterResetMs);
    net.Disconnect();
    net.Release();
    // The link was dropped after the reset, so each pass starts on a new one. A failed connect
    // uses up the pass and goes on to the next without a further wait.
    err = net.Connect(transport, routerSerial, false);
    net.moduleAddress = module;
    if (err != aErrNone) {
      Log::FPrintf(stdout, 0, "\tError connecting to [%08X] ==> [%s].\n", routerSerial, NetworkClass::GetErrorText(err));
      continue;
    }
    Log::FPrintf(stdout, 0, "Resetting router number for network device\n");
    // Set, save, reset and read back, in this order: the address is read only after the second
    // reset, so a match is judged on what the device reports after it, not just after the write.
    net.SetRouterAddress(m);
    aTime_MSSleep(kSettleMs);
    net.Save();
    aTime_MSSleep(kSettleMs);
    net.Reset();
    aTime_MSSleep(kSettleMs);
    r = net.GetRouterAddress();
    if (r == m) return aErrNone;
    Log::FPrintf(stdout, sUpd, "Error resetting the router number for device[%08X], module[%02X], router[%02X]\n",
                 deviceSerial, module, r);
    Log::FPrintf(stdout, 0, "Error resetting the router number for device[%08X].  %d retries remaining.\n",
                 deviceSerial, attempt);
    Log::FPrintf(stdout, 0, "Device [%08X] may need a physical reset before router number can be reset.\n",
                 deviceSerial);
  }
  Log::FPrintf(stdout, 0, "Device [%08X] may need a physical reset before router number can be reset.\n",
               deviceSerial);
  // Returned once all passes are used up, also when the last one failed to connect; that connect
  // error is only printed.
  return aErrTimeout;
}
