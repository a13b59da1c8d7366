#pragma once
// The one rule for which reply answers a request of the updater: a reply
// counts only for the module it comes from and the command it answers, and
// only when it was not yet queued when the request went out. Every exchange
// of NetworkClass runs through it: each request first drops what earlier
// requests left queued, and each reply filter starts with ReplyFromModule.

#include <stdint.h>

#include "aLink.h"
#include "aPacket.h"

// Whether the packet comes from `module` and answers `command`: its first
// byte is the command, or it is the module's error reply (first byte 0x80).
bool ReplyFromModule(const aPacket* packet, uint8_t module, uint8_t command);

// Drops the replies queued on the link that a request of `command` to
// `module` could take for its own (as ReplyFromModule accepts them). Called
// before the request is sent: an answer already there answers an earlier one.
void DropEarlierReplies(aLinkRef link, uint8_t module, uint8_t command);

// Whether the packet answers the module-address query: any packet without
// data, whichever module sends it (its address is the answer).
bool AddressReply(const aPacket* packet);

// The same drop before a module-address query.
void DropEarlierAddressReplies(aLinkRef link);
