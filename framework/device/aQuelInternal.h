#pragma once
// The connection record and the library-internal operations on it.

#include "aKorvane2/vqnThread.h"
#include "aMutexLockInternal.h"
#include "device/aPacketInternal.h"

struct aQuelSerialStream;

// One list head per module address 2, 4, ... 252.
constexpr unsigned kQuelSerialSlots = 126;
constexpr size_t kQuelNameSize = 80;

struct aQuel {
  aIOLibRef lib;
  aStreamRef debugStream;
  aStreamRef moduleStream;
  aStreamRef relayStream;
  uint32_t check;
  aMemPoolRef pool;
  vqnMutex* poolMutex;  // "quel packet pool": every allocation and release
  aPacket moduleReceive;
  aPacket relayReceive;
  aPacketList* moduleList;
  aPacketList* relayList;
  aQuelHeartbeatProc heartbeatProc;
  void* heartbeatReference;
  aQuelNotifyProc notifyProc;
  void* notifyReference;
  uint32_t syncState;  // 0 synchronised, 1 flushing, 2-5 awaiting the probe answer
  uint8_t syncAddress;
  aQuelSerialStream* serialSlots[kQuelSerialSlots];  // newest first
  char name[kQuelNameSize];
};

inline bool sQuelValid(const aQuel* quel) { return quel && quel->check == aCHECK_QUEL; }

// Holds the connection's pool mutex for a scope.
class QuelPoolLock : public MutexLock {
 public:
  explicit QuelPoolLock(aQuel* quel) : MutexLock(quel->poolMutex) {}
};

// A zeroed packet record from the pool (pool mutex held inside).
aErr sQuelAllocPacket(aQuel* quel, aPacket** pPacket);
// Back to the pool (pool mutex held inside); the check word is cleared.
aErr sQuelFreePacket(aQuel* quel, aPacket* packet);

// Reads and processes what the stream holds now: 0 when it ran dry,
// aErrNotFound while re-synchronising.
aErr aQuel_DrainStream(aQuel* quel, aStreamRef stream, aPacket* receivePacket, bool answerHeartbeats,
                       uint8_t packetFlags, aPacketList* list);
// One time-stamped line to the debug file, when there is one.
void aQuel_LogDebug(aQuel* quel, const char* text);
// The packet's debug text to the debug file.
void sQuelLogPacket(aQuel* quel, const aPacket* packet);

// Module serial streams (aQuelSerialStream.cpp): incoming serial data
// (command 75, with acknowledgements) and relay data (command 60) go to the
// module's streams; packets without a stream are dropped.
void sQuelSerialDeliver(aQuel* quel, const aPacket* packet);
void sQuelRelayDeliver(aQuel* quel, const aPacket* packet);
// Deletes every serial stream of every module; the first failure stops.
aErr sQuelDeleteSerialStreams(aQuel* quel);
