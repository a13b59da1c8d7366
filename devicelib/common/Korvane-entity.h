/*
 * Puts a typed class in front of each kind of device function block, so callers pass plain numbers
 * instead of building command, option and index bytes. Objects normally live as members of a model
 * class whose constructor binds them; init must come before other calls, because it supplies the
 * module and the index. Apart from I2CClass, the classes add no fields to EntityClass, so settings
 * are asked of the module and not remembered here. Entity requests and replies follow the UEI
 * format of Link, while I2CClass uses raw bus transactions.
 */
#pragma once
// The entity classes of the class API: one class per kind of device function
// block, each a set of named gets, sets and calls of fixed options on its
// command code. Bind an entity with init(module, index); every method returns
// an aErr and passes values back through its pointer arguments.

#include <stddef.h>
#include <stdint.h>

#include "Korvane-core.h"

namespace Tessivar {
namespace Korvane {

// --- System, store and timing entities ---

class SystemClass : public EntityClass {
 public:
  // Keep the index within 0 to 31, here and in the other classes. The UEI reply filter compares
  // only the low five bits of the reply's index byte, so a specifier of 32 could never match (32 &
  // 0x1F is 0) and the wait would end in a timeout.
  void init(Module* pModule, uint8_t index);
  aErr getModule(uint8_t* address);
  aErr setRouter(uint8_t address);
  aErr getRouter(uint8_t* address);
  aErr setHBInterval(uint8_t interval);
  aErr getHBInterval(uint8_t* interval);
  // Any non-zero state switches the LED on.
  aErr setLED(uint8_t state);
  aErr getLED(uint8_t* state);
  aErr setBootSlot(uint8_t slot);
  aErr getBootSlot(uint8_t* slot);
  aErr getVersion(uint32_t* version);
  aErr getModel(uint8_t* model);
  aErr getSerialNumber(uint32_t* serialNumber);
  aErr save();
  aErr reset();
  // Unsigned, unlike the voltage getters of RailClass and PortClass, so the same variable cannot
  // be passed to both. 12 V reads as 12000000.
  aErr getInputVoltage(uint32_t* microvolts);
  aErr getModuleHardwareOffset(uint8_t* offset);
  aErr getModuleBaseAddress(uint8_t* address);
  aErr setModuleSoftwareOffset(uint8_t offset);
  aErr getModuleSoftwareOffset(uint8_t* offset);
  aErr getRouterAddressSetting(uint8_t* setting);
  aErr routeToMe(uint8_t bOn);
  aErr getInputCurrent(uint32_t* microamps);
  aErr getUptime(uint32_t* uptime);
  aErr getMaximumTemperature(int32_t* temperature);
  aErr logEvents();
  aErr setSystemPowerLimit(uint32_t limit);
  aErr getSystemPowerLimit(uint32_t* limit);
  aErr setSystemPowerPreference(uint8_t preference);
  aErr getSystemPowerPreference(uint8_t* preference);
};

// The entity index is the store number.
class StoreClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr getSlotState(uint8_t slot, uint8_t* state);
  aErr slotEnable(uint8_t slot);
  aErr slotDisable(uint8_t slot);
  // The 16-bit length limits one call to 65535 bytes, while getSlotCapacity and getSlotSize report
  // a size_t. Check a larger size before narrowing it, or its upper bits are lost: 65537 would
  // become 1.
  aErr loadSlot(uint8_t slot, const uint8_t* data, uint16_t length);
  // The two lengths run in opposite directions: bufferLength tells how much room buffer has, and
  // unloadedLength receives the number of bytes delivered. The room comes before the buffer here
  // but last in ButtonClass::getCommand.
  aErr unloadSlot(uint8_t slot, size_t bufferLength, uint8_t* buffer, size_t* unloadedLength);
  aErr getSlotCapacity(uint8_t slot, size_t* capacity);
  aErr getSlotSize(uint8_t slot, size_t* size);
};

// A failed read and a true reading of 0 leave the same value in the output, so only the returned
// aErr tells them apart.
class TemperatureClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  // Delivers 0 together with a failure.
  aErr getTemperature(int32_t* temperature);
};

// Expiration and mode are set by separate calls, so a change of both passes through a moment with
// one new and one old value.
class TimerClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setExpiration(uint32_t expiration);
  aErr getExpiration(uint32_t* expiration);
  aErr setMode(uint8_t mode);
  aErr getMode(uint8_t* mode);
};

// Each field is read and written by its own call, so a full time is not one snapshot. If the clock
// passes from 10:59:59 to 11:00:00 between reading the minute (59) and the hour (11), the result
// is 11:59. Reading the coarser fields again afterwards and comparing them reveals such a
// rollover.
class ClockClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setYear(uint16_t year);
  aErr getYear(uint16_t* year);
  aErr setMonth(uint8_t month);
  aErr getMonth(uint8_t* month);
  aErr setDay(uint8_t day);
  aErr getDay(uint8_t* day);
  aErr setHour(uint8_t hour);
  aErr getHour(uint8_t* hour);
  aErr setMinute(uint8_t minute);
  aErr getMinute(uint8_t* minute);
  aErr setSecond(uint8_t second);
  aErr getSecond(uint8_t* second);
};

// The entity index is the application number.
class AppClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  // Starts the application; returns once the module acknowledges.
  aErr execute(uint32_t param);
  // Starts the application and waits for its return value (the standard
  // reply wait; the third argument does not change it). A null returnValue
  // is refused before anything is sent.
  aErr execute(uint32_t param, uint32_t* returnValue, uint32_t msTimeout);
};

// Works like a cursor kept by the module: offset, mode and transfer store are set by calls of
// their own, and the data calls take none of them as arguments. Code sharing one pointer index
// therefore shares its position too. The 16-bit offset reaches 65535.
class PointerClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setOffset(uint16_t offset);
  aErr getOffset(uint16_t* offset);
  aErr setMode(uint8_t mode);
  aErr getMode(uint8_t* mode);
  aErr setTransferStore(uint8_t store);
  aErr getTransferStore(uint8_t* store);
  // The char, short and int pairs differ in width: 1, 2 and 4 bytes. UEI values travel with the
  // high byte first, so the short 0x1234 is sent as 0x12, 0x34.
  aErr setChar(uint8_t value);
  aErr getChar(uint8_t* value);
  aErr setShort(uint16_t value);
  aErr getShort(uint16_t* value);
  aErr setInt(uint32_t value);
  aErr getInt(uint32_t* value);
  // Set the offset and the transfer store first, since a transfer takes only a length. That length
  // is one byte, so 600 bytes need at least three transfers, for example 255, 255 and 90.
  aErr initiateTransferToStore(uint8_t transferLength);
  aErr initiateTransferFromStore(uint8_t transferLength);
};

// --- USB and port entities (power delivery: Korvane-PreRelease.h) ---

// The hub or switch block; a channel is a downstream port number.
class USBClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  // The port, data and power switches come as enable and disable pairs without a flag argument,
  // unlike PortClass::setEnable, and they have no getter of the same name.
  aErr setPortEnable(uint8_t channel);
  aErr setPortDisable(uint8_t channel);
  aErr setDataEnable(uint8_t channel);
  aErr setDataDisable(uint8_t channel);
  aErr setPowerEnable(uint8_t channel);
  aErr setPowerDisable(uint8_t channel);
  // Keep the result signed. A reading of -1 microamp stored in a uint32_t would become 4294967295,
  // or about 4295 A.
  aErr getPortCurrent(uint8_t channel, int32_t* microamps);
  aErr getPortVoltage(uint8_t channel, int32_t* microvolts);
  aErr setHubMode(uint32_t mode);
  aErr getHubMode(uint32_t* mode);
  aErr clearPortErrorStatus(uint8_t channel);
  aErr setUpstreamMode(uint8_t mode);
  aErr getUpstreamMode(uint8_t* mode);
  aErr getUpstreamState(uint8_t* state);
  aErr setEnumerationDelay(uint32_t ms_delay);
  aErr getEnumerationDelay(uint32_t* ms_delay);
  // The limit is unsigned but getPortCurrent is signed. Comparing the two directly converts the
  // reading to unsigned, so -1000 would count as greater than a limit of 500000; convert both to a
  // wider signed type first.
  aErr setPortCurrentLimit(uint8_t channel, uint32_t microamps);
  aErr getPortCurrentLimit(uint8_t channel, uint32_t* microamps);
  aErr setUpstreamBoostMode(uint8_t setting);
  aErr getUpstreamBoostMode(uint8_t* setting);
  aErr setDownstreamBoostMode(uint8_t setting);
  aErr getDownstreamBoostMode(uint8_t* setting);
  aErr setPortMode(uint8_t channel, uint32_t mode);
  aErr getPortMode(uint8_t channel, uint32_t* mode);
  // USB 2.0 and SuperSpeed signals use separate wires in a USB cable, which is why each can be
  // switched without the other.
  aErr setHiSpeedDataEnable(uint8_t channel);
  aErr setHiSpeedDataDisable(uint8_t channel);
  aErr setSuperSpeedDataEnable(uint8_t channel);
  aErr setSuperSpeedDataDisable(uint8_t channel);
  aErr getDownstreamDataSpeed(uint8_t channel, uint8_t* speed);
  aErr setConnectMode(uint8_t channel, uint8_t mode);
  aErr getConnectMode(uint8_t channel, uint8_t* mode);
  // A USB-C plug can be inserted either way up, and its CC wire then meets CC1 or CC2. Each line
  // therefore has its own enable, current and voltage, and code looking for the active one must
  // consider both.
  aErr setCC1Enable(uint8_t channel, uint8_t bEnable);
  aErr getCC1Enable(uint8_t channel, uint8_t* bEnable);
  aErr setCC2Enable(uint8_t channel, uint8_t bEnable);
  aErr getCC2Enable(uint8_t channel, uint8_t* bEnable);
  aErr setSBUEnable(uint8_t channel, uint8_t bEnable);
  aErr getSBUEnable(uint8_t channel, uint8_t* bEnable);
  aErr getCC1Current(uint8_t channel, int32_t* microamps);
  aErr getCC2Current(uint8_t channel, int32_t* microamps);
  aErr getCC1Voltage(uint8_t channel, int32_t* microvolts);
  aErr getCC2Voltage(uint8_t channel, int32_t* microvolts);
  aErr getPortState(uint8_t channel, uint32_t* state);
  aErr getPortError(uint8_t channel, uint32_t* error);
  aErr setCableFlip(uint8_t channel, uint8_t bEnable);
  aErr getCableFlip(uint8_t channel, uint8_t* bEnable);
  aErr setAltModeConfig(uint8_t channel, uint32_t configuration);
  aErr getAltModeConfig(uint8_t channel, uint32_t* configuration);
};

// HubClass derives from this class and inherits init, which takes a single index and knows nothing
// of the seven ports added there. The owning model must bind each of those ports separately.
class USBSystemClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setUpstreamPort(uint8_t port);
  aErr getUpstreamPort(uint8_t* port);
};

// One USB-C port.
class PortClass : public EntityClass {
 public:
  // The index selects the port, so the methods take no channel argument as those of USBClass do.
  // In a HubClass, port 3 is reached as port[3].getVBUSVoltage(&v).
  void init(Module* pModule, uint8_t index);
  aErr getVBUSVoltage(int32_t* microvolts);
  aErr getVBUSCurrent(int32_t* microamps);
  aErr getVCONNVoltage(int32_t* microvolts);
  aErr getVCONNCurrent(int32_t* microamps);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
  aErr setPowerEnable(uint8_t bEnable);
  aErr getPowerEnable(uint8_t* bEnable);
  aErr setDataEnable(uint8_t bEnable);
  aErr getDataEnable(uint8_t* bEnable);
  aErr setPowerMode(uint8_t mode);
  aErr getPowerMode(uint8_t* mode);
  aErr setDataRole(uint8_t role);
  aErr getDataRole(uint8_t* role);
  aErr setCCEnable(uint8_t bEnable);
  aErr getCCEnable(uint8_t* bEnable);
  aErr getDataSpeed(uint8_t* speed);
  aErr setMode(uint32_t mode);
  aErr getMode(uint32_t* mode);
};

// --- I/O and power entities ---

class DigitalClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setConfiguration(uint8_t configuration);
  aErr getConfiguration(uint8_t* configuration);
  aErr setState(uint8_t state);
  aErr getState(uint8_t* state);
  // Takes one 32-bit word for several digitals in a single call, where setState handles only the
  // entity's own pin.
  aErr setStateAll(uint32_t state);
  aErr getStateAll(uint32_t* state);
};

class AnalogClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setConfiguration(uint8_t configuration);
  aErr getConfiguration(uint8_t* configuration);
  aErr setValue(uint16_t value);
  aErr getValue(uint16_t* value);
  aErr setVoltage(int32_t microvolts);
  aErr getVoltage(int32_t* microvolts);
  aErr setBulkCaptureSampleRate(uint32_t rate);
  aErr getBulkCaptureSampleRate(uint32_t* rate);
  aErr setBulkCaptureNumberOfSamples(uint32_t count);
  aErr getBulkCaptureNumberOfSamples(uint32_t* count);
  // Takes no arguments, so the sample rate and the number of samples must be set beforehand.
  // Progress is then read with getBulkCaptureState.
  aErr initiateBulkCapture();
  aErr getBulkCaptureState(uint8_t* state);
  aErr setRange(uint8_t range);
  aErr getRange(uint8_t* range);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
};

// A power rail or electronic load. The signed getters deliver 0 together
// with a failure.
class RailClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  // Voltages and currents are in millionths, so 5 V is 5000000. An int32_t ends near 2147 V or
  // 2147 A.
  aErr setVoltage(int32_t microvolts);
  aErr getVoltage(int32_t* microvolts);
  aErr getCurrent(int32_t* microamps);
  aErr setCurrentLimit(int32_t microamps);
  aErr getCurrentLimit(int32_t* microamps);
  aErr getTemperature(int32_t* temperature);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
  aErr setKelvinSensingEnable(uint8_t bEnable);
  aErr getKelvinSensingEnable(uint8_t* bEnable);
  aErr getKelvinSensingState(uint8_t* state);
  aErr setOperationalMode(uint8_t mode);
  aErr getOperationalMode(uint8_t* mode);
  aErr getOperationalState(uint32_t* state);
  aErr setVoltageSetpoint(int32_t microvolts);
  aErr getVoltageSetpoint(int32_t* microvolts);
  aErr setCurrentSetpoint(int32_t microamps);
  aErr getCurrentSetpoint(int32_t* microamps);
  aErr setVoltageMinLimit(int32_t microvolts);
  aErr getVoltageMinLimit(int32_t* microvolts);
  aErr setVoltageMaxLimit(int32_t microvolts);
  aErr getVoltageMaxLimit(int32_t* microvolts);
  // Power and resistance are in thousandths, not millionths like voltage and current. A rail at 5
  // V and 3 A has 5000000 microvolts and 3000000 microamps, but 15000 milliwatts and about 1667
  // milliohms. Multiply in 64 bits when deriving one from the other, since the product of the raw
  // values overflows an int32_t.
  aErr getPower(int32_t* milliwatts);
  aErr setPowerSetpoint(int32_t milliwatts);
  aErr getPowerSetpoint(int32_t* milliwatts);
  aErr setPowerLimit(int32_t milliwatts);
  aErr getPowerLimit(int32_t* milliwatts);
  aErr getResistance(int32_t* milliohms);
  aErr setResistanceSetpoint(int32_t milliohms);
  aErr getResistanceSetpoint(int32_t* milliohms);
  aErr clearFaults();
};

class RelayClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
  aErr getVoltage(int32_t* microvolts);
};

class MuxClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
  aErr setChannel(uint8_t channel);
  aErr getChannel(uint8_t* channel);
  // Names its channel in the call instead of relying on the one chosen with setChannel.
  aErr getChannelVoltage(uint8_t channel, int32_t* microvolts);
  aErr setConfiguration(int32_t configuration);
  aErr getConfiguration(int32_t* configuration);
  aErr setSplitMode(int32_t splitMode);
  aErr getSplitMode(int32_t* splitMode);
};

class SignalClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
  aErr setInvert(uint8_t bInvert);
  aErr getInvert(uint8_t* bInvert);
  aErr setT3Time(uint32_t t3);
  aErr getT3Time(uint32_t* t3);
  aErr setT2Time(uint32_t t2);
  aErr getT2Time(uint32_t* t2);
};

class EqualizerClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  // The channel travels as the subindex byte after the specifier; aTravo::EQUALIZER_CHANNELS lists
  // its values. A UEI reply carries no subindex, so replies for two channels look alike to the
  // filter, and each exchange must finish before the next begins.
  aErr setReceiverConfig(uint8_t channel, uint8_t config);
  aErr getReceiverConfig(uint8_t channel, uint8_t* config);
  aErr setTransmitterConfig(uint8_t config);
  aErr getTransmitterConfig(uint8_t* config);
};

class UARTClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
};

class RCServoClass : public EntityClass {
 public:
  void init(Module* pModule, uint8_t index);
  aErr setEnable(uint8_t bEnable);
  aErr getEnable(uint8_t* bEnable);
  aErr setPosition(uint8_t position);
  aErr getPosition(uint8_t* position);
  aErr setReverse(uint8_t bReverse);
  aErr getReverse(uint8_t* bReverse);
};

// An I2C bus: raw bus transactions, not entity exchanges. The bus speed code
// (0-3) is kept here and sent with every read and write.
class I2CClass : public EntityClass {
 public:
  // Needed because this class has a field of its own: without a constructor setting it, m_busSpeed
  // would be indeterminate in a local object.
  I2CClass();
  void init(Module* pModule, uint8_t index);
  aErr setSpeed(uint8_t speed);
  aErr getSpeed(uint8_t* speed);
  // address is the 8-bit bus address; read sets bit 0 itself.
  aErr read(uint8_t address, uint8_t length, uint8_t* buffer);
  // The data shares one raw command packet with the command byte, so the packet limit
  // aPACKET_MAX_DATA applies as well as the range of the 8-bit length.
  aErr write(uint8_t address, uint8_t length, const uint8_t* data);
  aErr setPullup(bool bEnable);

 private:
  aErr transact(const uint8_t* request, uint8_t requestLength, const uint8_t* match, uint8_t matchLength,
                uint8_t length, uint8_t* buffer);

  // Belongs to this object and not to the bus, so two objects bound to the same bus can send
  // different speed codes.
  uint8_t m_busSpeed;
};

}  // namespace Korvane
}  // namespace Tessivar
