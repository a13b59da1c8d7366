// The one rule for what a device may receive (see BirdFileRule.h): the
// file's serial number, model, build and, for the LPC serial recovery, the
// layout of its firmware blocks in the chip's flash.

#include "BirdFileRule.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "BirdFileClass.h"
#include "BuildNumber.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "NXPSerialClass.h"
#include "UpdateSteps.h"

namespace {
const uint32_t sUpd = Log::DEBUG_Updater;
}  // namespace

bool _UpdateFirmware_CheckModel(const BirdFileClass& file, const char* modelName, bool known, uint32_t serial,
                                bool override) {
  if (known && file.ValidateModel(modelName)) return true;
  if (!override || !known) {
    Log::FPrintf(stdout, 0, "Connected device model and Bird file model do not match [%s]\n",
                 Log::Printable(modelName).c_str());
    return false;
  }
  Log::FPrintf(stdout, 0, "****\n***** OVERRIDING INVALID BIRD MODEL [%s] for device [%08X].\n****\n",
               Log::Printable(modelName).c_str(), serial);
  return true;
}

bool _UpdateFirmware_InsertSerial(BirdFileClass& file, uint32_t serial) {
  Log::FPrintf(stdout, sUpd, "Setting serial number into firmware... ");
  if (!file.ReplaceSerialNumber(serial)) {
    Log::FPrintf(stdout, sUpd, "Error: Unable to modify serial number in bird.\n");
    return false;
  }
  Log::FPrintf(stdout, sUpd, " Serial Number inserted into firmware.\n");
  return true;
}

namespace {

// An info field as text: up to its first zero byte, without trailing blanks.
std::string sInfoText(const BirdFileClass& file, BirdFileClass::INFO_FIELD field) {
  const uint8_t* bytes = file.InfoField(field);
  if (bytes == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(bytes), BirdFileClass::INFO_FIELD_LENGTH);
  text.resize(strnlen(text.c_str(), text.size()));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A download must be the build it is stored as: its Build field names the
// build asked for (as a number when both are numbers, else as the same text).
bool sBuildMatches(const BirdFileClass& file, const std::string& asked) {
  const std::string inFile = sInfoText(file, BirdFileClass::INFO_BUILD);
  unsigned given = 0;
  unsigned wanted = 0;
  const bool same = DecimalBuild(inFile, &given) && DecimalBuild(asked, &wanted)
                        ? given == wanted
                        : !inFile.empty() && inFile == asked;
  if (!same) {
    Log::FPrintf(stdout, 0, "\n\tERROR ==> Bird file build [%s] != [%s].\n", Log::Printable(inFile).c_str(),
                 Log::Printable(asked).c_str());
  }
  return same;
}

// Why the boot loader could not take an image of `length` bytes at
// `address`, chunk by chunk as WriteBlock sends it; null when it can. Each
// chunk goes to RAM in a multiple of 4 bytes, and is copied to a flash
// address on a 256-byte boundary in a copy size that must end inside the
// chip's flash.
const char* BlockRefusal(uint32_t address, uint32_t length) {
  if (length == 0) return nullptr;
  if (length % 4 != 0) return "its length is not a multiple of 4";
  if (address % 256 != 0) return "its address is not a multiple of 256";
  const NXPSector* last = NXPSerialClass::NXP_LPC17XX_sectors;
  while (last[1].start != 0xFFFFFFFF) last++;
  const uint64_t flashEnd = uint64_t{last->start} + last->size;
  const uint32_t lastChunk = (length - 1) / LPC_RECOVERY_CHUNK * LPC_RECOVERY_CHUNK;
  const uint64_t copyEnd = uint64_t{address} + lastChunk + NXPSerialClass::CopyLength(length - lastChunk);
  if (NXPSerialClass::SectorFromAddress(address) == last[1].number || copyEnd > flashEnd) {
    return "it does not lie inside the flash";
  }
  return nullptr;
}

}  // namespace

bool _DeviceRecovery_BlocksFit(const BirdFileClass& file) {
  int index = 0;
  for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE); block != nullptr;
       block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block), index++) {
    if (BirdFileClass::EndsSerialRecovery(*block)) break;
    const uint32_t address = NetworkClass::ReadBigEndian(block->data);
    const uint32_t length = block->length - 4;
    if (const char* why = BlockRefusal(address, length)) {
      Log::FPrintf(stdout, 0, "Error: Firmware block %d (%u bytes to address 0x%08X) cannot be written: %s.\n", index,
                   length, address, why);
      return false;
    }
  }
  return true;
}

bool BirdFileFits(BirdFileClass& file, const BirdFileTarget& target) {
  const bool store = target.use == BirdFileTarget::STORE;
  // -G words its refusals as its other errors; everything else as the update.
  const bool downloadTexts = store && !target.updateTexts;
  const bool serialRecovery = target.use == BirdFileTarget::LPC_RECOVERY;
  char wanted[9];
  snprintf(wanted, sizeof(wanted), "%08X", target.serial);
  // A file whose firmware blocks hold no image byte would be "written" as
  // nothing at all: refused like one without firmware blocks.
  if (file.blocks.empty() || !file.WritesImage(serialRecovery)) {
    Log::FPrintf(stdout, 0, "Error:  No valid firmware blocks in the BIRD file.\n");
    return false;
  }
  file.offline = file.FindBlockType(BirdFileClass::BLOCK_OFFSETS) != nullptr;
  if (file.offline && serialRecovery) {
    Log::FPrintf(stdout, 0, "%s", OFFLINE_RECOVERY_REFUSED);
    return false;
  }
  if (file.offline) {
    // The serial number goes in now: an image that cannot take it would
    // leave another device's serial number in this one.
    if (!_UpdateFirmware_InsertSerial(file, target.serial)) {
      if (downloadTexts) {
        Log::FPrintf(stdout, 0, "\n\tERROR ==> Bird file serial number [%s] fits no firmware image.\n", wanted);
      }
      return false;
    }
  } else if (target.serialKnown && !file.ValidateSerialNumber(target.serial)) {
    char inFile[9] = "";
    file.GetSerialNumber(inFile);
    if (downloadTexts) {
      Log::FPrintf(stdout, 0, "\n\tERROR ==> Bird file serial number [%s] != [%s].\n", Log::Printable(inFile).c_str(),
                   wanted);
    } else {
      Log::FPrintf(stdout, 0, "Error: Update command must specify an OFFLINE or device specific device BIRD file.\n");
      Log::FPrintf(stdout, 0, "Error: Bird serial number [%s] != [%s]\n", Log::Printable(inFile).c_str(), wanted);
    }
    return false;
  }
  // A download must fit the model the store recorded as well as the one
  // the server named: one never stands in for the other.
  for (const std::string& model : {target.model, target.recordedModel}) {
    if (model.empty()) continue;
    if (downloadTexts && !file.ValidateModel(model.c_str())) {
      Log::FPrintf(stdout, 0, "\n\tERROR ==> Bird file model [%s] != [%s].\n",
                   Log::Printable(sInfoText(file, BirdFileClass::INFO_MODEL)).c_str(), Log::Printable(model).c_str());
      return false;
    }
    const bool override = target.override && !store;
    if (!downloadTexts && !_UpdateFirmware_CheckModel(file, model.c_str(), true, target.serial, override)) {
      return false;
    }
  }
  if (store && !sBuildMatches(file, target.build)) return false;
  if (serialRecovery && !_DeviceRecovery_BlocksFit(file)) return false;
  return true;
}
