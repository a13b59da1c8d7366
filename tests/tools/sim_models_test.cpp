// Tests of the simulated models: each model's entity counts and value
// widths, the logic some options carry (store slot states, application
// reports), the I2C buses and the modules routed behind a controller. The
// device core runs alone with a made-up clock.
#include <gtest/gtest.h>

#include <chrono>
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

// live=1 on a load: the rail's measured values move by a tenth around what
// they held; a voltage written meanwhile becomes the new centre.
TEST(KorvsimModelLogic, LiveRailReadingsMoveAroundTheirValue) {
  DeviceConfig c = config(23);
  c.liveReadings = true;
  Bench bench(c);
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
