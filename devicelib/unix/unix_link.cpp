// Links: registry, receive and transmit threads, sync and heartbeats.

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "aLink.h"
#include "aMutex.h"
#include "aPacketDebug.h"
#include "aStreamUSB.h"
#include "aStreamsocket.h"
#include "aTime.h"

#define aLINK_CHECK 0xCEED

#define sREPORT(text, err) \
  printf("Error in File; %s on line; %d, %s: %d\n", "unix/unix_link", __LINE__, (text), (int)(err))

namespace {

enum Transport : uint32_t { kStream = 0, kUSB = 1, kTCPIP = 2 };

const uint32_t kStreamKey = 0xFFFFFFFF;
const int kReopenAttempts = 20;
const uint64_t kReopenPauseMs = 100;
const uint64_t kIOErrorPauseMs = 100;
// Idle threads sleep on their queue or stream, without a time limit (and so
// without a timer), until a packet is queued, input arrives or the link
// stops: a stop wakes both. A stream that cannot be woken is waited on in
// slices instead, after each of which the receive thread looks at the
// running flag again.
const uint32_t kInputSliceMs = 50;
const std::chrono::milliseconds kTransmitPace{1};
// Slice of a filtered wait, so that a stopping link ends its waiters early.
const uint64_t kAwaitSliceMs = 20;
// Time a stopping link gives its transmit thread to send what is queued.
const std::chrono::milliseconds kStopDrain{1000};

using Clock = std::chrono::steady_clock;

const uint8_t kSyncBurst[12] = {0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0};

struct LinkRecord {
  uint16_t check = 0;
  aLinkRef handle = 0;
  std::atomic<bool> running{false};
  std::atomic<int> status{INVALID_LINK_STREAM};
  std::atomic<aPacketFifoRef> input{0};
  std::atomic<aPacketFifoRef> output{0};
  aPacket* receivePacket = nullptr;
  std::thread receiveThread;
  std::thread transmitThread;
  aStreamRef stream = nullptr;
  // Owned by the receive thread while it runs.
  int heartbeat = 0;
  int syncStep = 0;
  // A heartbeat answer is queued and not yet written: the receive thread
  // owes no second one until the transmit thread has sent it, so a device
  // that floods heartbeats cannot fill the output queue.
  std::atomic<bool> heartbeatOwed{false};
  uint8_t syncAddress = 1;
  // Set by the stop before the running flag falls: until when what is
  // queued may still leave, and whether a write failed meanwhile.
  Clock::time_point drainUntil;
  bool drainFailed = false;
  // Packet log: the mutex and ring are created on first use while the
  // threads run, so both are published atomically.
  std::atomic<aMutex*> logMutex{nullptr};
  std::atomic<aPacketLog*> log{nullptr};
  uint32_t logSize = 0;
  // Connections the link's earlier streams made (under control): a reopened
  // link goes on counting where they stopped.
  uint32_t earlierConnections = 0;
  // Serialises start, stop, reset and final destruction of this link.
  std::mutex control;
  // Serialises the packet log's size and creation.
  std::mutex logSetup;

  ~LinkRecord() {
    aPacket_Destroy(&receivePacket);
    aPacketLog* ring = log.exchange(nullptr);
    aPacketLog_Destroy(&ring);
    aMutex* m = logMutex.exchange(nullptr);
    if (m) aMutex_Destroy(&m);
  }
};

using LinkPtr = std::shared_ptr<LinkRecord>;

struct Entry {
  aLinkRef handle;
  uint32_t key;
  uint32_t port;
  uint32_t transport;
  int16_t users;
  LinkPtr record;
};

std::mutex gRegistry;
std::list<Entry> gLinks;  // newest first
aLinkRef gNextHandle = 1;

bool sIsDead(int status) {
  return status == IO_ERROR || status == INVALID_LINK_STREAM || status == UNKNOWN_ERROR;
}

// Registry look-ups; call with gRegistry held.
Entry* sFindEntry(aLinkRef handle) {
  for (Entry& e : gLinks)
    if (e.handle == handle) return &e;
  return nullptr;
}

Entry* sFindEntry(uint32_t transport, uint32_t key, uint32_t port) {
  for (Entry& e : gLinks)
    if (e.transport == transport && e.key == key && e.port == port) return &e;
  return nullptr;
}

LinkPtr sGetLink(aLinkRef handle) {
  std::lock_guard<std::mutex> guard(gRegistry);
  Entry* e = sFindEntry(handle);
  return e ? e->record : nullptr;
}

// Creates an entry with the next handle; call with gRegistry held.
Entry* sCreate(uint32_t transport, uint32_t key, uint32_t port) {
  LinkPtr record(new (std::nothrow) LinkRecord);
  if (!record) return nullptr;
  record->handle = gNextHandle++;
  gLinks.push_front(Entry{record->handle, key, port, transport, 0, record});
  return &gLinks.front();
}

void sRecord(LinkRecord* link, int direction, const aPacket* packet) {
  aMutex* m = link->logMutex.load();
  if (!m || aMutex_Lock(m) != aErrNone) return;
  if (aPacketLog* ring = link->log.load())
    aPacketLog_Put(ring, direction, static_cast<uint32_t>(aPACKET_FRAME_SIZE(packet)), aPACKET_FRAME(packet));
  aMutex_Unlock(m);
}

void sStartSync(LinkRecord* link) {
  aTime_MSSleep(2);
  link->status.store(SYNCING);
  link->syncStep = 1;
  aPacket_Reset(link->receivePacket);
  if (aStream_Write(link->stream, kSyncBurst, sizeof kSyncBurst) == aErrNone) link->syncStep = 2;
}

// One byte of the module's answer to the sync burst: [A][0][A][0].
void sSyncByte(LinkRecord* link, uint8_t byte) {
  switch (link->syncStep) {
    case 1:
      sStartSync(link);
      break;
    case 2:
      if (byte == 0 || (byte & 1)) {
        sStartSync(link);
      } else {
        link->syncAddress = byte;
        link->syncStep = 3;
      }
      break;
    case 3:
      if (byte == 0) link->syncStep = 4; else sStartSync(link);
      break;
    case 4:
      if (byte == link->syncAddress) link->syncStep = 5; else sStartSync(link);
      break;
    case 5:
      if (byte == 0) {
        link->syncStep = 0;
        link->status.store(RUNNING);
      } else {
        sStartSync(link);
      }
      break;
    default:
      break;
  }
}

// A heartbeat and its answer share one shape: [address][2][0][value].
bool sIsHeartbeat(const aPacket* packet) { return packet->length == 2 && packet->data[0] == 0; }

bool sIsLinkStop(const aPacket* packet, void*) {
  return packet->address == 0xAF && packet->length == 1 && packet->data[0] == 0;
}

void sHeartbeat(LinkRecord* link, const aPacket* packet) {
  const uint8_t value = packet->data[1];
  if (!((link->heartbeat == 0 && value == 0) || (link->heartbeat == 1 && value == 1))) return;
  // An answer still waiting to leave: this heartbeat is dropped like an
  // unexpected one.
  if (link->heartbeatOwed.load()) return;
  const uint8_t reply[2] = {0, static_cast<uint8_t>(value + 2)};
  aPacket* answer = aPacket_CreateWithData(packet->address, 2, reply);
  if (!answer) return;
  link->heartbeatOwed.store(true);
  if (aPacketFifo_Put(link->output.load(), answer) != aErrNone) link->heartbeatOwed.store(false);
  aPacket_Destroy(&answer);
  link->heartbeat = value == 0 ? 1 : 0;
}

void sPacketComplete(LinkRecord* link) {
  aPacket* packet = link->receivePacket;
  sRecord(link, aPacketLogReceived, packet);
  if (sIsHeartbeat(packet)) {
    sHeartbeat(link, packet);
  } else if (aPacketFifo_Put(link->input.load(), packet) != aErrNone) {
    link->status.store(UNKNOWN_ERROR);
  }
  aPacket_Reset(packet);
}

void sInPipeProcess(LinkRecord* link) {
  link->heartbeat = 0;
  link->status.store(RUNNING);
  link->syncStep = 0;
  link->syncAddress = 1;
  const uint32_t waitMs = aStream_IsWakeable(link->stream) ? aSTREAM_WAIT_FOREVER : kInputSliceMs;
  while (link->running.load()) {
    uint8_t byte;
    const aErr err = aStream_Read(link->stream, &byte, 1);
    if (err == aErrNotReady) {
      aStream_WaitReadable(link->stream, waitMs);
      continue;
    }
    if (err != aErrNone) {
      link->status.store(IO_ERROR);
      aTime_MSSleep(kIOErrorPauseMs);
      continue;
    }
    if (link->status.load() == SYNCING) {
      sSyncByte(link, byte);
      continue;
    }
    if (aPacket_AddByte(link->receivePacket, byte) != aErrNone) {
      sStartSync(link);
    } else if (aPacket_IsComplete(link->receivePacket)) {
      sPacketComplete(link);
    }
  }
}

aErr sWritePacket(LinkRecord* link, const aPacket* packet) {
  // A heartbeat answer is on its way from here: the device may send the
  // next heartbeat as soon as it has it.
  if (sIsHeartbeat(packet)) link->heartbeatOwed.store(false);
  return aStream_Write(link->stream, aPACKET_FRAME(packet), aPACKET_FRAME_SIZE(packet));
}

// What is still queued when the link stops leaves, without pause or
// recording, in a bounded time: a device that reads slowly or not at all must
// not hold up the stop. A write that fails ends it; the stop then sends the
// link-stop packet and drops whatever is left.
void sDrain(LinkRecord* link) {
  const aPacketFifoRef output = link->output.load();
  while (!link->drainFailed && Clock::now() < link->drainUntil) {
    aPacket* packet = aPacketFifo_Get(output);
    if (!packet) return;
    link->drainFailed = sWritePacket(link, packet) != aErrNone;
    aPacket_Destroy(&packet);
  }
}

void sOutPipeProcess(LinkRecord* link) {
  const aPacketFifoRef output = link->output.load();
  // Packets leave at least the pace apart. A packet that comes later than
  // that after the last (a heartbeat's answer, the first of a burst) leaves at
  // once, and the thread then sleeps on the queue, not on a timer. In a burst
  // (packets queued within the pace) the thread sleeps out the pace right
  // after each send instead, so that the next packet finds it awake: one
  // wake-up per packet, not two.
  Clock::time_point nextSend = Clock::now();
  while (link->running.load()) {
    aPacket* packet = aPacketFifo_Get(output);
    bool burst = packet != nullptr;
    if (!packet) {
      packet = aPacketFifo_AwaitOrWake(output);
      if (!packet) continue;
      burst = Clock::now() < nextSend;
    }
    // Recorded before it leaves, so the log never shows the answer first.
    sRecord(link, aPacketLogSent, packet);
    std::this_thread::sleep_until(nextSend);
    sWritePacket(link, packet);
    aPacket_Destroy(&packet);
    nextSend = Clock::now() + kTransmitPace;
    if (burst) std::this_thread::sleep_until(nextSend);
  }
  sDrain(link);
}

aErr sQueueControl(LinkRecord* link, uint8_t value) {
  aPacket* packet = aPacket_CreateWithData(0xAF, 1, &value);
  if (!packet) return aErrMemory;
  const aErr err = aPacketFifo_Put(link->output.load(), packet);
  aPacket_Destroy(&packet);
  return err;
}

// Fresh queues and receive state around a stream; the stream is the link's
// from here on. Call with the control mutex held and no threads running.
aErr aLink_Init(LinkRecord* link, aStreamRef stream) {
  link->check = aLINK_CHECK;
  link->running.store(false);
  link->stream = stream;
  link->status.store(stream ? STOPPED : INVALID_LINK_STREAM);
  link->heartbeat = 0;
  link->input.store(aPacketFifo_Create());
  link->output.store(aPacketFifo_Create());
  if (!link->receivePacket) link->receivePacket = aPacket_Create();
  else aPacket_Reset(link->receivePacket);
  if (!link->input.load() || !link->output.load() || !link->receivePacket) return aErrMemory;
  return aErrNone;
}

aErr aLink_Start(LinkRecord* link) {
  if (!link || link->check != aLINK_CHECK) return aErrParam;
  if (link->running.load()) return aErrNone;
  link->running.store(true);
  link->status.store(INITIALIZING);
  link->heartbeat = 0;
  link->heartbeatOwed.store(false);
  try {
    link->receiveThread = std::thread(sInPipeProcess, link);
    link->transmitThread = std::thread(sOutPipeProcess, link);
  } catch (...) {
    link->running.store(false);
    if (link->receiveThread.joinable()) link->receiveThread.join();
    link->status.store(STOPPED);
    return aErrResource;
  }
  return sQueueControl(link, 1);
}

aErr aLink_Stop(LinkRecord* link) {
  if (!link) return aErrParam;
  const int status = link->status.load();
  if (!link->running.load() || status == STOPPED || status == STOPPING) return aErrNone;
  link->status.store(STOPPING);
  const std::thread::id self = std::this_thread::get_id();
  if (link->receiveThread.get_id() == self || link->transmitThread.get_id() == self) return aErrNone;
  // The flag falls first: the transmit thread then sends the link-stop
  // packet as its last, and neither thread can go back to sleep unwoken.
  link->drainUntil = Clock::now() + kStopDrain;
  link->drainFailed = false;
  link->running.store(false);
  const aErr err = sQueueControl(link, 0);
  aPacketFifo_Wake(link->output.load());
  aStream_Wake(link->stream);
  bool joined = true;
  try {
    if (link->receiveThread.joinable()) link->receiveThread.join();
    if (link->transmitThread.joinable()) link->transmitThread.join();
  } catch (...) {
    joined = false;
  }
  // A transmit thread that was awake when the flag fell may have emptied
  // the queue and left before the link-stop packet was in it: what it left
  // behind leaves from here, while the stream is still open, in what is left
  // of the time. The link-stop packet leaves in any case; the rest is
  // dropped.
  if (joined) {
    sDrain(link);
    const aPacketFifoRef output = link->output.load();
    if (aPacket* packet = aPacketFifo_GetFirst(output, sIsLinkStop, nullptr)) {
      sWritePacket(link, packet);
      aPacket_Destroy(&packet);
    }
    aPacketFifo_DrainPackets(output, nullptr, nullptr);
  }
  link->heartbeatOwed.store(false);
  aPacket_Reset(link->receivePacket);
  link->heartbeat = 0;
  link->status.store(STOPPED);
  return joined ? err : aErrUnknown;
}

// Stops the link and frees its queues and stream; the record itself lives
// on while anyone still holds it.
aErr sTearDown(LinkRecord* link) {
  aLink_Stop(link);
  aPacketFifoRef input = link->input.exchange(0);
  aPacketFifoRef output = link->output.exchange(0);
  // A link whose reopening failed has no queues left to destroy.
  if (input && aPacketFifo_Destroy(&input) != aErrNone)
    sREPORT("Error encountered destoying inFromModule fifo", aErrNotFound);
  const aErr err = output ? aPacketFifo_Destroy(&output) : aErrNone;
  if (err != aErrNone) sREPORT("Error encountered destoying OutToModule fifo", err);
  aStream_Destroy(&link->stream);
  return err;
}

aErr sOpenStream(uint32_t transport, uint32_t key, uint32_t port, aStreamRef* stream) {
  *stream = nullptr;
  switch (transport) {
    case kTCPIP:
      return aStream_CreateSocket(key, port, stream);
    case kUSB:
      return aStream_CreateUSB(key, stream);
    default:
      return aErrParam;
  }
}

// Reopens the stream of a stopped or failed link and starts it again under
// the same handle. Call with the control mutex held and gRegistry free: a
// device that does not answer must not hold up every other link.
aErr sReopen(LinkRecord* link, uint32_t transport, uint32_t key, uint32_t port) {
  uint32_t made = 0;
  if (link->stream && aStream_GetConnections(link->stream, &made) == aErrNone) link->earlierConnections += made;
  sTearDown(link);
  aStreamRef stream = nullptr;
  aErr err = aErrParam;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    err = sOpenStream(transport, key, port, &stream);
    if (err == aErrNone || transport == kStream) break;
    aTime_MSSleep(kReopenPauseMs);
  }
  if (err != aErrNone) {
    link->status.store(INVALID_LINK_STREAM);
    return err;
  }
  err = aLink_Init(link, stream);
  if (err != aErrNone) return err;
  return aLink_Start(link);
}

// Registers and starts a link over an opened stream, or hands out an entry
// that appeared for the same key meanwhile. Takes ownership of the stream.
aLinkRef sAddLink(uint32_t transport, uint32_t key, uint32_t port, aStreamRef stream) {
  LinkPtr failed;
  aLinkRef handle = 0;
  {
    std::lock_guard<std::mutex> guard(gRegistry);
    Entry* e = transport == kStream ? nullptr : sFindEntry(transport, key, port);
    if (e && !sIsDead(e->record->status.load())) {
      ++e->users;
      handle = e->handle;
    } else if (!e) {
      e = sCreate(transport, key, port);
      if (e) {
        std::lock_guard<std::mutex> control(e->record->control);
        if (aLink_Init(e->record.get(), stream) == aErrNone && aLink_Start(e->record.get()) == aErrNone) {
          e->users = 1;
          return e->handle;
        }
        failed = e->record;
        gLinks.pop_front();
        stream = nullptr;  // owned by the failed record now
      }
    }
  }
  if (failed) {
    std::lock_guard<std::mutex> control(failed->control);
    sTearDown(failed.get());
  }
  aStream_Destroy(&stream);
  return handle;
}

// Looks for a shared link of this key: counts one more user and returns it,
// bringing a failed one back first. 0 when there is none or it cannot be
// brought back.
aLinkRef sShareLink(uint32_t transport, uint32_t key, uint32_t port) {
  LinkPtr record;
  aLinkRef handle = 0;
  {
    std::lock_guard<std::mutex> guard(gRegistry);
    Entry* e = sFindEntry(transport, key, port);
    if (!e) return 0;
    ++e->users;
    handle = e->handle;
    if (!sIsDead(e->record->status.load())) return handle;
    record = e->record;
  }
  aErr err = aErrNone;
  {
    std::lock_guard<std::mutex> control(record->control);
    if (sIsDead(record->status.load())) err = sReopen(record.get(), transport, key, port);
  }
  if (err != aErrNone) {
    aLink_Destroy(&handle);
    return 0;
  }
  return handle;
}

}  // namespace

aLinkRef aLink_CreateTCPIP(uint32_t address, uint32_t port) {
  port &= 0xFFFF;
  if (aLinkRef shared = sShareLink(kTCPIP, address, port)) return shared;
  aStreamRef stream = nullptr;
  if (aStream_CreateSocket(address, port, &stream) != aErrNone) return 0;
  return sAddLink(kTCPIP, address, port, stream);
}

aLinkRef aLink_CreateUSB(uint32_t serialNumber) {
  if (aLinkRef shared = sShareLink(kUSB, serialNumber, 0)) return shared;
  aStreamRef stream = nullptr;
  const aErr err = aStream_CreateUSB(serialNumber, &stream);
  // A device claimed by another program gives no link; a claim by a creation
  // of this process that ran meanwhile gives its link.
  if (err == aErrBusy) return sShareLink(kUSB, serialNumber, 0);
  if (err != aErrNone) return 0;
  return sAddLink(kUSB, serialNumber, 0, stream);
}

aLinkRef aLink_Create(aStreamRef stream) {
  if (!aVALIDSTREAM(stream)) return 0;
  return sAddLink(kStream, kStreamKey, 0, stream);
}

aErr aLink_Destroy(aLinkRef* ref) {
  if (!ref) return aErrParam;
  const aLinkRef handle = *ref;
  *ref = 0;
  LinkPtr record;
  {
    std::lock_guard<std::mutex> guard(gRegistry);
    auto it = gLinks.begin();
    while (it != gLinks.end() && it->handle != handle) ++it;
    if (it == gLinks.end()) return aErrParam;
    if (--it->users > 0) return aErrNone;
    record = it->record;
    gLinks.erase(it);
  }
  if (!record) return aErrUnknown;
  std::lock_guard<std::mutex> control(record->control);
  const aErr err = sTearDown(record.get());
  record->check = 0;
  return err;
}

aErr aLink_Reset(aLinkRef handle) {
  std::unique_lock<std::mutex> guard(gRegistry, std::try_to_lock);
  if (!guard.owns_lock()) return aErrBusy;
  Entry* e = sFindEntry(handle);
  if (!e || !e->record) return aErrParam;
  LinkPtr record = e->record;
  const uint32_t transport = e->transport, key = e->key, port = e->port;
  guard.unlock();
  // A reset already under way on this link makes this one busy.
  std::unique_lock<std::mutex> control(record->control, std::try_to_lock);
  if (!control.owns_lock()) return aErrBusy;
  if (record->check != aLINK_CHECK) return aErrParam;
  return sReopen(record.get(), transport, key, port);
}

linkStatus aLink_GetStatus(aLinkRef handle) {
  LinkPtr link = sGetLink(handle);
  return link ? static_cast<linkStatus>(link->status.load()) : INVALID_LINK_STREAM;
}

aErr aLink_GetConnections(aLinkRef handle, uint32_t* count) {
  if (!count) return aErrParam;
  LinkPtr link = sGetLink(handle);
  if (!link) return aErrParam;
  std::lock_guard<std::mutex> control(link->control);
  uint32_t made = 0;
  if (link->stream && aStream_GetConnections(link->stream, &made) != aErrNone) made = 0;
  *count = link->earlierConnections + made;
  return aErrNone;
}

aErr aLink_PutPacket(aLinkRef handle, const aPacket* packet) {
  LinkPtr link = sGetLink(handle);
  if (!link) return aErrParam;
  return aPacketFifo_Put(link->output.load(), packet);
}

aPacket* aLink_GetPacket(aLinkRef handle) {
  LinkPtr link = sGetLink(handle);
  return link ? aPacketFifo_Get(link->input.load()) : nullptr;
}

aPacket* aLink_AwaitPacket(aLinkRef handle, uint64_t timeoutMs) {
  LinkPtr link = sGetLink(handle);
  return link ? aPacketFifo_Await(link->input.load(), timeoutMs) : nullptr;
}

aPacket* aLink_GetFirst(aLinkRef handle, aPacketFilterProc filter, void* ref) {
  LinkPtr link = sGetLink(handle);
  return link ? aPacketFifo_GetFirst(link->input.load(), filter, ref) : nullptr;
}

aPacket* aLink_AwaitFirst(aLinkRef handle, aPacketFilterProc filter, void* ref, uint64_t timeoutMs) {
  LinkPtr link = sGetLink(handle);
  if (!link || !link->running.load()) return nullptr;
  const uint64_t start = aTime_GetMonotonicMSTicks();
  const uint64_t deadline = timeoutMs > UINT64_MAX - start ? UINT64_MAX : start + timeoutMs;
  for (;;) {
    if (!link->running.load() || link->status.load() != RUNNING) return nullptr;
    const uint64_t now = aTime_GetMonotonicMSTicks();
    if (now >= deadline) return nullptr;
    const uint64_t slice = deadline - now < kAwaitSliceMs ? deadline - now : kAwaitSliceMs;
    if (aPacket* packet = aPacketFifo_AwaitFirst(link->input.load(), filter, ref, slice)) return packet;
  }
}

size_t aLink_DrainPackets(aLinkRef handle, aPacketFilterProc filter, void* ref) {
  LinkPtr link = sGetLink(handle);
  return link ? aPacketFifo_DrainPackets(link->input.load(), filter, ref) : 0;
}

// Packet log.

aErr aLink_PacketDebug_SetLogSize(aLinkRef handle, int size) {
  LinkPtr link = sGetLink(handle);
  if (!link) return aErrParam;
  if (size > static_cast<int>(aPACKETLOG_MAX_SIZE)) return aErrParam;
  std::lock_guard<std::mutex> setup(link->logSetup);
  if (link->log.load()) return aErrBusy;
  link->logSize = size < 0 ? 0 : static_cast<uint32_t>(size);
  return aErrNone;
}

aErr aLink_PacketDebug_Enable(aLinkRef handle) {
  LinkPtr link = sGetLink(handle);
  if (!link) return aErrParam;
  std::lock_guard<std::mutex> setup(link->logSetup);
  if (!link->logMutex.load()) {
    char name[32];
    snprintf(name, sizeof name, "LOG_SEMA_%p", static_cast<void*>(link.get()));
    aMutex* m = aMutex_Create(name);
    if (!m) return aErrResource;
    link->logMutex.store(m);
  }
  if (!link->log.load()) {
    aPacketLog* ring = aPacketLog_Create(link->logSize ? link->logSize : aPACKETLOG_DEFAULT_SIZE);
    if (!ring) return aErrResource;
    link->log.store(ring);
  }
  return aErrNone;
}

aErr aLink_PacketDebug_Disable(aLinkRef handle) {
  LinkPtr link = sGetLink(handle);
  if (!link) return aErrParam;
  return link->log.load() ? aErrNone : aErrNotReady;
}

namespace {
// Runs op on the link's ring under its log mutex.
template <typename Op>
aErr sWithLog(aLinkRef handle, Op op) {
  LinkPtr link = sGetLink(handle);
  if (!link) return aErrParam;
  aMutex* m = link->logMutex.load();
  if (!m || !link->log.load()) return aErrNotReady;
  aMutex_Lock(m);
  const aErr err = op(link->log.load());
  aMutex_Unlock(m);
  return err;
}
}  // namespace

aErr aLink_PacketDebug_Read(aLinkRef handle, int* direction, uint32_t* length, uint8_t* buffer) {
  return sWithLog(handle, [&](aPacketLog* ring) { return aPacketLog_Get(ring, direction, length, buffer); });
}

aErr aLink_PacketDebug_Write(aLinkRef handle, int direction, uint32_t length, const uint8_t* bytes) {
  return sWithLog(handle, [&](aPacketLog* ring) { return aPacketLog_Put(ring, direction, length, bytes); });
}
