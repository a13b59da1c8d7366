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
// One request and its answer on a connection the caller's thread drains:
// what the stream holds is read first and the queued packets from module
// that filter accepts (answers to earlier requests) are dropped; then the
// request [module][data] is sent and the first packet from module that
// filter accepts is awaited for at most timeout ms. The caller destroys the
// reply.
aErr aQuel_Exchange(aQuel* quel, uint8_t module, const uint8_t* data, uint8_t length, aPacketFilter filter,
                    void* reference, uint32_t timeout, aPacket** reply);
// One time-stamped line to the debug file, when there is one.
void aQuel_LogDebug(aQuel* quel, const char* text);
// The packet's debug text to the debug file.
void sQuelLogPacket(aQuel* quel, const aPacket* packet);

// Module serial streams (aQuelSerialStream.cpp): incoming serial data
// (command 75, with acknowledgements) and relay data (command 60) go to the
// module's streams; packets without a stream are dropped.
void sQuelSerialDeliver(aQuel* quel, const aPacket* packet);
void sQuelRelayDeliver(aQuel* quel, const aPacket* packet);
// Detaches every serial stream from the connection; their holders still
// destroy them.
aErr sQuelDeleteSerialStreams(aQuel* quel);

// Sends one packet for a serial stream in place of aQuel_SendPacket; takes
// the packet on every path.
typedef aErr (*aQuelPacketSender)(aPacket* packet, void* reference);
// A serial stream (port 255: the relay) at the front of the module's slot
// list.
aErr aQuelSerialStream_Create(aQuel* quel, uint8_t module, uint8_t port, aStreamRef* out,
                              aQuelSerialStream** record);
// Unlinks and frees the record; also the stream's delete procedure.
aErr aQuelSerialStream_Delete(aQuelSerialStream* stream);
// aQuel_CreateSerialStream whose writes go through sender (when not null)
// and do not drain the connection themselves (another thread owns it).
int sQuelCreateSerialStream(aQuel* quel, uint8_t module, uint8_t port, aQuelPacketSender sender, void* reference,
                            aStreamRef* pStream, aErr* pErr);
