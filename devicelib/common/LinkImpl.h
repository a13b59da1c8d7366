#pragma once
// Private state of a Link and the request/reply plumbing its exchanges share.
// Included by the Link's own sources only.

#include <memory>
#include <string>

#include "Korvane-core.h"
#include "aPacket.h"
#include "aPacketDebug.h"

namespace Tessivar {
namespace Korvane {

// Reply waits.
const uint64_t kReplyWaitMs = 1000;
const uint64_t kSlotOpenWaitMs = 3000;

// A received packet, freed with the packet library.
struct PacketDeleter {
  void operator()(aPacket* packet) const { aPacket_Destroy(&packet); }
};
using PacketPtr = std::unique_ptr<aPacket, PacketDeleter>;

// Request/reply plumbing over one open procedural link.
struct Channel {
  aLinkRef link;

  // Queues [data] to address; aErrResource when the packet cannot be built,
  // else the queueing result.
  aErr put(uint8_t address, uint8_t length, const uint8_t* data) const;
  // The first received packet the filter accepts within timeoutMs, or null.
  PacketPtr await(aPacketFilterProc filter, void* ref, uint64_t timeoutMs) const;
  // One request and its reply: replies to an earlier request that the filter
  // would take (late answers) are dropped first, so they are never taken for
  // this one's. *reply stays null when nothing came in time.
  aErr request(uint8_t address, uint8_t length, const uint8_t* data, aPacketFilterProc filter, void* ref,
               uint64_t timeoutMs, PacketPtr* reply) const;
};

struct Link::impl {
  impl(Link& link, const char* name);

  Link& m_link;
  aLinkRef m_quel = 0;
  aLoggerRef m_packetLog = nullptr;
  std::string m_name;
  std::unique_ptr<linkSpec> m_pLinkSpec;

  // An open link whose status is INITIALIZING or RUNNING.
  bool usable() const;
  Channel channel() const { return Channel{m_quel}; }
};

// The error code a refusal carries at data[at]: a missing byte is a
// malformed reply, and a refusal that claims no error is still a failure.
aErr refusalCode(const aPacket& reply, uint8_t at);

// An even, non-zero module address.
inline bool validModule(uint8_t module) { return module != 0 && (module & 1) == 0; }

}  // namespace Korvane
}  // namespace Tessivar
