/*
 * Reads and changes the settings of a USB-C port's power controller and asks its port partner for
 * resets and role swaps, each as an entity exchange over the device link. init binds an object to
 * a module and an index through the EntityClass base, and the later calls depend on that binding.
 * The class adds no fields of its own, so settings are not cached here. Rule calls name their
 * target by role and index, while port-wide settings take just a value.
 */
#pragma once
// USB Power Delivery controllers of the USB-C ports. A power rule is named by
// a power role (0-3) and a rule index (0-63), packed into one byte as
// (role << 6) | ruleIndex; roles or rule indexes out of range are refused
// with aErrParam.

#include <stddef.h>
#include <stdint.h>

#include "Korvane-core.h"

namespace Tessivar {
namespace Korvane {

class PowerDeliveryClass : public EntityClass {
 public:
  // This two-argument form hides the three-argument EntityClass::init for callers of this class,
  // so the entity command stays fixed by the implementation.
  void init(Module* pModule, uint8_t index);

  aErr setPowerRule(uint8_t powerRole, uint8_t ruleIndex, uint32_t powerRule);
  aErr getPowerRule(uint8_t powerRole, uint8_t ruleIndex, uint32_t* powerRule);
  aErr setPowerRuleEnable(uint8_t powerRole, uint8_t ruleIndex, uint8_t bEnable);
  aErr getPowerRuleEnable(uint8_t powerRole, uint8_t ruleIndex, uint8_t* bEnable);
  // Takes a role but no rule index. A role above 3 is refused here too, and numRules is then left
  // unwritten.
  aErr getNumberOfPowerRules(uint8_t powerRole, uint8_t* numRules);
  aErr getConnectionState(uint32_t* state);
  aErr requestSetPartnerSourcePowerRuleIndex(uint8_t ruleIndex);
  // The role limit of 0 to 3 applies here as well, although the role is sent unpacked.
  aErr getAnalogCCValue(uint8_t powerRole, int32_t* value);
  aErr setMaxPortCurrent(uint32_t current);
  aErr getMaxPortCurrent(uint32_t* current);
  aErr setCurrentLimitBehavior(uint8_t behavior);
  aErr getCurrentLimitBehavior(uint8_t* behavior);
  aErr setCurrentLimitLatch(uint32_t currentLimit);
  aErr getCurrentLimitLatch(uint32_t* currentLimit);
  // Acts on the one rule named by the pair; there is no form that resets a whole role.
  aErr resetPowerRuleToDefault(uint8_t powerRole, uint8_t ruleIndex);
  aErr getCableVoltage(uint32_t* voltage);
  aErr getCableCurrent(uint32_t* current);
  aErr getCableType(uint8_t* type);
  aErr getCableOrientation(uint8_t* orientation);
  aErr setMaxPortPower(uint32_t power);
  aErr getMaxPortPower(uint32_t* power);
  aErr setPortPolicy(uint8_t policy);
  aErr getPortPolicy(uint8_t* policy);
  aErr setPortPreferedPolicy(uint8_t policy);
  aErr getPortPreferedPolicy(uint8_t* policy);
  aErr setDualRoleData(uint8_t setting);
  aErr getDualRoleData(uint8_t* setting);
  aErr setDualRolePower(uint8_t setting);
  aErr getDualRolePower(uint8_t* setting);
  aErr setUnconstrainedPower(uint8_t setting);
  aErr getUnconstrainedPower(uint8_t* setting);
  aErr setSuspendPossible(uint8_t setting);
  aErr getSuspendPossible(uint8_t* setting);
  aErr setUSBComPossible(uint8_t setting);
  aErr getUSBComPossible(uint8_t* setting);
  aErr setUnchunkedMessageSupport(uint8_t setting);
  aErr getUnchunkedMessageSupport(uint8_t* setting);
  aErr setCapabilityMismatch(uint8_t setting);
  aErr getCapabilityMismatch(uint8_t* setting);
  aErr setGivebackFlag(uint8_t setting);
  aErr getGivebackFlag(uint8_t* setting);
  aErr setPeakCurrentConfiguration(uint8_t configuration);
  aErr getPeakCurrentConfiguration(uint8_t* configuration);
  aErr setFastRoleSwapCurrent(uint8_t setting);
  aErr getFastRoleSwapCurrent(uint8_t* setting);
  aErr setAnalogCCEnable(uint8_t bEnable);
  aErr getAnalogCCEnable(uint8_t* bEnable);
  aErr sendAlert(uint32_t alert);
  aErr setAuthenticationEnable(uint8_t bEnable);
  aErr getAuthenticationEnable(uint8_t* bEnable);
  aErr setMessageCaptureEnable(uint8_t bEnable);
  aErr getMessageCaptureEnable(uint8_t* bEnable);
  aErr setMessageCaptureSlot(uint8_t slot);
  aErr getMessageCaptureSlot(uint8_t* slot);
  aErr getBatteryStatus(uint32_t* status);
  aErr getBatteryCapacity(uint16_t* capacity);
  // Not the counterpart of sendAlert: the two use different options.
  aErr getAlert(uint32_t* alert);

  // Power Delivery requests to the port partner.
  aErr requestHardReset();
  // These requests take no arguments, and their aErr is the only result.
  aErr requestSoftReset();
  aErr requestPowerRoleSwap();
  aErr requestPowerFastRoleSwap();
  aErr requestDataRoleSwap();
  aErr requestVconnSwap();
  aErr requestSetPartnerSinkGoToMin();
  aErr requestGetPartnerPowerRules();

  // Not implemented: send nothing and return aErrUnimplemented.
  aErr getCableVDM(size_t bufferLength, uint8_t* buffer, size_t* length);
  aErr getManufacturerVIDPID(size_t bufferLength, uint8_t* buffer, size_t* length);
  aErr getBatteryVIDPID(size_t bufferLength, uint8_t* buffer, size_t* length);
  aErr getBatteryCapabilities(size_t bufferLength, uint8_t* buffer, size_t* length);
  // The only call in this group with a selector ahead of the buffer size.
  aErr getStatus(uint8_t statusElement, size_t bufferLength, uint8_t* buffer, size_t* length);
  aErr getCountryInfo(size_t bufferLength, uint8_t* buffer, size_t* length);
  aErr getManufacturerString(size_t bufferLength, uint8_t* buffer, size_t* length);
};

// Not implemented: returns aErrUnimplemented.
aErr getPPSStatus(size_t bufferLength, uint8_t* buffer, size_t* length);

}  // namespace Korvane
}  // namespace Tessivar
