// Module: one device module reached through its Link; connecting, adopting
// the address the module reports (auto-networking), the echo test and the
// introspection queries.

#include <string.h>

#include "Korvane-core.h"
#include "aTime.h"

namespace Tessivar {
namespace Korvane {

namespace {

// A named object and not a bare literal, because receivePacket takes the command to match by
// address. The same holds for kIntrospectCommand.
const uint8_t kEchoCommand = 0x17;
const uint8_t kIntrospectCommand = 0x49;
enum IntrospectQuery : uint8_t { kHasUEI = 1, kClassQuantity = 4, kSubClassQuantity = 5, kEntityGroup = 6 };
const uint8_t kMaxEchoLength = 27;  // the packet's 28 data bytes less the command byte
// Counts the first query too, so at most three repeats follow it.
const int kAddressQueries = 4;
const uint64_t kAddressQueryPauseMs = 5;

}  // namespace

// Auto-networking is on unless the caller turns it off through the longer constructor.
Module::Module(uint8_t address, uint8_t model) : Module(address, true, model) {}

// The Module owns its Link from here until the destructor deletes it.
Module::Module(uint8_t address, bool bAutoNetworking, uint8_t model)
    : m_pLink(new Link("Link")), m_address(address), m_bAutoNetworking(bAutoNetworking), m_model(model) {}

Module::~Module() {
  delete m_pLink;
  m_pLink = nullptr;
}

// The connecting methods call this first and so can count on a Link. The others test m_pLink and
// report an error code or status of their own when it is null.
void Module::ensureLink() {
  if (!m_pLink) m_pLink = new Link("Link");
}

// --- Connection ---

aErr Module::connect(linkType type, uint32_t serialNum) {
  // Zero is refused here, while discoverAndConnect passes it on to the Link. Callers who want one
  // particular device use connect.
  if (serialNum == 0) return aErrParam;
  return discoverAndConnect(type, serialNum);
}

aErr Module::discoverAndConnect(linkType type, uint32_t serialNum) {
  ensureLink();
  if (m_pLink->isConnected()) return aErrBusy;
  const aErr err = m_pLink->discoverAndConnect(type, serialNum, m_model);
  // The caller gets the connection's result whatever happens here: a failed address query leaves
  // m_address as it was and is not reported.
  _autoNetwork();
  return err;
}

aErr Module::connectFromSpec(const linkSpec& linkSpecifier) {
  ensureLink();
  // Tested before the specifier is set, so that a connected Link does not have its specifier
  // replaced.
  if (m_pLink->isConnected()) return aErrBusy;
  aErr err = m_pLink->setLinkSpecifier(linkSpecifier);
  if (err != aErrNone) return err;
  err = m_pLink->connect();
  _autoNetwork();
  return err;
}

// Copies the other module's link specifier into this module's own Link and connects that. The two
// modules share no Link object, so neither depends on the other's lifetime afterwards.
aErr Module::connectThroughLinkModule(Module* pModule) {
  if (!pModule) return aErrParam;
  ensureLink();
  if (m_pLink->isConnected()) return aErrBusy;
  Link* through = pModule->getLink();
  if (!through) return aErrNotReady;
  linkSpec spec;
  aErr err = through->getLinkSpecifier(&spec);
  if (err != aErrNone) return err;
  err = m_pLink->setLinkSpecifier(spec);
  if (err != aErrNone) return err;
  // The routed module keeps the address it was given.
  return m_pLink->connect();
}

bool Module::isConnected() { return m_pLink && m_pLink->isConnected(); }

linkStatus Module::getStatus() { return m_pLink ? m_pLink->getStatus() : UNKNOWN_ERROR; }

aErr Module::disconnect() { return m_pLink ? m_pLink->disconnect() : aErrInitialization; }

// Connects with whatever the Link already holds; no specifier or serial number is supplied here.
// The address is queried again, so m_address may change.
aErr Module::reconnect() {
  if (!m_pLink) return aErrInitialization;
  const aErr err = m_pLink->connect();
  _autoNetwork();
  return err;
}

aErr Module::getLinkSpecifier(linkSpec* spec) { return m_pLink ? m_pLink->getLinkSpecifier(spec) : aErrNotReady; }

aErr Module::enablePacketLog(const char* packetLogName) {
  return m_pLink ? m_pLink->enablePacketLog(packetLogName) : aErrConfiguration;
}

aErr Module::disablePacketLog() { return m_pLink ? m_pLink->disablePacketLog() : aErrConfiguration; }

void Module::_autoNetwork() {
  if (!m_bAutoNetworking || !m_pLink) return;
  uint8_t address = 0;
  aErr err = m_pLink->getModuleAddress(&address);
  // Repeats the query while the answer is aErrNotReady, up to four queries in all. The pause comes
  // before the test, so a module that is never ready costs four pauses, 20 ms, besides the queries
  // themselves. Any other error ends the loop after one pause.
  for (int queries = 1; err != aErrNone; ++queries) {
    aTime_MSSleep(kAddressQueryPauseMs);
    if (err != aErrNotReady || queries >= kAddressQueries) break;
    err = m_pLink->getModuleAddress(&address);
  }
  // A reported address of 0 is ignored, and the configured one stays in force.
  if (err == aErrNone && address != 0 && address != m_address) m_address = address;
}

// --- Echo and introspection ---

aErr Module::debug(const uint8_t* pData, uint8_t length) {
  if (!isConnected()) return aErrConnection;
  // An empty echo is allowed, and pData may then be null.
  if (length > kMaxEchoLength || (length > 0 && !pData)) return aErrParam;
  aErr err = m_pLink->sendPacket(m_address, kEchoCommand, length, pData);
  if (err != aErrNone) return err;
  uint8_t reply[aPACKET_MAX_DATA];
  // Goes in as 1, the length of the pattern at kEchoCommand, and comes back as the length of the
  // reply.
  uint8_t replyLength = 1;
  err = m_pLink->receivePacket(m_address, &kEchoCommand, &replyLength, reply);
  if (err != aErrNone) return err;
  // The reply repeats the command byte ahead of the data: 27 bytes sent must come back as 28,
  // compared from reply[1] on.
  if (replyLength != length + 1 || (length > 0 && memcmp(reply + 1, pData, length) != 0)) return aErrIO;
  return aErrNone;
}

// One introspection query: the reply must be replyLength bytes long, echo
// the request's first replyLength - 1 bytes and end with the answer.
aErr Module::introspect(const uint8_t* request, uint8_t requestLength, uint8_t replyLength, uint8_t* answer) {
  if (!isConnected()) return aErrConnection;
  // The command byte travels as its own argument, so the payload starts at request[1]. The six
  // bytes of hasUEI go out as a command and five data bytes.
  aErr err = m_pLink->sendPacket(m_address, request[0], static_cast<uint8_t>(requestLength - 1), request + 1);
  if (err != aErrNone) return err;
  uint8_t reply[aPACKET_MAX_DATA];
  uint8_t length = 1;
  err = m_pLink->receivePacket(m_address, &kIntrospectCommand, &length, reply);
  if (err != aErrNone) return err;
  // Comparing the echoed bytes ties the reply to this query and not to another introspection
  // request. With a 3-byte request and a 4-byte reply, all three bytes must match and the answer
  // is reply[3]. On a mismatch *answer is left alone.
  if (length != replyLength || memcmp(reply, request, replyLength - 1u) != 0) return aErrUnknown;
  *answer = reply[replyLength - 1];
  return aErrNone;
}

aErr Module::hasUEI(uint8_t command, uint8_t option, uint8_t index, uint8_t flags) {
  // Only the get bit (0x40) or the set bit (0x80), or neither.
  if ((flags & 0x3F) != 0 || (flags & 0xC0) == 0xC0) return aErrParam;
  // Request and reply are both 6 bytes here: the first five are echoed, and the answer takes the
  // place of flags. Flags are therefore not part of the comparison.
  const uint8_t request[6] = {kIntrospectCommand, kHasUEI, command, option, index, flags};
  uint8_t answer = 0;
  const aErr err = introspect(request, sizeof request, 6, &answer);
  // The answer byte is itself an error code, so the caller sees transport errors and the device's
  // verdict through the same return value.
  return err != aErrNone ? err : static_cast<aErr>(answer);
}

aErr Module::classQuantity(uint8_t command, uint8_t* count) {
  if (!count) return aErrParam;
  *count = 0;
  // The count was cleared beforehand, so a failed query leaves 0 in it and not a stale value.
  const uint8_t request[3] = {kIntrospectCommand, kClassQuantity, command};
  uint8_t answer = 0;
  const aErr err = introspect(request, sizeof request, 4, &answer);
  if (err == aErrNone) *count = answer;
  return err;
}

aErr Module::subClassQuantity(uint8_t command, uint8_t index, uint8_t* count) {
  if (!count) return aErrParam;
  *count = 0;
  // Four bytes are echoed and the quantity follows as the fifth, hence a reply length of 5.
  const uint8_t request[4] = {kIntrospectCommand, kSubClassQuantity, command, index};
  uint8_t answer = 0;
  const aErr err = introspect(request, sizeof request, 5, &answer);
  if (err == aErrNone) *count = answer;
  return err;
}

aErr Module::entityGroup(uint8_t command, uint8_t index, uint8_t* group) {
  if (!group) return aErrParam;
  *group = 0;
  const uint8_t request[4] = {kIntrospectCommand, kEntityGroup, command, index};
  uint8_t answer = 0;
  const aErr err = introspect(request, sizeof request, 5, &answer);
  if (err == aErrNone) *group = answer;
  return err;
}

}  // namespace Korvane
}  // namespace Tessivar
