// The one rule for what a device may receive (see BirdFileRule.h): the
// file's serial number, model, build and, for the LPC serial recovery, the
// layout of its firmware blocks in the chip's flash.

#include "BirdFileRule.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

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

// One decimal field of a version text, up to `limit`; advances `at`.
bool sVersionNumber(const std::string& text, size_t& at, uint32_t limit, uint32_t& value) {
  const size_t start = at;
  uint64_t n = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && n <= limit; at++) n = n * 10 + (text[at] - '0');
  value = static_cast<uint32_t>(n);
  return at > start && n <= limit;
}

// The vector table the boot loader checks before it starts the code at 0.
const uint32_t kVectorTableBytes = 32;

// Why the boot loader's write and copy commands could not carry an image of
// `length` bytes at `address`; null when they can. Each chunk goes to RAM in
// a multiple of 4 bytes, and is copied to a flash address on a 256-byte
// boundary.
const char* BlockRefusal(uint32_t address, uint32_t length) {
  if (length % 4 != 0) return "its length is not a multiple of 4";
  if (address % 256 != 0) return "its address is not a multiple of 256";
  return nullptr;
}

bool RefuseBlock(const LpcRecoveryCopy& copy, const std::string& why) {
  Log::FPrintf(stdout, 0, "Error: Firmware block %d (%u bytes to address 0x%08X) cannot be written: %s.\n", copy.block,
               copy.blockLength, copy.address - copy.offset, why.c_str());
  return false;
}

}  // namespace

// The firmware version the file's info block names ("3.0.1"), packed as
// devices report it; false when the file names none.
bool _UpdateFirmware_FileVersion(const BirdFileClass& file, uint32_t& version) {
  const uint8_t* field = file.InfoField(BirdFileClass::INFO_VERSION);
  if (field == nullptr) return false;
  std::string text(reinterpret_cast<const char*>(field), BirdFileClass::INFO_FIELD_LENGTH);
  const size_t end = text.find_last_not_of(std::string(" \0", 2));
  text.resize(end == std::string::npos ? 0 : end + 1);
  size_t at = 0;
  uint32_t major = 0, minor = 0, patch = 0;
  if (!sVersionNumber(text, at, 15, major) || at >= text.size() || text[at++] != '.') return false;
  if (!sVersionNumber(text, at, 15, minor) || at >= text.size() || text[at++] != '.') return false;
  if (!sVersionNumber(text, at, 0xFFFFFF, patch) || at != text.size()) return false;
  version = major << 28 | minor << 24 | patch;
  return true;
}

bool _DeviceRecovery_Plan(const BirdFileClass& file, std::vector<LpcRecoveryCopy>* plan) {
  const NXPSector* last = NXPSerialClass::NXP_LPC17XX_sectors;
  while (last[1].start != 0xFFFFFFFF) last++;
  const uint64_t flashEnd = uint64_t{last->start} + last->size;
  std::vector<LpcRecoveryCopy> copies;
  int index = 0;
  for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE); block != nullptr;
       block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block), index++) {
    if (BirdFileClass::EndsSerialRecovery(*block)) break;  // nothing from here on is written
    if (block->length <= 4) continue;                      // no image byte
    const uint32_t address = NetworkClass::ReadBigEndian(block->data);
    const uint32_t length = block->length - 4;
    LpcRecoveryCopy copy{index, length, 0, address, block->data + 4, 0, 0, 0, 0};
    if (const char* why = BlockRefusal(address, length)) return RefuseBlock(copy, why);
    for (uint32_t done = 0; done < length; done += LPC_RECOVERY_CHUNK) {
      copy.offset = done;
      copy.address = address + done;
      copy.data = block->data + 4 + done;
      copy.length = std::min(length - done, LPC_RECOVERY_CHUNK);
      copy.copyLength = NXPSerialClass::CopyLength(copy.length);
      // The copy writes its whole rounded length: that range must lie in
      // the flash, and the prepare covers every sector of it.
      const uint64_t copyEnd = uint64_t{address} + done + copy.copyLength;
      if (uint64_t{address} + done >= flashEnd || copyEnd > flashEnd) {
        return RefuseBlock(copy, "it does not lie inside the flash");
      }
      copy.firstSector = NXPSerialClass::SectorFromAddress(copy.address);
      copy.lastSector = NXPSerialClass::SectorFromAddress(static_cast<uint32_t>(copyEnd - 1));
      copies.push_back(copy);
    }
  }
  // No two copies may write the same flash: bits only go from 1 to 0, so
  // the second would leave the AND of both.
  std::vector<const LpcRecoveryCopy*> byAddress;
  byAddress.reserve(copies.size());
  for (const LpcRecoveryCopy& copy : copies) byAddress.push_back(&copy);
  std::sort(byAddress.begin(), byAddress.end(), [](const LpcRecoveryCopy* a, const LpcRecoveryCopy* b) {
    return a->address != b->address ? a->address < b->address : a->block < b->block;
  });
  for (size_t i = 1; i < byAddress.size(); i++) {
    const LpcRecoveryCopy* low = byAddress[i - 1];
    const LpcRecoveryCopy* high = byAddress[i];
    if (uint64_t{low->address} + low->copyLength <= high->address) continue;
    // Named by the block that comes later in the file.
    const LpcRecoveryCopy* later = low->block > high->block ? low : high;
    const LpcRecoveryCopy* other = later == low ? high : low;
    char why[160];
    snprintf(why, sizeof(why),
             "its copy of %u bytes at 0x%08X overlaps the copy of %u bytes at 0x%08X of firmware block %d",
             later->copyLength, later->address, other->copyLength, other->address, other->block);
    return RefuseBlock(*later, why);
  }
  // The boot loader starts only code whose vector table it finds at 0.
  if (byAddress.empty() || byAddress[0]->address != 0 || byAddress[0]->length < kVectorTableBytes) {
    Log::FPrintf(stdout, 0,
                 "Error: No firmware block holds the %u-byte vector table at address 0: the device could not start "
                 "the firmware.\n",
                 kVectorTableBytes);
    return false;
  }
  if (plan != nullptr) *plan = std::move(copies);
  return true;
}

bool _DeviceRecovery_BlocksFit(const BirdFileClass& file) { return _DeviceRecovery_Plan(file, nullptr); }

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
  // An update is done only when the rebooted device reports the version the
  // file names: a file that names none could never be confirmed.
  uint32_t version = 0;
  if (target.use == BirdFileTarget::UPDATE && !_UpdateFirmware_FileVersion(file, version)) {
    Log::FPrintf(stdout, 0, "Error: BIRD file [%s] names no firmware version to check the device against.\n",
                 Log::Printable(file.fileName).c_str());
    return false;
  }
  file.offline = file.FindBlockType(BirdFileClass::BLOCK_OFFSETS) != nullptr;
  if (file.offline && serialRecovery) {
    Log::FPrintf(stdout, 0, "%s", OFFLINE_RECOVERY_REFUSED);
    return false;
  }
  if (serialRecovery && !target.serialKnown) {
    // The chip is erased only for a file held to the serial named for it;
    // -OVERRIDE lets a file of the user's own go to a chip whose ID was read.
    if (!target.override) {
      Log::FPrintf(stdout, 0,
                   "Error: No serial number is known for the chip: its identity is not checked, nothing is erased.\n");
      return false;
    }
    Log::FPrintf(stdout, 0,
                 "****\n***** OVERRIDING: the chip's identity was not checked; the file is written as given.\n****\n");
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
