// Recovery of a device with an i.MX processor waiting in its boot ROM: the
// ROM takes the recovery file's loader over the serial download protocol
// (serial port or USB HID) and starts it; the firmware then goes over the
// device link to the started loader. Also the ROM's fingerprint read.

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "BirdFileClass.h"
#include "HID_SDPLoader.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "SDPLoader.h"
#include "Serial_SDPLoader.h"
#include "UpdateSteps.h"
#include "UpdaterClass.h"

namespace {

const uint32_t kDefaultStart = 0x20000400;

// The loader on the transport the port names: "USB" is the ROM's HID
// device, anything else a serial-port path.
std::unique_ptr<SDPLoader> MakeLoader(const std::string& port) {
  std::unique_ptr<SDPLoader> loader(new SDPLoader());
  if (port == "USB") {
    loader->setLoader(new HID_SDPLoader(HID_SDPLoader::NXP_VENDOR_ID, HID_SDPLoader::ROM_PRODUCT_ID));
  } else {
    loader->setLoader(new Serial_SDPLoader(port.c_str()));
  }
  return loader;
}

// Writes every loader block into the ROM's RAM and starts the loader.
aErr LoadAndStart(SDPLoader& loader, BirdFileClass& file) {
  uint32_t address = 0;
  int index = 0;
  for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_LOADER); block != nullptr;
       block = file.FindBlockType(BirdFileClass::BLOCK_LOADER, block), index++) {
    const uint8_t* image = block->data;
    size_t size = block->length;
    if (block->length >= 4) {
      address = NetworkClass::ReadBigEndian(block->data);
      image += 4;
      size -= 4;
    }
    Log::FPrintf(stdout, Log::DEBUG_Updater, "Writting Block: %d, size %zu, address: %d\n", index, size,
                 static_cast<int>(address));
    if (loader.writeLoader(std::vector<uint8_t>(image, image + size), address) != 0) return aErrConnection;
  }
  BirdFileBlockClass* jump = file.FindBlockType(BirdFileClass::BLOCK_JUMP_ADDRESS);
  const uint32_t start = jump != nullptr && jump->length == 4 ? NetworkClass::ReadBigEndian(jump->data) : kDefaultStart;
  loader.startLoader(start);
  return aErrNone;
}

// The started loader is checked as an update checks a running device: its
// serial and its model (a mismatch passes only with override; a model the
// file was already checked for is not checked again). An offline image,
// whose serial the rule wrote in, goes only to a loader that can tell both.
bool CheckStartedLoader(NetworkClass& net, const BirdFileClass& file, uint32_t serial, bool override,
                        const std::string& checkedModel) {
  const uint32_t reported = net.GetSerialNumber();
  const bool serialKnown = net.lastError == aErrNone;
  const uint8_t model = net.GetModel();
  const bool modelKnown = net.lastError == aErrNone;
  const char* modelName = NetworkClass::GetModelName(model);
  if (serialKnown && !_UpdateFirmware_CheckSerial(reported, true, serial)) return false;
  if (modelKnown && checkedModel != modelName && !_UpdateFirmware_CheckModel(file, modelName, true, serial, override)) {
    return false;
  }
  if (file.offline && (!serialKnown || !modelKnown)) {
    Log::FPrintf(stdout, 0, "%s", OFFLINE_RECOVERY_REFUSED);
    return false;
  }
  return true;
}

}  // namespace

bool UpdaterClass::DeviceRecovery_iMX(std::string port, linkType transport, uint32_t serial, const char* birdFile,
                                      bool override, const std::string& model) {
  // The whole rule runs before the ROM gets a byte: a ROM that has started
  // a loader is gone until the device is reset. Without the device's serial
  // number neither a device's file nor an offline one can be held to it.
  if (serial == 0) {
    Log::FPrintf(stdout, 0, "Error: The device's serial number is not known.\n");
    return false;
  }
  BirdFileTarget target;
  target.serial = serial;
  target.serialKnown = true;
  target.model = model;
  target.override = override;
  BirdFileClass* raw = nullptr;
  const bool valid = _UpdateFirmware_ValidateBirdFile(&raw, target, birdFile);
  std::unique_ptr<BirdFileClass> file(raw);
  if (!valid) return false;
  Log::FPrintf(stdout, 0, "Updating device firmware: \n");
  Log::FPrintf(stdout, 0, "Firmware_Recovery via Serial Interface (iMX):\n");

  aErr result = aErrNone;
  {
    std::unique_ptr<SDPLoader> loader = MakeLoader(port);
    // A ROM that does not answer is taken to have started a loader already.
    if (loader->init() == 0) result = LoadAndStart(*loader, *file);
  }  // the ROM's transport closes here, before the loader appears on USB

  NetworkClass net(USB);
  if (result == aErrNone) {
    result = net.Connect(USB, serial, false);
    if (result == aErrNone) {
      // A refused loader gets nothing; the link closes as the update's does.
      if (!CheckStartedLoader(net, *file, serial, override, model)) return false;
      net.version = net.GetVersion();
      result = _UpdateFirmware_TransferFirmware(net, file.get(), history, serial);
    }
  }
  raw = file.release();
  return _UpdateFirmware_Cleanup(&raw, settings, net, serial, result, transport, 0) == aErrNone;
}

uint64_t UpdaterClass::GetFingerPrint_iMX(std::string port) {
  Log::FPrintf(stdout, 0, "Fetching Fingerprint via Serial Interface (iMX):\n");
  std::unique_ptr<SDPLoader> loader = MakeLoader(port);
  if (loader->init() != 0) {
    Log::FPrintf(stdout, 0, "Error initializing Loader");
    return 0;
  }
  uint64_t fingerprint = 0;
  if (loader->getFingerprint(fingerprint) != 0) return 0;
  Log::FPrintf(stdout, 0, "Fingerprint: 0x%X%08X\n", static_cast<unsigned>(fingerprint >> 32),
               static_cast<unsigned>(fingerprint));
  return fingerprint;
}
