// Every method of the entity classes against simulated devices, one table:
// the request bytes on the wire, the value a get decodes from the device's
// reply (or the value a set leaves in the device), and a device error
// passed back unchanged with the out-parameter left alone (or zeroed where
// the class reports 0 with a failure).

#include <functional>
#include <type_traits>

#include "entity_rig.h"

namespace {

using namespace apitest;

// Decides which checks a row gets in the test loop. A Get has its value planted in the device
// first and is checked for decoding and for its out-parameter after a failure. A Set is checked
// against what the device holds afterwards. A Call carries no value, so only its request bytes and
// returned codes are compared.
enum Kind { Get, Set, Call };

// One row of the table, describing a single method call and the request it must produce. The
// macros below fill it by position, so a field added, removed or moved here needs the same change
// in GET, GETZ, SET and CALL.
struct Case {
  // Source text of the call, made by the preprocessor's # operator. It is a string literal, so the
  // plain pointer stays valid for the whole run.
  const char* what;
  // Picks the simulated device whose log and values are inspected. It must name the same device
  // that the call expression reaches through the rig; with a mismatch the request would go to one
  // device while the checks read another.
  int sim;
  // Runs the method and returns its error code. A get stores its result, widened to 32 bits, in
  // the second argument; set and call rows leave that argument untouched. The loop runs it twice
  // per row, once expecting success and once expecting a refusal, so it must be repeatable.
  std::function<aErr(Rig&, uint32_t&)> call;
  Kind kind;
  // Size in bytes of the value alone, never counting a subindex byte: the reply value for a get,
  // the trailing request bytes for a set, and 0 for a call. The seed, the error mask and the
  // subindex test all depend on it.
  unsigned width;
  // Byte 0 is the command. Byte 1 holds the option in its low six bits, with 0x40 added for a get
  // and 0x80 for a set or call. Byte 2 is 0x20 plus the entity index. An optional subindex byte
  // comes next, then a set's value with its most significant byte first. For example, 0x12 0x9A
  // 0x20 1 2 sets option 0x1A of command 0x12, index 0, subindex 1, to the value 2.
  Bytes wire;  // request data bytes
  // Read only for get rows, and true only in those built with GETZ. It chooses whether a refused
  // get must leave 0 or the untouched sentinel in the out-parameter.
  bool zeroOnError;
};

// Value the out-parameter holds before each get. It is non-zero, so "left alone" can be told from
// "zeroed", and at every width it differs from the seed, so a get that reports success without
// writing its result fails the decode check.
const uint32_t kSentinel = 0x5A5A5A5A;

// Keeps the low width bytes: 1 gives 0xFF and 2 gives 0xFFFF. Width 4 is handled separately
// because shifting a 32-bit value by 32 is undefined in C++.
uint32_t mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u; }

// Seeds with the top bit set, so signed values come back negative.
uint32_t seed(unsigned width) { return width == 1 ? 0xA5 : width == 2 ? 0xB00C : 0xF0E1D2C3; }

// Lets a byte list be passed as one macro argument. The preprocessor does not treat braces as
// grouping, so writing Bytes{0x03, 0x41, 0x20} directly in a row would split it into three
// arguments, whereas the parentheses of W hold it together. Rows that use cat are protected by its
// parentheses in the same way.
#define W(...) \
  Bytes { __VA_ARGS__ }
// Builds the lambda for a get. The expression must use the names r and v, which exist only inside
// this lambda. v starts from the sentinel on every run, so the refused call cannot inherit the
// value decoded by the successful one, and got is written even when the call fails so that the
// loop can inspect it. Going through the unsigned type of the same size prevents sign extension:
// an int16_t holding 0xB00C would otherwise widen to 0xFFFFB00C and miss its seed.
#define GETTER(T, expr)                                                                    \
  [](Rig & r, uint32_t & got) {                                                            \
    T v = static_cast<T>(kSentinel);                                                       \
    const aErr e = (expr);                                                                 \
    got = static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(v));                  \
    return e;                                                                              \
  }
// The width comes from T, so T must be the exact type the method writes. Commas inside the call's
// own parentheses, as in getPortCurrent(1, &v), do not split the argument. The wire argument is
// the request only; the reply is covered by comparing the decoded value with the seed.
#define GET(sim, T, expr, wire) \
  { #expr, sim, GETTER(T, expr), Get, sizeof(T), wire, false }
// A get that reports 0 with a failure.
#define GETZ(sim, T, expr, wire) \
  { #expr, sim, GETTER(T, expr), Get, sizeof(T), wire, true }
// The width is given by hand and must equal the number of value bytes at the end of wire. It
// describes the request, not the C++ parameters: requestHardReset() takes no argument but sends
// one value byte, 0, so it is a SET of width 1. In setConnectMode(1, 2) the first argument travels
// as a subindex and only the second counts, so the width is again 1.
#define SET(sim, width, expr, wire) \
  { #expr, sim, [](Rig & r, uint32_t&) { return (expr); }, Set, width, wire, false }
// For requests that end after the index byte. With no value there is nothing to look up in the
// device, so the loop checks the single request and the two return codes only.
#define CALL(sim, expr, wire) \
  { #expr, sim, [](Rig & r, uint32_t&) { return (expr); }, Call, 0, wire, false }

// Each alias goes with one rig member in the rows below: WI with wirrel, ZL with zorlan, ZK with
// zorkal, TR with travo and OV with ovra9. They stand before the table because its initialisers
// read them.
const int WI = kWirrel, ZL = kZorlan, ZK = kZorkal, TR = kTravo, OV = kOvra9;

// Each row can run without the others: a get plants its own value and a set reads back what it has
// just written. Expected bytes are spelled out instead of being computed from the arguments, which
// makes conversions visible: setLED(5) must send 1. Power rules pack the role above six bits of
// rule number, so role 1 with rule 3 is 1 << 6 | 3 = 0x43 and role 2 alone is 0x80. In
// resetPowerRuleToDefault that packed byte is the value itself, not a subindex.
const Case kCases[] = {
    // SystemClass (command 0x03)
    GET(WI, uint8_t, r.wirrel->system.getModule(&v), W(0x03, 0x41, 0x20)),
    SET(WI, 1, r.wirrel->system.setRouter(4), W(0x03, 0x82, 0x20, 4)),
    GET(WI, uint8_t, r.wirrel->system.getRouter(&v), W(0x03, 0x42, 0x20)),
    SET(WI, 1, r.wirrel->system.setHBInterval(10), W(0x03, 0x83, 0x20, 10)),
    GET(WI, uint8_t, r.wirrel->system.getHBInterval(&v), W(0x03, 0x43, 0x20)),
    SET(WI, 1, r.wirrel->system.setLED(5), W(0x03, 0x84, 0x20, 1)),
    SET(WI, 1, r.wirrel->system.setLED(0), W(0x03, 0x84, 0x20, 0)),
    GET(WI, uint8_t, r.wirrel->system.getLED(&v), W(0x03, 0x44, 0x20)),
    SET(WI, 1, r.wirrel->system.setBootSlot(3), W(0x03, 0x86, 0x20, 3)),
    GET(WI, uint8_t, r.wirrel->system.getBootSlot(&v), W(0x03, 0x46, 0x20)),
    GET(WI, uint32_t, r.wirrel->system.getVersion(&v), W(0x03, 0x47, 0x20)),
    GET(WI, uint8_t, r.wirrel->system.getModel(&v), W(0x03, 0x48, 0x20)),
    GET(WI, uint32_t, r.wirrel->system.getSerialNumber(&v), W(0x03, 0x49, 0x20)),
    CALL(WI, r.wirrel->system.save(), W(0x03, 0x8A, 0x20)),
    CALL(WI, r.wirrel->system.reset(), W(0x03, 0x8B, 0x20)),
    GET(WI, uint32_t, r.wirrel->system.getInputVoltage(&v), W(0x03, 0x4C, 0x20)),
    GET(WI, uint8_t, r.wirrel->system.getModuleHardwareOffset(&v), W(0x03, 0x4D, 0x20)),
    GET(WI, uint8_t, r.wirrel->system.getModuleBaseAddress(&v), W(0x03, 0x4E, 0x20)),
    SET(WI, 1, r.wirrel->system.setModuleSoftwareOffset(2), W(0x03, 0x8F, 0x20, 2)),
    GET(WI, uint8_t, r.wirrel->system.getModuleSoftwareOffset(&v), W(0x03, 0x4F, 0x20)),
    GET(WI, uint8_t, r.wirrel->system.getRouterAddressSetting(&v), W(0x03, 0x50, 0x20)),
    SET(WI, 1, r.wirrel->system.routeToMe(1), W(0x03, 0x94, 0x20, 1)),
    GET(WI, uint32_t, r.wirrel->system.getInputCurrent(&v), W(0x03, 0x55, 0x20)),
    GET(WI, uint32_t, r.wirrel->system.getUptime(&v), W(0x03, 0x56, 0x20)),
    GET(WI, int32_t, r.wirrel->system.getMaximumTemperature(&v), W(0x03, 0x57, 0x20)),
    CALL(WI, r.wirrel->system.logEvents(), W(0x03, 0x98, 0x20)),
    SET(WI, 4, r.wirrel->system.setSystemPowerLimit(200000), cat({0x03, 0x99, 0x20}, be32(200000))),
    GET(WI, uint32_t, r.wirrel->system.getSystemPowerLimit(&v), W(0x03, 0x59, 0x20)),
    SET(WI, 1, r.wirrel->system.setSystemPowerPreference(2), W(0x03, 0x9A, 0x20, 2)),
    GET(WI, uint8_t, r.wirrel->system.getSystemPowerPreference(&v), W(0x03, 0x5A, 0x20)),
    // StoreClass (0x4D), store 1
    GET(WI, uint8_t, r.wirrel->store[1].getSlotState(3, &v), W(0x4D, 0x43, 0x21, 3)),
    SET(WI, 1, r.wirrel->store[1].slotEnable(3), W(0x4D, 0x81, 0x21, 3)),
    SET(WI, 1, r.wirrel->store[1].slotDisable(4), W(0x4D, 0x82, 0x21, 4)),
    // TimerClass (0x4F), timer 5
    SET(WI, 4, r.wirrel->timer[5].setExpiration(1000000), cat({0x4F, 0x81, 0x25}, be32(1000000))),
    GET(WI, uint32_t, r.wirrel->timer[5].getExpiration(&v), W(0x4F, 0x41, 0x25)),
    SET(WI, 1, r.wirrel->timer[5].setMode(1), W(0x4F, 0x82, 0x25, 1)),
    GET(WI, uint8_t, r.wirrel->timer[5].getMode(&v), W(0x4F, 0x42, 0x25)),
    // ClockClass (0x53)
    SET(WI, 2, r.wirrel->clock.setYear(2025), cat({0x53, 0x81, 0x20}, be16(2025))),
    GET(WI, uint16_t, r.wirrel->clock.getYear(&v), W(0x53, 0x41, 0x20)),
    SET(WI, 1, r.wirrel->clock.setMonth(12), W(0x53, 0x82, 0x20, 12)),
    GET(WI, uint8_t, r.wirrel->clock.getMonth(&v), W(0x53, 0x42, 0x20)),
    SET(WI, 1, r.wirrel->clock.setDay(31), W(0x53, 0x83, 0x20, 31)),
    GET(WI, uint8_t, r.wirrel->clock.getDay(&v), W(0x53, 0x43, 0x20)),
    SET(WI, 1, r.wirrel->clock.setHour(23), W(0x53, 0x84, 0x20, 23)),
    GET(WI, uint8_t, r.wirrel->clock.getHour(&v), W(0x53, 0x44, 0x20)),
    SET(WI, 1, r.wirrel->clock.setMinute(59), W(0x53, 0x85, 0x20, 59)),
    GET(WI, uint8_t, r.wirrel->clock.getMinute(&v), W(0x53, 0x45, 0x20)),
    SET(WI, 1, r.wirrel->clock.setSecond(58), W(0x53, 0x86, 0x20, 58)),
    GET(WI, uint8_t, r.wirrel->clock.getSecond(&v), W(0x53, 0x46, 0x20)),
    // AppClass (0x05), application 2: the acknowledged form
    SET(WI, 4, r.wirrel->app[2].execute(7), cat({0x05, 0x81, 0x22}, be32(7))),
    // PointerClass (0x07), pointer 1
    SET(WI, 2, r.wirrel->pointer[1].setOffset(0x0102), cat({0x07, 0x81, 0x21}, be16(0x0102))),
    GET(WI, uint16_t, r.wirrel->pointer[1].getOffset(&v), W(0x07, 0x41, 0x21)),
    SET(WI, 1, r.wirrel->pointer[1].setMode(2), W(0x07, 0x82, 0x21, 2)),
    GET(WI, uint8_t, r.wirrel->pointer[1].getMode(&v), W(0x07, 0x42, 0x21)),
    SET(WI, 1, r.wirrel->pointer[1].setTransferStore(1), W(0x07, 0x83, 0x21, 1)),
    GET(WI, uint8_t, r.wirrel->pointer[1].getTransferStore(&v), W(0x07, 0x43, 0x21)),
    SET(WI, 1, r.wirrel->pointer[1].setChar(0x41), W(0x07, 0x84, 0x21, 0x41)),
    GET(WI, uint8_t, r.wirrel->pointer[1].getChar(&v), W(0x07, 0x44, 0x21)),
    SET(WI, 2, r.wirrel->pointer[1].setShort(0xBEEF), cat({0x07, 0x85, 0x21}, be16(0xBEEF))),
    GET(WI, uint16_t, r.wirrel->pointer[1].getShort(&v), W(0x07, 0x45, 0x21)),
    SET(WI, 4, r.wirrel->pointer[1].setInt(0xDEADBEEF), cat({0x07, 0x86, 0x21}, be32(0xDEADBEEF))),
    GET(WI, uint32_t, r.wirrel->pointer[1].getInt(&v), W(0x07, 0x46, 0x21)),
    SET(WI, 1, r.wirrel->pointer[1].initiateTransferToStore(8), W(0x07, 0x87, 0x21, 8)),
    SET(WI, 1, r.wirrel->pointer[1].initiateTransferFromStore(9), W(0x07, 0x88, 0x21, 9)),
    // DigitalClass (0x1F), pin 3
    SET(WI, 1, r.wirrel->digital[3].setConfiguration(1), W(0x1F, 0x81, 0x23, 1)),
    GET(WI, uint8_t, r.wirrel->digital[3].getConfiguration(&v), W(0x1F, 0x41, 0x23)),
    SET(WI, 1, r.wirrel->digital[3].setState(1), W(0x1F, 0x82, 0x23, 1)),
    GET(WI, uint8_t, r.wirrel->digital[3].getState(&v), W(0x1F, 0x42, 0x23)),
    SET(WI, 4, r.wirrel->digital[3].setStateAll(0x7FFF), cat({0x1F, 0x83, 0x23}, be32(0x7FFF))),
    GET(WI, uint32_t, r.wirrel->digital[3].getStateAll(&v), W(0x1F, 0x43, 0x23)),
    // AnalogClass (0x1E), channel 2
    SET(WI, 1, r.wirrel->analog[2].setConfiguration(1), W(0x1E, 0x81, 0x22, 1)),
    GET(WI, uint8_t, r.wirrel->analog[2].getConfiguration(&v), W(0x1E, 0x41, 0x22)),
    SET(WI, 2, r.wirrel->analog[2].setValue(0x1234), cat({0x1E, 0x82, 0x22}, be16(0x1234))),
    GET(WI, uint16_t, r.wirrel->analog[2].getValue(&v), W(0x1E, 0x42, 0x22)),
    SET(WI, 4, r.wirrel->analog[2].setVoltage(-1500000), cat({0x1E, 0x83, 0x22}, be32(uint32_t(-1500000)))),
    GET(WI, int32_t, r.wirrel->analog[2].getVoltage(&v), W(0x1E, 0x43, 0x22)),
    SET(WI, 4, r.wirrel->analog[2].setBulkCaptureSampleRate(20000), cat({0x1E, 0x84, 0x22}, be32(20000))),
    GET(WI, uint32_t, r.wirrel->analog[2].getBulkCaptureSampleRate(&v), W(0x1E, 0x44, 0x22)),
    SET(WI, 4, r.wirrel->analog[2].setBulkCaptureNumberOfSamples(512), cat({0x1E, 0x85, 0x22}, be32(512))),
    GET(WI, uint32_t, r.wirrel->analog[2].getBulkCaptureNumberOfSamples(&v), W(0x1E, 0x45, 0x22)),
    CALL(WI, r.wirrel->analog[2].initiateBulkCapture(), W(0x1E, 0x86, 0x22)),
    GET(WI, uint8_t, r.wirrel->analog[2].getBulkCaptureState(&v), W(0x1E, 0x47, 0x22)),
    SET(WI, 1, r.wirrel->analog[2].setRange(3), W(0x1E, 0x88, 0x22, 3)),
    GET(WI, uint8_t, r.wirrel->analog[2].getRange(&v), W(0x1E, 0x48, 0x22)),
    SET(WI, 1, r.wirrel->analog[2].setEnable(0), W(0x1E, 0x89, 0x22, 0)),
    GET(WI, uint8_t, r.wirrel->analog[2].getEnable(&v), W(0x1E, 0x49, 0x22)),
    // RCServoClass (0x0D), servo 7
    SET(WI, 1, r.wirrel->servo[7].setEnable(1), W(0x0D, 0x81, 0x27, 1)),
    GET(WI, uint8_t, r.wirrel->servo[7].getEnable(&v), W(0x0D, 0x41, 0x27)),
    SET(WI, 1, r.wirrel->servo[7].setPosition(200), W(0x0D, 0x82, 0x27, 200)),
    GET(WI, uint8_t, r.wirrel->servo[7].getPosition(&v), W(0x0D, 0x42, 0x27)),
    SET(WI, 1, r.wirrel->servo[7].setReverse(1), W(0x0D, 0x83, 0x27, 1)),
    GET(WI, uint8_t, r.wirrel->servo[7].getReverse(&v), W(0x0D, 0x43, 0x27)),
    // UARTClass (0x23), port 3
    SET(ZL, 1, r.zorlan->uart[3].setEnable(1), W(0x23, 0x81, 0x23, 1)),
    GET(ZL, uint8_t, r.zorlan->uart[3].getEnable(&v), W(0x23, 0x41, 0x23)),
    // SignalClass (0x0E), signal 4
    SET(ZL, 1, r.zorlan->signal[4].setEnable(1), W(0x0E, 0x81, 0x24, 1)),
    GET(ZL, uint8_t, r.zorlan->signal[4].getEnable(&v), W(0x0E, 0x41, 0x24)),
    SET(ZL, 1, r.zorlan->signal[4].setInvert(1), W(0x0E, 0x82, 0x24, 1)),
    GET(ZL, uint8_t, r.zorlan->signal[4].getInvert(&v), W(0x0E, 0x42, 0x24)),
    SET(ZL, 4, r.zorlan->signal[4].setT3Time(750), cat({0x0E, 0x83, 0x24}, be32(750))),
    GET(ZL, uint32_t, r.zorlan->signal[4].getT3Time(&v), W(0x0E, 0x43, 0x24)),
    SET(ZL, 4, r.zorlan->signal[4].setT2Time(1250), cat({0x0E, 0x84, 0x24}, be32(1250))),
    GET(ZL, uint32_t, r.zorlan->signal[4].getT2Time(&v), W(0x0E, 0x44, 0x24)),
    // TemperatureClass (0x21)
    GETZ(ZL, int32_t, r.zorlan->temperature.getTemperature(&v), W(0x21, 0x41, 0x20)),
    // RailClass (0x20), rail 2
    SET(ZL, 4, r.zorlan->rail[2].setVoltage(3300000), cat({0x20, 0x81, 0x22}, be32(3300000))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getVoltage(&v), W(0x20, 0x41, 0x22)),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getCurrent(&v), W(0x20, 0x42, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setCurrentLimit(750000), cat({0x20, 0x83, 0x22}, be32(750000))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getCurrentLimit(&v), W(0x20, 0x43, 0x22)),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getTemperature(&v), W(0x20, 0x44, 0x22)),
    SET(ZL, 1, r.zorlan->rail[2].setEnable(1), W(0x20, 0x85, 0x22, 1)),
    GET(ZL, uint8_t, r.zorlan->rail[2].getEnable(&v), W(0x20, 0x45, 0x22)),
    SET(ZL, 1, r.zorlan->rail[2].setKelvinSensingEnable(1), W(0x20, 0x87, 0x22, 1)),
    GET(ZL, uint8_t, r.zorlan->rail[2].getKelvinSensingEnable(&v), W(0x20, 0x47, 0x22)),
    GET(ZL, uint8_t, r.zorlan->rail[2].getKelvinSensingState(&v), W(0x20, 0x48, 0x22)),
    SET(ZL, 1, r.zorlan->rail[2].setOperationalMode(2), W(0x20, 0x89, 0x22, 2)),
    GET(ZL, uint8_t, r.zorlan->rail[2].getOperationalMode(&v), W(0x20, 0x49, 0x22)),
    GET(ZL, uint32_t, r.zorlan->rail[2].getOperationalState(&v), W(0x20, 0x4A, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setVoltageSetpoint(-5000000), cat({0x20, 0x8B, 0x22}, be32(uint32_t(-5000000)))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getVoltageSetpoint(&v), W(0x20, 0x4B, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setCurrentSetpoint(250000), cat({0x20, 0x8C, 0x22}, be32(250000))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getCurrentSetpoint(&v), W(0x20, 0x4C, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setVoltageMinLimit(1000000), cat({0x20, 0x8D, 0x22}, be32(1000000))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getVoltageMinLimit(&v), W(0x20, 0x4D, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setVoltageMaxLimit(5500000), cat({0x20, 0x8E, 0x22}, be32(5500000))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getVoltageMaxLimit(&v), W(0x20, 0x4E, 0x22)),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getPower(&v), W(0x20, 0x4F, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setPowerSetpoint(1500), cat({0x20, 0x90, 0x22}, be32(1500))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getPowerSetpoint(&v), W(0x20, 0x50, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setPowerLimit(10000), cat({0x20, 0x91, 0x22}, be32(10000))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getPowerLimit(&v), W(0x20, 0x51, 0x22)),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getResistance(&v), W(0x20, 0x52, 0x22)),
    SET(ZL, 4, r.zorlan->rail[2].setResistanceSetpoint(4700), cat({0x20, 0x93, 0x22}, be32(4700))),
    GETZ(ZL, int32_t, r.zorlan->rail[2].getResistanceSetpoint(&v), W(0x20, 0x53, 0x22)),
    CALL(ZL, r.zorlan->rail[2].clearFaults(), W(0x20, 0x94, 0x22)),
    // USBClass (0x12), channel 1
    SET(ZL, 1, r.zorlan->usb.setPortEnable(1), W(0x12, 0x81, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setPortDisable(1), W(0x12, 0x82, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setDataEnable(1), W(0x12, 0x83, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setDataDisable(1), W(0x12, 0x84, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setPowerEnable(1), W(0x12, 0x85, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setPowerDisable(1), W(0x12, 0x86, 0x20, 1)),
    GET(ZL, int32_t, r.zorlan->usb.getPortCurrent(1, &v), W(0x12, 0x47, 0x20, 1)),
    GET(ZL, int32_t, r.zorlan->usb.getPortVoltage(1, &v), W(0x12, 0x48, 0x20, 1)),
    SET(ZL, 4, r.zorlan->usb.setHubMode(0x0F), cat({0x12, 0x89, 0x20}, be32(0x0F))),
    GET(ZL, uint32_t, r.zorlan->usb.getHubMode(&v), W(0x12, 0x49, 0x20)),
    SET(ZL, 1, r.zorlan->usb.clearPortErrorStatus(1), W(0x12, 0x8C, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setUpstreamMode(1), W(0x12, 0x8E, 0x20, 1)),
    GET(ZL, uint8_t, r.zorlan->usb.getUpstreamMode(&v), W(0x12, 0x4E, 0x20)),
    GET(ZL, uint8_t, r.zorlan->usb.getUpstreamState(&v), W(0x12, 0x4F, 0x20)),
    SET(ZL, 4, r.zorlan->usb.setEnumerationDelay(250), cat({0x12, 0x90, 0x20}, be32(250))),
    GET(ZL, uint32_t, r.zorlan->usb.getEnumerationDelay(&v), W(0x12, 0x50, 0x20)),
    SET(ZL, 4, r.zorlan->usb.setPortCurrentLimit(1, 900000), cat({0x12, 0x91, 0x20, 1}, be32(900000))),
    GET(ZL, uint32_t, r.zorlan->usb.getPortCurrentLimit(1, &v), W(0x12, 0x51, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setUpstreamBoostMode(2), W(0x12, 0x92, 0x20, 2)),
    GET(ZL, uint8_t, r.zorlan->usb.getUpstreamBoostMode(&v), W(0x12, 0x52, 0x20)),
    SET(ZL, 1, r.zorlan->usb.setDownstreamBoostMode(3), W(0x12, 0x93, 0x20, 3)),
    GET(ZL, uint8_t, r.zorlan->usb.getDownstreamBoostMode(&v), W(0x12, 0x53, 0x20)),
    SET(ZL, 4, r.zorlan->usb.setPortMode(1, 0x1234), cat({0x12, 0x94, 0x20, 1}, be32(0x1234))),
    GET(ZL, uint32_t, r.zorlan->usb.getPortMode(1, &v), W(0x12, 0x54, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setHiSpeedDataEnable(1), W(0x12, 0x95, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setHiSpeedDataDisable(1), W(0x12, 0x96, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setSuperSpeedDataEnable(1), W(0x12, 0x97, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setSuperSpeedDataDisable(1), W(0x12, 0x98, 0x20, 1)),
    GET(ZL, uint8_t, r.zorlan->usb.getDownstreamDataSpeed(1, &v), W(0x12, 0x59, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setConnectMode(1, 2), W(0x12, 0x9A, 0x20, 1, 2)),
    GET(ZL, uint8_t, r.zorlan->usb.getConnectMode(1, &v), W(0x12, 0x5A, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setCC1Enable(1, 0), W(0x12, 0x9B, 0x20, 1, 0)),
    GET(ZL, uint8_t, r.zorlan->usb.getCC1Enable(1, &v), W(0x12, 0x5B, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setCC2Enable(1, 0), W(0x12, 0x9C, 0x20, 1, 0)),
    GET(ZL, uint8_t, r.zorlan->usb.getCC2Enable(1, &v), W(0x12, 0x5C, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setSBUEnable(1, 1), W(0x12, 0x9D, 0x20, 1, 1)),
    GET(ZL, uint8_t, r.zorlan->usb.getSBUEnable(1, &v), W(0x12, 0x5D, 0x20, 1)),
    GET(ZL, int32_t, r.zorlan->usb.getCC1Current(1, &v), W(0x12, 0x5E, 0x20, 1)),
    GET(ZL, int32_t, r.zorlan->usb.getCC2Current(1, &v), W(0x12, 0x5F, 0x20, 1)),
    GET(ZL, int32_t, r.zorlan->usb.getCC1Voltage(1, &v), W(0x12, 0x60, 0x20, 1)),
    GET(ZL, int32_t, r.zorlan->usb.getCC2Voltage(1, &v), W(0x12, 0x61, 0x20, 1)),
    GET(ZL, uint32_t, r.zorlan->usb.getPortState(1, &v), W(0x12, 0x62, 0x20, 1)),
    GET(ZL, uint32_t, r.zorlan->usb.getPortError(1, &v), W(0x12, 0x63, 0x20, 1)),
    SET(ZL, 1, r.zorlan->usb.setCableFlip(1, 1), W(0x12, 0xA4, 0x20, 1, 1)),
    GET(ZL, uint8_t, r.zorlan->usb.getCableFlip(1, &v), W(0x12, 0x64, 0x20, 1)),
    SET(ZL, 4, r.zorlan->usb.setAltModeConfig(1, 0xA0B0), cat({0x12, 0xA5, 0x20, 1}, be32(0xA0B0))),
    GET(ZL, uint32_t, r.zorlan->usb.getAltModeConfig(1, &v), W(0x12, 0x65, 0x20, 1)),
    // RelayClass (0x22), relay 2
    SET(ZK, 1, r.zorkal->relay[2].setEnable(1), W(0x22, 0x81, 0x22, 1)),
    GET(ZK, uint8_t, r.zorkal->relay[2].getEnable(&v), W(0x22, 0x41, 0x22)),
    GET(ZK, int32_t, r.zorkal->relay[2].getVoltage(&v), W(0x22, 0x42, 0x22)),
    // MuxClass (0x06)
    SET(TR, 1, r.travo->mux.setEnable(0), W(0x06, 0x81, 0x20, 0)),
    GET(TR, uint8_t, r.travo->mux.getEnable(&v), W(0x06, 0x41, 0x20)),
    SET(TR, 1, r.travo->mux.setChannel(2), W(0x06, 0x82, 0x20, 2)),
    GET(TR, uint8_t, r.travo->mux.getChannel(&v), W(0x06, 0x42, 0x20)),
    GET(TR, int32_t, r.travo->mux.getChannelVoltage(3, &v), W(0x06, 0x43, 0x20, 3)),
    SET(TR, 4, r.travo->mux.setConfiguration(-2), cat({0x06, 0x84, 0x20}, be32(uint32_t(-2)))),
    GET(TR, int32_t, r.travo->mux.getConfiguration(&v), W(0x06, 0x44, 0x20)),
    SET(TR, 4, r.travo->mux.setSplitMode(0x0101), cat({0x06, 0x85, 0x20}, be32(0x0101))),
    GET(TR, int32_t, r.travo->mux.getSplitMode(&v), W(0x06, 0x45, 0x20)),
    // EqualizerClass (0x0F), the USB 3.0 equalizer
    SET(TR, 1, r.travo->equalizer[aTravo::equalizer3p0].setReceiverConfig(aTravo::COMMON, 5), W(0x0F, 0x81, 0x21, 2, 5)),
    GET(TR, uint8_t, r.travo->equalizer[aTravo::equalizer3p0].getReceiverConfig(aTravo::COMMON, &v),
        W(0x0F, 0x41, 0x21, 2)),
    SET(TR, 1, r.travo->equalizer[aTravo::equalizer3p0].setTransmitterConfig(3), W(0x0F, 0x82, 0x21, 3)),
    GET(TR, uint8_t, r.travo->equalizer[aTravo::equalizer3p0].getTransmitterConfig(&v), W(0x0F, 0x42, 0x21)),
    // USBSystemClass (0x26), the hub
    SET(OV, 1, r.ovra9->hub.setUpstreamPort(1), W(0x26, 0x82, 0x20, 1)),
    GET(OV, uint8_t, r.ovra9->hub.getUpstreamPort(&v), W(0x26, 0x42, 0x20)),
    // PortClass (0x25), port 6
    GET(OV, int32_t, r.ovra9->hub.port[6].getVBUSVoltage(&v), W(0x25, 0x41, 0x26)),
    GET(OV, int32_t, r.ovra9->hub.port[6].getVBUSCurrent(&v), W(0x25, 0x42, 0x26)),
    GET(OV, int32_t, r.ovra9->hub.port[6].getVCONNVoltage(&v), W(0x25, 0x43, 0x26)),
    GET(OV, int32_t, r.ovra9->hub.port[6].getVCONNCurrent(&v), W(0x25, 0x44, 0x26)),
    SET(OV, 1, r.ovra9->hub.port[6].setEnable(0), W(0x25, 0x85, 0x26, 0)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getEnable(&v), W(0x25, 0x45, 0x26)),
    SET(OV, 1, r.ovra9->hub.port[6].setPowerEnable(0), W(0x25, 0x86, 0x26, 0)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getPowerEnable(&v), W(0x25, 0x46, 0x26)),
    SET(OV, 1, r.ovra9->hub.port[6].setDataEnable(0), W(0x25, 0x87, 0x26, 0)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getDataEnable(&v), W(0x25, 0x47, 0x26)),
    SET(OV, 1, r.ovra9->hub.port[6].setPowerMode(2), W(0x25, 0x88, 0x26, 2)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getPowerMode(&v), W(0x25, 0x48, 0x26)),
    SET(OV, 1, r.ovra9->hub.port[6].setDataRole(1), W(0x25, 0x89, 0x26, 1)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getDataRole(&v), W(0x25, 0x49, 0x26)),
    SET(OV, 1, r.ovra9->hub.port[6].setCCEnable(0), W(0x25, 0x8A, 0x26, 0)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getCCEnable(&v), W(0x25, 0x4A, 0x26)),
    GET(OV, uint8_t, r.ovra9->hub.port[6].getDataSpeed(&v), W(0x25, 0x56, 0x26)),
    SET(OV, 4, r.ovra9->hub.port[6].setMode(0x11), cat({0x25, 0x97, 0x26}, be32(0x11))),
    GET(OV, uint32_t, r.ovra9->hub.port[6].getMode(&v), W(0x25, 0x57, 0x26)),
    // PowerDeliveryClass (0x24), port 4; rule 3 of role 1 packs to 0x43
    SET(OV, 4, r.ovra9->pd[4].setPowerRule(1, 3, 0x0002D12C), cat({0x24, 0x81, 0x24, 0x43}, be32(0x0002D12C))),
    GET(OV, uint32_t, r.ovra9->pd[4].getPowerRule(1, 3, &v), W(0x24, 0x41, 0x24, 0x43)),
    SET(OV, 1, r.ovra9->pd[4].setPowerRuleEnable(1, 3, 0), W(0x24, 0x82, 0x24, 0x43, 0)),
    GET(OV, uint8_t, r.ovra9->pd[4].getPowerRuleEnable(1, 3, &v), W(0x24, 0x42, 0x24, 0x43)),
    GET(OV, uint8_t, r.ovra9->pd[4].getNumberOfPowerRules(2, &v), W(0x24, 0x43, 0x24, 0x80)),
    GET(OV, uint32_t, r.ovra9->pd[4].getConnectionState(&v), W(0x24, 0x45, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].requestSetPartnerSourcePowerRuleIndex(2), W(0x24, 0x87, 0x24, 2)),
    GET(OV, int32_t, r.ovra9->pd[4].getAnalogCCValue(3, &v), W(0x24, 0x49, 0x24, 3)),
    SET(OV, 4, r.ovra9->pd[4].setMaxPortCurrent(5000000), cat({0x24, 0x8A, 0x24}, be32(5000000))),
    GET(OV, uint32_t, r.ovra9->pd[4].getMaxPortCurrent(&v), W(0x24, 0x4A, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setCurrentLimitBehavior(1), W(0x24, 0x8B, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getCurrentLimitBehavior(&v), W(0x24, 0x4B, 0x24)),
    SET(OV, 4, r.ovra9->pd[4].setCurrentLimitLatch(2000000), cat({0x24, 0x8C, 0x24}, be32(2000000))),
    GET(OV, uint32_t, r.ovra9->pd[4].getCurrentLimitLatch(&v), W(0x24, 0x4C, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].resetPowerRuleToDefault(1, 3), W(0x24, 0x8D, 0x24, 0x43)),
    GET(OV, uint32_t, r.ovra9->pd[4].getCableVoltage(&v), W(0x24, 0x4E, 0x24)),
    GET(OV, uint32_t, r.ovra9->pd[4].getCableCurrent(&v), W(0x24, 0x4F, 0x24)),
    GET(OV, uint8_t, r.ovra9->pd[4].getCableType(&v), W(0x24, 0x50, 0x24)),
    GET(OV, uint8_t, r.ovra9->pd[4].getCableOrientation(&v), W(0x24, 0x51, 0x24)),
    SET(OV, 4, r.ovra9->pd[4].setMaxPortPower(100000), cat({0x24, 0x92, 0x24}, be32(100000))),
    GET(OV, uint32_t, r.ovra9->pd[4].getMaxPortPower(&v), W(0x24, 0x52, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setPortPolicy(1), W(0x24, 0x93, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getPortPolicy(&v), W(0x24, 0x53, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setPortPreferedPolicy(2), W(0x24, 0x94, 0x24, 2)),
    GET(OV, uint8_t, r.ovra9->pd[4].getPortPreferedPolicy(&v), W(0x24, 0x54, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setDualRoleData(0), W(0x24, 0x95, 0x24, 0)),
    GET(OV, uint8_t, r.ovra9->pd[4].getDualRoleData(&v), W(0x24, 0x55, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setDualRolePower(0), W(0x24, 0x96, 0x24, 0)),
    GET(OV, uint8_t, r.ovra9->pd[4].getDualRolePower(&v), W(0x24, 0x56, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setUnconstrainedPower(1), W(0x24, 0x97, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getUnconstrainedPower(&v), W(0x24, 0x57, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setSuspendPossible(1), W(0x24, 0x98, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getSuspendPossible(&v), W(0x24, 0x58, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setUSBComPossible(0), W(0x24, 0x99, 0x24, 0)),
    GET(OV, uint8_t, r.ovra9->pd[4].getUSBComPossible(&v), W(0x24, 0x59, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setUnchunkedMessageSupport(1), W(0x24, 0x9A, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getUnchunkedMessageSupport(&v), W(0x24, 0x5A, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setCapabilityMismatch(1), W(0x24, 0x9B, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getCapabilityMismatch(&v), W(0x24, 0x5B, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setGivebackFlag(1), W(0x24, 0x9C, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getGivebackFlag(&v), W(0x24, 0x5C, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setPeakCurrentConfiguration(2), W(0x24, 0x9D, 0x24, 2)),
    GET(OV, uint8_t, r.ovra9->pd[4].getPeakCurrentConfiguration(&v), W(0x24, 0x5D, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setFastRoleSwapCurrent(3), W(0x24, 0x9E, 0x24, 3)),
    GET(OV, uint8_t, r.ovra9->pd[4].getFastRoleSwapCurrent(&v), W(0x24, 0x5E, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setAnalogCCEnable(1), W(0x24, 0x9F, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getAnalogCCEnable(&v), W(0x24, 0x5F, 0x24)),
    SET(OV, 4, r.ovra9->pd[4].sendAlert(0x01000000), cat({0x24, 0xA0, 0x24}, be32(0x01000000))),
    SET(OV, 1, r.ovra9->pd[4].setAuthenticationEnable(1), W(0x24, 0xA1, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getAuthenticationEnable(&v), W(0x24, 0x61, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setMessageCaptureEnable(1), W(0x24, 0xA2, 0x24, 1)),
    GET(OV, uint8_t, r.ovra9->pd[4].getMessageCaptureEnable(&v), W(0x24, 0x62, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].setMessageCaptureSlot(4), W(0x24, 0xA3, 0x24, 4)),
    GET(OV, uint8_t, r.ovra9->pd[4].getMessageCaptureSlot(&v), W(0x24, 0x63, 0x24)),
    GET(OV, uint32_t, r.ovra9->pd[4].getBatteryStatus(&v), W(0x24, 0x66, 0x24)),
    GET(OV, uint16_t, r.ovra9->pd[4].getBatteryCapacity(&v), W(0x24, 0x67, 0x24)),
    GET(OV, uint32_t, r.ovra9->pd[4].getAlert(&v), W(0x24, 0x69, 0x24)),
    SET(OV, 1, r.ovra9->pd[4].requestHardReset(), W(0x24, 0xB2, 0x24, 0)),
    SET(OV, 1, r.ovra9->pd[4].requestSoftReset(), W(0x24, 0xB2, 0x24, 1)),
    SET(OV, 1, r.ovra9->pd[4].requestPowerRoleSwap(), W(0x24, 0xB2, 0x24, 2)),
    SET(OV, 1, r.ovra9->pd[4].requestPowerFastRoleSwap(), W(0x24, 0xB2, 0x24, 3)),
    SET(OV, 1, r.ovra9->pd[4].requestDataRoleSwap(), W(0x24, 0xB2, 0x24, 4)),
    SET(OV, 1, r.ovra9->pd[4].requestVconnSwap(), W(0x24, 0xB2, 0x24, 5)),
    SET(OV, 1, r.ovra9->pd[4].requestSetPartnerSinkGoToMin(), W(0x24, 0xB2, 0x24, 6)),
    SET(OV, 1, r.ovra9->pd[4].requestGetPartnerPowerRules(), W(0x24, 0xB2, 0x24, 7)),
};

// The whole table runs inside one test and so on one rig, which is started once. Logs, stored
// values and forced errors therefore carry over from row to row unless the loop clears or
// overwrites them.
class EntityClasses : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no row runs against a rig
  // that did not start.
  void SetUp() override { ASSERT_TRUE(rig_.start()); }
  // Handed by reference to each row's lambda, and also used by the loop to find the device and
  // address that belong to the row.
  Rig rig_;
};

// Each row goes through two passes: a successful call checked on the wire and by value, then the
// same call with the device forced to refuse it. A failed ASSERT ends the test and leaves the
// remaining rows unrun, while a failed EXPECT lets the loop carry on, so ASSERT is kept for
// conditions that later steps depend on.
TEST_F(EntityClasses, EveryMethodOnTheWireDecodedAndRefused) {
  for (const Case& c : kCases) {
    // Adds the call's text to any failure reported in this iteration. Without it a failure would
    // show only a line of the loop, which is the same for every row.
    SCOPED_TRACE(c.what);
    korvsim::Device& device = rig_.device(c.sim);
    // Recovers the device-side key from the expected request. The mask 0x3F drops the get and set
    // bits, so 0xA4 and 0x64, the set and get of the cable flip, both give option 0x24. The mask
    // 0x1F drops the 0x20 marker, so 0x26 gives index 6. at() throws if a row is too short, where
    // plain indexing would read past the end.
    const uint8_t command = c.wire.at(0), option = c.wire.at(1) & 0x3F, index = c.wire.at(2) & 0x1F;
    // The length tells whether a subindex is present. A get sends no value, so a fourth byte can
    // only be a subindex. A set needs three header bytes, the subindex and its value:
    // setPortCurrentLimit(1, 900000) has 3 + 1 + 4 = 8 bytes and matches 4 + 4, while
    // setPortEnable(1) has 4 bytes, not 5, so its last byte is the value.
    const bool subindexed = c.kind == Get ? c.wire.size() == 4 : c.wire.size() == 4 + c.width;
    // Rows without a subindex use 0 when planting and reading device values.
    const uint8_t subindex = subindexed ? c.wire.at(3) : 0;
    if (c.kind == Get) {
      // Has to come before the call, since the device answers from this value. It also replaces
      // whatever an earlier set row stored under the same option, such as the 4 left by setRouter
      // before getRouter runs. If the value cannot be planted, the decode check means nothing, so
      // the test stops here.
      ASSERT_TRUE(device.setValue(command, option, index, seed(c.width), subindex));
    }

    // Drops the requests of earlier rows. A set and the get after it usually share a command byte,
    // so without this the earlier request would be counted with this one and the size check below
    // would fail.
    device.log().clear();
    // No seed is 0, so a get row cannot pass its value check on this starting value.
    uint32_t got = 0;
    // Must succeed before anything else is judged, because the log and value checks below assume a
    // completed exchange.
    ASSERT_EQ(c.call(rig_, got), aErrNone);
    const auto requests = received(device, rig_.address(c.sim), {command});
    // Exactly one request is allowed, so a method that sends its request twice fails even if both
    // copies are correct. Being an ASSERT, it also protects requests[0] below from an empty list.
    ASSERT_EQ(requests.size(), 1u);
    // Compares the complete request, length included, so a missing subindex or an extra trailing
    // byte fails as surely as a wrong value.
    EXPECT_EQ(requests[0], c.wire);
    if (c.kind == Get) {
      // The bytes within each multi-byte seed all differ, so a reply decoded in the wrong byte
      // order cannot match. For int32_t results the seed 0xF0E1D2C3 is a negative number, and
      // GETTER turns it back into the same bit pattern before this comparison.
      EXPECT_EQ(got, seed(c.width));
    }
    if (c.kind == Set) {
      uint32_t sent = 0;
      // Rebuilds the value from the last width bytes, most significant first, which skips the
      // header and any subindex. For setYear(2025) the bytes 0x07 and 0xE9 give 0x07 << 8 | 0xE9 =
      // 2025.
      for (size_t i = c.wire.size() - c.width; i < c.wire.size(); ++i) sent = sent << 8 | c.wire[i];
      // Matching bytes show only what was sent; this shows that the device filed the value under
      // the expected option, index and subindex.
      EXPECT_EQ(device.value(command, option, index, subindex), sent);
    }

    // Armed only after the success checks, because it makes the same command and option fail. The
    // specific code matters: a method that replaced the device's error with a general one of its
    // own would not return aErrIndexRange.
    device.forceError(command, option, aErrIndexRange);
    // EXPECT, not ASSERT, so that a mismatch still reaches the clean-up at the end of the
    // iteration.
    EXPECT_EQ(c.call(rig_, got), aErrIndexRange);
    if (c.kind == Get) {
      // The sentinel is cut to the width of the out-parameter, because GETTER stored only that
      // much of it: getModule must leave 0x5A, getYear 0x5A5A and getVersion the full 0x5A5A5A5A.
      // The rail voltage get, a GETZ row, must leave 0. The seed decoded by the first call cannot
      // linger in got, since GETTER overwrites it on failure too.
      EXPECT_EQ(got, c.zeroOnError ? 0u : kSentinel & mask(c.width));
    }
    // Removes the forced error before the next row. A get and its matching set share one option
    // number, so an error left over from setRouter would make the following getRouter fail its
    // first call.
    device.clearFaults();
  }
}

}  // namespace
