// EntityClass: one entity of a module (command code and index) whose calls
// become UEI exchanges through the module's Link: a get sends option | 0x40
// and takes the reply with the plain option, a set sends option | 0x80 and
// takes the reply with option | 0xC0; the request's specifier is
// index | 0x20.

#include "Korvane-core.h"

namespace Tessivar {
namespace Korvane {

namespace {

const uint8_t kGet = 0x40;
const uint8_t kSet = 0x80;
const uint8_t kSetReply = 0xC0;
const uint8_t kIndexFlag = 0x20;
const uint8_t kErrorBit = 0x80;

// Marks a reply whose length gives no value width (6 bytes, or more than 7):
// the reply decoder leaves the type alone for those.
const dataType kNoWidth = static_cast<dataType>(3);

uei sValue(dataType type, uint32_t value) {
  uei u{};
  u.type = type;
  switch (type) {
    case aUEI_BYTE:
      u.v.byteVal = static_cast<uint8_t>(value);
      break;
    case aUEI_SHORT:
      u.v.shortVal = static_cast<uint16_t>(value);
      break;
    default:
      u.v.intVal = value;
      break;
  }
  return u;
}

// A get's reply must carry a value of the width asked for.
template <typename T>
aErr sTake(aErr err, const uei& reply, dataType width, T* out) {
  if (err != aErrNone) return err;
  if (reply.type != width) return aErrPacket;
  switch (width) {
    case aUEI_BYTE:
      *out = static_cast<T>(reply.v.byteVal);
      break;
    case aUEI_SHORT:
      *out = static_cast<T>(reply.v.shortVal);
      break;
    default:
      *out = static_cast<T>(reply.v.intVal);
      break;
  }
  return aErrNone;
}

}  // namespace

EntityClass::EntityClass() : zit(new impl{this, nullptr, 0, 0}) {}

EntityClass::~EntityClass() { delete zit; }

void EntityClass::init(Module* pModule, uint8_t command, uint8_t index) {
  zit->module = pModule;
  zit->command = command;
  zit->index = index;
}

uint8_t EntityClass::getIndex() const { return zit->index; }

// One request and its matching reply. Late replies of the same option and
// index still queued from an earlier call are dropped first, so they are
// never taken for this request's answer.
aErr EntityClass::exchange(uint8_t option, uei* u, bool set, const uint8_t* subindex) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  const uint8_t address = zit->module->getModuleAddress();
  const uint8_t replyOption = set ? static_cast<uint8_t>(option | kSetReply) : option;
  link->dropMatchingUEIPackets(address, zit->command, replyOption, zit->index);

  u->module = address;
  u->command = zit->command;
  u->option = static_cast<uint8_t>(option | (set ? kSet : kGet));
  u->specifier = static_cast<uint8_t>(zit->index | kIndexFlag);
  aErr err = subindex ? link->sendUEI(*u, *subindex) : link->sendUEI(*u);
  if (err != aErrNone) return err;

  u->option = replyOption;
  u->specifier = zit->index;
  u->type = kNoWidth;
  err = link->receiveUEI(address, zit->command, replyOption, zit->index, u);
  if (err != aErrNone) return err;
  if (u->specifier & kErrorBit) return u->v.byteVal != 0 ? static_cast<aErr>(u->v.byteVal) : aErrUnknown;
  return u->type == kNoWidth ? aErrPacket : aErrNone;
}

// --- Protected exchanges ---

aErr EntityClass::getUEI(uint8_t option, uei* u) { return u ? exchange(option, u, false, nullptr) : aErrParam; }

aErr EntityClass::setUEI(uint8_t option, uei* u) { return u ? exchange(option, u, true, nullptr) : aErrParam; }

aErr EntityClass::setUEI(uint8_t option, uint8_t subindex, uei* u) {
  return u ? exchange(option, u, true, &subindex) : aErrParam;
}

aErr EntityClass::awaitUEI32Val(uint8_t option, uint32_t* out, uint32_t) {
  if (!out) return aErrParam;
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  uei u{};
  u.module = zit->module->getModuleAddress();
  u.command = zit->command;
  u.option = option;
  u.specifier = zit->index;
  u.type = kNoWidth;
  aErr err = link->receiveUEI(u.module, u.command, option, zit->index, &u);
  if (err == aErrNone && (u.specifier & kErrorBit))
    return u.v.byteVal != 0 ? static_cast<aErr>(u.v.byteVal) : aErrUnknown;
  return sTake(err, u, aUEI_INT, out);
}

aErr EntityClass::drainUEI(uint8_t option) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  return link->dropMatchingUEIPackets(zit->module->getModuleAddress(), zit->command, option, zit->index);
}

aErr EntityClass::sendPacket(uint8_t command, uint8_t length, const uint8_t* data) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  return link->sendPacket(zit->module->getModuleAddress(), command, length, data);
}

aErr EntityClass::receivePacket(const uint8_t* match, uint8_t* length, uint8_t* buffer) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  return link->receivePacket(zit->module->getModuleAddress(), match, length, buffer);
}

// --- Typed wrappers ---

aErr EntityClass::callUEI(uint8_t option) {
  uei u = sValue(aUEI_VOID, 0);
  return setUEI(option, &u);
}

aErr EntityClass::setUEI8(uint8_t option, uint8_t value) {
  uei u = sValue(aUEI_BYTE, value);
  return setUEI(option, &u);
}

aErr EntityClass::setUEI8(uint8_t option, uint8_t subindex, uint8_t value) {
  uei u = sValue(aUEI_BYTE, value);
  return setUEI(option, subindex, &u);
}

aErr EntityClass::setUEI16(uint8_t option, uint16_t value) {
  uei u = sValue(aUEI_SHORT, value);
  return setUEI(option, &u);
}

aErr EntityClass::setUEI32(uint8_t option, uint32_t value) {
  uei u = sValue(aUEI_INT, value);
  return setUEI(option, &u);
}

aErr EntityClass::setUEI32(uint8_t option, uint8_t subindex, uint32_t value) {
  uei u = sValue(aUEI_INT, value);
  return setUEI(option, subindex, &u);
}

// A get with a subindex carries the subindex as a one-byte value.
aErr EntityClass::getUEI8(uint8_t option, uint8_t* out) {
  if (!out) return aErrParam;
  uei u = sValue(aUEI_VOID, 0);
  return sTake(getUEI(option, &u), u, aUEI_BYTE, out);
}

aErr EntityClass::getUEI8(uint8_t option, uint8_t subindex, uint8_t* out) {
  if (!out) return aErrParam;
  uei u = sValue(aUEI_BYTE, subindex);
  return sTake(getUEI(option, &u), u, aUEI_BYTE, out);
}

aErr EntityClass::getUEI16(uint8_t option, uint16_t* out) {
  if (!out) return aErrParam;
  uei u = sValue(aUEI_VOID, 0);
  return sTake(getUEI(option, &u), u, aUEI_SHORT, out);
}

aErr EntityClass::getUEI16(uint8_t option, uint8_t subindex, uint16_t* out) {
  if (!out) return aErrParam;
  uei u = sValue(aUEI_BYTE, subindex);
  return sTake(getUEI(option, &u), u, aUEI_SHORT, out);
}

aErr EntityClass::getUEI32(uint8_t option, uint32_t* out) {
  if (!out) return aErrParam;
  uei u = sValue(aUEI_VOID, 0);
  return sTake(getUEI(option, &u), u, aUEI_INT, out);
}

aErr EntityClass::getUEI32(uint8_t option, uint8_t subindex, uint32_t* out) {
  if (!out) return aErrParam;
  uei u = sValue(aUEI_BYTE, subindex);
  return sTake(getUEI(option, &u), u, aUEI_INT, out);
}

}  // namespace Korvane
}  // namespace Tessivar
