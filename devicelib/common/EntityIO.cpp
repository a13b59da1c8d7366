// Digital pins, analog channels, rails and loads, relays, the switch's
// multiplexer and equalizers, signal generators, serial ports, RC servos and
// I2C buses.

#include <string.h>

#include "EntityAccess.h"
#include "Korvane-entity.h"

namespace Tessivar {
namespace Korvane {

using entity::get;
using entity::getOrZero;
using entity::set;

// --- DigitalClass ---

void DigitalClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x1F, index); }
// A setter and its getter share one option. The exchange adds the direction bits: this set goes
// out as 0x81 and waits for 0xC1, while the get below goes out as 0x41 and waits for 0x01. The
// parameter type fixes the width on the wire, so changing uint8_t here would change the message,
// and a getter of the wrong width fails with aErrPacket.
aErr DigitalClass::setConfiguration(uint8_t v) { return set(*this, 0x01, v); }
aErr DigitalClass::getConfiguration(uint8_t* v) { return get(*this, 0x01, v); }
aErr DigitalClass::setState(uint8_t v) { return set(*this, 0x02, v); }
aErr DigitalClass::getState(uint8_t* v) { return get(*this, 0x02, v); }
aErr DigitalClass::setStateAll(uint32_t v) { return set(*this, 0x03, v); }
aErr DigitalClass::getStateAll(uint32_t* v) { return get(*this, 0x03, v); }

// --- AnalogClass ---

void AnalogClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x1E, index); }
aErr AnalogClass::setConfiguration(uint8_t v) { return set(*this, 0x01, v); }
aErr AnalogClass::getConfiguration(uint8_t* v) { return get(*this, 0x01, v); }
aErr AnalogClass::setValue(uint16_t v) { return set(*this, 0x02, v); }
aErr AnalogClass::getValue(uint16_t* v) { return get(*this, 0x02, v); }
// A signed value keeps its bits through the unsigned exchange: -1 leaves as 0xFFFFFFFF, and the
// cast in get turns the same bits back into -1.
aErr AnalogClass::setVoltage(int32_t v) { return set(*this, 0x03, v); }
// Plain get, so a failure leaves *v as it was, unlike the rail reading of the same name, which
// sets it to 0.
aErr AnalogClass::getVoltage(int32_t* v) { return get(*this, 0x03, v); }
aErr AnalogClass::setBulkCaptureSampleRate(uint32_t v) { return set(*this, 0x04, v); }
aErr AnalogClass::getBulkCaptureSampleRate(uint32_t* v) { return get(*this, 0x04, v); }
aErr AnalogClass::setBulkCaptureNumberOfSamples(uint32_t v) { return set(*this, 0x05, v); }
aErr AnalogClass::getBulkCaptureNumberOfSamples(uint32_t* v) { return get(*this, 0x05, v); }
// A call is a set without a value. Success means that the module answered the request; the
// capture's state is a separate read of option 0x07.
aErr AnalogClass::initiateBulkCapture() { return callUEI(0x06); }
aErr AnalogClass::getBulkCaptureState(uint8_t* v) { return get(*this, 0x07, v); }
aErr AnalogClass::setRange(uint8_t v) { return set(*this, 0x08, v); }
aErr AnalogClass::getRange(uint8_t* v) { return get(*this, 0x08, v); }
aErr AnalogClass::setEnable(uint8_t v) { return set(*this, 0x09, v); }
aErr AnalogClass::getEnable(uint8_t* v) { return get(*this, 0x09, v); }

// --- RailClass: signed readings report 0 with a failure ---

void RailClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x20, index); }
aErr RailClass::setVoltage(int32_t v) { return set(*this, 0x01, v); }
// Since a failure also stores 0, only the returned error tells it from a true reading of 0. A null
// pointer is refused before anything is sent.
aErr RailClass::getVoltage(int32_t* v) { return getOrZero(*this, 0x01, v); }
aErr RailClass::getCurrent(int32_t* v) { return getOrZero(*this, 0x02, v); }
aErr RailClass::setCurrentLimit(int32_t v) { return set(*this, 0x03, v); }
aErr RailClass::getCurrentLimit(int32_t* v) { return getOrZero(*this, 0x03, v); }
aErr RailClass::getTemperature(int32_t* v) { return getOrZero(*this, 0x04, v); }
aErr RailClass::setEnable(uint8_t v) { return set(*this, 0x05, v); }
// The unsigned getters of this class use plain get: on failure *v keeps its old content, so
// callers must check the error before using it.
aErr RailClass::getEnable(uint8_t* v) { return get(*this, 0x05, v); }
aErr RailClass::setKelvinSensingEnable(uint8_t v) { return set(*this, 0x07, v); }
aErr RailClass::getKelvinSensingEnable(uint8_t* v) { return get(*this, 0x07, v); }
aErr RailClass::getKelvinSensingState(uint8_t* v) { return get(*this, 0x08, v); }
aErr RailClass::setOperationalMode(uint8_t v) { return set(*this, 0x09, v); }
aErr RailClass::getOperationalMode(uint8_t* v) { return get(*this, 0x09, v); }
aErr RailClass::getOperationalState(uint32_t* v) { return get(*this, 0x0A, v); }
aErr RailClass::setVoltageSetpoint(int32_t v) { return set(*this, 0x0B, v); }
aErr RailClass::getVoltageSetpoint(int32_t* v) { return getOrZero(*this, 0x0B, v); }
aErr RailClass::setCurrentSetpoint(int32_t v) { return set(*this, 0x0C, v); }
aErr RailClass::getCurrentSetpoint(int32_t* v) { return getOrZero(*this, 0x0C, v); }
aErr RailClass::setVoltageMinLimit(int32_t v) { return set(*this, 0x0D, v); }
aErr RailClass::getVoltageMinLimit(int32_t* v) { return getOrZero(*this, 0x0D, v); }
aErr RailClass::setVoltageMaxLimit(int32_t v) { return set(*this, 0x0E, v); }
aErr RailClass::getVoltageMaxLimit(int32_t* v) { return getOrZero(*this, 0x0E, v); }
aErr RailClass::getPower(int32_t* v) { return getOrZero(*this, 0x0F, v); }
aErr RailClass::setPowerSetpoint(int32_t v) { return set(*this, 0x10, v); }
aErr RailClass::getPowerSetpoint(int32_t* v) { return getOrZero(*this, 0x10, v); }
aErr RailClass::setPowerLimit(int32_t v) { return set(*this, 0x11, v); }
aErr RailClass::getPowerLimit(int32_t* v) { return getOrZero(*this, 0x11, v); }
aErr RailClass::getResistance(int32_t* v) { return getOrZero(*this, 0x12, v); }
aErr RailClass::setResistanceSetpoint(int32_t v) { return set(*this, 0x13, v); }
aErr RailClass::getResistanceSetpoint(int32_t* v) { return getOrZero(*this, 0x13, v); }
aErr RailClass::clearFaults() { return callUEI(0x14); }

// --- RelayClass, MuxClass, SignalClass, EqualizerClass, UARTClass,
// RCServoClass ---

void RelayClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x22, index); }
aErr RelayClass::setEnable(uint8_t v) { return set(*this, 0x01, v); }
aErr RelayClass::getEnable(uint8_t* v) { return get(*this, 0x01, v); }
// Signed, yet read with plain get: after a failure *v is unchanged, not 0.
aErr RelayClass::getVoltage(int32_t* v) { return get(*this, 0x02, v); }

void MuxClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x06, index); }
aErr MuxClass::setEnable(uint8_t v) { return set(*this, 0x01, v); }
aErr MuxClass::getEnable(uint8_t* v) { return get(*this, 0x01, v); }
aErr MuxClass::setChannel(uint8_t v) { return set(*this, 0x02, v); }
aErr MuxClass::getChannel(uint8_t* v) { return get(*this, 0x02, v); }
// The channel travels as the one-byte value of the get request, and the reply must carry four
// bytes. Replies are matched by option and index, not by channel, so the exchange's dropping of
// queued replies is what keeps an earlier channel's late answer out of this one.
aErr MuxClass::getChannelVoltage(uint8_t ch, int32_t* v) { return get(*this, 0x03, ch, v); }
aErr MuxClass::setConfiguration(int32_t v) { return set(*this, 0x04, v); }
aErr MuxClass::getConfiguration(int32_t* v) { return get(*this, 0x04, v); }
aErr MuxClass::setSplitMode(int32_t v) { return set(*this, 0x05, v); }
aErr MuxClass::getSplitMode(int32_t* v) { return get(*this, 0x05, v); }

void SignalClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x0E, index); }
aErr SignalClass::setEnable(uint8_t v) { return set(*this, 0x01, v); }
aErr SignalClass::getEnable(uint8_t* v) { return get(*this, 0x01, v); }
aErr SignalClass::setInvert(uint8_t v) { return set(*this, 0x02, v); }
aErr SignalClass::getInvert(uint8_t* v) { return get(*this, 0x02, v); }
aErr SignalClass::setT3Time(uint32_t v) { return set(*this, 0x03, v); }
aErr SignalClass::getT3Time(uint32_t* v) { return get(*this, 0x03, v); }
aErr SignalClass::setT2Time(uint32_t v) { return set(*this, 0x04, v); }
aErr SignalClass::getT2Time(uint32_t* v) { return get(*this, 0x04, v); }

void EqualizerClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x0F, index); }
// The channel goes as a subindex beside the value here, whereas the getter below sends it as the
// request's value. Both arguments are bytes, so swapping them would compile without complaint.
aErr EqualizerClass::setReceiverConfig(uint8_t ch, uint8_t v) { return set(*this, 0x01, ch, v); }
aErr EqualizerClass::getReceiverConfig(uint8_t ch, uint8_t* v) { return get(*this, 0x01, ch, v); }
// No channel: one setting for the whole entity, through the overload without a subindex.
aErr EqualizerClass::setTransmitterConfig(uint8_t v) { return set(*this, 0x02, v); }
aErr EqualizerClass::getTransmitterConfig(uint8_t* v) { return get(*this, 0x02, v); }

void UARTClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x23, index); }
aErr UARTClass::setEnable(uint8_t v) { return set(*this, 0x01, v); }
aErr UARTClass::getEnable(uint8_t* v) { return get(*this, 0x01, v); }

void RCServoClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x0D, index); }
aErr RCServoClass::setEnable(uint8_t v) { return set(*this, 0x01, v); }
aErr RCServoClass::getEnable(uint8_t* v) { return get(*this, 0x01, v); }
aErr RCServoClass::setPosition(uint8_t v) { return set(*this, 0x02, v); }
aErr RCServoClass::getPosition(uint8_t* v) { return get(*this, 0x02, v); }
aErr RCServoClass::setReverse(uint8_t v) { return set(*this, 0x03, v); }
aErr RCServoClass::getReverse(uint8_t* v) { return get(*this, 0x03, v); }

// --- I2CClass: raw bus transactions. A reply is [0x08, bus, address,
// count, status, data...]; status bit 7 marks the device's error code ---

namespace {

// Serves both as the entity's command and as the first byte of each raw request and match pattern.
const uint8_t kI2C = 0x08;
const uint8_t kMaxSpeed = 3;
const uint8_t kPullupAddress = 1;
// Also the length of the header of a read or write request (command, bus, address, length, speed),
// so write places its data at the same offset at which a reply carries its own.
const uint8_t kReplyHeader = 5;
// Header and data together then fill at most aPACKET_MAX_DATA bytes, the size of the request array
// in write.
const uint8_t kMaxWrite = aPACKET_MAX_DATA - kReplyHeader;  // after command, bus, address, length, speed
const uint8_t kStatusError = 0x80;

}  // namespace

I2CClass::I2CClass() : m_busSpeed(0) {}

void I2CClass::init(Module* pModule, uint8_t index) {
  EntityClass::init(pModule, kI2C, index);
  // Binding to another bus forgets the speed, so setSpeed has to follow init, not precede it.
  m_busSpeed = 0;
}

// Nothing is sent: the speed is kept here and goes out as the fifth byte of each later read or
// write. A value above 3 is refused and leaves the former speed in force.
aErr I2CClass::setSpeed(uint8_t speed) {
  if (speed > kMaxSpeed) return aErrParam;
  m_busSpeed = speed;
  return aErrNone;
}

// Answers from the stored value, so it works without a link and says nothing about the device.
aErr I2CClass::getSpeed(uint8_t* speed) {
  if (!speed) return aErrParam;
  *speed = m_busSpeed;
  return aErrNone;
}

// Sends the request and takes the first reply whose leading bytes equal
// `match`. A failed send still waits, so its error comes back from the wait.
aErr I2CClass::transact(const uint8_t* request, uint8_t requestLength, const uint8_t* match, uint8_t matchLength,
                        uint8_t length, uint8_t* buffer) {
  // The first byte travels as the packet's command and the rest as its data, hence the length less
  // one: a five-byte read request has four data bytes.
  sendPacket(request[0], static_cast<uint8_t>(requestLength - 1), request + 1);
  uint8_t reply[aPACKET_MAX_DATA];
  // Goes in as the number of bytes to match and is read afterwards as the length of the reply.
  uint8_t replyLength = matchLength;
  const aErr err = receivePacket(match, &replyLength, reply);
  if (err != aErrNone) return err;
  // Must come before the count and status are read: a shorter reply would leave those bytes of the
  // array unset.
  if (replyLength < kReplyHeader) return aErrPacket;
  const uint8_t status = reply[4];
  // The low seven bits are the error code: status 0x85 returns 5 as an aErr.
  if (status & kStatusError) return static_cast<aErr>(status & ~kStatusError);
  // Writes and the pull-up setting pass null, as only the status matters to them.
  if (buffer) {
    uint8_t count = reply[3];
    // The count is cut to the caller's buffer, then to the bytes that really arrived. With 4 bytes
    // asked for, a claimed count of 8 and a reply of 7 bytes, it goes from 8 to 4 to 2. Buffer
    // bytes past the final count stay as they were.
    if (count > length) count = length;
    if (count > replyLength - kReplyHeader) count = static_cast<uint8_t>(replyLength - kReplyHeader);
    memcpy(buffer, reply + kReplyHeader, count);
  }
  return aErrNone;
}

// Addresses 0 and 1 would both go out as 1, the pull-up setting.
aErr I2CClass::read(uint8_t address, uint8_t length, uint8_t* buffer) {
  if (!buffer || address <= kPullupAddress) return aErrParam;
  // Bit 0 marks a read, so 0x50 and 0x51 both go out as 0x51.
  const uint8_t request[] = {kI2C, zit->index, static_cast<uint8_t>(address | 1), length, m_busSpeed};
  // Command, bus and address, the first three request bytes, identify the reply. The fourth is
  // left out because the reply's count need not equal the length asked for.
  return transact(request, sizeof request, request, 3, length, buffer);
}

// An odd address would be a read or the pull-up setting. The reply to a
// write carries a zero count after the address.
aErr I2CClass::write(uint8_t address, uint8_t length, const uint8_t* data) {
  // Null data is accepted only with a length of 0, which sends the header alone.
  if ((address & 1) || length > kMaxWrite || (length > 0 && !data)) return aErrParam;
  uint8_t request[aPACKET_MAX_DATA] = {kI2C, zit->index, address, length, m_busSpeed};
  if (length > 0) memcpy(request + kReplyHeader, data, length);
  // Needs its own pattern, since the request's fourth byte is the data length: a write of 3 bytes
  // sends 3 there, but its reply has 0.
  const uint8_t match[] = {kI2C, zit->index, address, 0};
  // Only the used part of the array is sent: 3 data bytes make a request of 8.
  return transact(request, static_cast<uint8_t>(kReplyHeader + length), match, sizeof match, 0, nullptr);
}

aErr I2CClass::setPullup(bool bEnable) {
  // Four bytes, without a speed. Address 1 stands for the setting itself, which is why read and
  // write both refuse it.
  const uint8_t request[] = {kI2C, zit->index, kPullupAddress, static_cast<uint8_t>(bEnable ? 1 : 0)};
  return transact(request, sizeof request, request, 3, 0, nullptr);
}

}  // namespace Korvane
}  // namespace Tessivar
