// Each model as data: which entities it has and how many, the channels of
// its USB and multiplexer blocks, and the readings a real unit shows on the
// bench. Units: microvolts, microamps, microwatts (measured power; limits in
// milliwatts), milliohms, micro-degrees Celsius.
#include "sim/models.h"

#include "sim/entity_kinds.h"
#include "sim/hub_model.h"
#include "sim/rail_rules.h"
#include "sim/running_clock.h"

namespace korvsim {
namespace {

constexpr uint8_t S = kSystemCommand;

struct Count {
  const EntityKind& kind;
  uint8_t count;
  uint16_t channels = 0;
};

ModelInfo model(uint8_t number, const char* name, uint8_t module, std::vector<Count> counts,
                std::vector<InitialValue> values = {}, uint8_t i2cBuses = 0) {
  ModelInfo info{number, name, module, {systemEntityTable()}, std::move(values), i2cBuses};
  for (const Count& c : counts) info.entities.push_back(makeEntityTable(c.kind, c.count, c.channels));
  return info;
}

ModelInfo withBehaviour(ModelInfo info, BehaviourFactory behaviour) {
  info.behaviour = behaviour;
  return info;
}

// A value for every index.
InitialValue all(uint8_t command, uint8_t option, uint32_t value) { return {command, option, kEvery, kEvery, value}; }
InitialValue at(uint8_t command, uint8_t option, int index, uint32_t value, int subindex = kEvery) {
  return {command, option, index, subindex, value};
}

// USB PD fixed-supply power rule: voltage in 50 mV units (bits 19-10),
// maximum current in 10 mA units (bits 9-0).
constexpr uint32_t fixedSupply(uint32_t millivolts, uint32_t milliamps) {
  return (millivolts / 50) << 10 | (milliamps / 10);
}

// The rule lists of a port (role in bits 7-6 of the packed rule byte, rules
// counted from 1): list 0 the hub's own source rules, 2 its own sink rules;
// the partner's lists (1, 3) stay empty while no partner is attached.
constexpr int kSource = 0 << 6;
constexpr int kSink = 2 << 6;

std::vector<Count> controllerEntities(bool withSignals) {
  std::vector<Count> c = {{analogKind(), 4},   {appKind(), 4},   {clockKind(), 1},  {digitalKind(), 15},
                          {pointerKind(), 4},  {servoKind(), 8}, {storeKind(), 3},  {timerKind(), 8}};
  if (withSignals) c.push_back({signalKind(), 5});
  return c;
}

std::vector<InitialValue> controllerValues() {
  return {at(cmd::kAnalog, 0x03, 0, 1650000), at(cmd::kAnalog, 0x03, 1, 3300000), at(cmd::kAnalog, 0x03, 2, 825000),
          at(cmd::kAnalog, 0x03, 3, 12000),   all(cmd::kDigital, 0x02, 1),       all(cmd::kClock, 0x02, 6),
          all(cmd::kClock, 0x03, 15),         all(cmd::kClock, 0x04, 12),        all(cmd::kClock, 0x05, 30)};
}

std::vector<Count> dataAcquisitionEntities() {
  return {{analogKind(), 18}, {appKind(), 4}, {digitalKind(), 2}, {pointerKind(), 4}, {storeKind(), 2}, {timerKind(), 8}};
}

// Eighteen channels reading a spread of voltages: the inputs on "+-5.12 V",
// every third one on "+-10.24 V", the outputs on "+-10.24 V".
std::vector<InitialValue> dataAcquisitionValues() {
  std::vector<InitialValue> v;
  for (int i = 0; i < 18; ++i) {
    v.push_back(at(cmd::kAnalog, 0x03, i, static_cast<uint32_t>(250000 * (i + 1))));
    v.push_back(at(cmd::kAnalog, 0x08, i, i >= 16 || i % 3 == 0 ? 12 : 9));
  }
  v.push_back(all(cmd::kAnalog, 0x04, 10000));
  return v;
}

std::vector<Count> hubEntities(uint8_t ports) {
  return {{appKind(), 4}, {pointerKind(), 4}, {storeKind(), 2}, {temperatureKind(), 1}, {timerKind(), 8},
          {usbKind(), 1, ports}};
}

ModelInfo hub(uint8_t number, const char* name, uint8_t ports) {
  ModelInfo info = model(number, name, 6, hubEntities(ports), hubStartingValues(ports));
  info.behaviour = makeHubBehaviour;
  return info;
}

std::vector<InitialValue> usbCHubValues() {
  std::vector<InitialValue> v = {
      at(cmd::kPort, 0x01, 0, 20000000),  // upstream port at 20 V
      at(cmd::kPort, 0x02, 0, 1500000),  all(cmd::kPort, 0x02, 250000), at(cmd::kPort, 0x03, 1, 5000000),
      at(cmd::kPort, 0x04, 1, 30000),    all(cmd::kPort, 0x16, 3),      all(cmd::kRail, 0x01, 5000000),
      all(cmd::kRail, 0x0B, 5000000),    all(cmd::kRail, 0x02, 200000), all(cmd::kRail, 0x05, 1),
      all(cmd::kTemperature, 0x01, 38500000), at(S, 0x0C, 0, 20000000), all(cmd::kPowerDelivery, 0x05, 0x00000001),
  };
  const uint32_t source[] = {fixedSupply(5000, 3000), fixedSupply(9000, 3000), fixedSupply(15000, 3000),
                             fixedSupply(20000, 3250)};
  for (int rule = 1; rule <= 4; ++rule) {
    v.push_back({cmd::kPowerDelivery, 0x01, kEvery, kSource | rule, source[rule - 1]});
    v.push_back({cmd::kPowerDelivery, 0x02, kEvery, kSource | rule, 1});
  }
  v.push_back({cmd::kPowerDelivery, 0x01, kEvery, kSink | 1, fixedSupply(5000, 3000)});
  v.push_back({cmd::kPowerDelivery, 0x02, kEvery, kSink | 1, 1});
  v.push_back({cmd::kPowerDelivery, 0x03, kEvery, kSource, 4});
  v.push_back({cmd::kPowerDelivery, 0x03, kEvery, kSink, 1});
  return v;
}

}  // namespace

const std::vector<ModelInfo>& modelTable() {
  static const std::vector<ModelInfo> table = [] {
    // Supply rails drive their set-points and supply the current listed; the
    // load draws its current set-point; the rules derive the readings from
    // these and from each rail's state (sim/rail_rules.h). The power
    // module's and the load's rails start switched off.
    std::vector<InitialValue> zorlan = {at(cmd::kRail, 0x01, 0, 5000000), at(cmd::kRail, 0x01, 1, 3300000),
                                        at(cmd::kRail, 0x01, 2, 1800000), at(cmd::kRail, 0x0B, 0, 5000000),
                                        at(cmd::kRail, 0x0B, 1, 3300000), at(cmd::kRail, 0x0B, 2, 1800000),
                                        all(cmd::kRail, 0x02, 120000),    all(cmd::kRail, 0x05, 1),
                                        all(cmd::kTemperature, 0x01, 35500000), at(cmd::kUSB, 0x07, 0, 450000)};
    std::vector<InitialValue> zorpa1 = {at(cmd::kRail, 0x0B, 0, 5000000), at(cmd::kRail, 0x0B, 1, 3300000),
                                        all(cmd::kRail, 0x02, 350000),    all(cmd::kTemperature, 0x01, 41000000),
                                        at(S, 0x0C, 0, 12000000)};
    // The load is set to draw 0.5 A from a 12 V source in constant-current
    // mode.
    std::vector<InitialValue> zorbel1 = {all(cmd::kRail, 0x01, 12000000), all(cmd::kRail, 0x0C, 500000),
                                         all(cmd::kRail, 0x09, 1), all(cmd::kTemperature, 0x01, 40000000)};
    // The switch: 5 V on each mux channel and on the common VBUS, which
    // draws 0.9 A; a cable on CC1.
    std::vector<InitialValue> travo = {all(cmd::kMux, 0x03, 5000000),      at(cmd::kUSB, 0x07, 0, 900000),
                                       at(cmd::kUSB, 0x08, 0, 5000000),      at(cmd::kUSB, 0x20, 0, 1680000),
                                       at(cmd::kUSB, 0x1E, 0, 180000),       at(cmd::kUSB, 0x22, 0, 0x00000003)};
    return std::vector<ModelInfo>{
        withBehaviour(model(4, "Pirrel", 2, controllerEntities(false), controllerValues(), 2), makeRunningClock),
        withBehaviour(model(5, "Wirrel", 2, controllerEntities(false), controllerValues(), 2), makeRunningClock),
        withBehaviour(model(13, "Zorlan", 8,
              {{appKind(), 4}, {digitalKind(), 8}, {uartKind(), 4}, {pointerKind(), 4}, {railKind(), 3},
               {servoKind(), 8}, {signalKind(), 5}, {storeKind(), 2}, {temperatureKind(), 1}, {timerKind(), 8},
               {usbKind(), 1, 2}},
              zorlan, 1), makeSupplyRails),
        withBehaviour(model(14, "Zorpa1", 6,
              {{appKind(), 4}, {digitalKind(), 2}, {pointerKind(), 4}, {railKind(), 2}, {storeKind(), 2},
               {temperatureKind(), 1}, {timerKind(), 8}},
              zorpa1, 1), makeSupplyRails),
        withBehaviour(model(15, "Zorwe", 4, controllerEntities(true), controllerValues(), 2), makeRunningClock),
        withBehaviour(model(16, "Zorvu", 4, controllerEntities(true), controllerValues(), 2), makeRunningClock),
        hub(17, "Ovra4", 4),
        model(18, "Zorkal", 12,
              {{appKind(), 4}, {digitalKind(), 4}, {pointerKind(), 4}, {relayKind(), 4}, {storeKind(), 2},
               {timerKind(), 8}},
              {all(cmd::kRelay, 0x02, 12000000)}, 1),
        hub(19, "Ovra8", 8),
        model(20, "Zordi1", 10, dataAcquisitionEntities(), dataAcquisitionValues(), 1),
        model(21, "Travo", 6,
              {{appKind(), 4}, {muxKind(), 1, 4}, {pointerKind(), 4}, {storeKind(), 2}, {timerKind(), 8},
               {usbKind(), 1, 4}, {equalizerKind(), 2}},
              travo),
        model(22, "Zordi2", 10, dataAcquisitionEntities(), dataAcquisitionValues(), 1),
        withBehaviour(model(23, "Zorbel1", 14,
              {{appKind(), 4}, {digitalKind(), 4}, {pointerKind(), 4}, {railKind(), 1}, {storeKind(), 2},
               {temperatureKind(), 1}, {timerKind(), 8}},
              zorbel1, 1), makeLoadRail),
        withBehaviour(model(24, "Ovra9", 6,
              {{appKind(), 4}, {pointerKind(), 4}, {storeKind(), 2}, {temperatureKind(), 1}, {timerKind(), 8},
               {usbSystemKind(), 1}, {portKind(), 7}, {powerDeliveryKind(), 7}, {railKind(), 7}},
              usbCHubValues()), makeSupplyRails),
        // The fixture: a controller whose pins 6-7 drive LEDs (active low,
        // off) and 16-19 read DIP switches (active low, open).
        model(247, "VoskelFennick", 2,
              {{analogKind(), 2}, {appKind(), 4}, {digitalKind(), 20}, {pointerKind(), 4}, {storeKind(), 2},
               {timerKind(), 8}},
              {at(cmd::kAnalog, 0x03, 0, 5020000), at(cmd::kAnalog, 0x03, 1, 1200000), all(cmd::kDigital, 0x02, 1),
               at(cmd::kDigital, 0x01, 6, 1), at(cmd::kDigital, 0x01, 7, 1)}),
    };
  }();
  return table;
}

const ModelInfo* findModel(uint8_t model) {
  for (const auto& info : modelTable())
    if (info.model == model) return &info;
  return nullptr;
}

}  // namespace korvsim
