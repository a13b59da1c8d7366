// Device entries of the store and the status texts of BIRD files.

#include "DeviceEntries.h"

#include <stdio.h>
#include <string.h>

#include "BirdFileClass.h"
#include "BuildPath.h"
#include "KorvaneNetwork.h"
#include "Log.h"

namespace {

// The marker every firmware for the Pirrel controller carries, as the
// firmware stores its texts: UTF-16LE without a terminator.
const char* const kPirrelModel = "Pirrel";

// Texts of one variant's serial check.
struct SerialTexts {
  // Both texts begin with a comma because BirdFileStatus appends them to the status line as they
  // stand.
  const char* found;
  const char* missing;
};

SerialTexts SerialTextsOf(BirdStatusVariant variant) {
  if (variant == BirdStatusVariant::OptionFile) {
    return {", serial number verifed", ", serial number NOT verifed"};
  }
  return {", serial number verifed", ", SERIAL NUMBER NOT VERIFIED"};
}

// One info field: its bytes up to the first zero, at most the field length.
std::string InfoText(const uint8_t* field) {
  // The length is tested before the byte, so a field filled to the end without a zero is not read
  // past INFO_FIELD_LENGTH.
  size_t length = 0;
  while (length < BirdFileClass::INFO_FIELD_LENGTH && field[length] != 0) length++;
  return std::string(reinterpret_cast<const char*>(field), length);
}

}  // namespace

UpdaterItemClass* CreateNewDevice(UpdaterClass& store, uint32_t serial, uint32_t transport) {
  Log::FPrintf(stdout, Log::DEBUG_APP, "Creating new device in updater directory: [%08X]\n", serial);
  // Eight hex digits and the terminator: serial 0x1A2B becomes "00001A2B".
  char name[9];
  snprintf(name, sizeof(name), "%08X", serial);
  UpdaterItemClass* item = store.Create(name);
  // An entry without its directory can hold nothing: no history, no settings.
  if (item == nullptr || item->store == nullptr) return nullptr;
  UpdaterClass* device = item->store;
  device->history.Log("Created device entry");
  // The settings get their path before Save, so that the link type lands in this device's own
  // directory.
  device->settings.SetFileName(BuildPath(device->directoryPath.c_str(), KeyValueStore::DEFAULT_FILENAME, nullptr).c_str());
  device->settings.Add("LINK_TYPE", NetworkClass::GetLinkName(transport));
  device->settings.Save();
  return item;
}

std::string GetBIRDBuildInfo(BirdFileClass& bird) {
  BirdFileBlockClass* info = bird.FindBlockType(BirdFileClass::BLOCK_INFO);
  // The loop below reads four fields at fixed offsets, so a shorter block is treated like a
  // missing one instead of being read past its end.
  if (info == nullptr || info->length < 4 * BirdFileClass::INFO_FIELD_LENGTH) return "";
  static const char* const kLabels[] = {"Build:   ", "Version: ", "Serial#: ", "Model:   "};
  std::string text;
  for (unsigned i = 0; i < 4; i++) {
    text += "\n\t\t\t";
    text += kLabels[i];
    text += Log::Printable(InfoText(info->data + i * BirdFileClass::INFO_FIELD_LENGTH));
  }
  text += "\n\t\t\t";
  return text;
}

std::string BirdFileStatus(const char* path, BirdStatusVariant variant, uint32_t serial, int modelNumber) {
  // A std::string must not be built from a null pointer, and the path is also handed on below;
  // null therefore becomes an empty path.
  if (path == nullptr) path = "";
  std::string status = BirdFileClass::VerifyFile(path) ? "verified" : "*** invalid file format ***";
  // The file is loaded whatever the verdict on its format was, so the later checks add their texts
  // to the line even after "invalid file format".
  BirdFileClass bird(path);
  if (!bird.blocks.empty()) status += ", valid firmware blocks";
  if (bird.FindBlockType(BirdFileClass::BLOCK_OFFSETS) != nullptr) status += ", offline compatible";

  // The serial is searched for as four bytes, lowest first: 0x12345678 becomes 78 56 34 12.
  const uint8_t serialBytes[4] = {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                                  static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)};
  SerialTexts texts = SerialTextsOf(variant);
  status += bird.ValidateData(serialBytes, sizeof(serialBytes)) ? texts.found : texts.missing;

  if (variant == BirdStatusVariant::StoreFile) {
    // Only the low byte names the model, so the default of -1 asks for model 0xFF.
    const char* model = NetworkClass::GetModelName(static_cast<uint8_t>(modelNumber & 0xFF));
    status += bird.ValidateModel(model) ? ", model verifed" : ", MODEL NOT VERIFIED";
  } else if (variant == BirdStatusVariant::OptionFile) {
    size_t length = strlen(kPirrelModel);
    // Each letter takes two bytes, the character and a zero, so the six letters of the marker fill
    // 12 of the 32 bytes. A longer marker must stay within 16 letters.
    uint8_t wide[32];
    for (size_t i = 0; i < length; i++) {
      wide[2 * i] = static_cast<uint8_t>(kPirrelModel[i]);
      wide[2 * i + 1] = 0;
    }
    if (bird.ValidateData(wide, static_cast<uint32_t>(2 * length))) {
      status += ", Pirrel verifed";
    } else {
      status += ", Pirrel NOT verifed";
      // Without the marker, the firmware blocks are dumped as well, in addition to the text in the
      // status line.
      bird.DumpBlocks(BirdFileClass::BLOCK_FIRMWARE);
    }
  }
  status += GetBIRDBuildInfo(bird);
  return status;
}
