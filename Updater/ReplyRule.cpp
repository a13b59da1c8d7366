// Which reply answers a request: see ReplyRule.h.

#include "ReplyRule.h"

namespace {

const uint8_t kErrorReply = 0x80;

// The request being made, passed to sAnswersAsked through the untyped ref pointer.
struct Asked {
  uint8_t module;
  uint8_t command;
};

bool sAnswersAsked(const aPacket* packet, void* ref) {
  const Asked* asked = static_cast<const Asked*>(ref);
  return ReplyFromModule(packet, asked->module, asked->command);
}

bool sAnswersAddressQuery(const aPacket* packet, void*) { return AddressReply(packet); }

}  // namespace

bool ReplyFromModule(const aPacket* packet, uint8_t module, uint8_t command) {
  // The length is tested before data[0] is read. Packets without data belong to AddressReply, so
  // no packet satisfies both rules.
  if (packet->address != module || packet->length == 0) return false;
  return packet->data[0] == command || packet->data[0] == kErrorReply;
}

void DropEarlierReplies(aLinkRef link, uint8_t module, uint8_t command) {
  Asked asked = {module, command};
  // Uses the same test as the reply filters, so unrelated packets are not matched.
  aLink_DrainPackets(link, sAnswersAsked, &asked);
}

bool AddressReply(const aPacket* packet) { return packet->length == 0; }

void DropEarlierAddressReplies(aLinkRef link) { aLink_DrainPackets(link, sAnswersAddressQuery, nullptr); }
