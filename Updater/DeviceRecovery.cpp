// Recovery of a device whose firmware no longer runs, through the LPC17xx
// serial boot loader.

#include <stdio.h>
#include <string.h>

#include <vector>

#include "BirdFileClass.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "NXPSerialClass.h"
#include "UpdateSteps.h"
#include "UpdaterClass.h"

namespace {

// The chip maps its boot ROM over the first bytes from address 0, where the
// compare command cannot see the flash.
const uint32_t kRomMapped = 64;

// Issues one copy of the plan: to RAM, prepare, copy, then compares the
// copied range on the chip with the RAM it came from.
aErr WriteCopy(NXPSerialClass* isp, const LpcRecoveryCopy& copy) {
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Transferring firmware %d bytes to address 0x%08X\n", copy.length,
               copy.address);
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\t Write %d bytes to address 0x%08X\n", copy.length,
               NXPSerialClass::WRITE_ADDRESS);
  aErr err = isp->Write(NXPSerialClass::WRITE_ADDRESS, copy.length, copy.data);
  if (err != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\t Prepare to copy to sector(s) %d to %d\n", copy.firstSector,
               copy.lastSector);
  if ((err = isp->Prepare(copy.firstSector, copy.lastSector)) != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\t Copy %d bytes from %08X to %08X\n", copy.copyLength,
               NXPSerialClass::WRITE_ADDRESS, copy.address);
  if ((err = isp->CopyToFlash(copy.address, NXPSerialClass::WRITE_ADDRESS, copy.copyLength)) != aErrNone) return err;
  const uint32_t skip = copy.address < kRomMapped ? kRomMapped - copy.address : 0;
  uint32_t mismatch = 0;
  err = isp->Compare(copy.address + skip, NXPSerialClass::WRITE_ADDRESS + skip, copy.copyLength - skip, &mismatch);
  if (err != aErrNone && isp->LastCode() == 10) {
    Log::FPrintf(stdout, 0, "\nRecovery Error: the flash at 0x%08X differs from what was written.\n",
                 copy.address + skip + mismatch);
  }
  return err;
}

aErr Transfer(NXPSerialClass* isp, BirdFileClass& file, const char* birdFile, const uint32_t* chipId) {
  Log::FPrintf(stdout, Log::DEBUG_Updater, "DeviceRecovery: Connecting to serial port: [%s]\n", isp->PortName());
  aErr err = isp->GetDeviceID();
  if (err != aErrNone) return err;
  // One identification for the whole run: the one the file was checked
  // for. A chip that now answers otherwise is not erased.
  const uint32_t* id = isp->DeviceID();
  if (memcmp(id, chipId, 4 * sizeof(uint32_t)) != 0) {
    Log::FPrintf(stdout, 0,
                 "DeviceRecovery: Device Fingerprint changed: [%08X %08X %08X %08X] != [%08X %08X %08X %08X]\n", id[0],
                 id[1], id[2], id[3], chipId[0], chipId[1], chipId[2], chipId[3]);
    return aErrParam;
  }
  file.DecodeFirmwareBlocks(id);
  file.ReplaceVectorChecksum();
  // The same plan the file was checked with: the writes are the checked ones.
  std::vector<LpcRecoveryCopy> plan;
  if (!_DeviceRecovery_Plan(file, &plan)) return aErrParam;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "DeviceRecovery: Device Fingerprint: [%08X %08X %08X %08X]\n", id[0], id[1],
               id[2], id[3]);
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\n\tUnlock Memory:\n");
  if ((err = isp->Unlock()) != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\n\tPrepare ALL memory for update:\n");
  if ((err = isp->Prepare(0, 29)) != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\n\tErase all memory before update:\n");
  if ((err = isp->Erase(0, 29)) != aErrNone) return err;
  if ((err = isp->SetEcho(UpdaterClass::echo_bytes)) != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Updating device firmware: \n");
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Transferring firmware to device from [%s]\n",
               Log::Printable(birdFile).c_str());
  int index = 0;
  uint32_t total = 0;
  size_t next = 0;
  for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE); block != nullptr;
       block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block), index++) {
    Log::FPrintf(stdout, 0, "Transferring firmware block %d, %d bytes\n", index, block->length);
    if (BirdFileClass::EndsSerialRecovery(*block)) break;  // nothing from here on is written
    if (next < plan.size() && plan[next].block == index) {
      Log::FPrintf(stdout, Log::DEBUG_Updater, "Transferring firmware block: %d bytes to address 0x%08X\n",
                   plan[next].blockLength, plan[next].address);
    }
    for (; next < plan.size() && plan[next].block == index; next++) {
      const LpcRecoveryCopy& copy = plan[next];
      if ((err = WriteCopy(isp, copy)) != aErrNone) break;
      total += copy.length;
      NetworkClass::DrawProgress(copy.blockLength, copy.blockLength - copy.offset - copy.length);
    }
    Log::FPrintf(stdout, 0, "\r%85s\r", "");
    if (err != aErrNone) return err;
  }
  // Every copied range compared equal on the chip.
  Log::FPrintf(stdout, 0, "Transferred %d blocks, %d total bytes\n", index, total);
  if ((err = isp->SetEcho(true)) != aErrNone) return err;
  Log::FPrintf(stdout, 0, "Rebooting Device\n");
  return isp->ExecuteFrom(0);
}

}  // namespace

const char* const OFFLINE_RECOVERY_REFUSED =
    "Recovery command does not currently support an OFFLINE BIRD file (because it is not device specific).\n";

bool UpdaterClass::DeviceRecovery(NXPSerialClass* isp, const char* birdFile, const BirdFileTarget& target,
                                  const uint32_t* chipId) {
  if (isp == nullptr || birdFile == nullptr || birdFile[0] == 0) {
    Log::FPrintf(stdout, 0, "DeviceRecovery requires a serial device and BIRD filename.\n");
    return false;
  }
  // The file is held to the chip it was checked for: without the ID the
  // caller read, nothing is erased.
  if (chipId == nullptr) {
    Log::FPrintf(stdout, 0, "DeviceRecovery: the device ID was not read: nothing is erased.\n");
    return false;
  }
  if (!BirdFileClass::VerifyFile(birdFile)) {
    Log::FPrintf(stdout, 0, "DeviceRecovery: BIRD file [%s] has an invalid file format.\n",
                 Log::Printable(birdFile).c_str());
    return false;
  }
  BirdFileClass file;
  if (!file.Load(birdFile)) {
    Log::FPrintf(stdout, 0, "DeviceRecovery: BIRD file [%s] has an invalid file format.\n",
                 Log::Printable(birdFile).c_str());
    return false;
  }
  // The whole rule runs before the chip is touched: an erased chip that
  // then cannot take the file is left with no firmware at all.
  BirdFileTarget serialRecovery = target;
  serialRecovery.use = BirdFileTarget::LPC_RECOVERY;
  if (!BirdFileFits(file, serialRecovery)) return false;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Valid birdfile [%s] %d bytes%s\n", Log::Printable(birdFile).c_str(),
               file.dataLength, "");
  aErr err = Transfer(isp, file, birdFile, chipId);
  if (err != aErrNone) {
    const std::string refusal = isp->Refusal();
    if (!refusal.empty()) Log::FPrintf(stdout, 0, "Recovery Error: %s.\n", refusal.c_str());
    // The recovery knows no serial number: the first identification word
    // names the chip.
    Log::FPrintf(stdout, 0, "Recovery Error transfering data to device[%08X] ==> [%d, %s].\n", isp->DeviceID()[0],
                 err, NetworkClass::GetErrorText(err));
    return false;
  }
  return true;
}
