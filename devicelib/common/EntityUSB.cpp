// USB hub and switch blocks, the USB-C hub's system USB block, its USB-C
// ports and their Power Delivery controllers.

#include "EntityAccess.h"
#include "Korvane-PreRelease.h"
#include "Korvane-entity.h"

namespace Tessivar {
namespace Korvane {

using entity::get;
using entity::set;

// --- USBClass: port switches carry the channel as their value; port
// readings and settings carry it as the subindex ---

void USBClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x12, index); }
// Enable and disable are two options rather than one with a flag, so the value is free to name the
// port: setPortEnable(3) passes option 0x01 with value 3 and no subindex. Passing 0 addresses
// channel 0; it does not switch anything off.
aErr USBClass::setPortEnable(uint8_t ch) { return set(*this, 0x01, ch); }
aErr USBClass::setPortDisable(uint8_t ch) { return set(*this, 0x02, ch); }
aErr USBClass::setDataEnable(uint8_t ch) { return set(*this, 0x03, ch); }
aErr USBClass::setDataDisable(uint8_t ch) { return set(*this, 0x04, ch); }
aErr USBClass::setPowerEnable(uint8_t ch) { return set(*this, 0x05, ch); }
aErr USBClass::setPowerDisable(uint8_t ch) { return set(*this, 0x06, ch); }
// The channel moves to the subindex, since the last argument is the place for the result:
// getPortCurrent(3, &v) asks for option 0x07, subindex 3.
aErr USBClass::getPortCurrent(uint8_t ch, int32_t* v) { return get(*this, 0x07, ch, v); }
aErr USBClass::getPortVoltage(uint8_t ch, int32_t* v) { return get(*this, 0x08, ch, v); }
// Hub-wide settings take no channel. Setter and getter share one option number and must change
// together, or a value written would be read back from another setting.
aErr USBClass::setHubMode(uint32_t v) { return set(*this, 0x09, v); }
aErr USBClass::getHubMode(uint32_t* v) { return get(*this, 0x09, v); }
aErr USBClass::clearPortErrorStatus(uint8_t ch) { return set(*this, 0x0C, ch); }
aErr USBClass::setUpstreamMode(uint8_t v) { return set(*this, 0x0E, v); }
aErr USBClass::getUpstreamMode(uint8_t* v) { return get(*this, 0x0E, v); }
aErr USBClass::getUpstreamState(uint8_t* v) { return get(*this, 0x0F, v); }
aErr USBClass::setEnumerationDelay(uint32_t v) { return set(*this, 0x10, v); }
aErr USBClass::getEnumerationDelay(uint32_t* v) { return get(*this, 0x10, v); }
// The channel comes first and both arguments are plain integers, so swapped ones still compile.
// With setPortCurrentLimit(500000, 2) the channel would be cut to its low eight bits, 32, and the
// limit would become 2.
aErr USBClass::setPortCurrentLimit(uint8_t ch, uint32_t v) { return set(*this, 0x11, ch, v); }
aErr USBClass::getPortCurrentLimit(uint8_t ch, uint32_t* v) { return get(*this, 0x11, ch, v); }
aErr USBClass::setUpstreamBoostMode(uint8_t v) { return set(*this, 0x12, v); }
aErr USBClass::getUpstreamBoostMode(uint8_t* v) { return get(*this, 0x12, v); }
aErr USBClass::setDownstreamBoostMode(uint8_t v) { return set(*this, 0x13, v); }
aErr USBClass::getDownstreamBoostMode(uint8_t* v) { return get(*this, 0x13, v); }
aErr USBClass::setPortMode(uint8_t ch, uint32_t v) { return set(*this, 0x14, ch, v); }
aErr USBClass::getPortMode(uint8_t ch, uint32_t* v) { return get(*this, 0x14, ch, v); }
// The Hi-Speed and SuperSpeed switches are separate options from setDataEnable and setDataDisable,
// and again carry the port as the value: setSuperSpeedDataDisable(2) passes option 0x18 with value
// 2.
aErr USBClass::setHiSpeedDataEnable(uint8_t ch) { return set(*this, 0x15, ch); }
aErr USBClass::setHiSpeedDataDisable(uint8_t ch) { return set(*this, 0x16, ch); }
aErr USBClass::setSuperSpeedDataEnable(uint8_t ch) { return set(*this, 0x17, ch); }
aErr USBClass::setSuperSpeedDataDisable(uint8_t ch) { return set(*this, 0x18, ch); }
aErr USBClass::getDownstreamDataSpeed(uint8_t ch, uint8_t* v) { return get(*this, 0x19, ch, v); }
aErr USBClass::setConnectMode(uint8_t ch, uint8_t v) { return set(*this, 0x1A, ch, v); }
aErr USBClass::getConnectMode(uint8_t ch, uint8_t* v) { return get(*this, 0x1A, ch, v); }
// The state is an argument here, unlike in setPortEnable: setCC1Enable(2, 0) passes subindex 2
// with value 0. One option therefore serves both states, and the getter can read the same option
// back.
aErr USBClass::setCC1Enable(uint8_t ch, uint8_t v) { return set(*this, 0x1B, ch, v); }
aErr USBClass::getCC1Enable(uint8_t ch, uint8_t* v) { return get(*this, 0x1B, ch, v); }
aErr USBClass::setCC2Enable(uint8_t ch, uint8_t v) { return set(*this, 0x1C, ch, v); }
aErr USBClass::getCC2Enable(uint8_t ch, uint8_t* v) { return get(*this, 0x1C, ch, v); }
aErr USBClass::setSBUEnable(uint8_t ch, uint8_t v) { return set(*this, 0x1D, ch, v); }
aErr USBClass::getSBUEnable(uint8_t ch, uint8_t* v) { return get(*this, 0x1D, ch, v); }
aErr USBClass::getCC1Current(uint8_t ch, int32_t* v) { return get(*this, 0x1E, ch, v); }
aErr USBClass::getCC2Current(uint8_t ch, int32_t* v) { return get(*this, 0x1F, ch, v); }
aErr USBClass::getCC1Voltage(uint8_t ch, int32_t* v) { return get(*this, 0x20, ch, v); }
aErr USBClass::getCC2Voltage(uint8_t ch, int32_t* v) { return get(*this, 0x21, ch, v); }
aErr USBClass::getPortState(uint8_t ch, uint32_t* v) { return get(*this, 0x22, ch, v); }
aErr USBClass::getPortError(uint8_t ch, uint32_t* v) { return get(*this, 0x23, ch, v); }
aErr USBClass::setCableFlip(uint8_t ch, uint8_t v) { return set(*this, 0x24, ch, v); }
aErr USBClass::getCableFlip(uint8_t ch, uint8_t* v) { return get(*this, 0x24, ch, v); }
aErr USBClass::setAltModeConfig(uint8_t ch, uint32_t v) { return set(*this, 0x25, ch, v); }
aErr USBClass::getAltModeConfig(uint8_t ch, uint32_t* v) { return get(*this, 0x25, ch, v); }

// --- USBSystemClass ---

void USBSystemClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x26, index); }
// Option numbers count only within an entity class: 0x02 is the upstream port under command 0x26,
// but setPortDisable under USBClass's 0x12. An option must not be copied from one class to
// another.
aErr USBSystemClass::setUpstreamPort(uint8_t v) { return set(*this, 0x02, v); }
aErr USBSystemClass::getUpstreamPort(uint8_t* v) { return get(*this, 0x02, v); }

// --- PortClass ---

void PortClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x25, index); }
// This class has no channel argument; the index given to init picks the port, so another port
// needs its own bound object or a new init.
aErr PortClass::getVBUSVoltage(int32_t* v) { return get(*this, 0x01, v); }
aErr PortClass::getVBUSCurrent(int32_t* v) { return get(*this, 0x02, v); }
aErr PortClass::getVCONNVoltage(int32_t* v) { return get(*this, 0x03, v); }
aErr PortClass::getVCONNCurrent(int32_t* v) { return get(*this, 0x04, v); }
aErr PortClass::setEnable(uint8_t v) { return set(*this, 0x05, v); }
aErr PortClass::getEnable(uint8_t* v) { return get(*this, 0x05, v); }
aErr PortClass::setPowerEnable(uint8_t v) { return set(*this, 0x06, v); }
aErr PortClass::getPowerEnable(uint8_t* v) { return get(*this, 0x06, v); }
aErr PortClass::setDataEnable(uint8_t v) { return set(*this, 0x07, v); }
aErr PortClass::getDataEnable(uint8_t* v) { return get(*this, 0x07, v); }
aErr PortClass::setPowerMode(uint8_t v) { return set(*this, 0x08, v); }
aErr PortClass::getPowerMode(uint8_t* v) { return get(*this, 0x08, v); }
aErr PortClass::setDataRole(uint8_t v) { return set(*this, 0x09, v); }
aErr PortClass::getDataRole(uint8_t* v) { return get(*this, 0x09, v); }
aErr PortClass::setCCEnable(uint8_t v) { return set(*this, 0x0A, v); }
aErr PortClass::getCCEnable(uint8_t* v) { return get(*this, 0x0A, v); }
// Option numbers jump from 0x0A to 0x16 here. They are part of the request to the device, so the
// gap must not be closed by renumbering.
aErr PortClass::getDataSpeed(uint8_t* v) { return get(*this, 0x16, v); }
aErr PortClass::setMode(uint32_t v) { return set(*this, 0x17, v); }
aErr PortClass::getMode(uint32_t* v) { return get(*this, 0x17, v); }

// --- PowerDeliveryClass ---

namespace {

// The role gets two bits and the rule index six, which sets these limits: 3 is binary 11 and 63 is
// binary 111111.
const uint8_t kMaxRole = 3;
const uint8_t kMaxRule = 63;
// One option serves the group of partner requests at the end of the class; the value sent with it
// selects the request.
const uint8_t kPDRequest = 0x32;

// A role or rule index that does not fit its bits would name another rule.
bool sPackRule(uint8_t role, uint8_t rule, uint8_t* packed) {
  // Both limits are checked before packing. Role 2, rule 5 gives 128 + 5 = 133, and the largest
  // pair, role 3, rule 63, gives 255, so no two accepted pairs share a byte. Unchecked, role 1
  // with rule 64 would give 64, the byte of role 1, rule 0, and role 4 would shift to 256 and be
  // cast to 0. On refusal packed is left unwritten.
  if (role > kMaxRole || rule > kMaxRule) return false;
  *packed = static_cast<uint8_t>((role << 6) | rule);
  return true;
}

}  // namespace

// Command 0x24 selects this class of entity and the index one controller of the module. The calls
// below depend on this binding, so init comes first.
void PowerDeliveryClass::init(Module* pModule, uint8_t index) { EntityClass::init(pModule, 0x24, index); }

aErr PowerDeliveryClass::setPowerRule(uint8_t role, uint8_t rule, uint32_t v) {
  // Holds no value until sPackRule returns true, so it may be read only in the true branch of the
  // conditional.
  uint8_t packed;
  // The packed byte is the subindex and the 32-bit rule the value. A refused pair returns
  // aErrParam without any exchange.
  return sPackRule(role, rule, &packed) ? set(*this, 0x01, packed, v) : aErrParam;
}

aErr PowerDeliveryClass::getPowerRule(uint8_t role, uint8_t rule, uint32_t* v) {
  uint8_t packed;
  return sPackRule(role, rule, &packed) ? get(*this, 0x01, packed, v) : aErrParam;
}

aErr PowerDeliveryClass::setPowerRuleEnable(uint8_t role, uint8_t rule, uint8_t v) {
  uint8_t packed;
  // Enabling is option 0x02, apart from the rule itself at 0x01, so setPowerRule passes no enable
  // state and this call passes no rule.
  return sPackRule(role, rule, &packed) ? set(*this, 0x02, packed, v) : aErrParam;
}

aErr PowerDeliveryClass::getPowerRuleEnable(uint8_t role, uint8_t rule, uint8_t* v) {
  uint8_t packed;
  return sPackRule(role, rule, &packed) ? get(*this, 0x02, packed, v) : aErrParam;
}

aErr PowerDeliveryClass::getNumberOfPowerRules(uint8_t role, uint8_t* v) {
  uint8_t packed;
  // The count belongs to a role alone, yet it is asked for in the same packed form, with rule
  // index 0 as filler: role 2 goes out as 128, not 2.
  return sPackRule(role, 0, &packed) ? get(*this, 0x03, packed, v) : aErrParam;
}

aErr PowerDeliveryClass::resetPowerRuleToDefault(uint8_t role, uint8_t rule) {
  uint8_t packed;
  // A reset has no value of its own, so the packed byte is passed as the value instead of the
  // subindex: role 1, rule 3 gives value 67.
  return sPackRule(role, rule, &packed) ? set(*this, 0x0D, packed) : aErrParam;
}

aErr PowerDeliveryClass::getConnectionState(uint32_t* v) { return get(*this, 0x05, v); }
// Unlike the requests further down, this one needs an argument, so it has its own option rather
// than a kPDRequest code. The index is passed on bare, with no role packed in.
aErr PowerDeliveryClass::requestSetPartnerSourcePowerRuleIndex(uint8_t v) { return set(*this, 0x07, v); }
aErr PowerDeliveryClass::getAnalogCCValue(uint8_t role, int32_t* v) {
  // The role is the subindex as it stands, not shifted: role 2 goes out as 2, where
  // getNumberOfPowerRules passes 128.
  return role <= kMaxRole ? get(*this, 0x09, role, v) : aErrParam;
}
aErr PowerDeliveryClass::setMaxPortCurrent(uint32_t v) { return set(*this, 0x0A, v); }
aErr PowerDeliveryClass::getMaxPortCurrent(uint32_t* v) { return get(*this, 0x0A, v); }
aErr PowerDeliveryClass::setCurrentLimitBehavior(uint8_t v) { return set(*this, 0x0B, v); }
aErr PowerDeliveryClass::getCurrentLimitBehavior(uint8_t* v) { return get(*this, 0x0B, v); }
aErr PowerDeliveryClass::setCurrentLimitLatch(uint32_t v) { return set(*this, 0x0C, v); }
aErr PowerDeliveryClass::getCurrentLimitLatch(uint32_t* v) { return get(*this, 0x0C, v); }
// The cable readings are unsigned, while PortClass returns its voltages and currents signed; code
// that compares the two has to convert.
aErr PowerDeliveryClass::getCableVoltage(uint32_t* v) { return get(*this, 0x0E, v); }
aErr PowerDeliveryClass::getCableCurrent(uint32_t* v) { return get(*this, 0x0F, v); }
aErr PowerDeliveryClass::getCableType(uint8_t* v) { return get(*this, 0x10, v); }
aErr PowerDeliveryClass::getCableOrientation(uint8_t* v) { return get(*this, 0x11, v); }
aErr PowerDeliveryClass::setMaxPortPower(uint32_t v) { return set(*this, 0x12, v); }
aErr PowerDeliveryClass::getMaxPortPower(uint32_t* v) { return get(*this, 0x12, v); }
aErr PowerDeliveryClass::setPortPolicy(uint8_t v) { return set(*this, 0x13, v); }
aErr PowerDeliveryClass::getPortPolicy(uint8_t* v) { return get(*this, 0x13, v); }
aErr PowerDeliveryClass::setPortPreferedPolicy(uint8_t v) { return set(*this, 0x14, v); }
aErr PowerDeliveryClass::getPortPreferedPolicy(uint8_t* v) { return get(*this, 0x14, v); }
aErr PowerDeliveryClass::setDualRoleData(uint8_t v) { return set(*this, 0x15, v); }
aErr PowerDeliveryClass::getDualRoleData(uint8_t* v) { return get(*this, 0x15, v); }
aErr PowerDeliveryClass::setDualRolePower(uint8_t v) { return set(*this, 0x16, v); }
aErr PowerDeliveryClass::getDualRolePower(uint8_t* v) { return get(*this, 0x16, v); }
aErr PowerDeliveryClass::setUnconstrainedPower(uint8_t v) { return set(*this, 0x17, v); }
aErr PowerDeliveryClass::getUnconstrainedPower(uint8_t* v) { return get(*this, 0x17, v); }
aErr PowerDeliveryClass::setSuspendPossible(uint8_t v) { return set(*this, 0x18, v); }
aErr PowerDeliveryClass::getSuspendPossible(uint8_t* v) { return get(*this, 0x18, v); }
aErr PowerDeliveryClass::setUSBComPossible(uint8_t v) { return set(*this, 0x19, v); }
aErr PowerDeliveryClass::getUSBComPossible(uint8_t* v) { return get(*this, 0x19, v); }
aErr PowerDeliveryClass::setUnchunkedMessageSupport(uint8_t v) { return set(*this, 0x1A, v); }
aErr PowerDeliveryClass::getUnchunkedMessageSupport(uint8_t* v) { return get(*this, 0x1A, v); }
aErr PowerDeliveryClass::setCapabilityMismatch(uint8_t v) { return set(*this, 0x1B, v); }
aErr PowerDeliveryClass::getCapabilityMismatch(uint8_t* v) { return get(*this, 0x1B, v); }
aErr PowerDeliveryClass::setGivebackFlag(uint8_t v) { return set(*this, 0x1C, v); }
aErr PowerDeliveryClass::getGivebackFlag(uint8_t* v) { return get(*this, 0x1C, v); }
aErr PowerDeliveryClass::setPeakCurrentConfiguration(uint8_t v) { return set(*this, 0x1D, v); }
aErr PowerDeliveryClass::getPeakCurrentConfiguration(uint8_t* v) { return get(*this, 0x1D, v); }
aErr PowerDeliveryClass::setFastRoleSwapCurrent(uint8_t v) { return set(*this, 0x1E, v); }
aErr PowerDeliveryClass::getFastRoleSwapCurrent(uint8_t* v) { return get(*this, 0x1E, v); }
aErr PowerDeliveryClass::setAnalogCCEnable(uint8_t v) { return set(*this, 0x1F, v); }
aErr PowerDeliveryClass::getAnalogCCEnable(uint8_t* v) { return get(*this, 0x1F, v); }
// Sending and reading alerts use different options, 0x20 and 0x29, so getAlert is not a read-back
// of the value given here.
aErr PowerDeliveryClass::sendAlert(uint32_t v) { return set(*this, 0x20, v); }
aErr PowerDeliveryClass::setAuthenticationEnable(uint8_t v) { return set(*this, 0x21, v); }
aErr PowerDeliveryClass::getAuthenticationEnable(uint8_t* v) { return get(*this, 0x21, v); }
aErr PowerDeliveryClass::setMessageCaptureEnable(uint8_t v) { return set(*this, 0x22, v); }
aErr PowerDeliveryClass::getMessageCaptureEnable(uint8_t* v) { return get(*this, 0x22, v); }
aErr PowerDeliveryClass::setMessageCaptureSlot(uint8_t v) { return set(*this, 0x23, v); }
aErr PowerDeliveryClass::getMessageCaptureSlot(uint8_t* v) { return get(*this, 0x23, v); }
aErr PowerDeliveryClass::getBatteryStatus(uint32_t* v) { return get(*this, 0x26, v); }
aErr PowerDeliveryClass::getBatteryCapacity(uint16_t* v) { return get(*this, 0x27, v); }
aErr PowerDeliveryClass::getAlert(uint32_t* v) { return get(*this, 0x29, v); }

// The codes 0 to 7 are what the device receives, so they must keep their meaning. Zero is a real
// request, the hard reset, and not an empty value.
aErr PowerDeliveryClass::requestHardReset() { return setUEI8(kPDRequest, 0); }
aErr PowerDeliveryClass::requestSoftReset() { return setUEI8(kPDRequest, 1); }
aErr PowerDeliveryClass::requestPowerRoleSwap() { return setUEI8(kPDRequest, 2); }
aErr PowerDeliveryClass::requestPowerFastRoleSwap() { return setUEI8(kPDRequest, 3); }
aErr PowerDeliveryClass::requestDataRoleSwap() { return setUEI8(kPDRequest, 4); }
aErr PowerDeliveryClass::requestVconnSwap() { return setUEI8(kPDRequest, 5); }
aErr PowerDeliveryClass::requestSetPartnerSinkGoToMin() { return setUEI8(kPDRequest, 6); }
// Only an error code comes back from this call; it has no argument through which the partner's
// rules could be returned.
aErr PowerDeliveryClass::requestGetPartnerPowerRules() { return setUEI8(kPDRequest, 7); }

// The parameters are unnamed because none is used. Buffer and length stay as the caller left them,
// so length must not be taken as a byte count after aErrUnimplemented.
aErr PowerDeliveryClass::getCableVDM(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }
aErr PowerDeliveryClass::getManufacturerVIDPID(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }
aErr PowerDeliveryClass::getBatteryVIDPID(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }
aErr PowerDeliveryClass::getBatteryCapabilities(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }
aErr PowerDeliveryClass::getStatus(uint8_t, size_t, uint8_t*, size_t*) { return aErrUnimplemented; }
aErr PowerDeliveryClass::getCountryInfo(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }
aErr PowerDeliveryClass::getManufacturerString(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }

aErr getPPSStatus(size_t, uint8_t*, size_t*) { return aErrUnimplemented; }

}  // namespace Korvane
}  // namespace Tessivar
