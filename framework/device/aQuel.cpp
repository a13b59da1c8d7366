// The procedural device connection: making and releasing it, its streams
// and callbacks, the debug file, and sending packets.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aKorvane2/vqnException.h"
#include "device/aQuelInternal.h"

namespace {

// Sets up a connection with its pool, packet lists and optional debug log, and sends packets over
// its module stream. Creation acquires resources in steps, and sQuelFree undoes however many
// succeeded; release closes the streams first, then the log, then uses the same routine. The
// connection owns the streams given to aQuel_SetStream and the packets given to the send calls,
// and destroys both. Log lines are written only while a debug stream exists, so the other calls
// can log without asking.
constexpr size_t kPacketsPerBlock = 16;
constexpr uint16_t kDebugTextSize = 80;
constexpr const char* kDebugFilePrefix = "QuelDebug";

// Frees what a half-made connection holds.
void sQuelFree(aQuel* quel) {
  // Works on partly built connections because the record starts zeroed and each part is tested.
  // The lists go first since they return their packets to the pool under the pool mutex; the
  // library reference goes last since the pool needs it.
  if (quel->moduleList) aPacketList_Destroy(quel, quel->moduleList);
  if (quel->relayList) aPacketList_Destroy(quel, quel->relayList);
  if (quel->pool) aMemPool_Destroy(quel->lib, quel->pool, nullptr);
  delete quel->poolMutex;
  if (quel->lib) aIO_ReleaseLibRef(quel->lib, nullptr);
  quel->check = 0;
  free(quel);
}

// The debug log goes to "QuelDebug" + name when that file already exists.
void sQuelOpenDebugFile(aQuel* quel) {
  char fileName[sizeof "QuelDebug" + kQuelNameSize];
  snprintf(fileName, sizeof fileName, "%s%s", kDebugFilePrefix, quel->name);
  aFileRef probe = nullptr;
  // Opening for reading is purely an existence test, and it is what lets a user switch logging on
  // by creating the file.
  if (aFile_Open(quel->lib, fileName, aFileModeRead, aFileAreaWorking, &probe, nullptr) != 0) return;
  aFile_Close(quel->lib, probe, nullptr);
  aStreamRef stream = nullptr;
  if (aStream_CreateFileOutput(quel->lib, fileName, aFileAreaWorking, &stream, nullptr) != 0) return;
  // Stored before the first lines are logged, since aQuel_LogDebug writes nothing without it.
  quel->debugStream = stream;
  aQuel_LogDebug(quel, "QuelDebug file with timestamps in ~msec.");
  aQuel_LogDebug(quel, "aQuel Library Opened");
}

// Sends a packet that has been validated; the packet is destroyed.
aErr sQuelSendValid(aQuel* quel, aPacket* packet) {
  // Without a module stream the send fails with aErrIO, but the packet is still consumed below.
  aErr err = quel->moduleStream ? aPacket_WriteToStream(packet, quel->moduleStream) : aErrIO;
  if (err == aErrNone)
    sQuelLogPacket(quel, packet);
  else
    aQuel_LogDebug(quel, "send err");
  // Freed whether or not the write worked, and after the logging, which still reads the packet.
  sQuelFreePacket(quel, packet);
  return err;
}

}  // namespace

void aQuel_LogDebug(aQuel* quel, const char* text) {
  if (!quel->debugStream) return;
  unsigned long ticks = 0;
  if (aIO_GetMSTicks(quel->lib, &ticks, nullptr) != 0) return;
  char line[256];
  // Ticks are padded to eight digits: 1234 gives "00001234: send err". Text beyond the buffer is
  // cut.
  snprintf(line, sizeof line, "%08lu: %s", ticks, text);
  aStream_WriteLine(quel->lib, quel->debugStream, line, nullptr);
}

void sQuelLogPacket(aQuel* quel, const aPacket* packet) {
  // Tested here as well, to save formatting a packet when nothing is being logged.
  if (!quel->debugStream) return;
  char text[kDebugTextSize];
  if (aPacket_Format(quel, packet, text, sizeof text, nullptr) == 0) aQuel_LogDebug(quel, text);
}

extern "C" {

int aQuel_GetLibRef(aQuel** pQuel, aErr* pErr) { return aQuel_GetNamedLibRef(pQuel, "", pErr); }

int aQuel_GetNamedLibRef(aQuel** pQuel, const char* name, aErr* pErr) {
  if (!pQuel) return sResult(aErrParam, pErr);
  *pQuel = nullptr;
  // Zeroed memory matters: sQuelFree recognises the parts not yet made by their null pointers.
  aQuel* quel = static_cast<aQuel*>(calloc(1, sizeof(aQuel)));
  if (!quel) return sResult(aErrMemory, pErr);
  quel->check = aCHECK_QUEL;
  strlcpy(quel->name, name ? name : "", sizeof quel->name);
  aErr err = aErrNone;
  if (aIO_GetLibRef(&quel->lib, &err) == 0) {
    // The incoming flag makes packets from the module print with < in the log; relay packets start
    // without it.
    aPacket_Init(&quel->moduleReceive, aPACKET_INCOMING);
    aPacket_Init(&quel->relayReceive, 0);
    aMemPool_Create(quel->lib, sizeof(aPacket), kPacketsPerBlock, &quel->pool, &err);
  }
  if (err == aErrNone) {
    // The exception is turned into an error code here because it must not leave a function with C
    // linkage.
    try {
      quel->poolMutex = vqnOSFactory::mutex("quel packet pool");
    } catch (const vqnException& e) {
      err = e.code();
    }
    if (!quel->poolMutex && err == aErrNone) err = aErrMemory;
  }
  // The lists come after the mutex, so wherever a list exists to be destroyed, the lock it needs
  // exists too.
  if (err == aErrNone) err = aPacketList_Create(quel->pool, &quel->moduleList);
  if (err == aErrNone) err = aPacketList_Create(quel->pool, &quel->relayList);
  if (err != aErrNone) {
    sQuelFree(quel);
    return sResult(err, pErr);
  }
  *pQuel = quel;
  // Comes last and reports nothing: a connection without a debug file is still a success.
  sQuelOpenDebugFile(quel);
  return sResult(aErrNone, pErr);
}

int aQuel_ReleaseLibRef(aQuel* quel, aErr* pErr) {
  if (!sQuelValid(quel)) return sResult(aErrParam, pErr);
  // If this fails, release stops before anything else is torn down, and the connection remains
  // valid for another attempt.
  aErr err = sQuelDeleteSerialStreams(quel);
  if (err != aErrNone) return sResult(err, pErr);
  aQuel_SetStream(quel, nullptr, aQuelRelayStream, nullptr);
  aQuel_SetStream(quel, nullptr, aQuelModuleStream, nullptr);
  // Logged after the streams are closed, so their closing appears in the file, and before the
  // debug stream itself is destroyed.
  aQuel_LogDebug(quel, "aQuel Library Closed");
  if (quel->debugStream) aStream_Destroy(quel->lib, quel->debugStream, nullptr);
  quel->debugStream = nullptr;
  sQuelFree(quel);
  return sResult(aErrNone, pErr);
}

int aQuel_GetVersion(aQuel* quel, unsigned long* pVersion, aErr* pErr) {
  if (!sQuelValid(quel) || !pVersion) return sResult(aErrParam, pErr);
  *pVersion = aQUEL_VERSION;
  return sResult(aErrNone, pErr);
}

// Takes ownership of the stream and destroys the one it replaces; a null stream just clears the
// slot.
int aQuel_SetStream(aQuel* quel, aStreamRef stream, int which, aErr* pErr) {
  if (!sQuelValid(quel) || (which != aQuelModuleStream && which != aQuelRelayStream))
    return sResult(aErrParam, pErr);
  aQuel_LogDebug(quel, which == aQuelModuleStream ? "aQuel Module Stream Changing" : "aQuel Relay Stream Changing");
  aStreamRef& slot = which == aQuelModuleStream ? quel->moduleStream : quel->relayStream;
  aErr err = aErrNone;
  if (slot) {
    aStreamRef old = slot;
    // Emptied before the destroy, so the slot does not point at a stream that is going away.
    slot = nullptr;
    aQuel_LogDebug(quel, "aQuel Stream Cleared");
    aStream_Destroy(quel->lib, old, &err);
    aQuel_LogDebug(quel, "aQuel Stream Destroyed");
  }
  // If destroying the old stream failed, the new one is not taken: the slot stays empty and the
  // caller still owns the stream.
  if (stream && err == aErrNone) {
    slot = stream;
    aQuel_LogDebug(quel, "aQuel Stream Set");
  }
  return sResult(err, pErr);
}

int aQuel_SetHBCallback(aQuel* quel, aQuelHeartbeatProc proc, void* reference, aErr* pErr) {
  if (!sQuelValid(quel)) return sResult(aErrParam, pErr);
  quel->heartbeatProc = proc;
  quel->heartbeatReference = reference;
  return sResult(aErrNone, pErr);
}

int aQuel_SetNotifyCmdCallback(aQuel* quel, aQuelNotifyProc proc, void* reference, aErr* pErr) {
  if (!sQuelValid(quel)) return sResult(aErrParam, pErr);
  quel->notifyProc = proc;
  quel->notifyReference = reference;
  return sResult(aErrNone, pErr);
}

int aQuel_DebugLine(aQuel* quel, const char* text, aErr* pErr) {
  if (!sQuelValid(quel) || !text) return sResult(aErrParam, pErr);
  aQuel_LogDebug(quel, text);
  return sResult(aErrNone, pErr);
}

// Consumes a valid packet whatever the outcome, including one refused for its length, so the
// caller must not use or destroy it afterwards.
int aQuel_SendPacket(aQuel* quel, aPacket* packet, aErr* pErr) {
  if (!sQuelValid(quel) || !sPacketValid(packet)) return sResult(aErrParam, pErr);
  if (packet->length > aPACKET_MAX_DATA) {
    sQuelFreePacket(quel, packet);
    return sResult(aErrRange, pErr);
  }
  return sResult(sQuelSendValid(quel, packet), pErr);
}

// Sends all packets in one write or none. With three packets of which the second has length 9, the
// result is aErrRange, nothing is written, and all three go back to the pool.
int aQuel_SendPackets(aQuel* quel, aPacket** packets, uint32_t count, aErr* pErr) {
  if (!sQuelValid(quel) || (!packets && count > 0)) return sResult(aErrParam, pErr);
  aErr err = aErrNone;
  // The whole array is checked before anything is written, so one bad entry cannot leave part of
  // the batch sent.
  for (uint32_t i = 0; i < count && err == aErrNone; ++i) {
    if (!sPacketValid(packets[i]))
      err = aErrParam;
    else if (packets[i]->length > aPACKET_MAX_DATA)
      err = aErrRange;
  }
  if (err == aErrNone) {
    err = quel->moduleStream ? aPacket_WritePacketsToStream(packets, count, quel->moduleStream) : aErrIO;
    if (err == aErrNone)
      for (uint32_t i = 0; i < count; ++i) sQuelLogPacket(quel, packets[i]);
    else
      aQuel_LogDebug(quel, "send err");
  }
  // The connection took every packet: the valid ones go back to the pool.
  for (uint32_t i = 0; i < count; ++i)
    if (sPacketValid(packets[i])) sQuelFreePacket(quel, packets[i]);
  // The array is consumed as well, so it must come from malloc. Only the parameter error at the
  // top leaves it with the caller.
  free(packets);
  return sResult(err, pErr);
}

}  // extern "C"
