// aLink: one device connection of the entity API, with its delegates, raw
// packets, the module-address query and discovery.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "aKorvane2/aEntity.h"
#include "aKorvane2/aUtil.h"
#include "aKorvane2/aStreamDevice.h"
#include "aKorvane2/aUDPSocket.h"
#include "device/aDiscoveryInternal.h"
#include "device/aQuelInternal.h"

namespace {

// Gives callers an object that owns one running device connection and lets them watch it, talk to
// it raw or find devices to open. Both constructors fill a private settings table through sNewImpl
// and sCopyKeys and then start the connection from it; the transport form first runs sDiscover and
// turns the match into settings. The link thread reports heartbeats and notifications through
// impl's static callbacks, which share one mutex with the delegate setters and the destructor. The
// raw packet calls work on the connection directly and first test that it exists and is connected.
// A moved-from link, or one whose discovery failed, has no connection and answers as unconnected.
constexpr uint8_t kMaxRawLength = 28;
// The keys a link's connection reads from its settings.
const char* const kLinkKeys[] = {"name", "timeout", "linktype", "baudrate", "portname", "usb_id", "ip_address", "ip_port"};

}  // namespace

aLinkDelegate::~aLinkDelegate() {}
aNotifyDelegate::~aNotifyDelegate() {}

// Lives on the heap and is handed over by pointer when an aLink moves. Its address therefore stays
// the same, which the callbacks need because they hold it as their reference.
struct aLink::impl {
  // Guards the delegates: set on any thread, called on the link thread.
  std::recursive_mutex delegateMutex;
  aLink* owner = nullptr;
  // Null until start() runs, and it stays null when discovery returns an error; connection()
  // passes that null on.
  vqnQuel* quel = nullptr;
  // Neither delegate is owned: they are not deleted here, so they must outlive their registration.
  aLinkDelegate* delegate = nullptr;
  aNotifyDelegate* notify = nullptr;
  aIOLibRef lib = nullptr;
  aSettingFileRef table = nullptr;  // the settings the connection was started with

  // The order matters: the connection goes first, while the mutex its callbacks lock and the table
  // it was started with still exist. The library reference goes last because destroying the table
  // needs it.
  ~impl() {
    delete quel;
    if (table) aSettingFile_Destroy(lib, table, nullptr);
    if (lib) aIO_ReleaseLibRef(lib, nullptr);
  }

  // The lock is held during the delegate call, so a setDelegate on another thread waits until the
  // call has ended, and the old delegate is not called after that. The mutex is recursive so that
  // a delegate may replace itself from inside its own handler.
  static aErr heartbeat(bool state, void* reference) {
    impl* self = static_cast<impl*>(reference);
    std::lock_guard<std::recursive_mutex> lock(self->delegateMutex);
    if (self->delegate) self->delegate->onHeartbeat(state);
    return aErrNone;
  }
  static aErr notified(const uint8_t* data, uint8_t length, void* reference) {
    impl* self = static_cast<impl*>(reference);
    std::lock_guard<std::recursive_mutex> lock(self->delegateMutex);
    if (self->notify) self->notify->onNotify(data, length);
    return aErrNone;
  }

  // Makes the connection and starts it with the table.
  void start() {
    quel = new vqnQuel();
    // Registered before the link thread starts, so that the first change of state already has
    // somewhere to go.
    quel->setHeartbeatCallback(heartbeat, this);
    quel->startLinkThread(table);
    quel->setNotifyCmdCallback(notified, this);
  }
};

// --- specifier ---

aLink::specifier::specifier(transport t)
    : m_transport(t), m_serialNumber(0), m_moduleAddress(0), m_routerAddress(0), m_extra(0), m_address(0), m_port(0) {}

const char* aLink::specifier::transportName() const {
  switch (m_transport) {
    case none: return "undefined";
    case USB: return "USB";
    case TCPIP: return "TCP/IP";
    default: return "";
  }
}

// Writes the keys that sCopyKeys later picks up, stopping at the first TCP/IP key that fails.
aErr aLink::specifier::updateSettings(aSettings& settings) const {
  char text[32];
  aErr err = aErrNone;
  switch (m_transport) {
    case none:
      return settings.setKey("linktype", "");
    case TCPIP:
      if ((err = settings.setKey("linktype", "ip")) != aErrNone) return err;
      if (aUtil_FormatIP4Address(text, m_address, &err) != 0) return err;
      if ((err = settings.setKey("ip_address", text)) != aErrNone) return err;
      snprintf(text, sizeof text, "%d", m_port);
      return settings.setKey("ip_port", text);
    case USB:
      err = settings.setKey("linktype", "usb");
      if (err != aErrNone) return err;
      // For USB the address field holds the serial number, as sDiscover sets it; 0x1A2B becomes
      // "0x00001A2B".
      snprintf(text, sizeof text, "0x%08X", m_address);
      settings.setKey("usb_id", text);
      return err;
    default:
      return aErrNone;
  }
}

// --- aLink ---

namespace {

// A private table with the connection's keys of the settings object: the
// keys it has are copied, the others stay absent.
std::unique_ptr<aLink::impl> sNewImpl(aLink* owner) {
  // Held by a unique_ptr so that the throws below release whatever was already acquired.
  std::unique_ptr<aLink::impl> impl(new aLink::impl());
  impl->owner = owner;
  aErr err = aErrNone;
  if (aIO_GetLibRef(&impl->lib, &err) != 0) {
    // Reset so that ~impl does not release a reference that was never obtained.
    impl->lib = nullptr;
    throw vqnException(err, "getting aIO");
  }
  if (aSettingFile_Create(impl->lib, "", &impl->table, &err) != 0) {
    impl->table = nullptr;
    throw vqnException(err, "creating settings");
  }
  return impl;
}

void sCopyKeys(aSettings& settings, aLink::impl* impl) {
  static const char kAbsent[] = "\x01";
  for (const char* key : kLinkKeys) {
    char* value = nullptr;
    // The marker is passed as the default value, so getting it back means the key is missing. This
    // keeps a missing key apart from one that is present but empty.
    if (settings.getString(key, value, kAbsent) != aErrNone || !value || strcmp(value, kAbsent) == 0) continue;
    aSettingFile_SetKey(impl->lib, impl->table, key, value, nullptr);
  }
}

struct FirstMatch {
  unsigned serial;
  aLink::specifier* spec;
  bool found;
};

// Returns true to go on searching and false to stop. Serial 0 accepts the first candidate; with
// serial 0x1234, a candidate 0x1235 is passed over and the search continues.
bool sKeepMatch(aLink::specifier& candidate, void* reference) {
  FirstMatch* m = static_cast<FirstMatch*>(reference);
  if (m->serial != 0 && candidate.m_serialNumber != m->serial) return true;
  *m->spec = candidate;
  m->found = true;
  return false;
}

}  // namespace

aLink::aLink(aSettings& settings, const char*) : m_impl(nullptr) {
  std::unique_ptr<impl> made = sNewImpl(this);
  sCopyKeys(settings, made.get());
  made->start();
  // Released only after start() has returned, so an exception on the way still frees the half-made
  // impl.
  m_impl = made.release();
}

aLink::aLink(const specifier::transport& transport, unsigned serial, const char*) : m_impl(nullptr) {
  std::unique_ptr<impl> made = sNewImpl(this);
  specifier spec(transport);
  spec.m_serialNumber = serial;
  FirstMatch match{serial, &spec, false};
  // A TCP/IP error skips the start and leaves a link without a connection, while a failed USB
  // listing throws out of the constructor.
  if (sDiscover(transport, sKeepMatch, &match) == aErrNone) {
    // A USB discovery that matched nothing leaves USB id 0: no stream is
    // made, and the link stays unconnected.
    aSettings table("null");
    spec.updateSettings(table);
    sCopyKeys(table, made.get());
    made->start();
  }
  m_impl = made.release();
}

aLink::aLink(aLink&& other) noexcept : m_impl(other.m_impl) {
  other.m_impl = nullptr;
  if (m_impl) m_impl->owner = this;
}

aLink& aLink::operator=(aLink&& other) noexcept {
  if (this != &other) {
    // The connection held so far is shut down before the other one is taken over; the
    // self-assignment test above keeps this from deleting the object being assigned.
    delete m_impl;
    m_impl = other.m_impl;
    other.m_impl = nullptr;
    if (m_impl) m_impl->owner = this;
  }
  return *this;
}

aLink::~aLink() {
  if (!m_impl) return;
  {
    // Taking the lock waits for a delegate call in progress, and clearing both pointers prevents
    // later ones. The block ends before the delete because the mutex is part of m_impl and must
    // not be held when it is destroyed.
    std::lock_guard<std::recursive_mutex> lock(m_impl->delegateMutex);
    m_impl->delegate = nullptr;
    m_impl->notify = nullptr;
  }
  delete m_impl;
}

vqnQuel* aLink::connection() const { return m_impl ? m_impl->quel : nullptr; }

bool aLink::isConnected(unsigned waitMs) {
  vqnQuel* quel = connection();
  return quel && quel->isConnected(waitMs);
}

// Sends an empty packet to the probe address and takes the sender address of the reply. 0 means
// not connected or no reply; it cannot be mistaken for a usable address, since sendPacket refuses
// 0.
uint8_t aLink::getModuleAddress() {
  vqnQuel* quel = connection();
  if (!quel || !isConnected(0)) return 0;
  quel->sendPacket(quel->createPacket(aPACKET_PROBE_ADDRESS, 0, nullptr));
  std::unique_ptr<vqnPacket> reply(quel->awaitPacket(nullptr, nullptr));
  return reply ? reply->getAddress() : 0;
}

aErr aLink::sendPacket(uint8_t address, uint8_t length, const uint8_t* data) {
  vqnQuel* quel = connection();
  if (!quel || !isConnected(0)) return aErrConnection;
  if (length > kMaxRawLength) return aErrParam;
  // Module addresses are even and not zero: 2 passes, 3 is refused.
  if (address == 0 || (address & 1)) return aErrPacket;
  quel->sendPacket(quel->createPacket(address, length, data));
  return aErrNone;
}

aErr aLink::receivePacket(uint8_t address, uint8_t command, uint8_t& length, uint8_t* data) {
  vqnQuel* quel = connection();
  if (!quel || !isConnected(0)) return aErrConnection;
  if (address == 0 || (address & 1)) return aErrPacket;
  // Cleared before waiting, so a timeout leaves the caller with length 0.
  length = 0;
  std::unique_ptr<vqnPacket> reply(quel->awaitPacket(address, command));
  if (!reply) return aErrTimeout;
  length = reply->getLength();
  // A null buffer fetches just the length. Otherwise the buffer must have room for the whole
  // reply, because the incoming value of length is not used as a capacity.
  if (data) memcpy(data, reply->getData(), length);
  return aErrNone;
}

// Returns the delegate that was replaced so the caller can restore it; null also comes back when
// the link was moved from, and then nothing is stored.
aLinkDelegate* aLink::setDelegate(aLinkDelegate* delegate) {
  if (!m_impl) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_impl->delegateMutex);
  aLinkDelegate* previous = m_impl->delegate;
  m_impl->delegate = delegate;
  return previous;
}

aNotifyDelegate* aLink::setNotifyDelegate(aNotifyDelegate* delegate) {
  if (!m_impl) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_impl->delegateMutex);
  aNotifyDelegate* previous = m_impl->notify;
  m_impl->notify = delegate;
  return previous;
}

// Offers each device to found until that returns false. USB listing errors are thrown, while
// TCP/IP errors are returned; a transport of another kind finds nothing and counts as success.
aErr aLink::sDiscover(const specifier::transport& transport, bool (*found)(specifier&, void*), void* reference) {
  if (transport != specifier::USB && transport != specifier::TCPIP) return aErrNone;
  aIOLibRef lib = nullptr;
  if (aIO_GetLibRef(&lib, nullptr) != 0) throw vqnException(aErrMemory, "getting aIO");
  aErr err = aErrNone;
  if (transport == specifier::USB) {
    err = sListUSBNodes(lib, [&](uint32_t serial) {
      specifier spec(specifier::USB);
      spec.m_serialNumber = serial;
      // Copied into the address as well because updateSettings builds usb_id from that field.
      spec.m_address = serial;
      return found(spec, reference);
    });
    // Released before the error test, so the throw does not leak the reference.
    aIO_ReleaseLibRef(lib, nullptr);
    if (err != aErrNone) throw vqnException(err, "listing directory");
    return aErrNone;
  }
  uint32_t host = 0;
  if (aIO_GetIP4Address(lib, &host, &err) == 0) {
    err = sProbeTCPIP(lib, host, aUDP_MULTICAST_SENDER, [&](const uint8_t* reply, uint32_t from) {
      specifier spec(specifier::TCPIP);
      spec.m_serialNumber = sReplySerial(reply);
      spec.m_moduleAddress = reply[1];
      spec.m_routerAddress = reply[1];
      spec.m_extra = reply[7];
      spec.m_address = from;
      spec.m_port = sReplyPort(reply);
      return found(spec, reference);
    });
  }
  aIO_ReleaseLibRef(lib, nullptr);
  return err;
}
