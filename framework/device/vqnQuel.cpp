// vqnQuel: the connection class, its link thread, the packet queue and the
// waits on it.

#include "aKorvane2/vqnQuel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aKorvane2/aSettingFile.h"
#include "aKorvane2/aStreamDevice.h"
#include "aKorvane2/aUtil.h"
#include "device/aQuelInternal.h"
#include "device/vqnQuelMessages.h"

namespace {

constexpr aErr kErrRestart = aErrConfiguration;
constexpr unsigned long kStartPollMs = 2;
constexpr unsigned long kConnectedPollMs = 10;
constexpr uint8_t kCommandMessage = 128;
constexpr uint8_t kMessageIndexError = 10;

// Milliseconds of the monotonic clock, never 0 (which means "no heartbeat").
uint64_t sNowMS() { return sMonotonicUS() / 1000 + 1; }

}  // namespace

// --- Messages ---

void vqnLogMessage::process() {
  if (aQuel_DebugLine(m_quel, m_text.c_str(), nullptr) != 0) throw vqnException(aErrAny, "logging line");
}

vqnSendPacketMessage::vqnSendPacketMessage(aQuel* quel, aPacket* packet) : m_quel(quel), m_packet(packet) {
  // Throwing here turns a failed createPacket(), which returns null, into an error for the caller
  // of sendPacket().
  if (!packet) throw vqnException(aErrConfiguration, "invalid packet");
}

vqnSendPacketMessage::~vqnSendPacketMessage() {
  if (m_packet) aPacket_Destroy(m_quel, m_packet, nullptr);
}

void vqnSendPacketMessage::process() {
  aPacket* packet = m_packet;
  m_packet = nullptr;  // the connection takes it on every path
  aErr err = aErrNone;
  if (aQuel_SendPacket(m_quel, packet, &err) != 0) throw vqnException(err, "sending packet");
}

vqnSendPacketsMessage::~vqnSendPacketsMessage() {
  // A message that was never run still owns the array and each packet in it. process() clears
  // m_packets before it sends, so after that nothing is freed here, even when the send fails.
  if (!m_packets) return;
  for (unsigned i = 0; i < m_count; ++i) aPacket_Destroy(m_quel, m_packets[i], nullptr);
  free(m_packets);
}

void vqnSendPacketsMessage::process() {
  aPacket** packets = m_packets;
  m_packets = nullptr;
  aErr err = aErrNone;
  if (aQuel_SendPackets(m_quel, packets, m_count, &err) != 0) throw vqnException(err, "sending packet");
}

// --- The class ---

vqnQuel::linkspec::linkspec(transport t)
    : m_transport(t), m_serialNumber(0), m_moduleAddress(0), m_routerAddress(0), m_usbId(0), m_ip4Address(0),
      m_port(0) {}

vqnQuel::vqnQuel()
    : m_loadResult(aErrNone),
      m_unloadResult(aErrNone),
      m_yieldTime(2),
      m_heartbeatAgeLimit(1000),
      m_lib(nullptr),
      m_quel(nullptr),
      m_settings(nullptr),
      m_moduleStream(nullptr),
      m_thread(nullptr),
      m_running(false),
      m_queueMutex(nullptr),
      m_lastHeartbeat(0),
      m_replyTimeout(1000),
      m_heartbeatCallback(nullptr),
      m_heartbeatReference(nullptr),
      m_notifyCallback(nullptr),
      m_notifyReference(nullptr) {}

vqnQuel::~vqnQuel() {
  // The thread first: it stops the link thread and deletes the messages
  // nobody ran, whose packets go back to the connection's pool.
  delete m_thread;
  m_thread = nullptr;
  while (vqnPacket* packet = m_queue.removeHead()) delete packet;
  delete m_queueMutex;
  // Released after the messages and packets, whose destructors still hand m_quel to
  // aPacket_Destroy.
  if (m_quel) aQuel_ReleaseLibRef(m_quel, nullptr);
  if (m_lib) aIO_ReleaseLibRef(m_lib, nullptr);
}

aErr vqnQuel::sSettingsFromLinkSpec(void* ioRef, void* settings, const linkspec& spec) {
  aIOLibRef lib = static_cast<aIOLibRef>(ioRef);
  aSettingFileRef table = static_cast<aSettingFileRef>(settings);
  aErr err = aErrNone;
  char text[32];
  const char* linktype = "";
  if (spec.m_transport == linkspec::USB) {
    snprintf(text, sizeof text, "0x%08X", spec.m_usbId);
    if (aSettingFile_SetKey(lib, table, "usb_id", text, &err) != 0) return err;
    linktype = "usb";
  } else if (spec.m_transport == linkspec::TCPIP) {
    snprintf(text, sizeof text, "%d", spec.m_port);
    if (aSettingFile_SetKey(lib, table, "ip_port", text, &err) != 0) return err;
    if (aUtil_FormatIP4Address(text, spec.m_ip4Address, &err) != 0) return err;
    if (aSettingFile_SetKey(lib, table, "ip_address", text, &err) != 0) return err;
    linktype = "ip";
  }
  aSettingFile_SetKey(lib, table, "linktype", linktype, &err);
  return err;
}

// Sets things up in the order the thread needs them: library references, callbacks, queue mutex,
// stream, then the thread. Missing references, a second start and a slow start throw, while a
// failed timeout or stream setup returns its code.
aErr vqnQuel::startLinkThread(void* settings) {
  m_settings = settings;
  if (m_thread) throw vqnException(kErrRestart, "attempt to restart link thread");
  if (!m_lib && aIO_GetLibRef(&m_lib, nullptr) != 0) {
    m_lib = nullptr;
    throw vqnException(aErrAny, "unable to get IO library reference");
  }
  aSettingFileRef table = static_cast<aSettingFileRef>(settings);
  aErr err = aErrNone;
  const char* name = nullptr;
  if (aSettingFile_GetString(m_lib, table, "name", &name, "", &err) != 0)
    throw vqnException(err, "getting quel name setting");
  if (!m_quel && aQuel_GetNamedLibRef(&m_quel, name, &err) != 0) {
    m_quel = nullptr;
    throw vqnException(err, "unable to get Quel library reference");
  }
  unsigned long timeout = 1000;
  if (aSettingFile_GetULong(m_lib, table, "timeout", &timeout, 1000, &err) != 0) return err;
  m_replyTimeout = timeout;
  aQuel_SetHBCallback(m_quel, sHeartbeat, this, nullptr);
  aQuel_SetNotifyCmdCallback(m_quel, sNotify, this, nullptr);
  // run() locks this mutex when its loop ends, so it must exist before the thread starts.
  if (!m_queueMutex) m_queueMutex = vqnOSFactory::mutex("quel");
  if (!m_moduleStream) {
    if (aStream_CreateFromSettings(m_lib, table, &m_moduleStream, &err) != 0) {
      printf("quel debug: error creating from settings %d\n", err);
      m_moduleStream = nullptr;
      return err;
    }
    if (aQuel_SetStream(m_quel, m_moduleStream, aQuelModuleStream, &err) != 0) return err;
  }
  m_thread = vqnOSFactory::thread("quel", true);
  // Cleared before start(), since run() sets it to tell the wait below that the thread is alive;
  // clearing it later could wipe out that signal.
  m_running = false;
  m_thread->start(this);
  uint64_t deadline = sNowMS() + m_replyTimeout;
  while (!m_running.load()) {
    // On a timeout m_thread stays set, so another call reports an attempt to restart.
    if (sNowMS() >= deadline) throw vqnException(aErrTimeout, "timeout waiting for thread start");
    osMSSleep(kStartPollMs);
  }
  return aErrNone;
}

// Body of the link thread. Each round calls handleMessage() and then queueArrivals(); it goes
// round again at once while packets arrive and yields only when neither had work. An exception
// that reaches the loop ends it and sets the result: its own code for a vqnException, otherwise
// aErrAny.
int vqnQuel::run() {
  m_running = true;
  int result = 0;
  try {
    while (!m_thread->isDone()) {
      bool handled = m_thread->handleMessage();
      if (queueArrivals()) continue;
      if (!handled) m_thread->yield(m_yieldTime);
    }
  } catch (const vqnException& e) {
    result = e.code();
  } catch (...) {
    result = aErrAny;
  }
  {
    MutexLock lock(m_queueMutex);
    while (vqnPacket* packet = m_queue.removeHead()) delete packet;
  }
  m_moduleStream = nullptr;
  return result;
}

// run() does not clear m_running when it ends, so isDone() is asked as well.
bool vqnQuel::linkThreadRunning() const { return m_thread && m_running.load() && !m_thread->isDone(); }

aErr vqnQuel::sHeartbeat(bool state, void* reference) {
  vqnQuel* self = static_cast<vqnQuel*>(reference);
  // Stamped before the lock, so a slow callback or a callback change on another thread cannot
  // delay the time that isConnected() reads.
  self->m_lastHeartbeat = sNowMS();
  // The mutex is recursive, so a callback may replace itself through setHeartbeatCallback()
  // without blocking on its own lock.
  std::lock_guard<std::recursive_mutex> lock(self->m_callbackMutex);
  if (self->m_heartbeatCallback) self->m_heartbeatCallback(state, self->m_heartbeatReference);
  return aErrNone;
}

aErr vqnQuel::sNotify(const uint8_t* data, uint8_t length, void* reference) {
  vqnQuel* self = static_cast<vqnQuel*>(reference);
  std::lock_guard<std::recursive_mutex> lock(self->m_callbackMutex);
  if (!self->m_notifyCallback) return aErrNone;
  return self->m_notifyCallback(data, length, self->m_notifyReference);
}

void vqnQuel::setHeartbeatCallback(aErr (*callback)(bool, void*), void* reference) {
  // Function and reference change together under the lock, so sHeartbeat() cannot pair a new
  // function with an old reference.
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  m_heartbeatCallback = callback;
  m_heartbeatReference = reference;
}

void vqnQuel::setNotifyCmdCallback(aErr (*callback)(const uint8_t*, uint8_t, void*), void* reference) {
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  m_notifyCallback = callback;
  m_notifyReference = reference;
}

// The link counts as up while its last heartbeat is younger than m_heartbeatAgeLimit: with 1000, a
// beat stamped 5000 holds through 5999. With wait 0 the call still sleeps once and looks once;
// with wait 25 it looks at once, then about every 10 ms, and gives up after roughly 30.
bool vqnQuel::isConnected(unsigned long wait) {
  if (!m_lib) return false;
  auto fresh = [this] {
    // Read once, and before the clock, so the zero test and the subtraction use the same stamp and
    // the difference cannot go below zero.
    uint64_t last = m_lastHeartbeat.load();
    return last != 0 && sNowMS() - last < m_heartbeatAgeLimit;
  };
  uint64_t start = sNowMS();
  if (wait > 0 && fresh()) return true;
  for (;;) {
    osMSSleep(kConnectedPollMs);
    if (fresh()) return true;
    if (sNowMS() - start >= wait) return false;
  }
}

// Takes ownership of the message. Without a thread it is deleted, and a send message's destructor
// then destroys its packets.
void vqnQuel::post(vqnMessage* message) {
  if (!m_thread) {
    delete message;
    return;
  }
  m_thread->sendMessage(message, true);
}

void vqnQuel::log(const vqnString& text) {
  if (!m_thread) return;
  post(new vqnLogMessage(m_quel, text));
}

void* vqnQuel::createPacket(uint8_t address, uint8_t length, const uint8_t* data) {
  aPacket* packet = nullptr;
  if (aPacket_Create(m_quel, address, length, data, &packet, nullptr) != 0) return nullptr;
  return packet;
}

void vqnQuel::sendPacket(void* packet) {
  post(new vqnSendPacketMessage(m_quel, static_cast<aPacket*>(packet)));
}

void vqnQuel::sendPackets(void** packets, unsigned count) {
  // The caller keeps its own array and only the packets change hands. A count of 0 still asks for
  // one slot, since malloc(0) may return null and would look like a lack of memory.
  aPacket** copy = static_cast<aPacket**>(malloc((count ? count : 1) * sizeof(aPacket*)));
  if (!copy) throw aErrMemory;
  if (count) memcpy(copy, packets, count * sizeof(aPacket*));
  post(new vqnSendPacketsMessage(m_quel, copy, count));
}

void vqnQuel::destroyPacket(void* packet) { aPacket_Destroy(m_quel, static_cast<aPacket*>(packet), nullptr); }

// Removes the first matching packet, in queue order, and gives it to the caller to delete; the
// others stay queued. The match runs with the queue mutex held, so it should be quick. Before the
// mutex exists the result is null.
template <class Match>
vqnPacket* vqnQuel::take(Match match) {
  if (!m_queueMutex) return nullptr;
  MutexLock lock(m_queueMutex);
  vqnListIterator<vqnPacket> it(m_queue);
  while (vqnPacket* packet = it.next()) {
    if (match(packet)) return m_queue.remove(packet);
  }
  return nullptr;
}

// Polls take() until a match or the deadline. The queue is looked at before the clock, so a
// timeout of 0 still finds a packet that is already waiting.
template <class Match>
vqnPacket* vqnQuel::await(Match match, unsigned timeout, unsigned long pollMs) {
  uint64_t deadline = sNowMS() + timeout;
  for (;;) {
    if (vqnPacket* packet = take(match)) return packet;
    sleep(pollMs);
    if (sNowMS() >= deadline) return nullptr;
  }
}

vqnPacket* vqnQuel::getPacket() {
  return take([](vqnPacket*) { return true; });
}

// Despite the name, the packet leaves the queue and belongs to the caller. The length is tested
// first because an empty packet has no command byte.
vqnPacket* vqnQuel::peekPacket(uint8_t address, uint8_t command) {
  return take([&](vqnPacket* p) { return p->getAddress() == address && p->getLength() > 0 && p->getData()[0] == command; });
}

vqnPacket* vqnQuel::peekPacket(uint8_t command) {
  return take([&](vqnPacket* p) { return p->getLength() > 0 && p->getData()[0] == command; });
}

uint8_t vqnQuel::dropPackets(vqnPacketFilter filter, const void* reference) {
  if (!filter) return 0;
  uint8_t count = 0;
  // Each round locks and scans anew, so packets queued meanwhile can be dropped too, and the
  // deletes run without the mutex.
  while (vqnPacket* packet = take([&](vqnPacket* p) {
           return filter(p->getAddress(), p->getData(), p->getLength(), reference);
         })) {
    delete packet;
    ++count;
  }
  return count;
}

vqnPacket* vqnQuel::awaitPacket(vqnPacketFilter filter, const void* reference, unsigned timeout) {
  if (!filter) return await([](vqnPacket*) { return true; }, timeout, 2);
  return await([&](vqnPacket* p) { return filter(p->getAddress(), p->getData(), p->getLength(), reference); },
               timeout, 2);
}

vqnPacket* vqnQuel::awaitPacket(vqnPacketFilter filter, const void* reference) {
  return awaitPacket(filter, reference, static_cast<unsigned>(m_replyTimeout));
}

vqnPacket* vqnQuel::awaitPacket(uint8_t address, uint8_t command, unsigned timeout) {
  return await(
      [&](vqnPacket* p) { return p->getAddress() == address && p->getLength() > 0 && p->getData()[0] == command; },
      timeout, 1);
}

vqnPacket* vqnQuel::awaitPacket(uint8_t address, uint8_t command) {
  return awaitPacket(address, command, static_cast<unsigned>(m_replyTimeout));
}

// The type of the third argument picks the overload: a uint8_t is a second byte to match, an
// unsigned is a timeout.
vqnPacket* vqnQuel::awaitPacket(uint8_t address, uint8_t command, uint8_t sub) {
  return await(
      [&](vqnPacket* p) {
        if (p->getAddress() != address) return false;
        const uint8_t* d = p->getData();
        uint8_t n = p->getLength();
        // This message carries neither command nor sub, so it ends the wait for any request; the
        // caller can tell it apart by data[0] being 128.
        if (n == 2 && d[0] == kCommandMessage && d[1] == kMessageIndexError) return true;
        return n >= 3 && d[0] == command && d[1] == sub;
      },
      static_cast<unsigned>(m_replyTimeout), 1);
}

void vqnQuel::formatPacket(vqnString& out, void* packet) {
  char buffer[100];
  // On failure out keeps its old text.
  if (aPacket_Format(m_quel, static_cast<aPacket*>(packet), buffer, sizeof buffer, nullptr) == 0) out = buffer;
}

void vqnQuel::sleep(unsigned long ms) {
  aIOLibRef lib = m_lib;
  if (!lib) {
    osMSSleep(ms);
    return;
  }
  if (aIO_MSSleep(lib, ms, nullptr) != 0) throw vqnException(aErrAny, "insomniac");
}
