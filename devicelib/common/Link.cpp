// Link: construction, connecting, the link specifier, the module-address
// query and the packet log.

#include <list>
#include <new>

#include "LinkImpl.h"
#include "aTime.h"

namespace Tessivar {
namespace Korvane {

namespace {

const size_t kMaxName = 1024;
const int kConnectPolls = 200;  // 2 s in steps of 10 ms
const uint64_t kConnectPollMs = 10;
const uint8_t kQueryAddress = 0xAD;
const uint8_t kStartMarker[6] = {'S', 'T', 'A', 'R', 'T', 0};

// The answer to the module-address query: any empty packet.
bool sEmptyPacketFilter(const aPacket* packet, void*) { return packet->length == 0; }

// Carries the wanted model in and the found module out through the one untyped pointer that
// discovery passes to its callback.
struct ModelSearch {
  linkSpec* spec;
  bool taken;
};

// Takes the first module of the wanted model (any model when it is 0).
bool sModelCallback(const linkSpec* found, bool* bSuccess, void* ref) {
  ModelSearch* search = static_cast<ModelSearch*>(ref);
  // Returning true continues the enumeration; the false at the end stops it at the first match.
  if (search->spec->model != 0 && found->model != search->spec->model) return true;
  *search->spec = *found;
  search->taken = true;
  *bSuccess = true;
  return false;
}

linkSpec* sFindByModel(linkType type, uint8_t model) {
  linkSpec* spec = aLinkSpec_Create(type);
  if (!spec) return nullptr;
  spec->model = model;
  ModelSearch search{spec, false};
  aDiscovery_EnumerateModules(type, sModelCallback, &search);
  // When nothing matched, the null result that discoverAndConnect tests for comes from Destroy
  // clearing spec through its address. Otherwise the caller owns the spec and must destroy it.
  if (!search.taken) aLinkSpec_Destroy(&spec);
  return spec;
}

}  // namespace

// --- Plumbing ---

Link::impl::impl(Link& link, const char* name) : m_link(link), m_name(name ? name : "") {
  if (m_name.size() > kMaxName) m_name.resize(kMaxName);
}

// INITIALIZING counts as usable but SYNCING does not, so isConnected() can be true before
// connect() has seen RUNNING.
bool Link::impl::usable() const {
  if (!m_quel) return false;
  const linkStatus status = aLink_GetStatus(m_quel);
  return status == INITIALIZING || status == RUNNING;
}

aErr Channel::put(uint8_t address, uint8_t length, const uint8_t* data) const {
  PacketPtr packet(aPacket_CreateWithData(address, length, data));
  if (!packet) return aErrResource;
  return aLink_PutPacket(link, packet.get());
}

PacketPtr Channel::await(aPacketFilterProc filter, void* ref, uint64_t timeoutMs) const {
  return PacketPtr(aLink_AwaitFirst(link, filter, ref, timeoutMs));
}

// Success means only that the request was sent. A timeout also returns aErrNone, with *reply left
// empty, so callers must test both.
aErr Channel::request(uint8_t address, uint8_t length, const uint8_t* data, aPacketFilterProc filter, void* ref,
                       uint64_t timeoutMs, PacketPtr* reply) const {
  reply->reset();
  // Discards matching packets already queued; otherwise a late answer to an earlier request would
  // be taken for this one.
  aLink_DrainPackets(link, filter, ref);
  const aErr err = put(address, length, data);
  if (err != aErrNone) return err;
  *reply = await(filter, ref, timeoutMs);
  return aErrNone;
}

// Reads the error code at position `at` of a refusal. With `at` 3, a 3-byte reply gives
// aErrPacket, and a code of 0 becomes aErrUnknown so that a refusal is not reported as success.
aErr refusalCode(const aPacket& reply, uint8_t at) {
  if (reply.length <= at) return aErrPacket;
  return reply.data[at] == 0 ? aErrUnknown : static_cast<aErr>(reply.data[at]);
}

// --- Link ---

Link::Link(const char* name) : zit(new impl(*this, name)) {}

Link::Link(linkSpec spec, const char* name) : Link(name) { setLinkSpecifier(spec); }

Link::~Link() {
  if (zit->m_quel) aLink_Destroy(&zit->m_quel);
  aLogger_Destroy(&zit->m_packetLog);
  delete zit;
}

// An existing stream is reused, whatever the specifier now says. After an I/O error, or to switch
// to another device, call disconnect() first so that a new stream is created.
aErr Link::connect() {
  if (!zit->m_quel) {
    if (!zit->m_pLinkSpec) return aErrConfiguration;
    const linkSpec& spec = *zit->m_pLinkSpec;
    switch (spec.type) {
      case TCPIP:
        zit->m_quel = aLink_CreateTCPIP(spec.t.ip.ip_address, static_cast<uint16_t>(spec.t.ip.ip_port));
        break;
      case USB:
        zit->m_quel = aLink_CreateUSB(spec.serial_num);
        break;
      default:
        return aErrConnection;
    }
    if (!zit->m_quel) return aErrConnection;
  }
  linkStatus status = aLink_GetStatus(zit->m_quel);
  switch (status) {
    case RUNNING:
      return aErrNone;
    case STOPPED:
    case INITIALIZING:
    case SYNCING:
      // Blocks the caller while the stream starts, rereading the status after each sleep and
      // leaving early once it is RUNNING. A stream that stays in another state ends as
      // aErrConnection.
      for (int poll = 0; poll < kConnectPolls && status != RUNNING; ++poll) {
        aTime_MSSleep(kConnectPollMs);
        status = aLink_GetStatus(zit->m_quel);
      }
      return status == RUNNING ? aErrNone : aErrConnection;
    case STOPPING:
      return aErrBusy;
    case INVALID_LINK_STREAM:
    case IO_ERROR:
    case UNKNOWN_ERROR:
      return aErrConnection;
    default:
      return aErrDuplicate;
  }
}

aErr Link::discoverAndConnect(linkType type, uint32_t serialNumber, uint8_t model) {
  // A running link keeps its device: finding another one changes nothing.
  if (zit->usable()) return aErrBusy;
  // A non-zero serial number decides alone and the model is ignored. With serial 0 the first
  // module of the model is taken, and with model 0 as well, the first module found.
  linkSpec* spec = serialNumber != 0 ? aDiscovery_FindModule(type, serialNumber) : sFindByModel(type, model);
  if (!spec) return aErrNotFound;
  const aErr err = setLinkSpecifier(*spec);
  aLinkSpec_Destroy(&spec);
  if (err != aErrNone) return err;
  return connect();
}

bool Link::isConnected() { return zit->usable(); }

linkStatus Link::getStatus() { return zit->m_quel ? aLink_GetStatus(zit->m_quel) : UNKNOWN_ERROR; }

// Keeps the link specifier, so connect() can open the same device again. Calling it without a
// stream is harmless and succeeds.
aErr Link::disconnect() {
  if (zit->m_quel) aLink_Destroy(&zit->m_quel);
  return aErrNone;
}

aErr Link::reset() {
  if (zit->m_quel) aLink_Reset(zit->m_quel);
  return aErrNone;
}

const char* Link::getName() const { return zit->m_name.c_str(); }

aErr Link::getLinkSpecifier(linkSpec* out) const {
  if (!out) return aErrParam;
  if (!zit->m_pLinkSpec) return aErrNotFound;
  *out = *zit->m_pLinkSpec;
  return aErrNone;
}

// Refused while the link is usable, so the stored specifier cannot drift from the device in use.
// The struct is copied into storage that is allocated once and then reused.
aErr Link::setLinkSpecifier(linkSpec spec) {
  if (zit->usable()) return aErrBusy;
  if (!zit->m_pLinkSpec) {
    zit->m_pLinkSpec.reset(new (std::nothrow) linkSpec);
    if (!zit->m_pLinkSpec) return aErrMemory;
  }
  *zit->m_pLinkSpec = spec;
  return aErrNone;
}

aErr Link::getModuleAddress(uint8_t* address) {
  if (!address) return aErrParam;
  *address = 0;
  if (!zit->usable()) return aErrNotReady;
  PacketPtr reply;
  // The answer is not in the packet's data, which is empty, but in the address it carries. A
  // failed send and a missing reply both become aErrNotReady, and *address stays 0.
  if (zit->channel().request(kQueryAddress, 0, nullptr, sEmptyPacketFilter, nullptr, kReplyWaitMs, &reply) != aErrNone ||
      !reply)
    return aErrNotReady;
  *address = reply->address;
  return aErrNone;
}

// --- Packet log ---

aErr Link::enablePacketLog(const char* path) {
  if (!zit->m_quel) return aErrConfiguration;
  aErr err = aLink_PacketDebug_Enable(zit->m_quel);
  if (err != aErrNone) return err;
  // The path matters only when the logger is first created. disablePacketLog() keeps the logger,
  // so enabling again continues with it and ignores a different path.
  if (!zit->m_packetLog) {
    zit->m_packetLog = aLogger_Create(zit->m_quel, readDebugBuffer, path);
    if (!zit->m_packetLog) return aErrNone;  // the file did not open: nothing is logged
  }
  err = aLogger_Enable(zit->m_packetLog);
  if (err != aErrNone) return err;
  // Written after the logger is enabled. The size is 6 because the closing zero byte is part of
  // the marker.
  aLink_PacketDebug_Write(zit->m_quel, aPacketLogMarker, sizeof kStartMarker, kStartMarker);
  return aErrNone;
}

aErr Link::disablePacketLog() {
  if (!zit->m_quel) return aErrConfiguration;
  aLink_PacketDebug_Disable(zit->m_quel);
  return aLogger_Disable(zit->m_packetLog);
}

// --- Discovery ---

bool Link::sFindAll(const linkSpec* spec, bool* bSuccess, void* ref) {
  // Returns true even without a spec or list, so the enumeration goes on; each valid spec is
  // copied to the end of the caller's list.
  if (!spec || !ref) return true;
  static_cast<std::list<linkSpec>*>(ref)->push_back(*spec);
  if (bSuccess) *bSuccess = true;
  return true;
}

}  // namespace Korvane
}  // namespace Tessivar
