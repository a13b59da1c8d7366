/*
 * Turns named calls into UEI requests: a class template fixes the command code, and the methods of
 * its subclasses mostly forward one option number and one value width to the aEntityClass helpers.
 * A setter and getter of the same value share the option number, so their requests differ in the
 * get or set bit and the value bytes. The classes add no data of their own; module, command and
 * index sit in the base and come from init. Running an application with a result, store-slot
 * transfers and the sleep take more than one forwarded request or go through the vqnQuel directly.
 */
#ifndef AKORVANE2_AENTITYCLASSES_H
#define AKORVANE2_AENTITYCLASSES_H
// The typed entity classes: each an aEntityClass bound to its command code,
// with one method per value the module offers (an option and a width).
// Make one, call init(&module, index), then read and write values. Every
// method returns aErrConnection without module or link, aErrTimeout without
// a reply, aErrIO for a reply of the wrong length, or the module's code.
// Unsigned getters leave the variable alone on failure; signed ones set it
// to 0.

#include "aEntity.h"

// The entity class of one command code.
template <uint8_t Command>
class aTypedEntityClass : public aEntityClass {
 public:
  // The command code as a compile-time constant, readable without an object: aStoreClass::kCommand
  // is 77.
  static constexpr uint8_t kCommand = Command;
  // Hides the three-argument init of the base, so a typed entity can't be bound to another class's
  // command by an ordinary call. For an aDigitalClass, init(&module, 2) stores command 31 and
  // index 2.
  void init(aModule* module, uint8_t index) { aEntityClass::init(module, Command, index); }

 protected:
  // A signed 32-bit get: the variable always receives the value read, or 0.
  aErr getSigned(uint8_t option, int& value) {
    // Starts at 0 because a failed getUEI32 leaves it alone; that is what makes value 0 on
    // failure. A 0 is therefore a real reading only when the returned code is aErrNone.
    uint32_t v = 0;
    aErr err = getUEI32(option, v);
    // Reads the same 32 bits as two's complement: 0xFFFFFF38 becomes -200.
    value = static_cast<int>(v);
    return err;
  }
};

class aKV_EXPORT aSystemClass : public aTypedEntityClass<3> {
 public:
  aErr getModule(uint8_t& v) { return getUEI8(1, v); }
  aErr setRouter(uint8_t v) { return setUEI8(2, v); }
  aErr getRouter(uint8_t& v) { return getUEI8(2, v); }
  aErr setHBInterval(uint8_t v) { return setUEI8(3, v); }
  aErr getHBInterval(uint8_t& v) { return getUEI8(3, v); }
  // Any non-zero argument is sent as 1, so setLED(5) and setLED(1) make the same request.
  aErr setLED(uint8_t on) { return setUEI8(4, on != 0 ? 1 : 0); }
  aErr getLED(uint8_t& v) { return getUEI8(4, v); }
  aErr setBootSlot(uint8_t v) { return setUEI8(6, v); }
  aErr getBootSlot(uint8_t& v) { return getUEI8(6, v); }
  aErr getVersion(uint32_t& v) { return getUEI32(7, v); }
  aErr getModel(uint8_t& v) { return getUEI8(8, v); }
  aErr getSerialNumber(uint32_t& v) { return getUEI32(9, v); }
  aErr save() { return callUEI(10); }
  aErr reset() { return callUEI(11); }
  aErr getInputVoltage(uint32_t& v) { return getUEI32(12, v); }
  aErr getModuleHardwareOffset(uint8_t& v) { return getUEI8(13, v); }
  aErr getModuleBaseAddress(uint8_t& v) { return getUEI8(14, v); }
  aErr setModuleSoftwareOffset(uint8_t v) { return setUEI8(15, v); }
  aErr getModuleSoftwareOffset(uint8_t& v) { return getUEI8(15, v); }
  // Sleeps the calling thread; sends nothing.
  aErr setSleep(uint32_t ms) {
    vqnQuel* quel = connection();
    // Checked although nothing is sent: without module or link the call returns at once and does
    // not sleep.
    if (!quel) return aErrConnection;
    quel->sleep(ms);
    return aErrNone;
  }
};

class aKV_EXPORT aAppClass : public aTypedEntityClass<5> {
 public:
  // Returns once the start request is settled; the code says nothing about the value the
  // application may report later.
  aErr execute(uint32_t parameter) { return setUEI32(1, parameter); }
  // Runs the application and waits for the value it reports (option 2).
  aErr execute(uint32_t parameter, uint32_t& result, uint32_t timeoutMs) {
    // Clears reports left from an earlier run, which the wait below would otherwise take for this
    // run's result. It has to come before the start request, since draining afterwards could
    // delete the new report.
    aErr err = drainUEI(2);
    if (err != aErrNone) return err;
    err = setUEI32(1, parameter);
    if (err != aErrNone) return err;
    // A local receives the report, so result changes only on success. timeoutMs limits this wait
    // alone, not the start request before it.
    unsigned value = 0;
    err = awaitUEI32Val(2, value, timeoutMs);
    if (err == aErrNone) result = value;
    return err;
  }
};

class aKV_EXPORT aMuxClass : public aTypedEntityClass<6> {
 public:
  // The channel travels as the value, not as the entity index: with index 0, channel 3 gives the
  // bytes 6, 0x81, 0x20, 3.
  aErr setChannelEnable(uint8_t channel) { return setUEI8(1, channel); }
  aErr setChannelDisable(uint8_t channel) { return setUEI8(2, channel); }
  // Here the channel is the sub-index of the get, and v receives the state from the reply.
  aErr getChannelState(uint8_t channel, uint8_t& v) { return getUEI8(3, channel, v); }
  aErr getUpstreamState(uint8_t& v) { return getUEI8(5, v); }
  aErr getOverCurrentState(uint8_t channel, uint8_t& v) { return getUEI8(6, channel, v); }
  aErr SetUpstreamMode(uint8_t v) { return setUEI8(7, v); }
  aErr getUpstreamMode(uint8_t& v) { return getUEI8(7, v); }
};

class aKV_EXPORT aPointerClass : public aTypedEntityClass<7> {
 public:
  aErr setOffset(uint8_t v) { return setUEI8(1, v); }
  aErr getOffset(uint8_t& v) { return getUEI8(1, v); }
  aErr setMode(uint8_t v) { return setUEI8(2, v); }
  aErr getMode(uint8_t& v) { return getUEI8(2, v); }
  aErr setTransferStore(uint8_t v) { return setUEI8(3, v); }
  aErr getTransferStore(uint8_t& v) { return getUEI8(3, v); }
  // Options 4, 5 and 6 carry 8, 16 and 32 bits; the width must match the option, as a reply of
  // another length ends in aErrIO.
  aErr setChar(uint8_t v) { return setUEI8(4, v); }
  aErr getChar(uint8_t& v) { return getUEI8(4, v); }
  aErr setShort(uint16_t v) { return setUEI16(5, v); }
  aErr getShort(uint16_t& v) { return getUEI16(5, v); }
  aErr setInt(uint32_t v) { return setUEI32(6, v); }
  aErr getInt(uint32_t& v) { return getUEI32(6, v); }
  aErr setTransferToStore(uint8_t v) { return setUEI8(7, v); }
  aErr setTransferFromStore(uint8_t v) { return setUEI8(8, v); }
};

class aKV_EXPORT aAnalogClass : public aTypedEntityClass<30> {
 public:
  aErr setConfiguration(uint8_t v) { return setUEI8(1, v); }
  aErr getConfiguration(uint8_t& v) { return getUEI8(1, v); }
  aErr setValue(uint16_t v) { return setUEI16(2, v); }
  aErr getValue(uint16_t& v) { return getUEI16(2, v); }
};

class aKV_EXPORT aDigitalClass : public aTypedEntityClass<31> {
 public:
  aErr setConfiguration(uint8_t v) { return setUEI8(1, v); }
  aErr getConfiguration(uint8_t& v) { return getUEI8(1, v); }
  aErr setState(uint8_t v) { return setUEI8(2, v); }
  aErr getState(uint8_t& v) { return getUEI8(2, v); }
};

class aKV_EXPORT aRailClass : public aTypedEntityClass<32> {
 public:
  // The cast keeps the bit pattern, so -5 leaves as FF FF FF FB and getSigned turns it back into
  // -5.
  aErr setVoltage(int v) { return setUEI32(1, static_cast<uint32_t>(v)); }
  aErr getVoltage(int& v) { return getSigned(1, v); }
  aErr getCurrent(int& v) { return getSigned(2, v); }
  aErr setCurrentLimit(int v) { return setUEI32(3, static_cast<uint32_t>(v)); }
  aErr getCurrentLimit(int& v) { return getSigned(3, v); }
  aErr getTemperature(int& v) { return getSigned(4, v); }
  aErr setEnableExternal(uint8_t v) { return setUEI8(5, v); }
  aErr getEnableExternal(uint8_t& v) { return getUEI8(5, v); }
  aErr setKelvinSensingMode(uint8_t v) { return setUEI8(7, v); }
  aErr getKelvinSensingMode(uint8_t& v) { return getUEI8(7, v); }
  aErr getKelvinSensingState(uint8_t& v) { return getUEI8(8, v); }
  aErr setOperationalMode(uint8_t v) { return setUEI8(9, v); }
  aErr getOperationalMode(uint8_t& v) { return getUEI8(9, v); }
  aErr getOperationalState(uint8_t& v) { return getUEI8(10, v); }
};

class aKV_EXPORT aTemperatureClass : public aTypedEntityClass<33> {
 public:
  aErr getMicroCelsius(int& v) { return getSigned(1, v); }
};

// Slot enabling and state use plain UEI requests, with the slot as value or sub-index; sizes and
// contents go through the vqnQuel, which also needs the module address.
class aKV_EXPORT aStoreClass : public aTypedEntityClass<77> {
 public:
  aErr slotEnable(uint8_t slot) { return setUEI8(1, slot); }
  aErr slotDisable(uint8_t slot) { return setUEI8(2, slot); }
  aErr getSlotState(uint8_t slot, uint8_t& v) { return getUEI8(3, slot, v); }
  // Store-slot transfers with the entity's index as the store number.
  aErr getSlotCapacity(uint8_t slot, uint16_t& capacity) {
    vqnQuel* quel = connection();
    // The null test must come first: connection() is null without a module, so module() is
    // dereferenced only when there is one.
    return quel ? quel->storeSlotCapacity(module()->getAddress(), index(), slot, capacity) : aErrConnection;
  }
  aErr getSlotSize(uint8_t slot, uint16_t& size) {
    vqnQuel* quel = connection();
    return quel ? quel->storeSlotSize(module()->getAddress(), index(), slot, size) : aErrConnection;
  }
  aErr loadSlot(uint8_t slot, const uint8_t* data, uint16_t length) {
    vqnQuel* quel = connection();
    return quel ? quel->loadStoreSlot(module()->getAddress(), index(), slot, data, length) : aErrConnection;
  }
  // size: the bytes received, 0 when the transfer failed.
  aErr unloadSlot(uint8_t* buffer, uint16_t capacity, uint16_t& size, uint8_t slot) {
    // Set before the connection test so that the early return also leaves 0 in size.
    size = 0;
    vqnQuel* quel = connection();
    if (!quel) return aErrConnection;
    unsigned long received = 0;
    aErr err = quel->unloadStoreSlot(module()->getAddress(), index(), slot, buffer, capacity, &received);
    size = static_cast<uint16_t>(received);
    return err;
  }
};

class aKV_EXPORT aTimerClass : public aTypedEntityClass<79> {
 public:
  aErr setExpiration(uint32_t v) { return setUEI32(1, v); }
  aErr getExpiration(uint32_t& v) { return getUEI32(1, v); }
  aErr setMode(uint8_t v) { return setUEI8(2, v); }
  aErr getMode(uint8_t& v) { return getUEI8(2, v); }
};

// Each field is a request of its own, so a full reading is not one snapshot: minute read at 10:59
// and hour read just after give 11:59.
class aKV_EXPORT aClockClass : public aTypedEntityClass<83> {
 public:
  // The year needs 16 bits: 2024 travels as 07 E8.
  aErr setYear(uint16_t v) { return setUEI16(1, v); }
  aErr getYear(uint16_t& v) { return getUEI16(1, v); }
  aErr setMonth(uint8_t v) { return setUEI8(2, v); }
  aErr getMonth(uint8_t& v) { return getUEI8(2, v); }
  aErr setDay(uint8_t v) { return setUEI8(3, v); }
  aErr getDay(uint8_t& v) { return getUEI8(3, v); }
  aErr setHour(uint8_t v) { return setUEI8(4, v); }
  aErr getHour(uint8_t& v) { return getUEI8(4, v); }
  aErr setMinute(uint8_t v) { return setUEI8(5, v); }
  aErr getMinute(uint8_t& v) { return getUEI8(5, v); }
  aErr setSecond(uint8_t v) { return setUEI8(6, v); }
  aErr getSecond(uint8_t& v) { return getUEI8(6, v); }
};

#endif
