// Link: entity requests and replies (UEI) and raw command packets.
//
// A UEI request is [command, option, specifier(, subindex)(, value)] with the
// value big-endian; its reply is [command, option, index byte, value...],
// where bit 7 of the index byte marks an error reply whose fourth byte is the
// device's error code.

#include <string.h>

#include "LinkImpl.h"

namespace Tessivar {
namespace Korvane {

namespace {

const uint8_t kIndexMask = 0x1F;
const uint8_t kErrorBit = 0x80;
const uint8_t kMaxRawData = aPACKET_MAX_DATA - 1;  // after the command byte

// What a UEI reply must match, fixed for the whole wait or drain, and where
// the decoded reply goes (nowhere while draining).
struct UEIMatch {
  uint8_t module, command, option, specifier;
  uei* reply;
  bool shortError;  // an error reply without its code byte was taken
};

bool sUEIFilter(const aPacket* packet, void* ref) {
  UEIMatch* match = static_cast<UEIMatch*>(ref);
  if (packet->address != match->module || packet->length < 3) return false;
  const uint8_t* d = packet->data;
  if (d[0] != match->command || d[1] != match->option || (d[2] & kIndexMask) != match->specifier) return false;
  uei* reply = match->reply;
  if (!reply) return true;
  if (d[2] & kErrorBit) {
    reply->specifier = d[2];
    if (packet->length < 4)
      match->shortError = true;
    else
      reply->v.byteVal = d[3];
    return true;
  }
  switch (packet->length) {
    case 3:
      reply->type = aUEI_VOID;
      break;
    case 4:
      reply->type = aUEI_BYTE;
      reply->v.byteVal = d[3];
      break;
    case 5:
      reply->type = aUEI_SHORT;
      reply->v.shortVal = aUEI_RetrieveShort(d + 3);
      break;
    case 7:
      reply->type = aUEI_INT;
      reply->v.intVal = aUEI_RetrieveInt(d + 3);
      break;
    default:  // taken, but no value of a known width
      break;
  }
  return true;
}

struct RawMatch {
  uint8_t module;
  uint8_t length;
  const uint8_t* match;
};

bool sRawFilter(const aPacket* packet, void* ref) {
  const RawMatch* m = static_cast<const RawMatch*>(ref);
  if (packet->address != m->module || packet->length < m->length) return false;
  return m->length == 0 || memcmp(packet->data, m->match, m->length) == 0;
}

// Appends the value of the request's type; false for a type without a width.
bool sAppendValue(const uei& request, uint8_t* data, uint8_t* length) {
  switch (request.type) {
    case aUEI_VOID:
      return true;
    case aUEI_BYTE:
      data[(*length)++] = request.v.byteVal;
      return true;
    case aUEI_SHORT:
      aUEI_StoreShort(data + *length, request.v.shortVal);
      *length = static_cast<uint8_t>(*length + 2);
      return true;
    case aUEI_INT:
      aUEI_StoreInt(data + *length, request.v.intVal);
      *length = static_cast<uint8_t>(*length + 4);
      return true;
    default:
      return false;
  }
}

// The request's data bytes; length 0 for a type without a width.
uint8_t sBuildUEI(const uei& request, const uint8_t* subindex, uint8_t* data) {
  uint8_t length = 0;
  data[length++] = request.command;
  data[length++] = request.option;
  data[length++] = request.specifier;
  if (subindex) data[length++] = *subindex;
  return sAppendValue(request, data, &length) ? length : 0;
}

}  // namespace

aErr Link::sendUEI(uei request) {
  if (!zit->usable()) return aErrConnection;
  if (!validModule(request.module)) return aErrPacket;
  uint8_t data[aPACKET_MAX_DATA];
  return zit->channel().put(request.module, sBuildUEI(request, nullptr, data), data);
}

aErr Link::sendUEI(uei request, uint8_t subindex) {
  if (!zit->usable()) return aErrConnection;
  if (!validModule(request.module)) return aErrPacket;
  uint8_t data[aPACKET_MAX_DATA];
  return zit->channel().put(request.module, sBuildUEI(request, &subindex, data), data);
}

// The match uses the fields of *reply; the caller passes the same command,
// option and index as arguments.
aErr Link::receiveUEI(uint8_t module, uint8_t /*command*/, uint8_t /*option*/, uint8_t /*specifier*/, uei* reply) {
  if (!zit->usable()) return aErrConnection;
  if (!validModule(module)) return aErrPacket;
  if (!reply) return aErrParam;
  UEIMatch match{reply->module, reply->command, reply->option, reply->specifier, reply, false};
  PacketPtr packet = zit->channel().await(sUEIFilter, &match, kReplyWaitMs);
  if (!packet) return aErrTimeout;
  return match.shortError ? aErrPacket : aErrNone;
}

aErr Link::dropMatchingUEIPackets(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier) {
  if (!zit->usable()) return aErrConnection;
  if (!validModule(module)) return aErrPacket;
  UEIMatch match{module, command, option, specifier, nullptr, false};
  aLink_DrainPackets(zit->m_quel, sUEIFilter, &match);
  return aErrNone;
}

aErr Link::sendPacket(uint8_t module, uint8_t command, uint8_t length, const uint8_t* data) {
  if (!zit->usable()) return aErrConnection;
  if (length > kMaxRawData || (length > 0 && !data)) return aErrParam;
  if (!validModule(module)) return aErrPacket;
  uint8_t bytes[aPACKET_MAX_DATA];
  bytes[0] = command;
  if (length > 0) memcpy(bytes + 1, data, length);
  return zit->channel().put(module, static_cast<uint8_t>(length + 1), bytes);
}

aErr Link::receivePacket(uint8_t module, const uint8_t* match, uint8_t* length, uint8_t* data) {
  if (!zit->usable()) return aErrConnection;
  if (!validModule(module)) return aErrPacket;
  if (!length || !data || *length > aPACKET_MAX_DATA || (*length > 0 && !match)) return aErrParam;
  RawMatch m{module, *length, match};
  PacketPtr packet = zit->channel().await(sRawFilter, &m, kReplyWaitMs);
  if (!packet) return aErrTimeout;
  *length = packet->length;
  memcpy(data, packet->data, packet->length);
  return aErrNone;
}

}  // namespace Korvane
}  // namespace Tessivar
