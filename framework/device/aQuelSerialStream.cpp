// Module serial streams of a connection: a module's serial port (or its
// relay, port 255) as a byte stream. Writes become packets to the module;
// the connection's drain puts the module's serial and relay bytes into the
// stream's receive buffer. The slot lists are changed and searched with the
// pool mutex held, so streams may be made and destroyed on any thread while
// another drains the connection.

#include <stdlib.h>
#include <string.h>

#include "aIOInternal.h"
#include "aKorvane2/vqnThread.h"
#include "device/aQuelInternal.h"

namespace {

constexpr uint8_t kCommandRelaySend = 59;
constexpr uint8_t kCommandSerialData = 75;
constexpr uint8_t kAcknowledged = 0x80;
constexpr uint8_t kRelayPort = 255;
constexpr size_t kGrowthStep = 32;
constexpr uint64_t kAckLimitMs = 1000;
constexpr unsigned long kAckPollMs = 1;

bool sModuleValid(uint8_t module) { return module >= 2 && module <= 252 && (module & 1) == 0; }
unsigned sSlot(uint8_t module) { return module / 2 - 1; }

}  // namespace

struct aQuelSerialStream {
  aQuel* quel;  // null once the connection was released
  uint8_t unacknowledged;
  uint8_t module;
  uint8_t port;
  vqnMutex* mutex;  // "stream"
  aStreamRef receive;
  aQuelSerialStream* next;
  aIOLibRef lib;  // its own: the stream may outlive the connection
  aQuelPacketSender sender;  // null: packets go out on the caller's thread
  void* senderReference;
};

namespace {

// The connection of a stream that is still attached, null otherwise.
aQuel* sAttached(aQuelSerialStream* s) {
  MutexLock lock(s->mutex);
  return s->quel;
}

// One packet to the module, through the sender when one is set.
aErr sSend(aQuelSerialStream* s, aQuel* quel, const uint8_t* data, uint8_t length) {
  aPacket* packet = nullptr;
  aErr err = aErrNone;
  if (aPacket_Create(quel, s->module, length, data, &packet, &err) != 0) return err;
  if (s->sender) return s->sender(packet, s->senderReference);
  aQuel_SendPacket(quel, packet, &err);
  return err;
}

// Without a sender the caller owns the connection and drains it itself.
aErr sDrainOnce(aQuelSerialStream* s, aQuel* quel) {
  if (s->sender) return aErrNone;
  aErr err = aQuel_DrainStream(quel, quel->moduleStream, &quel->moduleReceive, true, 4, quel->moduleList);
  return err == aErrNotFound ? aErrNone : err;
}

aErr sGet(unsigned char* byte, void* reference) {
  aQuelSerialStream* s = static_cast<aQuelSerialStream*>(reference);
  MutexLock lock(s->mutex);
  aErr err = aErrNone;
  if (aStream_Read(s->lib, s->receive, byte, 1, &err) != 0) return aErrNotReady;
  return aErrNone;
}

aErr sRelayWrite(const unsigned char* data, size_t length, void* reference) {
  aQuelSerialStream* s = static_cast<aQuelSerialStream*>(reference);
  aQuel* quel = sAttached(s);
  if (!quel) return aErrIO;
  aErr err = sDrainOnce(s, quel);
  for (size_t at = 0; err == aErrNone && at < length; at += 7) {
    uint8_t packet[8] = {kCommandRelaySend};
    uint8_t count = static_cast<uint8_t>(length - at < 7 ? length - at : 7);
    memcpy(packet + 1, data + at, count);
    err = sSend(s, quel, packet, static_cast<uint8_t>(count + 1));
  }
  return err;
}

aErr sRelayPut(const unsigned char* byte, void* reference) { return sRelayWrite(byte, 1, reference); }

// Waits until the module acknowledged every packet sent.
aErr sAwaitAck(aQuelSerialStream* s, aQuel* quel) {
  uint64_t start = sMonotonicUS() / 1000;
  for (;;) {
    {
      MutexLock lock(s->mutex);
      if (s->unacknowledged == 0) return aErrNone;
    }
    if (sMonotonicUS() / 1000 - start >= kAckLimitMs) return aErrTimeout;
    aErr err = sDrainOnce(s, quel);
    if (err != aErrNone) return err;
    osMSSleep(kAckPollMs);
  }
}

aErr sSerialWrite(const unsigned char* data, size_t length, void* reference) {
  aQuelSerialStream* s = static_cast<aQuelSerialStream*>(reference);
  aQuel* quel = sAttached(s);
  if (!quel) return aErrIO;
  aErr err = aErrNone;
  for (size_t at = 0; err == aErrNone && at < length; at += 6) {
    uint8_t packet[8] = {kCommandSerialData, s->port};
    uint8_t count = static_cast<uint8_t>(length - at < 6 ? length - at : 6);
    memcpy(packet + 2, data + at, count);
    {
      MutexLock lock(s->mutex);
      ++s->unacknowledged;
    }
    err = sSend(s, quel, packet, static_cast<uint8_t>(count + 2));
    if (err == aErrNone) err = sAwaitAck(s, quel);
    if (err != aErrNone) {
      // An acknowledgement that never comes must not hold up later writes.
      MutexLock lock(s->mutex);
      s->unacknowledged = 0;
    }
  }
  return err;
}

aErr sSerialPut(const unsigned char* byte, void* reference) { return sSerialWrite(byte, 1, reference); }

aErr sDelete(void* reference) { return aQuelSerialStream_Delete(static_cast<aQuelSerialStream*>(reference)); }

// Unlinks the record from its connection's slot list (pool mutex held).
void sUnlink(aQuel* quel, aQuelSerialStream* s) {
  for (aQuelSerialStream** at = &quel->serialSlots[sSlot(s->module)]; *at; at = &(*at)->next) {
    if (*at == s) {
      *at = s->next;
      break;
    }
  }
  s->next = nullptr;
}

// Writes into the stream's receive buffer (pool mutex held by the caller).
void sDeliver(aQuelSerialStream* s, const uint8_t* data, size_t length) {
  MutexLock lock(s->mutex);
  aStream_Write(s->lib, s->receive, data, length, nullptr);
}

int sCreate(aQuel* quel, uint8_t module, uint8_t port, aQuelPacketSender sender, void* senderReference,
            aStreamRef* pStream, aErr* pErr) {
  const bool relay = port == kRelayPort;
  if (!sQuelValid(quel) || !sModuleValid(module) || !pStream) return sResult(aErrParam, pErr);
  aQuelSerialStream* record = nullptr;
  {
    QuelPoolLock lock(quel);
    for (aQuelSerialStream* s = quel->serialSlots[sSlot(module)]; s; s = s->next)
      if (relay || s->port == port) return sResult(aErrBusy, pErr);
  }
  aErr err = aQuelSerialStream_Create(quel, module, port, pStream, &record);
  if (err == aErrNone) {
    // Not yet handed out: no write can run before the sender is set.
    record->sender = sender;
    record->senderReference = senderReference;
  }
  return sResult(err, pErr);
}

}  // namespace

aErr aQuelSerialStream_Create(aQuel* quel, uint8_t module, uint8_t port, aStreamRef* out, aQuelSerialStream** record) {
  aQuelSerialStream* s = static_cast<aQuelSerialStream*>(calloc(1, sizeof(aQuelSerialStream)));
  if (!s) return aErrMemory;
  s->quel = quel;
  s->module = module;
  s->port = port;
  aErr err = aErrNone;
  aIO_GetLibRef(&s->lib, &err);
  if (err == aErrNone) {
    s->mutex = vqnOSFactory::mutex("stream");
    if (!s->mutex) err = aErrMemory;
  }
  if (err == aErrNone) aStreamBuffer_Create(s->lib, kGrowthStep, &s->receive, &err);
  aStreamRef stream = nullptr;
  if (err == aErrNone) {
    bool relay = port == kRelayPort;
    aStream_Create(s->lib, sGet, relay ? sRelayPut : sSerialPut, relay ? sRelayWrite : sSerialWrite, sDelete, s,
                   &stream, &err);
  }
  if (err != aErrNone) {
    if (s->receive) aStream_Destroy(s->lib, s->receive, nullptr);
    delete s->mutex;
    if (s->lib) aIO_ReleaseLibRef(s->lib, nullptr);
    free(s);
    return err;
  }
  {
    QuelPoolLock lock(quel);
    aQuelSerialStream** head = &quel->serialSlots[sSlot(module)];
    s->next = *head;
    *head = s;
  }
  *out = stream;
  if (record) *record = s;
  return aErrNone;
}

aErr aQuelSerialStream_Delete(aQuelSerialStream* s) {
  if (!s) return aErrParam;
  aQuel* quel = sAttached(s);
  if (quel) {
    QuelPoolLock lock(quel);
    sUnlink(quel, s);
  }
  aErr err = aErrNone;
  if (aStream_Destroy(s->lib, s->receive, &err) != 0) return err;
  delete s->mutex;
  aIO_ReleaseLibRef(s->lib, nullptr);
  free(s);
  return aErrNone;
}

int aQuel_CreateRelayStream(aQuel* quel, uint8_t module, aStreamRef* pStream, aErr* pErr) {
  return sCreate(quel, module, kRelayPort, nullptr, nullptr, pStream, pErr);
}

int aQuel_CreateSerialStream(aQuel* quel, uint8_t module, uint8_t port, aStreamRef* pStream, aErr* pErr) {
  return sCreate(quel, module, port, nullptr, nullptr, pStream, pErr);
}

int sQuelCreateSerialStream(aQuel* quel, uint8_t module, uint8_t port, aQuelPacketSender sender, void* reference,
                            aStreamRef* pStream, aErr* pErr) {
  return sCreate(quel, module, port, sender, reference, pStream, pErr);
}

void sQuelSerialDeliver(aQuel* quel, const aPacket* packet) {
  if (!sModuleValid(packet->address)) return;
  uint8_t port = packet->data[1] & 0x7F;
  QuelPoolLock lock(quel);
  for (aQuelSerialStream* s = quel->serialSlots[sSlot(packet->address)]; s; s = s->next) {
    if (s->port != port) continue;
    if (packet->data[1] & kAcknowledged) {
      MutexLock streamLock(s->mutex);
      if (s->unacknowledged) --s->unacknowledged;
    } else {
      sDeliver(s, packet->data + 2, packet->length - 2u);
    }
    return;
  }
}

void sQuelRelayDeliver(aQuel* quel, const aPacket* packet) {
  if (!sModuleValid(packet->address) || packet->length < 2) return;
  // To the module's relay stream only, even when serial streams were made
  // after it.
  QuelPoolLock lock(quel);
  for (aQuelSerialStream* s = quel->serialSlots[sSlot(packet->address)]; s; s = s->next) {
    if (s->port != kRelayPort) continue;
    sDeliver(s, packet->data + 1, packet->length - 1u);
    return;
  }
}

aErr sQuelDeleteSerialStreams(aQuel* quel) {
  // The holders still own their streams: the records are detached and
  // freed when the holders destroy the streams.
  QuelPoolLock lock(quel);
  for (aQuelSerialStream*& head : quel->serialSlots) {
    while (aQuelSerialStream* s = head) {
      head = s->next;
      s->next = nullptr;
      MutexLock streamLock(s->mutex);
      s->quel = nullptr;
    }
  }
  return aErrNone;
}
