// Recovery of a device whose firmware no longer runs, through the LPC17xx
// serial boot loader.

#include <stdio.h>
#include <string.h>

#include "BirdFileClass.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "NXPSerialClass.h"
#include "UpdateSteps.h"
#include "UpdaterClass.h"

namespace {

// Writes one firmware block's image at its load address, chunk by chunk.
aErr WriteBlock(NXPSerialClass* isp, const uint8_t* image, uint32_t length, uint32_t address) {
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Transferring firmware block: %d bytes to address 0x%08X\n", length, address);
  uint32_t done = 0;
  while (done < length) {
    uint32_t chunk = length - done < LPC_RECOVERY_CHUNK ? length - done : LPC_RECOVERY_CHUNK;
    Log::FPrintf(stdout, Log::DEBUG_Updater, "Transferring firmware %d bytes to address 0x%08X\n", chunk, address);
    Log::FPrintf(stdout, Log::DEBUG_Updater, "\t Write %d bytes to address 0x%08X\n", chunk,
                 NXPSerialClass::WRITE_ADDRESS);
    aErr err = isp->Write(NXPSerialClass::WRITE_ADDRESS, chunk, image + done);
    if (err != aErrNone) return err;
    unsigned first = NXPSerialClass::SectorFromAddress(address);
    unsigned last = NXPSerialClass::SectorFromAddress(address + chunk - 1);
    Log::FPrintf(stdout, Log::DEBUG_Updater, "\t Prepare to copy to sector(s) %d to %d\n", first, last);
    isp->Prepare(first, last);
    unsigned copy = NXPSerialClass::CopyLength(chunk);
    Log::FPrintf(stdout, Log::DEBUG_Updater, "\t Copy %d bytes from %08X to %08X\n", copy,
                 NXPSerialClass::WRITE_ADDRESS, address);
    err = isp->CopyToFlash(address, NXPSerialClass::WRITE_ADDRESS, copy);
    if (err != aErrNone) return err;
    address += chunk;
    done += chunk;
    NetworkClass::DrawProgress(length, length - done);
  }
  return aErrNone;
}

aErr Transfer(NXPSerialClass* isp, BirdFileClass& file, const char* birdFile, const uint32_t* chipId) {
  Log::FPrintf(stdout, Log::DEBUG_Updater, "DeviceRecovery: Connecting to serial port: [%s]\n", isp->PortName());
  aErr err = isp->GetDeviceID();
  if (err != aErrNone) return err;
  // One identification for the whole run: the one the file was checked
  // for. A chip that now answers otherwise is not erased.
  const uint32_t* id = isp->DeviceID();
  if (chipId != nullptr && memcmp(id, chipId, 4 * sizeof(uint32_t)) != 0) {
    Log::FPrintf(stdout, 0,
                 "DeviceRecovery: Device Fingerprint changed: [%08X %08X %08X %08X] != [%08X %08X %08X %08X]\n", id[0],
                 id[1], id[2], id[3], chipId[0], chipId[1], chipId[2], chipId[3]);
    return aErrParam;
  }
  file.DecodeFirmwareBlocks(id);
  file.ReplaceVectorChecksum();
  Log::FPrintf(stdout, Log::DEBUG_Updater, "DeviceRecovery: Device Fingerprint: [%08X %08X %08X %08X]\n", id[0], id[1],
               id[2], id[3]);
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\n\tUnlock Memory:\n");
  if ((err = isp->Unlock()) != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\n\tPrepare ALL memory for update:\n");
  isp->Prepare(0, 29);
  Log::FPrintf(stdout, Log::DEBUG_Updater, "\n\tErase all memory before update:\n");
  isp->Erase(0, 29);
  if ((err = isp->SetEcho(UpdaterClass::echo_bytes)) != aErrNone) return err;
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Updating device firmware: \n");
  Log::FPrintf(stdout, Log::DEBUG_Updater, "Transferring firmware to device from [%s]\n",
               Log::Printable(birdFile).c_str());
  int index = 0;
  uint32_t total = 0;
  for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE); block != nullptr;
       block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block), index++) {
    Log::FPrintf(stdout, 0, "Transferring firmware block %d, %d bytes\n", index, block->length);
    if (BirdFileClass::EndsSerialRecovery(*block)) break;  // nothing from here on is written
    err = WriteBlock(isp, block->data + 4, block->length - 4, NetworkClass::ReadBigEndian(block->data));
    Log::FPrintf(stdout, 0, "\r%85s\r", "");
    if (err != aErrNone) return err;
    total += block->length - 4;
  }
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
    // The recovery knows no serial number: the first identification word
    // names the chip.
    Log::FPrintf(stdout, 0, "Recovery Error transfering data to device[%08X] ==> [%d, %s].\n", isp->DeviceID()[0],
                 err, NetworkClass::GetErrorText(err));
    return false;
  }
  return true;
}
