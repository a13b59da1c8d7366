// aModule and aEntityClass: UEI requests and replies, the module's debug
// echo and introspection queries.

#include <string.h>

#include <memory>

#include "aKorvane2/aEntity.h"
#include "aKorvane2/aUtil.h"
#include "device/aQuelInternal.h"

namespace {

using Reply = std::unique_ptr<vqnPacket>;

// Talks to modules through the link's vqnQuel: builds a request, sends it and waits for the packet
// that a filter recognises as its reply. The entity functions all pass through set, get or
// awaitGet, which share sUEIFilter; the module queries pass through introspect. Before use an
// aEntityClass needs init, and its module needs a link; without a connection the calls return
// aErrConnection. Neither class owns what it points to, so the link and the module must outlive
// their use.
constexpr uint8_t kGet = 0x40;
constexpr uint8_t kSet = 0x80;
constexpr uint8_t kSetEcho = 0xC0;
constexpr uint8_t kIndexFlag = 0x20;
constexpr uint8_t kIndexMask = 0x1F;
constexpr uint8_t kErrorBit = 0x80;
constexpr uint8_t kDebug = 23;
constexpr uint8_t kCapacity = 73;
constexpr uint8_t kMessage = 128;

// What a UEI reply echoes.
struct UEIReply {
  uint8_t module;
  uint8_t command;
  uint8_t echo;
  uint8_t index;
};

bool sUEIFilter(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  const UEIReply* r = static_cast<const UEIReply*>(reference);
  // The length test comes first because three bytes are read after it. Only the low five bits of
  // the index byte are compared, since the top one marks an error; an index above 31 could
  // therefore never match.
  return address == r->module && length >= 3 && data[0] == r->command && data[1] == r->echo &&
         (data[2] & kIndexMask) == r->index;
}

// The reply length of a get of a value this wide.
uint8_t sReplyLength(uint8_t width) { return width == 4 ? 7 : static_cast<uint8_t>(3 + width); }

// The first byte is the highest: 0x01, 0x02 with width 2 gives 0x0102 = 258.
uint32_t sValue(const uint8_t* data, uint8_t width) {
  uint32_t v = 0;
  for (uint8_t i = 0; i < width; ++i) v = (v << 8) | data[i];
  return v;
}

// The outcome of a get reply: the value, the module's code, or aErrIO.
aErr sDecodeGet(vqnPacket* reply, uint8_t width, uint32_t& value) {
  const uint8_t* d = reply->getData();
  // At least 3, as sUEIFilter accepted the packet. An error reply that is too short to carry a
  // code fails the length check below and becomes aErrIO.
  uint8_t length = reply->getLength();
  // A module error carries its code in data[3], whatever the width asked.
  if ((d[2] & kErrorBit) && length >= 4) return static_cast<aErr>(d[3]);
  if (length != sReplyLength(width)) return aErrIO;
  value = sValue(d + 3, width);
  return aErrNone;
}

}  // namespace

// --- aModule ---

aModule::aModule(aLink& link, uint8_t address) : m_link(&link), m_address(address) {}
aModule::~aModule() {}

aErr aModule::setLink(aLink& link) {
  m_link = &link;
  return aErrNone;
}

aErr aModule::clearLink() {
  m_link = nullptr;
  return aErrNone;
}

aNotifyDelegate* aModule::setNotifyDelegate(aNotifyDelegate* delegate) {
  // Without a link nothing is set and null is returned.
  return m_link ? m_link->setNotifyDelegate(delegate) : nullptr;
}

namespace {

struct DebugReply {
  uint8_t module;
  uint8_t length;
};

bool sDebugFilter(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  const DebugReply* r = static_cast<const DebugReply*>(reference);
  // A message packet with code 0 is taken from any address, so that debug can end at once instead
  // of waiting for its timeout. An echo is recognised only by address and length; debug compares
  // its content afterwards.
  if (length >= 2 && data[0] == kMessage && data[1] == 0) return true;
  return address == r->module && length == r->length;
}

}  // namespace

aErr aModule::debug(const uint8_t* data, uint8_t length, unsigned timeoutMs) {
  vqnQuel* quel = m_link ? m_link->connection() : nullptr;
  if (!quel) return aErrConnection;
  uint8_t request[aPACKET_MAX_DATA] = {kDebug};
  // The command byte takes one place in the packet, which leaves aPACKET_MAX_DATA - 1 for data.
  if (length > aPACKET_MAX_DATA - 1 || (length > 0 && !data)) return aErrNone;
  if (length) memcpy(request + 1, data, length);
  void* packet = quel->createPacket(m_address, static_cast<uint8_t>(length + 1), request);
  if (!packet) return aErrNone;
  DebugReply want{m_address, static_cast<uint8_t>(length + 1)};
  // The reply is owned here and freed on every return below.
  Reply r(quel->exchange(packet, {m_address, kDebug, sDebugFilter, &want}, timeoutMs));
  if (!r) return aErrTimeout;
  const uint8_t* d = r->getData();
  if (d[0] == kMessage && r->getLength() >= 2 && d[1] == 0) return aErrNotFound;
  if (d[0] != kDebug || (length && memcmp(d + 1, data, length) != 0)) return aErrIO;
  return aErrNone;
}

// Sends a capacity query and takes the last byte of the reply as its answer. replyLength must be
// at least 2 and at most length + 1, because replyLength - 2 bytes of the request are compared
// after its command. answer is written only on success.
aErr aModule::introspect(const uint8_t* request, uint8_t length, uint8_t replyLength, uint8_t& answer,
                         unsigned timeoutMs) {
  vqnQuel* quel = m_link ? m_link->connection() : nullptr;
  if (!quel) return aErrConnection;
  void* packet = quel->createPacket(m_address, length, request);
  if (!packet) return aErrNone;
  Reply r(quel->exchange(packet, {m_address, kCapacity, nullptr, nullptr}, timeoutMs));
  // A reply of another length is answered like no reply at all.
  if (!r || r->getLength() != replyLength) return aErrTimeout;
  // The reply echoes the request after the command.
  if (memcmp(r->getData() + 1, request + 1, replyLength - 2) != 0) return static_cast<aErr>(32);
  answer = r->getData()[replyLength - 1];
  return aErrNone;
}

aErr aModule::hasUEI(uint8_t command, uint8_t option, uint8_t index, uint8_t access, unsigned timeoutMs) {
  // Only the two top bits may be used, and not both: 0x00, 0x40 and 0x80 pass, 0xC0 and 0x41 are
  // refused.
  if ((access & 0x3F) != 0 || (access & 0xC0) == 0xC0) return aErrParam;
  const uint8_t request[6] = {kCapacity, 1, command, option, index, access};
  uint8_t answer = 0;
  aErr err = introspect(request, sizeof request, 6, answer, timeoutMs);
  // The module's answer byte is itself the result code; a failed exchange takes precedence over
  // it.
  return err != aErrNone ? err : static_cast<aErr>(answer);
}

aErr aModule::classQuantity(uint8_t command, uint8_t& count, unsigned timeoutMs) {
  // A failure therefore leaves 0, whereas the two queries below leave their output unchanged.
  count = 0;
  const uint8_t request[3] = {kCapacity, 4, command};
  return introspect(request, sizeof request, 4, count, timeoutMs);
}

aErr aModule::subClassQuantity(uint8_t command, uint8_t index, uint8_t& count, unsigned timeoutMs) {
  const uint8_t request[4] = {kCapacity, 5, command, index};
  return introspect(request, sizeof request, 5, count, timeoutMs);
}

aErr aModule::entityGroup(uint8_t command, uint8_t index, uint8_t& group, unsigned timeoutMs) {
  const uint8_t request[4] = {kCapacity, 6, command, index};
  return introspect(request, sizeof request, 5, group, timeoutMs);
}

// --- aEntityClass ---

aEntityClass::aEntityClass() : m_module(nullptr), m_command(0), m_index(0) {}
aEntityClass::~aEntityClass() {}

void aEntityClass::init(aModule* module, uint8_t command, uint8_t index) {
  m_module = module;
  m_command = command;
  m_index = index;
}

vqnQuel* aEntityClass::connection() const {
  // A null result covers a missing module, link or connection alike. Callers rely on it: once it
  // is non-null, m_module may be used.
  if (!m_module || !m_module->getLink()) return nullptr;
  return m_module->getLink()->connection();
}

aErr aEntityClass::set(uint8_t option, const uint8_t* value, uint8_t width) {
  vqnQuel* quel = connection();
  if (!quel) return aErrConnection;
  // Three header bytes and at most four of value, so width may not exceed 4. Option 5 at index 2
  // is sent as 0x85, 0x22.
  uint8_t request[7] = {m_command, static_cast<uint8_t>(option | kSet), static_cast<uint8_t>(m_index | kIndexFlag)};
  if (width) memcpy(request + 3, value, width);
  const uint8_t module = m_module->getAddress();
  // A set is echoed with both top bits on, so for option 5 the filter waits for 0xC5 and does not
  // take the reply of a get for it.
  UEIReply want{module, m_command, static_cast<uint8_t>(option | kSetEcho), m_index};
  Reply r(quel->exchange(request, static_cast<uint8_t>(3 + width), {module, 0, sUEIFilter, &want},
                         static_cast<unsigned>(quel->replyTimeout())));
  if (!r) return aErrTimeout;
  // The filter ensures three bytes; the error code is a fourth that may be absent.
  if (r->getData()[2] & kErrorBit) return r->getLength() >= 4 ? static_cast<aErr>(r->getData()[3]) : aErrIO;
  return aErrNone;
}

aErr aEntityClass::get(uint8_t option, const uint8_t* sub, uint8_t width, uint32_t& value) {
  vqnQuel* quel = connection();
  if (!quel) return aErrConnection;
  // Option 5 goes out as 0x45, and its reply carries the plain 5. The fourth byte is sent only
  // when there is a sub-index.
  uint8_t request[4] = {m_command, static_cast<uint8_t>(option | kGet), static_cast<uint8_t>(m_index | kIndexFlag),
                        sub ? *sub : uint8_t(0)};
  const uint8_t module = m_module->getAddress();
  UEIReply want{module, m_command, option, m_index};
  Reply r(quel->exchange(request, sub ? 4 : 3, {module, 0, sUEIFilter, &want},
                         static_cast<unsigned>(quel->replyTimeout())));
  if (!r) return aErrTimeout;
  return sDecodeGet(r.get(), width, value);
}

// Sends nothing: it waits for a packet shaped like a get reply that the module sends later.
aErr aEntityClass::awaitGet(uint8_t option, uint8_t width, uint32_t& value, unsigned timeoutMs) {
  vqnQuel* quel = connection();
  if (!quel) return aErrConnection;
  UEIReply want{m_module->getAddress(), m_command, option, m_index};
  Reply r(quel->awaitPacket(sUEIFilter, &want, timeoutMs));
  if (!r) return aErrTimeout;
  return sDecodeGet(r.get(), width, value);
}

// A call is a set without a value, so only the three header bytes go out.
aErr aEntityClass::callUEI(uint8_t option) { return set(option, nullptr, 0); }

aErr aEntityClass::setUEI8(uint8_t option, uint8_t value) { return set(option, &value, 1); }

aErr aEntityClass::setUEI16(uint8_t option, uint16_t value) {
  uint8_t bytes[2];
  // Values travel with the highest byte first, matching sValue on the way back.
  aUtil_StoreShort(bytes, value);
  return set(option, bytes, 2);
}

aErr aEntityClass::setUEI32(uint8_t option, uint32_t value) {
  uint8_t bytes[4];
  aUtil_StoreInt(bytes, static_cast<int>(value));
  return set(option, bytes, 4);
}

aErr aEntityClass::getUEI8(uint8_t option, uint8_t& value) {
  uint32_t v = 0;
  aErr err = get(option, nullptr, 1, v);
  // The caller's variable changes only on success; the other getters keep to this as well.
  if (err == aErrNone) value = static_cast<uint8_t>(v);
  return err;
}

aErr aEntityClass::getUEI8(uint8_t option, uint8_t subIndex, uint8_t& value) {
  uint32_t v = 0;
  aErr err = get(option, &subIndex, 1, v);
  if (err == aErrNone) value = static_cast<uint8_t>(v);
  return err;
}

aErr aEntityClass::getUEI16(uint8_t option, uint16_t& value) {
  uint32_t v = 0;
  aErr err = get(option, nullptr, 2, v);
  if (err == aErrNone) value = static_cast<uint16_t>(v);
  return err;
}

aErr aEntityClass::getUEI32(uint8_t option, uint32_t& value) { return get(option, nullptr, 4, value); }

aErr aEntityClass::awaitUEI32Val(unsigned option, unsigned& value, unsigned timeoutMs) {
  uint32_t v = 0;
  aErr err = awaitGet(static_cast<uint8_t>(option), 4, v, timeoutMs);
  if (err == aErrNone) value = v;
  return err;
}

// Discards packets already received for this option, so that a following awaitUEI32Val does not
// return an old value.
aErr aEntityClass::drainUEI(unsigned option) {
  vqnQuel* quel = connection();
  if (!quel) return aErrConnection;
  UEIReply want{m_module->getAddress(), m_command, static_cast<uint8_t>(option), m_index};
  quel->dropPackets(sUEIFilter, &want);
  return aErrNone;
}
