// System, store, temperature, timer, clock, application and pointer
// entities: each method one get, set or call of a fixed option.

#include "EntityAccess.h"
#include "Korvane-entity.h"

namespace Tessivar {
namespace Korvane {

using entity::get;
using entity::getOrZero;
using entity::set;

// --- SystemClass ---

void SystemClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x03, index); }
aErr SystemClass::getModule(uint8_t* v) { return get(*this, 0x01, v); }
aErr SystemClass::setRouter(uint8_t v) { return set(*this, 0x02, v); }
aErr SystemClass::getRouter(uint8_t* v) { return get(*this, 0x02, v); }
aErr SystemClass::setHBInterval(uint8_t v) { return set(*this, 0x03, v); }
aErr SystemClass::getHBInterval(uint8_t* v) { return get(*this, 0x03, v); }
// Any nonzero value goes out as 1. The cast is needed because the conditional yields an int, from
// which set would deduce a four-byte value instead of one byte.
aErr SystemClass::setLED(uint8_t v) { return set(*this, 0x04, static_cast<uint8_t>(v ? 1 : 0)); }
aErr SystemClass::getLED(uint8_t* v) { return get(*this, 0x04, v); }
aErr SystemClass::setBootSlot(uint8_t v) { return set(*this, 0x06, v); }
aErr SystemClass::getBootSlot(uint8_t* v) { return get(*this, 0x06, v); }
aErr SystemClass::getVersion(uint32_t* v) { return get(*this, 0x07, v); }
aErr SystemClass::getModel(uint8_t* v) { return get(*this, 0x08, v); }
aErr SystemClass::getSerialNumber(uint32_t* v) { return get(*this, 0x09, v); }
aErr SystemClass::save() { return callUEI(0x0A); }
// Waits for its reply like any other call, here option 0xCB, so a module that restarts without
// answering makes this return the error of the wait.
aErr SystemClass::reset() { return callUEI(0x0B); }
aErr SystemClass::getInputVoltage(uint32_t* v) { return get(*this, 0x0C, v); }
aErr SystemClass::getModuleHardwareOffset(uint8_t* v) { return get(*this, 0x0D, v); }
aErr SystemClass::getModuleBaseAddress(uint8_t* v) { return get(*this, 0x0E, v); }
aErr SystemClass::setModuleSoftwareOffset(uint8_t v) { return set(*this, 0x0F, v); }
aErr SystemClass::getModuleSoftwareOffset(uint8_t* v) { return get(*this, 0x0F, v); }
aErr SystemClass::getRouterAddressSetting(uint8_t* v) { return get(*this, 0x10, v); }
aErr SystemClass::routeToMe(uint8_t v) { return set(*this, 0x14, v); }
aErr SystemClass::getInputCurrent(uint32_t* v) { return get(*this, 0x15, v); }
aErr SystemClass::getUptime(uint32_t* v) { return get(*this, 0x16, v); }
// Plain get: a failure leaves *v unchanged, whereas TemperatureClass::getTemperature reports 0
// with it.
aErr SystemClass::getMaximumTemperature(int32_t* v) { return get(*this, 0x17, v); }
aErr SystemClass::logEvents() { return callUEI(0x18); }
aErr SystemClass::setSystemPowerLimit(uint32_t v) { return set(*this, 0x19, v); }
aErr SystemClass::getSystemPowerLimit(uint32_t* v) { return get(*this, 0x19, v); }
aErr SystemClass::setSystemPowerPreference(uint8_t v) { return set(*this, 0x1A, v); }
aErr SystemClass::getSystemPowerPreference(uint8_t* v) { return get(*this, 0x1A, v); }

// --- StoreClass: slot states are entity options, the contents travel as
// store-slot transfers with the entity index as the store number ---

void StoreClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x4D, index); }
// The slot is the request's one-byte value, and the reply brings the state, also one byte.
aErr StoreClass::getSlotState(uint8_t slot, uint8_t* state) { return get(*this, 0x03, slot, state); }
// The slot is the value being set, not a subindex. Enabling and disabling are two options, each
// taking a slot, rather than one option with a flag.
aErr StoreClass::slotEnable(uint8_t slot) { return set(*this, 0x01, slot); }
aErr StoreClass::slotDisable(uint8_t slot) { return set(*this, 0x02, slot); }

// Passes by the option exchange and hands the transfer to the module's Link. An entity not yet
// bound to a module, or a module without a link, gives aErrResource; the data pointer and length
// go on unchecked.
aErr StoreClass::loadSlot(uint8_t slot, const uint8_t* data, uint16_t length) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  return link->loadStoreSlot(zit->module->getModuleAddress(), zit->index, slot, data, length);
}

aErr StoreClass::unloadSlot(uint8_t slot, size_t bufferLength, uint8_t* buffer, size_t* unloadedLength) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  // The Link takes the buffer before its length, the reverse of this method's own parameters.
  return link->unloadStoreSlot(zit->module->getModuleAddress(), zit->index, slot, buffer, bufferLength,
                               unloadedLength);
}

aErr StoreClass::getSlotCapacity(uint8_t slot, size_t* capacity) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  // Capacity and size are also asked of the Link, by store number and slot, not read as options of
  // this entity.
  return link->storeSlotCapacity(zit->module->getModuleAddress(), zit->index, slot, capacity);
}

aErr StoreClass::getSlotSize(uint8_t slot, size_t* size) {
  Link* link = zit->module ? zit->module->getLink() : nullptr;
  if (!link) return aErrResource;
  return link->storeSlotSize(zit->module->getModuleAddress(), zit->index, slot, size);
}

// --- TemperatureClass, TimerClass, ClockClass ---

void TemperatureClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x21, index); }
// A failure stores 0, so a reading of 0 counts only when the result is aErrNone.
aErr TemperatureClass::getTemperature(int32_t* v) { return getOrZero(*this, 0x01, v); }

void TimerClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x4F, index); }
aErr TimerClass::setExpiration(uint32_t v) { return set(*this, 0x01, v); }
aErr TimerClass::getExpiration(uint32_t* v) { return get(*this, 0x01, v); }
aErr TimerClass::setMode(uint8_t v) { return set(*this, 0x02, v); }
aErr TimerClass::getMode(uint8_t* v) { return get(*this, 0x02, v); }

void ClockClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x53, index); }
// The year takes two bytes, the other fields one each. Every field is an exchange of its own, so a
// running clock can move on between two reads: hour 10 taken at 10:59:59 and minute 0 taken a
// second later look like 10:00. Callers who need a consistent time must allow for that.
aErr ClockClass::setYear(uint16_t v) { return set(*this, 0x01, v); }
aErr ClockClass::getYear(uint16_t* v) { return get(*this, 0x01, v); }
aErr ClockClass::setMonth(uint8_t v) { return set(*this, 0x02, v); }
aErr ClockClass::getMonth(uint8_t* v) { return get(*this, 0x02, v); }
aErr ClockClass::setDay(uint8_t v) { return set(*this, 0x03, v); }
aErr ClockClass::getDay(uint8_t* v) { return get(*this, 0x03, v); }
aErr ClockClass::setHour(uint8_t v) { return set(*this, 0x04, v); }
aErr ClockClass::getHour(uint8_t* v) { return get(*this, 0x04, v); }
aErr ClockClass::setMinute(uint8_t v) { return set(*this, 0x05, v); }
aErr ClockClass::getMinute(uint8_t* v) { return get(*this, 0x05, v); }
aErr ClockClass::setSecond(uint8_t v) { return set(*this, 0x06, v); }
aErr ClockClass::getSecond(uint8_t* v) { return get(*this, 0x06, v); }

// --- AppClass: option 0x01 starts the application, the module reports its
// return value as option 0x02 of the same application ---

void AppClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x05, index); }
// Returns once the module has answered the start and does not collect the application's return
// value. A report that comes later may stay queued, which the waiting overload below has to reckon
// with.
aErr AppClass::execute(uint32_t param) { return set(*this, 0x01, param); }

// A null result pointer is refused before the application is started: the
// report it would wait for could not be delivered anyway.
aErr AppClass::execute(uint32_t param, uint32_t* returnValue, uint32_t msTimeout) {
  if (!returnValue) return aErrParam;
  // Drops reports left from earlier runs, which would otherwise pass for this run's result. It has
  // to precede the start: draining afterwards could throw away the report of a quick application.
  // Its own result can be ignored, as a missing link makes the set below fail too.
  drainUEI(0x02);
  const aErr err = set(*this, 0x01, param);
  // An application that was not started sends no report, so waiting would be pointless.
  if (err != aErrNone) return err;
  // The report comes unasked under the plain option 0x02 and must be four bytes wide, otherwise
  // the result is aErrPacket. *returnValue is written only on success; an error flagged in the
  // report is returned instead.
  return awaitUEI32Val(0x02, returnValue, msTimeout);
}

// --- PointerClass ---

void PointerClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x07, index); }
aErr PointerClass::setOffset(uint16_t v) { return set(*this, 0x01, v); }
aErr PointerClass::getOffset(uint16_t* v) { return get(*this, 0x01, v); }
aErr PointerClass::setMode(uint8_t v) { return set(*this, 0x02, v); }
aErr PointerClass::getMode(uint8_t* v) { return get(*this, 0x02, v); }
aErr PointerClass::setTransferStore(uint8_t v) { return set(*this, 0x03, v); }
aErr PointerClass::getTransferStore(uint8_t* v) { return get(*this, 0x03, v); }
// Options 0x04, 0x05 and 0x06 move one, two and four bytes. The parameter type selects the width,
// and a get whose reply has another width fails with aErrPacket rather than being converted.
aErr PointerClass::setChar(uint8_t v) { return set(*this, 0x04, v); }
aErr PointerClass::getChar(uint8_t* v) { return get(*this, 0x04, v); }
aErr PointerClass::setShort(uint16_t v) { return set(*this, 0x05, v); }
aErr PointerClass::getShort(uint16_t* v) { return get(*this, 0x05, v); }
aErr PointerClass::setInt(uint32_t v) { return set(*this, 0x06, v); }
aErr PointerClass::getInt(uint32_t* v) { return get(*this, 0x06, v); }
// The two directions are separate options, each with a one-byte argument. Success means that the
// module accepted the request with its reply.
aErr PointerClass::initiateTransferToStore(uint8_t v) { return set(*this, 0x07, v); }
aErr PointerClass::initiateTransferFromStore(uint8_t v) { return set(*this, 0x08, v); }

}  // namespace Korvane
}  // namespace Tessivar
