// Tests of the simulated models: each model's entity counts and value
// widths, the logic some options carry (store slot states, application
// reports, rails, the clock, moving readings), the I2C buses and the modules
// routed behind a controller. The
// device core runs alone with a made-up clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/device.h"
#include "sim/entity_kinds.h"
#include "sim/models.h"

namespace {

using namespace std::chrono_literals;
using korvsim::Bytes;
using korvsim::Device;
using korvsim::DeviceConfig;
using std::chrono::milliseconds;

// Frames in, the frames out (address, length, data) as one byte string each.
class Bench {
 public:
  explicit Bench(const DeviceConfig& config) : device(config) { device.connected(t0); }

  std::vector<Bytes> ask(uint8_t address, const Bytes& data) {
    Bytes frame{address, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    device.receive(frame.data(), frame.size(), t0);
    const Bytes out = device.takeOutput(t0).bytes;
    std::vector<Bytes> frames;
    for (size_t pos = 0; pos + 2 <= out.size(); pos += 2 + out[pos + 1])
      frames.emplace_back(out.begin() + pos, out.begin() + pos + 2 + out[pos + 1]);
    return frames;
  }
  // The data bytes of the only reply from `address`; empty when there is none.
  Bytes reply(uint8_t address, const Bytes& data) {
    const auto frames = ask(address, data);
    if (frames.size() != 1 || frames[0][0] != address) return {};
    return Bytes(frames[0].begin() + 2, frames[0].end());
  }

  Device device;
  const korvsim::TimePoint t0 = korvsim::Clock::now();
};

DeviceConfig config(uint8_t model, std::vector<korvsim::RoutedModule> routed = {}) {
  DeviceConfig c;
  c.serial = 0x5EED0000u + model;
  c.model = model;
  c.routed = std::move(routed);
  return c;
}

// The signed 32-bit value of a value reply: three header bytes, then the
// value big-endian; 0 after a failed check if the reply is not that long.
int32_t replyValue(const Bytes& r) {
  EXPECT_EQ(r.size(), 7u);
  return r.size() == 7u ? static_cast<int32_t>(r[3] << 24 | r[4] << 16 | r[5] << 8 | r[6]) : 0;
}

// The entity counts each model class expects of its device.
TEST(KorvsimModelTables, EntityCountsMatchTheModels) {
  struct Case {
    uint8_t model;
    std::vector<std::pair<uint8_t, uint8_t>> counts;  // command, entities
  };
  const std::vector<std::pair<uint8_t, uint8_t>> controller = {
      {0x1E, 4}, {0x05, 4}, {0x53, 1}, {0x1F, 15}, {0x07, 4}, {0x0D, 8}, {0x4D, 3}, {0x03, 1}, {0x4F, 8}};
  auto zorQuel = controller;
  zorQuel.push_back({0x0E, 5});
  const std::vector<Case> cases = {
      {4, controller},
      {5, controller},
      {15, zorQuel},
      {16, zorQuel},
      {13, {{0x05, 4}, {0x1F, 8}, {0x23, 4}, {0x07, 4}, {0x20, 3}, {0x0D, 8}, {0x0E, 5}, {0x4D, 2}, {0x21, 1},
            {0x4F, 8}, {0x12, 1}}},
      {14, {{0x05, 4}, {0x1F, 2}, {0x07, 4}, {0x20, 2}, {0x4D, 2}, {0x21, 1}, {0x4F, 8}}},
      {18, {{0x05, 4}, {0x1F, 4}, {0x07, 4}, {0x22, 4}, {0x4D, 2}, {0x4F, 8}}},
      {20, {{0x1E, 18}, {0x05, 4}, {0x1F, 2}, {0x07, 4}, {0x4D, 2}, {0x4F, 8}}},
      {22, {{0x1E, 18}, {0x05, 4}, {0x1F, 2}, {0x07, 4}, {0x4D, 2}, {0x4F, 8}}},
      {21, {{0x05, 4}, {0x06, 1}, {0x07, 4}, {0x4D, 2}, {0x4F, 8}, {0x12, 1}, {0x0F, 2}}},
      {23, {{0x05, 4}, {0x1F, 4}, {0x07, 4}, {0x20, 1}, {0x4D, 2}, {0x21, 1}, {0x4F, 8}}},
      {24, {{0x05, 4}, {0x07, 4}, {0x4D, 2}, {0x21, 1}, {0x4F, 8}, {0x26, 1}, {0x25, 7}, {0x24, 7}, {0x20, 7}}},
      {247, {{0x1E, 2}, {0x1F, 20}, {0x05, 4}, {0x4D, 2}, {0x4F, 8}}},
  };
  for (const auto& c : cases) {
    Bench bench(config(c.model));
    const uint8_t module = bench.device.moduleAddress();
    for (const auto& [command, count] : c.counts)
      EXPECT_EQ(bench.reply(module, {0x49, 4, command}), Bytes({0x49, 4, command, count}))
          << "model " << int(c.model) << " command " << int(command);
  }
}

TEST(KorvsimModelTables, ValuesTravelWithTheirWidthsAndChannels) {
  struct Case {
    const char* what;
    uint8_t model;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"clock year, 16 bits", 4, {0x53, 0x41, 0x20}, {0x53, 0x01, 0x00, 0x07, 0xE8}},
      {"analog raw value, 16 bits", 5, {0x1E, 0x42, 0x21}, {0x1E, 0x02, 0x01, 0x80, 0x00}},
      {"analog 1 at 3.3 V", 5, {0x1E, 0x43, 0x21}, {0x1E, 0x03, 0x01, 0x00, 0x32, 0x5A, 0xA0}},
      {"Zorlan rail 0 at 5 V", 13, {0x20, 0x41, 0x20}, {0x20, 0x01, 0x00, 0x00, 0x4C, 0x4B, 0x40}},
      {"USB channel 1 of 2", 13, {0x12, 0x48, 0x20, 1}, {0x12, 0x08, 0x00, 0x00, 0x4C, 0x4B, 0x40}},
      {"USB channel 2 of 2", 13, {0x12, 0x48, 0x20, 2}, {0x12, 0x08, 0x80, 26}},
      {"USB get without its channel", 13, {0x12, 0x48, 0x20}, {0x12, 0x08, 0x80, 27}},
      {"hub upstream port at 20 V", 24, {0x25, 0x41, 0x20}, {0x25, 0x01, 0x00, 0x01, 0x31, 0x2D, 0x00}},
      {"hub sink rule count", 24, {0x24, 0x43, 0x23, 0x80}, {0x24, 0x03, 0x03, 1}},
      {"battery capacity, 16 bits", 24, {0x24, 0x67, 0x20}, {0x24, 0x27, 0x00, 0x00, 0x00}},
      {"equalizer channel 3 of 3", 21, {0x0F, 0x41, 0x20, 3}, {0x0F, 0x01, 0x80, 26}},
      {"relay reads 12 V", 18, {0x22, 0x42, 0x23}, {0x22, 0x02, 0x03, 0x00, 0xB7, 0x1B, 0x00}},
      {"Ovra4 has four hub ports", 17, {0x12, 0x48, 0x20, 4}, {0x12, 0x08, 0x80, 26}},
      {"Ovra8 has eight", 19, {0x12, 0x48, 0x20, 7}, {0x12, 0x08, 0x00, 0x00, 0x4C, 0x4B, 0x40}},
  };
  for (const auto& c : cases) {
    Bench bench(config(c.model));
    EXPECT_EQ(bench.reply(bench.device.moduleAddress(), c.request), c.reply) << c.what;
  }
}

TEST(KorvsimModelLogic, SlotEnableShowsInTheSlotState) {
  Bench bench(config(5));
  EXPECT_EQ(bench.reply(2, {0x4D, 0x82, 0x21, 4}), Bytes({0x4D, 0xC2, 0x01}));
  EXPECT_EQ(bench.reply(2, {0x4D, 0x43, 0x21, 4}), Bytes({0x4D, 0x03, 0x01, 0}));
  EXPECT_EQ(bench.reply(2, {0x4D, 0x43, 0x21, 5}), Bytes({0x4D, 0x03, 0x01, 1})) << "other slots keep theirs";
  EXPECT_EQ(bench.reply(2, {0x4D, 0x81, 0x21, 4}), Bytes({0x4D, 0xC1, 0x01}));
  EXPECT_EQ(bench.reply(2, {0x4D, 0x43, 0x21, 4}), Bytes({0x4D, 0x03, 0x01, 1}));
}

TEST(KorvsimModelLogic, ApplicationAcknowledgesThenReportsItsReturnValue) {
  Bench bench(config(5));
  ASSERT_TRUE(bench.device.setValue(0x05, 0x02, 3, 0x01020304));
  const auto frames = bench.ask(2, {0x05, 0x81, 0x23, 0, 0, 0, 9});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], Bytes({2, 3, 0x05, 0xC1, 0x03}));
  EXPECT_EQ(frames[1], Bytes({2, 7, 0x05, 0x02, 0x03, 1, 2, 3, 4}));
  bench.device.forceError(0x05, 0x02, 15);
  EXPECT_EQ(bench.ask(2, {0x05, 0x81, 0x23, 0, 0, 0, 9}).at(1), Bytes({2, 4, 0x05, 0x02, 0x83, 15}));
}

// live=1: the inputs move around the value they held, the outputs stay.
TEST(KorvsimModelLogic, LiveInputsMoveAroundTheirValueOutputsStay) {
  DeviceConfig c = config(20);
  c.liveReadings = true;
  Bench bench(c);
  auto volts = [&](uint8_t channel) {
    return replyValue(bench.reply(10, {0x1E, 0x43, static_cast<uint8_t>(0x20 | channel)}));
  };
  const int32_t first = volts(4);
  std::this_thread::sleep_for(50ms);
  const int32_t second = volts(4);
  EXPECT_NE(first, second);
  for (int32_t v : {first, second}) {
    EXPECT_GE(v, 1250000 - 400000);
    EXPECT_LE(v, 1250000 + 400000);
  }
  EXPECT_EQ(volts(16), 4250000);
  EXPECT_EQ(bench.device.value(0x1E, 0x08, 16), 12u) << "outputs on +-10.24 V";
}

// live=1 on a load switched on: the rail's measured values move by a tenth
// around what they held; a voltage written meanwhile becomes the new centre.
TEST(KorvsimModelLogic, LiveRailReadingsMoveAroundTheirValue) {
  DeviceConfig c = config(23);
  c.liveReadings = true;
  Bench bench(c);
  bench.ask(14, {0x20, 0x85, 0x20, 1});
  auto read = [&](uint8_t option) {
    return replyValue(bench.reply(14, {0x20, static_cast<uint8_t>(0x40 | option), 0x20}));
  };
  const struct {
    uint8_t option;
    int32_t centre;
  } measured[] = {{0x01, 12000000}, {0x02, 500000}, {0x0F, 6000000}};
  for (const auto& m : measured) {
    const int32_t first = read(m.option);
    std::this_thread::sleep_for(50ms);
    const int32_t second = read(m.option);
    EXPECT_NE(first, second) << int(m.option);
    for (int32_t v : {first, second}) {
      EXPECT_GE(v, m.centre - m.centre / 10) << int(m.option);
      EXPECT_LE(v, m.centre + m.centre / 10) << int(m.option);
    }
  }
  bench.ask(14, {0x20, 0x81, 0x20, 0x00, 0x4C, 0x4B, 0x40});  // 5 V
  const int32_t after = read(0x01);
  EXPECT_GE(after, 4500000);
  EXPECT_LE(after, 5500000);
  EXPECT_EQ(read(0x03), 1000000) << "settings stay as set";
}

// live=1 on the USB-C switch: VBUS, CC and mux channel readings, addressed
// by channel in the subindex, move by a tenth around what they held; the
// port state stays.
TEST(KorvsimModelLogic, LiveSwitchReadingsMoveAroundTheirValue) {
  DeviceConfig c = config(21);
  c.liveReadings = true;
  Bench bench(c);
  auto read = [&](uint8_t command, uint8_t option, uint8_t channel) {
    const Bytes r = bench.reply(6, {command, static_cast<uint8_t>(0x40 | option), 0x20, channel});
    return replyValue(r);
  };
  const struct {
    uint8_t command;
    uint8_t option;
    uint8_t channel;
    int32_t centre;
  } measured[] = {{0x12, 0x08, 0, 5000000}, {0x12, 0x07, 0, 900000}, {0x12, 0x20, 0, 1680000},
                  {0x12, 0x1E, 0, 180000},  {0x06, 0x03, 2, 5000000}};
  for (const auto& m : measured) {
    const int32_t first = read(m.command, m.option, m.channel);
    std::this_thread::sleep_for(50ms);
    const int32_t second = read(m.command, m.option, m.channel);
    EXPECT_NE(first, second) << int(m.option);
    for (int32_t v : {first, second}) {
      EXPECT_GE(v, m.centre - m.centre / 10) << int(m.option);
      EXPECT_LE(v, m.centre + m.centre / 10) << int(m.option);
    }
  }
  EXPECT_EQ(read(0x12, 0x22, 0), 3) << "the port state stays";
}

// What a form shows of a simulated device must hang together. The value
// helpers address entity `index` of `command` on the device's own module.
class Readings {
 public:
  explicit Readings(uint8_t model, bool live = false) : bench(withLive(model, live)) {}

  int32_t get(uint8_t command, uint8_t option, uint8_t index) {
    return replyValue(bench.reply(module(), {command, static_cast<uint8_t>(0x40 | option), static_cast<uint8_t>(0x20 | index)}));
  }
  int32_t get(uint8_t command, uint8_t option, uint8_t index, uint8_t subindex) {
    return replyValue(bench.reply(
        module(), {command, static_cast<uint8_t>(0x40 | option), static_cast<uint8_t>(0x20 | index), subindex}));
  }
  uint8_t getByte(uint8_t command, uint8_t option, uint8_t index) {
    const Bytes r = bench.reply(module(), {command, static_cast<uint8_t>(0x40 | option), static_cast<uint8_t>(0x20 | index)});
    EXPECT_EQ(r.size(), 4u);
    return r.size() == 4u ? r[3] : 0;
  }
  // A set of a value `width` bytes wide, accepted.
  void set(uint8_t command, uint8_t option, uint8_t index, uint32_t value, int width = 4) {
    Bytes request{command, static_cast<uint8_t>(0x80 | option), static_cast<uint8_t>(0x20 | index)};
    for (int i = width - 1; i >= 0; --i) request.push_back(static_cast<uint8_t>(value >> (8 * i)));
    EXPECT_EQ(bench.reply(module(), request),
              Bytes({command, static_cast<uint8_t>(0xC0 | option), static_cast<uint8_t>(0x00 | index)}));
  }
  uint8_t module() const { return bench.device.moduleAddress(); }

  Bench bench;

 private:
  static DeviceConfig withLive(uint8_t model, bool live) {
    DeviceConfig c = config(model);
    c.liveReadings = live;
    return c;
  }
};

constexpr uint8_t kRail = 0x20;
constexpr uint8_t kVoltage = 0x01, kCurrent = 0x02, kEnable = 0x05, kMode = 0x09, kState = 0x0A,
                  kVoltageSetpoint = 0x0B, kCurrentSetpoint = 0x0C, kPower = 0x0F, kResistance = 0x12;

// The voltage written and the set-point read back are one value: on a supply
// rail the output follows it (at once while on, at switch-on while off);
// the load's measured voltage is its source's and stays.
TEST(KorvsimRails, TheSetPointReadBackIsWhatWasWritten) {
  const struct {
    const char* what;
    uint8_t model;
    uint8_t rail;
    bool switchOffFirst;
    uint8_t written;
    int32_t value;
    int32_t voltageAfter;  // measured, before switching back on
  } cases[] = {
      {"power module: voltage", 14, 0, false, kVoltage, 3300000, 3300000},
      {"power module: set-point", 14, 1, false, kVoltageSetpoint, 2500000, 2500000},
      {"power module: voltage while off", 14, 0, true, kVoltage, 3300000, 0},
      {"I/O module rail 2: voltage", 13, 2, false, kVoltage, 2500000, 2500000},
      {"USB-C hub rail 6: voltage", 24, 6, false, kVoltage, 3300000, 3300000},
      {"load: set-point", 23, 0, false, kVoltageSetpoint, 5000000, 12000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Readings d(c.model);
    d.set(kRail, kEnable, c.rail, c.switchOffFirst ? 0 : 1, 1);
    d.set(kRail, c.written, c.rail, static_cast<uint32_t>(c.value));
    EXPECT_EQ(d.get(kRail, kVoltageSetpoint, c.rail), c.value);
    EXPECT_EQ(d.get(kRail, kVoltage, c.rail), c.voltageAfter);
    if (c.switchOffFirst) {
      d.set(kRail, kEnable, c.rail, 1, 1);
      EXPECT_EQ(d.get(kRail, kVoltage, c.rail), c.value) << "on again: at the set-point";
    }
  }
}

// The state word shows bit 1 while the rail is on; a supply rail shows its
// regulator's mode in bits 8-15 (requested 0 automatic and 1 linear read 0,
// 2 switcher 1, 3 switcher then linear 2). Fault bits stay as they are.
TEST(KorvsimRails, StateWordFollowsEnableAndMode) {
  const struct {
    const char* what;
    uint8_t model;
    uint8_t enable;
    uint8_t mode;
    uint32_t state;
  } cases[] = {
      {"supply on, automatic", 14, 1, 0, 0x0002},
      {"supply on, linear", 14, 1, 1, 0x0002},
      {"supply on, switcher", 14, 1, 2, 0x0102},
      {"supply on, switcher then linear", 14, 1, 3, 0x0202},
      {"supply off, switcher", 14, 0, 2, 0x0100},
      {"load on, constant current", 23, 1, 0x01, 0x0002},
      {"load off", 23, 0, 0x01, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Readings d(c.model);
    d.set(kRail, kMode, 0, c.mode, 1);
    d.set(kRail, kEnable, 0, c.enable, 1);
    EXPECT_EQ(static_cast<uint32_t>(d.get(kRail, kState, 0)), c.state);
    EXPECT_EQ(d.getByte(kRail, kEnable, 0), c.enable);
  }
  Readings faulted(14);
  ASSERT_TRUE(faulted.bench.device.setValue(kRail, kState, 1, (1u << 2) | (1u << 18) | 1u));
  faulted.set(kRail, kEnable, 1, 1, 1);
  EXPECT_EQ(static_cast<uint32_t>(faulted.get(kRail, kState, 1)), (1u << 2) | (1u << 18) | (1u << 1))
      << "faults stay; initializing is over";
}

// A rail switched off reads no current and no power (a supply rail no
// voltage either) and gets its readings back when switched on; the power
// always reads voltage times current.
TEST(KorvsimRails, ReadingsDropWhenOffAndPowerIsVoltageTimesCurrent) {
  const struct {
    const char* what;
    uint8_t model;
    uint8_t rail;
    int32_t voltage, current;
    int32_t voltageOff;
  } cases[] = {
      {"power module rail 0", 14, 0, 5000000, 350000, 0},
      {"power module rail 1", 14, 1, 3300000, 350000, 0},
      {"I/O module rail 1", 13, 1, 3300000, 120000, 0},
      {"USB-C hub rail 3", 24, 3, 5000000, 200000, 0},
      {"load: its source stays", 23, 0, 12000000, 500000, 12000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Readings d(c.model);
    const int32_t power = static_cast<int32_t>(int64_t{c.voltage} * c.current / 1000000);
    d.set(kRail, kEnable, c.rail, 1, 1);
    EXPECT_EQ(d.get(kRail, kVoltage, c.rail), c.voltage);
    EXPECT_EQ(d.get(kRail, kCurrent, c.rail), c.current);
    EXPECT_EQ(d.get(kRail, kPower, c.rail), power);
    d.set(kRail, kEnable, c.rail, 0, 1);
    EXPECT_EQ(d.get(kRail, kVoltage, c.rail), c.voltageOff);
    EXPECT_EQ(d.get(kRail, kCurrent, c.rail), 0);
    EXPECT_EQ(d.get(kRail, kPower, c.rail), 0);
    d.set(kRail, kEnable, c.rail, 1, 1);
    EXPECT_EQ(d.get(kRail, kVoltage, c.rail), c.voltage);
    EXPECT_EQ(d.get(kRail, kCurrent, c.rail), c.current);
    EXPECT_EQ(d.get(kRail, kPower, c.rail), power);
  }
  Readings supply(14);
  supply.set(kRail, kEnable, 0, 1, 1);
  supply.set(kRail, kVoltage, 0, 3300000);
  EXPECT_EQ(supply.get(kRail, kPower, 0), 1155000) << "a new voltage, a new power";
  Readings live(23, true);
  live.set(kRail, kEnable, 0, 1, 1);
  for (int i = 0; i < 5; ++i) {
    const int64_t power = live.get(kRail, kPower, 0);
    const int64_t product = int64_t{live.bench.device.value(kRail, kVoltage, 0).value_or(0)} *
                            static_cast<int32_t>(live.bench.device.value(kRail, kCurrent, 0).value_or(0)) / 1000000;
    EXPECT_NEAR(power, product, 1) << "live: the power of the readings just taken";
    std::this_thread::sleep_for(20ms);
  }
}

// From the first request on, a rail's readings match its state: the power
// module's rails start off and read nothing, and while on their output
// follows the set-point; the load starts off, drawing nothing from its
// source, and while on draws its current set-point. With live=1 every
// reading stays within its swing around those values.
TEST(KorvsimRails, ReadingsMatchTheStateFromTheStart) {
  constexpr uint8_t kRead = 0;  // no write: the readings as they are
  struct Step {
    const char* what;
    uint8_t option;
    uint32_t value;
    int width;
    int32_t voltage, current, resistance;  // expected; the power is voltage times current
  };
  const struct {
    const char* what;
    uint8_t model;
    uint8_t rail;
    std::vector<Step> steps;
  } sequences[] = {
      {"power module rail 0", 14, 0,
       {{"at start", kRead, 0, 0, 0, 0, 0},
        {"on", kEnable, 1, 1, 5000000, 350000, 0},
        {"set-point while on", kVoltageSetpoint, 3300000, 4, 3300000, 350000, 0},
        {"voltage while on", kVoltage, 2500000, 4, 2500000, 350000, 0},
        {"off", kEnable, 0, 1, 0, 0, 0},
        {"set-point while off", kVoltageSetpoint, 1800000, 4, 0, 0, 0},
        {"on again", kEnable, 1, 1, 1800000, 350000, 0}}},
      {"power module rail 1", 14, 1,
       {{"at start", kRead, 0, 0, 0, 0, 0}, {"on", kEnable, 1, 1, 3300000, 350000, 0}}},
      {"load", 23, 0,
       {{"at start", kRead, 0, 0, 12000000, 0, 0},
        {"on", kEnable, 1, 1, 12000000, 500000, 24000},
        {"set-point while on", kCurrentSetpoint, 800000, 4, 12000000, 800000, 15000},
        {"off", kEnable, 0, 1, 12000000, 0, 0},
        {"on again", kEnable, 1, 1, 12000000, 800000, 15000},
        {"off again", kEnable, 0, 1, 12000000, 0, 0},
        {"set-point while off", kCurrentSetpoint, 250000, 4, 12000000, 0, 0},
        {"on with the new set-point", kEnable, 1, 1, 12000000, 250000, 48000}}},
      {"load switched on first", 23, 0, {{"on", kEnable, 1, 1, 12000000, 500000, 24000}}},
  };
  for (const bool live : {false, true}) {
    for (const auto& s : sequences) {
      Readings d(s.model, live);
      for (const Step& step : s.steps) {
        SCOPED_TRACE(std::string(s.what) + ", " + step.what + (live ? ", live" : ""));
        if (step.option != kRead) d.set(kRail, step.option, s.rail, step.value, step.width);
        const int32_t power = static_cast<int32_t>(int64_t{step.voltage} * step.current / 1000000);
        // A tenth holds the 4 % swings of voltage and current and their product.
        const auto near = [live](int32_t expected) { return live ? std::abs(expected) / 10 : 0; };
        EXPECT_NEAR(d.get(kRail, kVoltage, s.rail), step.voltage, near(step.voltage));
        EXPECT_NEAR(d.get(kRail, kCurrent, s.rail), step.current, near(step.current));
        EXPECT_NEAR(d.get(kRail, kPower, s.rail), power, near(power));
        EXPECT_NEAR(d.get(kRail, kResistance, s.rail), step.resistance, near(step.resistance));
      }
    }
  }
}

// live=1 moves analog inputs within their full scale and never an output:
// the data-acquisition modules' channels 16 and 17, a controller's channel
// configured as an output.
TEST(KorvsimModelLogic, LiveAnalogInputsStayWithinFullScaleOutputsHold) {
  enum Motion { Holds, Moves, Either };  // Either: at full scale, it may sit there a while
  const struct {
    const char* what;
    uint8_t model;
    uint8_t channel;
    std::function<void(Readings&)> setUp;
    int32_t min, max;  // every reading within
    Motion motion;
  } cases[] = {
      {"controller input at 1.65 V", 4, 0, [](Readings&) {}, 0, 3300000, Moves},
      {"controller input at 3.3 V", 15, 1, [](Readings&) {}, 0, 3300000, Either},
      {"controller input at 12 mV", 16, 3, [](Readings&) {}, 0, 3300000, Either},
      {"controller channel made an output", 5, 3, [](Readings& d) { d.set(0x1E, 0x01, 3, 1, 1); }, 12000, 12000,
       Holds},
      {"acquisition input held at 1.25 V on +-0.064 V", 20, 4, [](Readings& d) { d.set(0x1E, 0x08, 4, 0, 1); },
       64000, 64000, Holds},
      {"acquisition input on +1.28 V", 22, 3, [](Readings& d) { d.set(0x1E, 0x08, 3, 4, 1); }, 0, 1280000, Either},
      {"acquisition output", 22, 17, [](Readings&) {}, 4500000, 4500000, Holds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Readings d(c.model, true);
    c.setUp(d);
    std::vector<int32_t> seen;
    for (int i = 0; i < 6; ++i) {
      seen.push_back(d.get(0x1E, 0x03, c.channel));
      std::this_thread::sleep_for(30ms);
    }
    for (int32_t v : seen) {
      EXPECT_GE(v, c.min);
      EXPECT_LE(v, c.max);
    }
    const bool moved = std::adjacent_find(seen.begin(), seen.end(), std::not_equal_to<>()) != seen.end();
    if (c.motion != Either) {
      EXPECT_EQ(moved, c.motion == Moves);
    }
  }
}

// live=1 on the USB-C hub: each port's VBUS and VCONN readings move by a
// tenth around what they held.
TEST(KorvsimModelLogic, LiveUsbCHubPortReadingsMove) {
  Readings d(24, true);
  const struct {
    uint8_t option;
    uint8_t port;
    int32_t centre;
  } measured[] = {{0x01, 0, 20000000}, {0x02, 2, 250000}, {0x01, 4, 5000000}, {0x02, 5, 250000},
                  {0x03, 1, 5000000},  {0x04, 1, 30000}};
  for (const auto& m : measured) {
    const int32_t first = d.get(0x25, m.option, m.port);
    std::this_thread::sleep_for(50ms);
    const int32_t second = d.get(0x25, m.option, m.port);
    EXPECT_NE(first, second) << int(m.option) << " port " << int(m.port);
    for (int32_t v : {first, second}) {
      EXPECT_GE(v, m.centre - m.centre / 10) << int(m.option) << " port " << int(m.port);
      EXPECT_LE(v, m.centre + m.centre / 10) << int(m.option) << " port " << int(m.port);
    }
  }
}

// The controllers' clock runs on from the time written, across a year's
// end; a date that is no date stands still.
TEST(KorvsimClock, RunsOnFromTheTimeWritten) {
  const struct {
    const char* what;
    std::array<uint32_t, 6> written;  // year, month, day, hour, minute, second
    std::array<uint32_t, 5> after;    // year to minute, a moment later
    bool runs;
  } cases[] = {
      {"new year", {2024, 12, 31, 23, 59, 59}, {2025, 1, 1, 0, 0}, true},
      {"leap day", {2024, 2, 28, 23, 59, 59}, {2024, 2, 29, 0, 0}, true},
      {"month 13", {2024, 13, 1, 0, 0, 0}, {2024, 13, 1, 0, 0}, false},
  };
  std::vector<std::unique_ptr<Readings>> clocks;
  for (const auto& c : cases) {
    clocks.push_back(std::make_unique<Readings>(4));
    for (uint8_t option = 1; option <= 6; ++option)
      clocks.back()->set(0x53, option, 0, c.written[option - 1], option == 1 ? 2 : 1);
  }
  std::this_thread::sleep_for(1100ms);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    Readings& d = *clocks[i];
    const Bytes year = d.bench.reply(d.module(), {0x53, 0x41, 0x20});
    ASSERT_EQ(year.size(), 5u);
    EXPECT_EQ(uint32_t(year[3] << 8 | year[4]), c.after[0]);
    for (uint8_t option = 2; option <= 5; ++option) EXPECT_EQ(d.getByte(0x53, option, 0), c.after[option - 1]) << int(option);
    const uint8_t second = d.getByte(0x53, 0x06, 0);
    if (c.runs) {
      EXPECT_LT(second, 50) << "a second or a few later";
    } else {
      EXPECT_EQ(second, 0);
    }
  }
}

TEST(KorvsimI2C, TargetsAnswerAbsentAddressesAreRefusedAtOnce) {
  Bench bench(config(4));
  bench.device.addI2CTarget(1, 0xA0);
  struct Step {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  const Step steps[] = {
      {"write", {0x08, 1, 0xA0, 3, 2, 7, 8, 9}, {0x08, 1, 0xA0, 0, 0}},
      {"read back, zero padded", {0x08, 1, 0xA1, 4, 2}, {0x08, 1, 0xA1, 4, 0, 7, 8, 9, 0}},
      {"nobody at 0xA2", {0x08, 1, 0xA2, 2, 0, 0, 0}, {0x08, 1, 0xA2, 0, 0x86}},
      {"read of nobody", {0x08, 1, 0xA3, 1, 0}, {0x08, 1, 0xA3, 0, 0x86}},
      {"other bus", {0x08, 0, 0xA0, 1, 0, 5}, {0x08, 0, 0xA0, 0, 0x86}},
      {"no third bus", {0x08, 2, 0xA0, 1, 0, 5}, {0x08, 2, 0xA0, 0, 0x80 | 26}},
      {"speed code 4", {0x08, 1, 0xA0, 1, 4, 5}, {0x08, 1, 0xA0, 0, 0x80 | 2}},
      {"pull-ups", {0x08, 1, 1, 1}, {0x08, 1, 1, 0, 0}},
      {"write shorter than its length", {0x08, 1, 0xA0, 3, 0, 1}, {0x08, 1, 0xA0, 0, 0x80 | 27}},
  };
  for (const auto& s : steps) EXPECT_EQ(bench.reply(2, s.request), s.reply) << s.what;
  EXPECT_EQ(bench.device.i2cContents(1, 0xA0), Bytes({7, 8, 9}));

  Bench hub(config(24));
  EXPECT_EQ(hub.reply(6, {0x08, 0, 0xA0, 1, 0, 5}), Bytes({0x08, 0x00, 0x80, 28}))
      << "a model without I2C treats the command as an unknown entity";
}

// A routed module answers what the host asks it whether or not its router
// routes to the host (an update through a router never switches routing
// on); only the reports it sends on its own need the routing.
TEST(KorvsimRouting, RoutedModulesSitOnBusZeroAndReportOnlyWhileRouted) {
  Bench bench(config(4, {{0x0D000001, 13, 8}}));
  EXPECT_EQ(bench.reply(2, {0x08, 0, 8, 2, 3, 0, 0}), Bytes({0x08, 0, 8, 0, 0}));
  EXPECT_EQ(bench.reply(2, {0x08, 0, 10, 2, 3, 0, 0}), Bytes({0x08, 0, 10, 0, 0x86}));

  EXPECT_EQ(bench.reply(8, {0x03, 0x49, 0x20}), Bytes({0x03, 0x09, 0x00, 0x0D, 0x00, 0x00, 0x01})) << "not routed";
  EXPECT_EQ(bench.reply(8, {0x03, 0x48, 0x20}), Bytes({0x03, 0x08, 0x00, 13}));
  EXPECT_EQ(bench.reply(8, {0x49, 4, 0x23}), Bytes({0x49, 4, 0x23, 4})) << "its own introspection";
  EXPECT_EQ(bench.reply(2, {0x03, 0x49, 0x20}), Bytes({0x03, 0x09, 0x00, 0x5E, 0xED, 0x00, 0x04}));
  EXPECT_TRUE(bench.ask(10, {0x03, 0x49, 0x20}).empty()) << "nobody at 10";

  const Bytes run{0x05, 0x81, 0x21, 0, 0, 0, 9};
  const auto unrouted = bench.ask(8, run);
  ASSERT_EQ(unrouted.size(), 1u) << "the report stays behind the router";
  EXPECT_EQ(unrouted[0], Bytes({8, 3, 0x05, 0xC1, 0x01}));

  EXPECT_EQ(bench.reply(2, {0x03, 0x94, 0x20, 1}), Bytes({0x03, 0xD4, 0x00}));
  const auto routed = bench.ask(8, run);
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[0], Bytes({8, 3, 0x05, 0xC1, 0x01}));
  EXPECT_EQ(routed[1], Bytes({8, 7, 0x05, 0x02, 0x01, 0, 0, 0, 0})) << "reported through the router";

  EXPECT_EQ(bench.reply(2, {0x03, 0x94, 0x20, 0}), Bytes({0x03, 0xD4, 0x00}));
  EXPECT_EQ(bench.ask(8, run).size(), 1u) << "routing switched off";
}

TEST(KorvsimRouting, RoutedAddressesMustBeUsable) {
  for (uint8_t address : {0, 3, 2}) {
    EXPECT_THROW(Device(config(4, {{1, 13, address}})), std::invalid_argument) << int(address);
  }
  EXPECT_THROW(Device(config(4, {{1, 13, 8}, {2, 18, 8}})), std::invalid_argument);
}

}  // namespace
