// The upgrade command's steps on a connected device: INIT, loader blocks
// sent as checked DATA/SUM transfers, LOAD, firmware blocks announced with
// PREPARE and written chunk by chunk with WRITE, and REBOOT.

#include <stdio.h>
#include <string.h>

#include "KorvaneNetwork.h"
#include "Log.h"
#include "aTime.h"
#include "aVersion.h"

namespace {

// Drives a connected device through its upgrade by sending short requests, whose first two bytes
// are the command and the step, and checking what comes back. Outcomes travel through the shared
// member lastError as well as through return values, so loops and callers read it after nested
// calls. LoaderInit has to come first, because the version it stores decides how
// LoaderBlockTransfer judges a transfer. LoaderTransfer and FirmwareTransfer both send their bytes
// through that method; FirmwareTransfer also needs the block size that TransferPrepare obtains,
// and it follows each accepted chunk with FirmwareWrite. A reply packet belongs to the method that
// received it, which must destroy it.
const uint32_t sFirm = Log::DEBUG_Network_FIRM;
// Pause after the REBOOT request, which gets no reply to wait for.
const uint32_t kAfterRebootMs = 25;
// Handed to Reconnect when the LOAD request brings no valid reply.
const uint32_t kReconnectDelayMs = 500;
// Firmware from 2.1.0 on reports a sum the host can check.
const uint32_t kSummingVersion = 0x20FFFFFF;
const int kBarWidth = 60;
// Must hold at least kBarWidth characters: DrawProgress prints the first n of them, so a shorter
// string would stop growing before the end.
const char kBar[] = "============================================================";

// The load address of a block: its first four bytes, or 0 for a block too short to hold one.
uint32_t sAddress(const uint8_t* block, uint32_t blockLength) {
  return blockLength >= 4 ? NetworkClass::ReadBigEndian(block) : 0;
}

}  // namespace

// Only sends; the caller fetches the reply itself. The failure text is a format that receives the
// error number and then its text, and a format with a single %d simply ignores the second. Callers
// return lastError rather than this result, so they count on SendPacket having left its error
// there.
aErr NetworkClass::UpgradeSend(const uint8_t* data, uint8_t length, const char* failure) {
  aErr err = SendPacket(data, length);
  if (err != aErrNone) Log::FPrintf(stdout, sFirm, failure, err, GetErrorText(err));
  return err;
}

// Settles the firmware version first and only then sends INIT. The version is kept in a member
// because later transfers, and a later call of this method, compare against it.
aErr NetworkClass::LoaderInit() {
  lastError = aErrNone;
  // The version decides whether transfers are checked by their sums: a
  // reply lost here must not make a device count as older firmware.
  // One version per update: a device that reports another now than it did
  // before has changed under the update, and which sums are checked must
  // not follow it.
  const uint32_t read = GetVersion();
  // Applies only when this read succeeded and an earlier one did too; on the first call version is
  // 0 and whatever is read is accepted.
  if (lastError == aErrNone && version != 0 && read != version) {
    Log::FPrintf(stdout, 0, "NETWORK(INIT): The device reports firmware version %d.%d.%d, but %d.%d.%d before.\n",
                 aVersion_ParseMajor(read), aVersion_ParseMinor(read), aVersion_ParsePatch(read),
                 aVersion_ParseMajor(version), aVersion_ParseMinor(version), aVersion_ParsePatch(version));
    return lastError = aErrVersion;
  }
  if (lastError == aErrNone) {
    version = read;
  } else if (version != 0) {
    Log::FPrintf(stdout, sFirm, "NETWORK(INIT): No reply to the version request; the version read before is used.\n");
    // The lost version reply is forgiven here, so its error is not carried into the INIT step.
    lastError = aErrNone;
  } else {
    Log::FPrintf(stdout, sFirm, "NETWORK(INIT): No reply to the version request.\n");
    // With no version from now or before, the update stops here, since LoaderBlockTransfer could
    // not tell which check applies.
    return lastError = aErrTimeout;
  }
  Log::FPrintf(stdout, sFirm, "NETWORK: Loader Initialization: (%d.%d.%d)\n", aVersion_ParseMajor(version),
               aVersion_ParseMinor(version), aVersion_ParsePatch(version));
  Log::FPrintf(stdout, sFirm, "NETWORK: Loader Initialization {cmdUPGRADE, val_UPGRADE_INIT}\n");
  const uint8_t request[2] = {cmdUPGRADE, val_UPGRADE_INIT};
  if (UpgradeSend(request, sizeof(request), "NETWORK: Error sending UPGRADE_INIT (%d)\n") != aErrNone) return lastError;
  // Six bytes are expected: command, step and a four-byte load base, which is only logged.
  aPacket* reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_INIT, 6);
  if (reply == nullptr || lastError != aErrNone) {
    Log::FPrintf(stdout, sFirm, "NETWORK(INIT): No reply when initializing upgrade.\n");
    // A packet can come back together with an error, for example when its length is wrong, so it
    // has to be freed on the failure path too.
    if (reply != nullptr) aPacket_Destroy(&reply);
    return lastError = aErrPacket;
  }
  const uint32_t base = NetworkClass::ReadBigEndian(&reply->data[2]);
  aPacket_Destroy(&reply);
  Log::FPrintf(stdout, sFirm, "NETWORK: load base = %d [%08X]\n", base, base);
  return lastError = aErrNone;
}

// Sends the data in checked pieces, then asks the device for its status and sum over the whole
// transfer. For 60 bytes the pieces are 26, 26 and 8. The count is added to, not reset, so the
// caller sets its starting value. A length of 0 skips the loop but still runs the validation.
aErr NetworkClass::LoaderBlockTransfer(const uint8_t* data, uint32_t length, uint32_t& count) {
  lastError = aErrNone;
  Log::FPrintf(stdout, sFirm, "\nNETWORK: Loader Block Transfer\n");
  uint32_t sum = 0;
  uint32_t sent = 0;
  // Counts consecutive mismatches of the current chunk only; an accepted chunk sets it back to 0.
  unsigned resends = 0;
  while (sent < length && lastError == aErrNone) {
    // At most 26 bytes, so the request with its two leading bytes is at most 28 long and fits the
    // one-byte length.
    const uint32_t chunk = length - sent < UPGRADE_DATA_MAX ? length - sent : UPGRADE_DATA_MAX;
    Log::FPrintf(stdout, sFirm, "\nNETWORK: LoaderBlockTransfer {cmdUPGRADE, val_UPGRADE_DATA, %d} \n", chunk);
    uint8_t request[2 + UPGRADE_DATA_MAX] = {cmdUPGRADE, val_UPGRADE_DATA};
    memcpy(request + 2, data + sent, chunk);
    aErr err = SendPacket(request, static_cast<uint8_t>(2 + chunk));
    if (err != aErrNone) {
      Log::FPrintf(stdout, sFirm, "\nNETWORK: Error sending UPGRADE_DATA (%d)\n", err);
      return err;
    }
    aPacket* reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_DATA, 3);
    if (reply == nullptr || lastError != aErrNone) {
      Log::FPrintf(stdout, sFirm, "\nNETWORK(DATA): No reply when initializing upgrade.\n");
      if (reply != nullptr) aPacket_Destroy(&reply);
      lastError = aErrPacket;
      break;
    }
    // The device answers with the number of bytes it took; it is copied out before the packet is
    // destroyed.
    const uint32_t taken = reply->data[2];
    aPacket_Destroy(&reply);
    if (taken > chunk) {
      // More taken than was sent: what the device holds is no longer known.
      Log::FPrintf(stdout, 0, "\nNETWORK: Invalid upgrade transfer response [%d != %d].\n", taken, chunk);
      lastError = aErrInvalidOption;
      break;
    }
    if (taken != chunk) {
      Log::FPrintf(stdout, sFirm, "\nNETWORK: Invalid upgrade transfer response [%d != %d].\n", taken, chunk);
      // The same chunk goes again, a bounded number of times.
      if (++resends > UPGRADE_DATA_RETRIES) lastError = aErrIO;
      continue;
    }
    resends = 0;
    // Summed only after acceptance, so a chunk that was sent again counts once. The sum is a plain
    // addition of bytes modulo 2^32, the form compared with the device's number below.
    for (uint32_t i = 0; i < chunk; i++) sum += data[sent + i];
    count++;
    sent += chunk;
    Log::FPrintf(stdout, sFirm, "\nNETWORK: accepted %d more bytes (%d of %d remaining)\n", chunk, length - sent,
                 length);
  }
  Log::FPrintf(stdout, sFirm, "\nNETWORK: transferred %d of %d bytes\n", sent, length);
  // Skips the validation after a broken transfer, as the sum would cover only part of the data.
  if (lastError != aErrNone) return lastError;

  Log::FPrintf(stdout, sFirm, "\nNETWORK: Loader Block Transfer Validation {cmdUPGRADE, val_UPGRADE_SUM}\n");
  const uint8_t request[2] = {cmdUPGRADE, val_UPGRADE_SUM};
  if (SendPacket(request, sizeof(request)) != aErrNone) return lastError;
  // The answer to SUM arrives under the STATUS step, not SUM. Its seven bytes are command, step,
  // status and a four-byte sum.
  aPacket* reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_STATUS, 7);
  if (reply == nullptr || lastError != aErrNone) {
    Log::FPrintf(stdout, sFirm, "\nNETWORK(STATUS): No reply when initializing upgrade.\n");
    if (reply != nullptr) aPacket_Destroy(&reply);
    return lastError = aErrPacket;
  }
  const uint8_t status = reply->data[2];
  const uint32_t reported = NetworkClass::ReadBigEndian(&reply->data[3]);
  aPacket_Destroy(&reply);
  if (version == 0) {  // never read: which check applies is not known
    Log::FPrintf(stdout, 0, "\nNETWORK: Unable to validate loader transfer: the firmware version is not known.\n");
    return lastError = aErrInvalidOption;
  }
  // The comparison is strict: 0x20FFFFFF still counts as older firmware, 0x21000000 is checked by
  // its sum.
  if (version > kSummingVersion) {
    if (status != 0 || reported != sum) {
      Log::FPrintf(stdout, 0, "\nNETWORK: Unable to validate loader transfer [%02X] [%08X != %08X].\n", status, sum,
                   reported);
      return lastError = aErrInvalidOption;
    }
    Log::FPrintf(stdout, 0, "\nNETWORK: Validate loader transfer [%02X] [%08X == %08X][%d blocks].\n", status, sum,
                 reported, count);
  } else {
    // Older firmware reports no sum to compare, but its status still counts.
    if (status != 0) {
      Log::FPrintf(stdout, 0, "\nNETWORK: Loader transfer refused [%02X].\n", status);
      return lastError = aErrInvalidOption;
    }
    Log::FPrintf(stdout, 0, "\nNETWORK: Unable to validate loader transfer to older software versions [%d.%d.%d]\n",
                 aVersion_ParseMajor(version), aVersion_ParseMinor(version), aVersion_ParsePatch(version));
  }
  return lastError = aErrNone;
}

// A block starts with a four-byte load address, which is logged but not sent here; the data begins
// after it. A block of 56 bytes therefore transfers 52, in two full DATA requests.
aErr NetworkClass::LoaderTransfer(const uint8_t* block, uint32_t blockLength) {
  lastError = aErrNone;
  if (block == nullptr || blockLength < 4) return lastError = aErrParam;
  Log::FPrintf(stdout, sFirm, "NETWORK: Loader Transfer (addr=%08X, len=%d)\n", sAddress(block, blockLength),
               blockLength - 4);
  uint32_t count = 0;
  return LoaderBlockTransfer(block + 4, blockLength - 4, count);
}

// Gives the device two chances to confirm the start: once on the present link and once after
// reconnecting. LOAD itself is sent a single time. Whatever went wrong in the replies, the caller
// sees aErrTimeout.
aErr NetworkClass::LoaderStart() {
  lastError = aErrNone;
  Log::FPrintf(stdout, sFirm, "NETWORK: Loader Start {cmdUPGRADE, val_UPGRADE_LOAD}\n");
  const uint8_t request[2] = {cmdUPGRADE, val_UPGRADE_LOAD};
  if (UpgradeSend(request, sizeof(request), "NETWORK: Error sending UPGRADE_LOAD (%d)\n") != aErrNone) return lastError;
  aPacket* reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_LOAD, 2);
  if (reply != nullptr && lastError == aErrNone) {
    aPacket_Destroy(&reply);
    Log::FPrintf(stdout, sFirm, "NETWORK: Loader validated start \n");
    return lastError = aErrNone;
  }
  if (reply != nullptr) aPacket_Destroy(&reply);

  // No valid reply: the device restarts into its loader and drops the link.
  aErr err = Reconnect(kReconnectDelayMs);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sFirm, "NETWORK: Invalid or reply when starting loader. [%d, %s]\n", err, GetErrorText(err));
    GetSerialNumber();
    // Set after GetSerialNumber, whose own outcome is not used, so that the timeout is what
    // remains in lastError.
    return lastError = aErrTimeout;
  }
  // Waits for the confirmation on the new link without repeating the request.
  reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_LOAD, 2);
  if (reply != nullptr && lastError == aErrNone) {
    aPacket_Destroy(&reply);
    Log::FPrintf(stdout, sFirm, "NETWORK: Loader validated start (Reconnect) \n");
    return lastError = aErrNone;
  }
  if (reply != nullptr) aPacket_Destroy(&reply);
  err = lastError;
  Log::FPrintf(stdout, sFirm, "NETWORK: Invalid or reply when starting loader (Reconnect). [%d, %s]\n", err,
               GetErrorText(err));
  GetSerialNumber();
  return lastError = aErrTimeout;
}

// Announces a firmware block by its address and learns how large the chunks may be. blockSize is
// logged on entry, so the caller must initialize it, and it is overwritten only on success.
aErr NetworkClass::TransferPrepare(const uint8_t* block, uint32_t blockLength, uint8_t flags, uint16_t& blockSize) {
  lastError = aErrNone;
  if (block == nullptr || blockLength < 4) return lastError = aErrParam;
  Log::FPrintf(stdout, sFirm, "NETWORK: TransferPrepare(..., %d, %02X, %d)\n", blockLength, flags, blockSize);
  Log::FPrintf(stdout, sFirm, "NETWORK: TransferPrepare {cmdUPGRADE, val_UPGRADE_PREPARE, %02X, [%02X %02X %02X %02X]} \n",
               flags, block[0], block[1], block[2], block[3]);
  Log::FPrintf(stdout, sFirm, "NETWORK: Address: %d\n", NetworkClass::ReadBigEndian(block));
  const uint8_t request[7] = {cmdUPGRADE, val_UPGRADE_PREPARE, flags, block[0], block[1], block[2], block[3]};
  if (UpgradeSend(request, sizeof(request), "NETWORK: Error sending UPGRADE_PREPARE (%d)\n") != aErrNone) {
    return lastError;
  }
  aPacket* reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_STATUS, 5);
  // A timeout is reported as such and kept apart from a refusal, so the caller can treat the two
  // differently.
  if (reply == nullptr && lastError == aErrTimeout) {
    Log::FPrintf(stdout, sFirm, "NETWORK: No response when issuing PREPARE command.\n");
    return lastError;
  }
  if (reply == nullptr) {  // the device's error reply: a refusal, never taken for a lost reply
    Log::FPrintf(stdout, sFirm, "NETWORK: Invalid or error reply when initializing loader for firmware.\n");
    return lastError = aErrInvalidOption;
  }
  if (lastError != aErrNone) {  // a reply of the wrong length
    aPacket_Destroy(&reply);
    return lastError;
  }
  const uint8_t status = reply->data[2];
  // Most significant byte first: 0x01 and 0x00 give 256. A size of 0 passes here and is turned
  // down by FirmwareTransfer.
  const uint16_t size = static_cast<uint16_t>(reply->data[3] << 8 | reply->data[4]);
  aPacket_Destroy(&reply);
  if (status != 0) {
    Log::FPrintf(stdout, sFirm, "NETWORK: Invalid or error reply when initializing loader for firmware.\n");
    return lastError = aErrInvalidOption;
  }
  blockSize = size;
  Log::FPrintf(stdout, sFirm, "NETWORK: Loader validated firmware init [%d block size]\n", blockSize);
  return lastError = aErrNone;
}

// Needs remaining to be no more than blockLength, as the unsigned subtraction would wrap
// otherwise. With 100 of 200 left, n is 30: thirty bar characters, the arrow, 29 spaces and 50%.
// The leading carriage return redraws the same console line, and the flush shows it although no
// newline follows.
void NetworkClass::DrawProgress(uint32_t blockLength, uint32_t remaining) {
  const double f = blockLength > 0 ? static_cast<double>(blockLength - remaining) / blockLength : 1.0;
  const int n = static_cast<int>(kBarWidth * f);
  Log::FPrintf(stdout, 0, "\r[%.*s>%*s] (%3d%% ) ", n, kBar, kBarWidth - 1 - n, "", static_cast<int>(100 * f));
  fflush(stdout);
}

// Alternates two steps until the image is through: move one chunk to the loader, then have it
// written. An image of 1000 bytes with a block size of 256 goes as 256, 256, 256 and 232, and each
// 256 takes ten DATA requests inside LoaderBlockTransfer.
aErr NetworkClass::FirmwareTransfer(const uint8_t* block, uint32_t blockLength, uint16_t blockSize) {
  lastError = aErrNone;
  if (block == nullptr || blockLength < 4) return lastError = aErrParam;
  const uint32_t imageLength = blockLength - 4;
  Log::FPrintf(stdout, sFirm, "NETWORK: Firmware Transfer (addr=%08X, len=%d)\n", NetworkClass::ReadBigEndian(block), imageLength);
  // A loader that asks for chunks of 0 bytes would never finish.
  if (blockSize == 0 && imageLength > 0) {
    Log::FPrintf(stdout, 0, "NETWORK: Failed to transfer firmware\n");
    return lastError = aErrRange;
  }
  const uint8_t* image = block + 4;
  uint32_t remaining = imageLength;
  DrawProgress(blockLength, remaining);
  while (remaining > 0 && lastError == aErrNone) {
    const uint32_t chunk = remaining < blockSize ? remaining : blockSize;
    uint32_t count = 0;
    // The offset is what has been sent so far, since remaining shrinks from imageLength towards 0.
    if (LoaderBlockTransfer(image + (imageLength - remaining), chunk, count) != aErrNone) break;
    remaining -= chunk;
    DrawProgress(blockLength, remaining);
    Log::FPrintf(stdout, sFirm, "\nNETWORK: accepted %d more bytes (%d of %d remaining)\n", chunk, remaining,
                 blockLength);
    // The result is taken from lastError by the loop condition. That test has to come before the
    // next chunk, because LoaderBlockTransfer clears lastError when it starts.
    FirmwareWrite(chunk);
  }
  // Blanks the progress bar with 85 spaces, wider than the bar line, and returns to the start of
  // the line.
  Log::FPrintf(stdout, 0, "\r%85s\r", "");
  Log::FPrintf(stdout, sFirm, "NETWORK: transferred %d of %d bytes\n", imageLength - remaining, imageLength);
  if (lastError != aErrNone) Log::FPrintf(stdout, 0, "NETWORK: Failed to transfer firmware\n");
  return lastError;
}

// Tells the loader to write the chunk it has just received. The length travels as two bytes, high
// byte first, so 256 becomes 0x01 0x00; it fits because FirmwareTransfer limits chunks to a 16-bit
// block size.
aErr NetworkClass::FirmwareWrite(uint32_t length) {
  Log::FPrintf(stdout, sFirm, "NETWORK: Firmware Write {cmdUPGRADE, val_UPGRADE_WRITE, %d}\n\n", length);
  const uint8_t request[4] = {cmdUPGRADE, val_UPGRADE_WRITE, static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length)};
  aErr err = SendPacket(request, sizeof(request));
  if (err != aErrNone) {
    Log::FPrintf(stdout, sFirm, "NETWORK: Error sending UPGRADE_WRITE (%d, %s)\n", err, GetErrorText(err));
    return err;
  }
  aPacket* reply = ReceiveCommandResponsePacket(cmdUPGRADE, val_UPGRADE_STATUS, 3);
  // The order matters: the data is read only once the reply exists and has the expected length.
  const bool valid = reply != nullptr && lastError == aErrNone && reply->data[2] == 0;
  if (reply != nullptr) aPacket_Destroy(&reply);
  if (!valid) {
    Log::FPrintf(stdout, sFirm, "NETWORK: invalid or error reply when loader writing firmware.\n\n");
    return lastError = aErrInvalidOption;
  }
  Log::FPrintf(stdout, sFirm, "NETWORK: Loader validated write\n\n");
  return lastError = aErrNone;
}

// Sends the request and pauses without waiting for an answer, so a good result says nothing about
// whether the device came back up.
aErr NetworkClass::LoaderReboot() {
  Log::FPrintf(stdout, sFirm, "NETWORK: LoaderReboot {cmdUPGRADE, val_UPGRADE_REBOOT} \n");
  const uint8_t request[2] = {cmdUPGRADE, val_UPGRADE_REBOOT};
  if (SendPacket(request, sizeof(request)) != aErrNone) {
    Log::FPrintf(stdout, sFirm, "NETWORK: Error sending Loader REBOOT\n");
    return lastError;
  }
  aTime_MSSleep(kAfterRebootMs);
  return lastError;
}
