// Reading a connection: the stream drain with its link synchronisation, and
// aQuel_GetPacket, which hands out queued packets or forwards them to and
// from the relay stream.

#include "device/aQuelInternal.h"

namespace {

constexpr uint8_t kCommandNotify = 24;
constexpr uint8_t kCommandSerialData = 75;
constexpr uint8_t kCommandRelayData = 60;
// When bytes still arrive after 250 ms the flush gives up for this call. syncState stays
// kFlushing, so the next drain carries on and a stream that never pauses cannot hold the caller.
constexpr uint64_t kFlushLimitUS = 250000;

enum SyncState : uint32_t { kSynced = 0, kFlushing, kAwaitAddress, kAwaitZero, kAwaitSecondAddress, kAwaitSecondZero };

// One byte, or the read's error (aErrNotReady when nothing is waiting).
aErr sReadByte(aQuel* quel, aStreamRef stream, uint8_t* byte) {
  aErr err = aErrNone;
  aStream_Read(quel->lib, stream, byte, 1, &err);
  return err;
}

void sResync(aQuel* quel, uint32_t state) { quel->syncState = state; }

// States 1 to 5: flush, probe, and read the module's answer [a][0][a][0].
aErr sSyncStep(aQuel* quel, aStreamRef stream) {
  uint8_t byte = 0;
  if (quel->syncState == kFlushing) {
    aQuel_LogDebug(quel, "aQuel Re-Sync Flushing");
    uint64_t start = sMonotonicUS();
    for (;;) {
      aErr err = sReadByte(quel, stream, &byte);
      // The probe goes out only once nothing is waiting, so that old bytes are not taken for its
      // answer.
      if (err == aErrNotReady) break;
      if (err != aErrNone) return err;
      if (sMonotonicUS() - start >= kFlushLimitUS) return aErrNotFound;
    }
    aQuel_LogDebug(quel, "aQuel Re-Sync Phase 1");
    static const uint8_t kProbes[4] = {aPACKET_PROBE_ADDRESS, 0, aPACKET_PROBE_ADDRESS, 0};
    aErr err = aErrNone;
    aStream_Write(quel->lib, stream, kProbes, sizeof kProbes, &err);
    if (err != aErrNone) return err;
    sResync(quel, kAwaitAddress);
    aQuel_LogDebug(quel, "aQuel Re-Sync Phase 2");
    return aErrNotFound;
  }
  // Each call takes at most one byte of the answer. With nothing waiting the state is kept, and
  // aErrNotFound tells the caller that synchronising goes on.
  aErr err = sReadByte(quel, stream, &byte);
  if (err == aErrNotReady) return aErrNotFound;
  if (err != aErrNone) return err;
  switch (quel->syncState) {
    case kAwaitAddress:
      // An address is even and not 0: the answer 4, 0, 4, 0 passes through all four waiting
      // states, while a first byte of 5 leads back to kFlushing and a new probe.
      if (byte != 0 && !(byte & 1)) {
        quel->syncAddress = byte;
        sResync(quel, kAwaitZero);
        aQuel_LogDebug(quel, "aQuel Re-Sync Phase 3");
      } else {
        sResync(quel, kFlushing);
      }
      break;
    case kAwaitZero:
      if (byte == 0) {
        sResync(quel, kAwaitSecondAddress);
        aQuel_LogDebug(quel, "aQuel Re-Sync Phase 4");
      } else {
        sResync(quel, kFlushing);
      }
      break;
    case kAwaitSecondAddress:
      if (byte == quel->syncAddress) {
        sResync(quel, kAwaitSecondZero);
      } else {
        aQuel_LogDebug(quel, "restart 3");
        sResync(quel, kFlushing);
      }
      break;
    case kAwaitSecondZero:
      if (byte == 0) {
        sResync(quel, kSynced);
        aQuel_LogDebug(quel, "aQuel Sync Acquired");
      } else {
        sResync(quel, kFlushing);
      }
      break;
    default:
      sResync(quel, kFlushing);
      break;
  }
  // Even the byte that completes the answer gives aErrNotFound; packets are read from the next
  // drain on.
  return aErrNotFound;
}

// Answers a heartbeat [a][2][0][v] with [a][2][0][v + 2].
aErr sAnswerHeartbeat(aQuel* quel, const aPacket* heartbeat) {
  // The cast keeps the sum in one byte: 0 is answered with 2, 255 with 1.
  uint8_t data[2] = {0, static_cast<uint8_t>(heartbeat->data[1] + 2)};
  aPacket* reply = nullptr;
  // A reply that cannot be made is not reported as an error, so the drain goes on and this
  // heartbeat stays unanswered.
  if (aPacket_Create(quel, heartbeat->address, 2, data, &reply, nullptr) != 0) return aErrNone;
  aErr err = aErrNone;
  aQuel_SendPacket(quel, reply, &err);
  return err;
}

// What happens to one complete packet of a stream whose heartbeats are
// answered.
aErr sDispatch(aQuel* quel, const aPacket* packet, aPacketList* list) {
  if (sPacketIsHeartbeat(packet)) {
    if (quel->heartbeatProc) quel->heartbeatProc(packet->data[1] == 0, quel->heartbeatReference);
    // With a relay stream the heartbeat is queued, for sRelayPass to forward to the relay host.
    if (quel->relayStream) return aPacketList_AddCopy(quel, list, packet);
    return sAnswerHeartbeat(quel, packet);
  }
  if (packet->length < 2) return aPacketList_AddCopy(quel, list, packet);
  uint8_t command = packet->data[0];
  if (command == kCommandNotify) {
    // Without a procedure the packet is dropped. A procedure that returns aErrNotFound has not
    // taken it, so it is queued; another error ends the drain.
    if (!quel->notifyProc) return aErrNone;
    aErr err = quel->notifyProc(packet->data + 1, static_cast<uint8_t>(packet->length - 1), quel->notifyReference);
    if (err == aErrNotFound) return aPacketList_AddCopy(quel, list, packet);
    return err;
  }
  if (command == kCommandSerialData && packet->length >= 3) {
    sQuelSerialDeliver(quel, packet);
    return aErrNone;
  }
  if (command == kCommandRelayData) {
    sQuelRelayDeliver(quel, packet);
    return aErrNone;
  }
  return aPacketList_AddCopy(quel, list, packet);
}

}  // namespace

aErr aQuel_DrainStream(aQuel* quel, aStreamRef stream, aPacket* receivePacket, bool answerHeartbeats,
                       uint8_t packetFlags, aPacketList* list) {
  if (!stream) return aErrNone;
  if (quel->syncState != kSynced) return sSyncStep(quel, stream);
  for (;;) {
    uint8_t byte = 0;
    if (sReadByte(quel, stream, &byte) != aErrNone) return aErrNone;
    aErr err = aPacket_AddByte(receivePacket, byte);
    if (err == aErrPacket) {
      sResync(quel, kFlushing);
      // Accepted addresses are even, so 1 matches none of them until kAwaitAddress stores a real
      // one.
      quel->syncAddress = 1;
      aPacket_Init(receivePacket, packetFlags);
      aQuel_LogDebug(quel, "aQuel Sync Lost");
      return aErrNotFound;
    }
    if (err != aErrNone) {
      aPacket_Init(receivePacket, packetFlags);
      return err;
    }
    // receivePacket keeps a half-read packet between calls: with three of five bytes here now, the
    // next drain goes on with the fourth.
    if (!aPacket_Complete(receivePacket)) continue;
    sQuelLogPacket(quel, receivePacket);
    err = answerHeartbeats ? sDispatch(quel, receivePacket, list) : aPacketList_AddCopy(quel, list, receivePacket);
    // Emptied before the error check, so that a packet whose handling failed is not still there
    // when the next drain adds bytes.
    aPacket_Init(receivePacket, packetFlags);
    if (err != aErrNone) return err;
  }
}

namespace {

// One pass with a relay stream: module packets go to the relay host, the
// relay host's packets go to the module.
aErr sRelayPass(aQuel* quel, aPacketFilter filter, void* reference) {
  bool ioFailed = false;
  // With answerHeartbeats false sDispatch is not run, so notify, serial and relay commands are
  // queued for the host like other packets.
  aErr err = aQuel_DrainStream(quel, quel->moduleStream, &quel->moduleReceive, false, aPACKET_INCOMING,
                               quel->moduleList);
  ioFailed |= err == aErrIO;
  err = aQuel_DrainStream(quel, quel->relayStream, &quel->relayReceive, false, 0, quel->relayList);
  ioFailed |= err == aErrIO;
  aPacket* packet = nullptr;
  // Stays true when no module packet was queued, so the host's packets still move. A failed write
  // to the relay leaves them in their list for a later pass.
  bool forwarded = true;
  if (aPacketList_GetFirst(quel->moduleList, filter, reference, &packet) == aErrNone) {
    err = aPacket_WriteToStream(packet, quel->relayStream);
    // Freed whether or not the write succeeded: a packet is offered to the relay once.
    sQuelFreePacket(quel, packet);
    ioFailed |= err == aErrIO;
    forwarded = err == aErrNone;
  }
  if (forwarded && aPacketList_GetFirst(quel->relayList, filter, reference, &packet) == aErrNone) {
    if (sPacketIsHeartbeat(packet) && quel->heartbeatProc)
      quel->heartbeatProc(packet->data[1] == 0, quel->heartbeatReference);
    err = quel->moduleStream ? aPacket_WriteToStream(packet, quel->moduleStream) : aErrIO;
    sQuelFreePacket(quel, packet);
    ioFailed |= err == aErrIO;
  }
  // A pass moves at most one packet each way and never gives aErrNone, because no packet is handed
  // to the caller: even after forwarding, the result is aErrNotFound.
  return ioFailed ? aErrIO : aErrNotFound;
}

}  // namespace

extern "C" int aQuel_GetPacket(aQuel* quel, aPacketFilter filter, void* reference, uint32_t timeout,
                               aPacket** pPacket, aErr* pErr) {
  if (!sQuelValid(quel) || !pPacket) return sResult(aErrParam, pErr);
  if (!quel->moduleStream) return sResult(aErrNotReady, pErr);
  // timeout plays no part here: there is one pass without sleeping, so forwarding goes on only
  // while the caller keeps calling.
  if (quel->relayStream) return sResult(sRelayPass(quel, filter, reference), pErr);
  // Counted on the monotonic clock, so that a loaded machine's late sleeps
  // cannot stretch the wait.
  uint64_t start = sMonotonicUS();
  for (;;) {
    aErr err = aQuel_DrainStream(quel, quel->moduleStream, &quel->moduleReceive, true, aPACKET_INCOMING,
                                 quel->moduleList);
    // aErrNotFound means synchronising is under way; packets queued earlier can still be handed
    // out.
    if (err != aErrNone && err != aErrNotFound) return sResult(err, pErr);
    aPacket* packet = nullptr;
    err = aPacketList_GetFirst(quel->moduleList, filter, reference, &packet);
    if (err == aErrNone) {
      *pPacket = packet;
      return sResult(aErrNone, pErr);
    }
    if (err != aErrNotFound) return sResult(err, pErr);
    // Tested after the search, so a timeout of 0 still makes one full attempt. Whole milliseconds
    // count: with timeout 2, 1999 us go on and 2000 us end the wait.
    if ((sMonotonicUS() - start) / 1000 >= timeout) return sResult(aErrTimeout, pErr);
    osMSSleep(1);
  }
}
