// The custom fixture's named functions on plain entities: the device under
// test's voltages and DIP switches, the buttons' stored commands and the
// LEDs. Switches and LEDs are wired active low.

#include "Korvane-models.h"

using Tessivar::Korvane::DigitalClass;
using Tessivar::Korvane::Module;

namespace {

const uint8_t kDIPSwitches = 4;
const uint8_t kFirstDIPPin = 16;
const uint8_t kFirstLEDPin = 6;
const uint8_t kButtonStore = 0;
const uint8_t kButtonApp = 0;
const size_t kMaxCommandLength = 0xFFFF;

// Reads an active-low pin: 1 when it reads 0. A failed read leaves the local
// value 0, so it reports 1 together with the error.
aErr sReadInverted(DigitalClass& pin, uint8_t* out) {
  uint8_t state = 0;
  const aErr err = pin.getState(&state);
  *out = state == 0 ? 1 : 0;
  return err;
}

}  // namespace

// --- DUTClass ---

void aVsk9Fennick::DUTClass::init(Module* pModule, uint8_t) {
  if (!pModule) return;
  m_inputVoltage.init(pModule, 0);
  m_idVoltage.init(pModule, 1);
  for (uint8_t n = 0; n < kDIPSwitches; ++n) m_dipSwitch[n].init(pModule, static_cast<uint8_t>(kFirstDIPPin + n));
}

aErr aVsk9Fennick::DUTClass::getInputVoltage(int32_t* voltage) {
  return voltage ? m_inputVoltage.getVoltage(voltage) : aErrParam;
}

aErr aVsk9Fennick::DUTClass::setIDVoltage(int32_t voltage) { return m_idVoltage.setVoltage(voltage); }

aErr aVsk9Fennick::DUTClass::getIDVoltage(int32_t* voltage) {
  return voltage ? m_idVoltage.getVoltage(voltage) : aErrParam;
}

aErr aVsk9Fennick::DUTClass::getDIPSwitchState(uint8_t n, uint8_t* state) {
  if (!state || n >= kDIPSwitches) return aErrParam;
  return sReadInverted(m_dipSwitch[n], state);
}

// --- ButtonClass ---

aVsk9Fennick::ButtonClass::ButtonClass() : m_slot(0) {}

void aVsk9Fennick::ButtonClass::init(Module* pModule, uint8_t index) {
  m_slot = index;
  m_store.init(pModule, kButtonStore);
  m_app.init(pModule, kButtonApp);
}

// A slot takes at most 65535 bytes: a longer command would be cut short.
aErr aVsk9Fennick::ButtonClass::setCommand(const uint8_t* data, size_t length) {
  if (!data) return aErrParam;
  if (length > kMaxCommandLength) return aErrSize;
  return m_store.loadSlot(m_slot, data, static_cast<uint16_t>(length));
}

aErr aVsk9Fennick::ButtonClass::getCommand(uint8_t* buffer, size_t* length, size_t bufferLength) {
  if (!buffer || !length) return aErrParam;
  return m_store.unloadSlot(m_slot, bufferLength, buffer, length);
}

aErr aVsk9Fennick::ButtonClass::getCommandLength(size_t* length) {
  return length ? m_store.getSlotSize(m_slot, length) : aErrParam;
}

aErr aVsk9Fennick::ButtonClass::sendCommand() { return m_app.execute(m_slot); }

// --- LEDClass ---

void aVsk9Fennick::LEDClass::init(Module* pModule, uint8_t index) {
  if (!pModule) return;
  m_pin.init(pModule, static_cast<uint8_t>(index + kFirstLEDPin));
}

aErr aVsk9Fennick::LEDClass::setState(uint8_t on) { return m_pin.setState(on ? 0 : 1); }

aErr aVsk9Fennick::LEDClass::getState(uint8_t* on) { return on ? sReadInverted(m_pin, on) : aErrParam; }
