#pragma once
// The per-device record of Quelbench: the engine's current state of a device,
// the samples it emits and the requests the forms send back. A plain value:
// every member has a defined value from the start and a copy copies all of it.
//
// Blocks are compared member by member (never as raw bytes); the samplers use
// the same*() gates below to decide which part of a request to look at.

#include <QDateTime>
#include <QMetaType>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

// One analog channel slot.
struct ChannelData_t {
  uint16_t rawValue = 0;
  uint8_t rawValueChanged = 0;  // request: write rawValue
  int32_t voltage = 0;          // uV
  uint8_t voltageChanged = 0;   // request: write voltage
  uint8_t configuration = 0;    // 0 input, 1 output
  uint8_t configurationChanged = 0;
  uint8_t range = 0;            // range code, key of ANALOG_RANGES
  double voltageTime = 0;       // seconds since the epoch of the last good read, 0 after a failed one
  uint8_t configurationReread = 1;
  uint8_t rangeReread = 1;
  uint8_t enable = 0;
  uint8_t enableReread = 1;

  auto fields() const {
    return std::tie(rawValue, rawValueChanged, voltage, voltageChanged, configuration,
                    configurationChanged, range, voltageTime, configurationReread, rangeReread,
                    enable, enableReread);
  }
  bool operator==(const ChannelData_t& o) const { return fields() == o.fields(); }
  bool operator!=(const ChannelData_t& o) const { return !(*this == o); }
};

// One power rail: limits, measurements and set-points in micro-units.
struct RailData_t {
  uint8_t clearFaultsRequest = 0;
  int32_t currentLimit = 0;
  int32_t voltageMaxLimit = 0;
  int32_t voltageMinLimit = 0;
  int32_t powerLimit = 0;
  int32_t current = 0;
  int32_t voltage = 0;
  int32_t power = 0;
  int32_t resistance = 0;   // mOhm
  int32_t temperature = 0;  // millionths of a degree C
  int32_t voltageSetpoint = 0;
  int32_t currentSetpoint = 0;
  int32_t powerSetpoint = 0;
  int32_t resistanceSetpoint = 0;
  uint8_t enable = 0;
  uint8_t kelvinSensingEnable = 0;
  uint8_t kelvinSensingState = 0;
  uint8_t operationalMode = 0;
  uint32_t operationalState = 0;

  auto fields() const {
    return std::tie(clearFaultsRequest, currentLimit, voltageMaxLimit, voltageMinLimit, powerLimit,
                    current, voltage, power, resistance, temperature, voltageSetpoint,
                    currentSetpoint, powerSetpoint, resistanceSetpoint, enable,
                    kelvinSensingEnable, kelvinSensingState, operationalMode, operationalState);
  }
  bool operator==(const RailData_t& o) const { return fields() == o.fields(); }
  bool operator!=(const RailData_t& o) const { return !(*this == o); }
};

// The controllers' real-time clock.
struct ClockData_t {
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t second = 0;
  uint16_t year = 0;

  auto fields() const { return std::tie(minute, hour, day, month, second, year); }
  bool operator==(const ClockData_t& o) const { return fields() == o.fields(); }
  bool operator!=(const ClockData_t& o) const { return !(*this == o); }
};

// One of the custom fixture's button command slots.
struct ButtonCommand_t {
  uint8_t setRequest = 0;   // request: store command on the fixture
  uint8_t sendRequest = 0;  // request: run the stored command
  std::string command;      // text with backslash escapes

  auto fields() const { return std::tie(setRequest, sendRequest, command); }
  bool operator==(const ButtonCommand_t& o) const { return fields() == o.fields(); }
  bool operator!=(const ButtonCommand_t& o) const { return !(*this == o); }
};

// One port of the programmable USB-C hub.
struct HubPortData_t {
  uint8_t dataSpeed = 0;
  uint32_t mode = 0;
  uint8_t powerEnable = 0;

  auto fields() const { return std::tie(dataSpeed, mode, powerEnable); }
  bool operator==(const HubPortData_t& o) const { return fields() == o.fields(); }
  bool operator!=(const HubPortData_t& o) const { return !(*this == o); }
};

template <typename T, std::size_t N>
using QuelArray = std::array<T, N>;

struct Quel_DataStore {
  // Identity and counters.
  uint32_t serialNumber = 0;
  int32_t model = 0;
  int32_t sampleCount = 0;

  // System block.
  uint8_t userLed = 0;
  uint32_t inputVoltage = 0;  // uV
  uint8_t router = 0;
  uint8_t softwareOffset = 0;
  uint8_t moduleAddress = 0;
  uint8_t modelByte = 0;
  uint32_t firmwareVersion = 0;  // packed version word
  uint8_t versionRequest = 1;    // read flag
  uint8_t hardwareOffset = 0;
  uint8_t saveRequest = 0;   // request
  uint8_t resetRequest = 0;  // request

  // Digital block.
  QuelArray<uint8_t, 15> digitalState{};
  QuelArray<uint8_t, 15> digitalConfig{};
  uint8_t digitalConfigReread = 1;  // read flag

  // Analog block.
  QuelArray<ChannelData_t, 18> analog{};

  // Relay block.
  QuelArray<int32_t, 4> relayVoltage{};
  QuelArray<uint8_t, 4> relayState{};

  // Rail block.
  QuelArray<RailData_t, 5> rail{};

  // USB block; a channel is a port of the USB-C switch or hub.
  QuelArray<uint8_t, 8> usbConnectMode{};
  uint32_t hubMode = 0;
  QuelArray<uint32_t, 8> usbAltModeConfig{};
  QuelArray<uint32_t, 8> usbPortMode{};
  QuelArray<uint32_t, 8> usbPortState{};
  QuelArray<int32_t, 8> usbPortCurrent{};
  QuelArray<int32_t, 8> usbPortVoltage{};
  QuelArray<int32_t, 8> usbCC1Voltage{};
  QuelArray<int32_t, 8> usbCC1Current{};
  QuelArray<int32_t, 8> usbCC2Voltage{};
  QuelArray<int32_t, 8> usbCC2Current{};

  // Mux block.
  uint8_t muxEnable = 0;
  uint8_t muxChannel = 0;
  QuelArray<int32_t, 4> muxChannelVoltage{};
  int32_t muxConfiguration = 0;
  int32_t muxSplitMode = 0;

  // UART block.
  QuelArray<uint8_t, 4> uartEnable{};

  // Clock block; the counter paces the reads of year, month, day and hour.
  ClockData_t clock{};
  uint8_t clockReadCounter = 0;

  // Set by the logger on its own copies: write column labels, not values.
  uint8_t logHeaderPending = 1;

  // Custom device block.
  int32_t dutInputVoltage = 0;
  int32_t dutIdVoltage = 0;
  QuelArray<uint8_t, 4> dipSwitchState{};
  uint8_t idVoltageChanged = 0;  // request

  // Button block.
  QuelArray<ButtonCommand_t, 4> button{};

  QuelArray<uint8_t, 2> ledState{};

  // Equalizer: USB 2.0 group, then USB 3.0 group.
  uint8_t eq2p0ReceiverConfig = 0;
  uint8_t eq2p0TransmitterConfig = 0;
  uint8_t eq3p0MuxReceiverConfig = 0;
  uint8_t eq3p0ComReceiverConfig = 0;
  uint8_t eq3p0TransmitterConfig = 0;

  // Power rules, [port][rule list][rule].
  template <typename T>
  using RuleTable = QuelArray<QuelArray<QuelArray<T, 7>, 4>, 8>;
  RuleTable<uint32_t> pdRules{};
  RuleTable<uint8_t> pdRuleEnable{};
  RuleTable<uint8_t> pdRuleResetRequest{};  // requests

  // Hub ports.
  QuelArray<HubPortData_t, 8> hubPort{};

  // Local time at which the sampler finished reading the device back.
  QDateTime sampleTime;

 private:
  // Members of the blocks compared as tuples.
  auto systemFields() const {
    return std::tie(userLed, inputVoltage, router, softwareOffset, moduleAddress, modelByte,
                    firmwareVersion, versionRequest, hardwareOffset, saveRequest, resetRequest);
  }
  auto usbFields() const {
    return std::tie(usbConnectMode, hubMode, usbAltModeConfig, usbPortMode, usbPortState,
                    usbPortCurrent, usbPortVoltage, usbCC1Voltage, usbCC1Current, usbCC2Voltage,
                    usbCC2Current);
  }

 public:
  // Block gates.
  bool sameSystem(const Quel_DataStore& o) const { return systemFields() == o.systemFields(); }
  bool sameDigital(const Quel_DataStore& o) const {
    return std::tie(digitalState, digitalConfig, digitalConfigReread) ==
           std::tie(o.digitalState, o.digitalConfig, o.digitalConfigReread);
  }
  // The first `count` analog slots.
  bool sameAnalog(const Quel_DataStore& o, std::size_t count = 18) const;
  bool sameRelay(const Quel_DataStore& o) const {
    return std::tie(relayVoltage, relayState) == std::tie(o.relayVoltage, o.relayState);
  }
  // The first `count` rails.
  bool sameRails(const Quel_DataStore& o, std::size_t count = 5) const;
  bool sameUSB(const Quel_DataStore& o) const { return usbFields() == o.usbFields(); }
  bool sameMux(const Quel_DataStore& o) const {
    return std::tie(muxEnable, muxChannel, muxChannelVoltage, muxConfiguration, muxSplitMode) ==
           std::tie(o.muxEnable, o.muxChannel, o.muxChannelVoltage, o.muxConfiguration,
                    o.muxSplitMode);
  }
  bool sameUART(const Quel_DataStore& o) const { return uartEnable == o.uartEnable; }
  bool sameClock(const Quel_DataStore& o) const {
    return std::tie(clock, clockReadCounter) == std::tie(o.clock, o.clockReadCounter);
  }
  bool sameCustomDevice(const Quel_DataStore& o) const {
    return std::tie(dutInputVoltage, dutIdVoltage, dipSwitchState, idVoltageChanged) ==
           std::tie(o.dutInputVoltage, o.dutIdVoltage, o.dipSwitchState, o.idVoltageChanged);
  }
  bool sameButtons(const Quel_DataStore& o) const { return button == o.button; }
  bool sameLedState(const Quel_DataStore& o) const { return ledState == o.ledState; }
  bool sameEq2p0(const Quel_DataStore& o) const {
    return std::tie(eq2p0ReceiverConfig, eq2p0TransmitterConfig) ==
           std::tie(o.eq2p0ReceiverConfig, o.eq2p0TransmitterConfig);
  }
  bool sameEq3p0(const Quel_DataStore& o) const {
    return std::tie(eq3p0MuxReceiverConfig, eq3p0ComReceiverConfig, eq3p0TransmitterConfig) ==
           std::tie(o.eq3p0MuxReceiverConfig, o.eq3p0ComReceiverConfig, o.eq3p0TransmitterConfig);
  }
  bool samePowerRules(const Quel_DataStore& o) const {
    return std::tie(pdRules, pdRuleEnable, pdRuleResetRequest) ==
           std::tie(o.pdRules, o.pdRuleEnable, o.pdRuleResetRequest);
  }
  bool sameHubPorts(const Quel_DataStore& o) const { return hubPort == o.hubPort; }

  // References to every member of `r` (const or not), in declaration order;
  // a new member belongs here too.
  template <class Record>
  static auto members(Record& r) {
    return std::tie(r.serialNumber, r.model, r.sampleCount, r.userLed, r.inputVoltage, r.router, r.softwareOffset,
                    r.moduleAddress, r.modelByte, r.firmwareVersion, r.versionRequest, r.hardwareOffset,
                    r.saveRequest, r.resetRequest, r.digitalState, r.digitalConfig, r.digitalConfigReread, r.analog,
                    r.relayVoltage, r.relayState, r.rail, r.usbConnectMode, r.hubMode, r.usbAltModeConfig,
                    r.usbPortMode, r.usbPortState, r.usbPortCurrent, r.usbPortVoltage, r.usbCC1Voltage,
                    r.usbCC1Current, r.usbCC2Voltage, r.usbCC2Current, r.muxEnable, r.muxChannel,
                    r.muxChannelVoltage, r.muxConfiguration, r.muxSplitMode, r.uartEnable, r.clock,
                    r.clockReadCounter, r.logHeaderPending, r.dutInputVoltage, r.dutIdVoltage, r.dipSwitchState,
                    r.idVoltageChanged, r.button, r.ledState, r.eq2p0ReceiverConfig, r.eq2p0TransmitterConfig,
                    r.eq3p0MuxReceiverConfig, r.eq3p0ComReceiverConfig, r.eq3p0TransmitterConfig, r.pdRules,
                    r.pdRuleEnable, r.pdRuleResetRequest, r.hubPort, r.sampleTime);
  }

  // Every member, identity and sample time included.
  bool operator==(const Quel_DataStore& o) const;
  bool operator!=(const Quel_DataStore& o) const { return !(*this == o); }

};

Q_DECLARE_METATYPE(Quel_DataStore)
Q_DECLARE_METATYPE(std::string)

// Registers the types that cross threads in queued signals: the record as
// "Quel_DataStore", std::string as "std::string" and uint32_t as "uint32_t".
void quel_registerMetaTypes();
