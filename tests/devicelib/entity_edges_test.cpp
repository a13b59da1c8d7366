// The entity classes' own behaviour beyond one exchange: readings reported
// as 0 on failure, application runs with their return value, store-slot
// transfers, power-rule addressing, I2C transactions, and modules routed
// behind a controller's I2C bus.

#include <cstring>

#include "entity_rig.h"

namespace {

using namespace apitest;
using namespace Tessivar::Korvane;

// Each test gets its own rig, so faults, stored values and logs set in one test cannot leak into
// the next. The ASSERT in SetUp is fatal in GoogleTest: when a model cannot connect, the test body
// is skipped rather than run against null model pointers.
class EntityEdges : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.start()); }
  korvsim::Device& device(int sim) { return rig_.device(sim); }
  // Frames the device received since the last clear.
  size_t requests(int sim) { return device(sim).log().frames(Direction::Received).size(); }
  Rig rig_;
};

// None of these objects is given a module through init(), so the first group must fail with
// aErrResource. The last four calls use the same unbound objects yet expect aErrParam, which pins
// the order of checks: a null output is reported before the absent module is.
TEST(EntityClassesUnbound, EveryKindRefusesWithoutAModuleAndNullOutputsAreRefused) {
  SystemClass system;
  StoreClass store;
  AppClass app;
  RailClass rail;
  TemperatureClass temperature;
  PowerDeliveryClass pd;
  I2CClass i2c;
  uint8_t b = 0;
  uint32_t u = 0;
  int32_t i = 77;
  size_t n = 0;
  uint8_t data[4] = {};
  EXPECT_EQ(system.getModel(&b), aErrResource);
  EXPECT_EQ(system.save(), aErrResource);
  EXPECT_EQ(store.loadSlot(0, data, 4), aErrResource);
  EXPECT_EQ(store.unloadSlot(0, sizeof data, data, &n), aErrResource);
  EXPECT_EQ(store.getSlotCapacity(0, &n), aErrResource);
  EXPECT_EQ(store.getSlotSize(0, &n), aErrResource);
  EXPECT_EQ(app.execute(1, &u, 0), aErrResource);
  EXPECT_EQ(rail.getVoltage(&i), aErrResource);
  EXPECT_EQ(i, 0) << "a signed rail reading reports 0 with its failure";
  // Set back to 77 so that the 0 expected below must have been written by getTemperature, not left
  // over from the rail reading.
  i = 77;
  EXPECT_EQ(temperature.getTemperature(&i), aErrResource);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(pd.getPowerRule(1, 0, &u), aErrResource);
  EXPECT_EQ(i2c.write(0x20, 1, data), aErrResource);
  EXPECT_EQ(i2c.read(0x20, 1, data), aErrResource);

  EXPECT_EQ(system.getModel(nullptr), aErrParam);
  EXPECT_EQ(rail.getVoltage(nullptr), aErrParam);
  EXPECT_EQ(temperature.getTemperature(nullptr), aErrParam);
  EXPECT_EQ(app.execute(1, nullptr, 0), aErrParam);
}

TEST_F(EntityEdges, TimedOutReadingsAreZeroOnlyWhereTheClassSaysSo) {
  device(kZorlan).dropReplies(0x20);
  device(kZorlan).dropReplies(0x21);
  // All outputs start at a non-zero 5, so a reading cleared to 0 can be told from one left
  // untouched.
  int32_t voltage = 5, temperature = 5;
  uint8_t enable = 5;
  const uint64_t ms = timed([&] {
    EXPECT_EQ(rig_.zorlan->rail[0].getVoltage(&voltage), aErrTimeout);
    EXPECT_EQ(rig_.zorlan->rail[0].getEnable(&enable), aErrTimeout);
    EXPECT_EQ(rig_.zorlan->temperature.getTemperature(&temperature), aErrTimeout);
  });
  EXPECT_EQ(voltage, 0);
  EXPECT_EQ(temperature, 0);
  EXPECT_EQ(enable, 5) << "8-bit rail reads leave their output alone";
  // Three calls time out one after the other at about a second each. The bounds are three times
  // the 900 to 3000 ms allowed for a single timeout elsewhere in these tests: 3 x 900 = 2700 and 3
  // x 3000 = 9000.
  EXPECT_GE(ms, 2700u);
  EXPECT_LE(ms, 9000u);
}

TEST_F(EntityEdges, ApplicationRunReturnsTheReportedValue) {
  korvsim::Device& d = device(kWirrel);
  AppClass& app = rig_.wirrel->app[2];
  // Command 0x05, option 0x02, index 2 is the report that app[2] waits for, so this value is what
  // the coming run returns. The index has to match the entity's.
  ASSERT_TRUE(d.setValue(0x05, 0x02, 2, 0xCAFE0001));
  // A stale report of an earlier run waits on the host: it is not taken.
  d.injectBytes(frameFrom(2, cat({0x05, 0x02, 0x02}, be32(0x0BADF00D))));
  // Gives the injected report time to reach the host before execute starts. If it came in later,
  // it could no longer be told from the report of the new run, and result could be 0x0BADF00D.
  aTime_MSSleep(50);
  d.log().clear();
  uint32_t result = 0;
  EXPECT_EQ(app.execute(7, &result, 0), aErrNone);
  EXPECT_EQ(result, 0xCAFE0001u);
  // Exactly one request is expected: option 0x01 with the set flag 0x80 gives 0x81, index 2 with
  // 0x20 gives 0x22, and the argument 7 follows as four big-endian bytes. Waiting for the report
  // adds no frame of its own.
  EXPECT_EQ(received(d, 2, {0x05}), std::vector<Bytes>({cat({0x05, 0x81, 0x22}, be32(7))}));

  // Refused start: no wait for a report.
  d.forceError(0x05, 0x01, aErrBusy);
  result = 3;
  const uint64_t ms = timed([&] { EXPECT_EQ(app.execute(7, &result, 0), aErrBusy); });
  // A wait for the report takes at least about 900 ms, as the next test measures, so finishing
  // sooner shows that the refused start ended the call.
  EXPECT_LT(ms, 900u);
  EXPECT_EQ(result, 3u);
  d.clearFaults();

  // A null result pointer is refused before the application starts.
  d.log().clear();
  EXPECT_EQ(app.execute(7, nullptr, 0), aErrParam);
  // Sending is asynchronous to the simulator's log, so a stray request gets 20 ms to show up
  // before the count is taken.
  aTime_MSSleep(20);
  EXPECT_EQ(requests(kWirrel), 0u);

  // The acknowledged form does not wait for the report.
  EXPECT_EQ(app.execute(9), aErrNone);
}

TEST_F(EntityEdges, ApplicationReportMissingOrRefused) {
  korvsim::Device& d = device(kWirrel);
  uint32_t result = 5;
  // Only option 0x02, the report, is dropped. The start under option 0x01 is still acknowledged,
  // so the timeout comes from the second phase of execute. The last argument of 0 does not mean an
  // immediate return: the call still waits about a second.
  d.dropReplies(0x05, 0x02);  // acknowledged, but the application never returns
  const uint64_t ms = timed([&] { EXPECT_EQ(rig_.wirrel->app[0].execute(1, &result, 0), aErrTimeout); });
  EXPECT_GE(ms, 900u);
  EXPECT_LE(ms, 3000u);
  EXPECT_EQ(result, 5u);
  d.clearFaults();
  d.forceError(0x05, 0x02, aErrOverrun);  // the application reports a failure
  // The error code carried by the report becomes the return value of execute, and result keeps its
  // 5 just as it does on a timeout.
  EXPECT_EQ(rig_.wirrel->app[0].execute(1, &result, 0), aErrOverrun);
  EXPECT_EQ(result, 5u);
}

TEST_F(EntityEdges, StoreSlotsThroughTheStoreEntity) {
  korvsim::Device& d = device(kWirrel);
  StoreClass& store = rig_.wirrel->store[1];
  d.configureSlot(1, 5, 64);
  // Thirty bytes are more than the 28 a single packet carries, so both the load and the unload
  // have to split the data and put it together again in order. The values all differ, which makes
  // a lost or swapped piece visible.
  const uint8_t bytes[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  EXPECT_EQ(store.loadSlot(5, bytes, sizeof bytes), aErrNone);
  EXPECT_EQ(d.slotContents(1, 5), Bytes(bytes, bytes + 30));
  size_t size = 0, capacity = 0, count = 0;
  EXPECT_EQ(store.getSlotSize(5, &size), aErrNone);
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(store.getSlotCapacity(5, &capacity), aErrNone);
  EXPECT_EQ(capacity, 64u);
  uint8_t back[64] = {};
  // The second argument is the room in the buffer, not the amount expected. With 64 bytes of room
  // and 30 stored, the call succeeds and count reports the 30.
  EXPECT_EQ(store.unloadSlot(5, sizeof back, back, &count), aErrNone);
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(std::memcmp(back, bytes, 30), 0);

  // Enabling and disabling shows in the slot's state.
  uint8_t state = 9;
  EXPECT_EQ(store.slotDisable(3), aErrNone);
  EXPECT_EQ(store.getSlotState(3, &state), aErrNone);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(store.slotEnable(3), aErrNone);
  EXPECT_EQ(store.getSlotState(3, &state), aErrNone);
  EXPECT_EQ(state, 1);
}

TEST_F(EntityEdges, PowerRulesOutOfRangeAndUnimplementedQueriesSendNothing) {
  PowerDeliveryClass& pd = rig_.ovra9->pd[4];
  device(kOvra9).log().clear();
  uint32_t rule = 7;
  uint8_t count = 7;
  int32_t cc = 7;
  // Each call breaks one limit: the list must be 0 to 3 and the rule index 0 to 63. The values
  // just past the end, 4 and 64, are refused here, while 3 and 63 are accepted at the end of the
  // test. Outputs keep their 7.
  EXPECT_EQ(pd.setPowerRule(4, 0, 1), aErrParam);
  EXPECT_EQ(pd.getPowerRule(1, 64, &rule), aErrParam);
  EXPECT_EQ(pd.setPowerRuleEnable(1, 64, 1), aErrParam);
  EXPECT_EQ(pd.getPowerRuleEnable(5, 0, &count), aErrParam);
  EXPECT_EQ(pd.getNumberOfPowerRules(5, &count), aErrParam);
  EXPECT_EQ(pd.resetPowerRuleToDefault(0, 200), aErrParam);
  EXPECT_EQ(pd.getAnalogCCValue(4, &cc), aErrParam);
  EXPECT_EQ(rule, 7u);
  EXPECT_EQ(count, 7);

  uint8_t buffer[8];
  size_t length = 3;
  EXPECT_EQ(pd.getCableVDM(sizeof buffer, buffer, &length), aErrUnimplemented);
  EXPECT_EQ(pd.getManufacturerVIDPID(sizeof buffer, buffer, &length), aErrUnimplemented);
  EXPECT_EQ(pd.getBatteryVIDPID(sizeof buffer, buffer, &length), aErrUnimplemented);
  EXPECT_EQ(pd.getBatteryCapabilities(sizeof buffer, buffer, &length), aErrUnimplemented);
  EXPECT_EQ(pd.getStatus(1, sizeof buffer, buffer, &length), aErrUnimplemented);
  // The null pointers give aErrUnimplemented, not aErrParam: these queries do not get as far as
  // checking their arguments.
  EXPECT_EQ(pd.getCountryInfo(0, nullptr, nullptr), aErrUnimplemented);
  EXPECT_EQ(pd.getManufacturerString(sizeof buffer, buffer, &length), aErrUnimplemented);
  EXPECT_EQ(getPPSStatus(sizeof buffer, buffer, &length), aErrUnimplemented);
  aTime_MSSleep(20);
  EXPECT_EQ(requests(kOvra9), 0u);

  // In range: the hub's first source rule (list 0, rules counted from 1),
  // and the last role and rule index.
  EXPECT_EQ(pd.getPowerRule(0, 1, &rule), aErrNone);
  // A fixed supply rule holds the voltage in 50 mV units from bit 10 up and the current in 10 mA
  // units below it. 5000 / 50 = 100, shifted left by 10 is 102400, and with 300 for 3 A the word
  // is 102700.
  EXPECT_EQ(rule, (5000u / 50) << 10 | 300u) << "the hub's first source rule: 5 V, 3 A";
  EXPECT_EQ(pd.getNumberOfPowerRules(0, &count), aErrNone);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(pd.setPowerRule(3, 63, 0x12345678), aErrNone);
  // The device keeps the rule under one subindex byte that packs both coordinates: 3 << 6 | 63 =
  // 0xFF. List 4 or rule 64 would not fit into that byte, which is why the range checks above must
  // come before packing.
  EXPECT_EQ(device(kOvra9).value(0x24, 0x01, 4, 0xFF), 0x12345678u);
}

// --- I2C transactions (bus 1 of the controller) ---

TEST_F(EntityEdges, I2CTransactionsOnTheWire) {
  korvsim::Device& d = device(kWirrel);
  I2CClass& bus = rig_.wirrel->i2c[1];
  // Addresses are in 8-bit form with the lowest bit as the read flag, so this target is written at
  // 0xA0 and read at 0xA1 on the wire. The first argument is the bus and must match the index of
  // the entity used.
  d.addI2CTarget(1, 0xA0, {0xD0, 0xD1, 0xD2});
  uint8_t speed = 9;
  EXPECT_EQ(bus.getSpeed(&speed), aErrNone);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(bus.setSpeed(2), aErrNone);
  EXPECT_EQ(bus.setSpeed(4), aErrParam);
  EXPECT_EQ(bus.getSpeed(&speed), aErrNone);
  EXPECT_EQ(speed, 2) << "a refused speed keeps the previous one";
  EXPECT_EQ(bus.getSpeed(nullptr), aErrParam);

  d.log().clear();
  uint8_t buffer[8];
  // The fill makes overruns visible. The target holds three bytes and four are read, so the fourth
  // comes back as 0x00 and buffer[4] must still be 0xEE.
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(bus.read(0xA0, 4, buffer), aErrNone);
  EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes({0xD0, 0xD1, 0xD2, 0x00, 0xEE})) << "four bytes, no more";

  const uint8_t data[3] = {7, 8, 9};
  EXPECT_EQ(bus.write(0xA0, 3, data), aErrNone);
  EXPECT_EQ(d.i2cContents(1, 0xA0), Bytes({7, 8, 9}));
  EXPECT_EQ(bus.setPullup(true), aErrNone);
  // A transfer is laid out as command, bus, address, byte count and speed, followed by the data of
  // a write. The read turns 0xA0 into 0xA1, and the 2 is the speed set above, so each transfer
  // carries the entity's current speed. The pull-up request is shorter and has 1 where a transfer
  // has its address.
  EXPECT_EQ(received(d, 2, {0x08}), std::vector<Bytes>({{0x08, 1, 0xA1, 4, 2},
                                                         {0x08, 1, 0xA0, 3, 2, 7, 8, 9},
                                                         {0x08, 1, 1, 1}}));

  // 23 bytes fill a packet; more are refused without traffic, as are odd
  // write addresses and read addresses 0 and 1.
  d.log().clear();
  uint8_t full[24] = {};
  EXPECT_EQ(bus.write(0xA0, 23, full), aErrNone);
  const auto writes = received(d, 2, {0x08});
  ASSERT_EQ(writes.size(), 1u);
  // Five header bytes and 23 data bytes make 28. One data byte more would need 29, hence the
  // refusal of 24 below.
  EXPECT_EQ(writes[0].size(), 28u);
  d.log().clear();
  EXPECT_EQ(bus.write(0xA0, 24, full), aErrParam);
  EXPECT_EQ(bus.write(0xA1, 1, full), aErrParam);
  EXPECT_EQ(bus.read(0, 1, buffer), aErrParam);
  EXPECT_EQ(bus.read(1, 1, buffer), aErrParam);
  aTime_MSSleep(20);
  EXPECT_EQ(requests(kWirrel), 0u);
}

TEST_F(EntityEdges, I2CRepliesAndRefusals) {
  korvsim::Device& d = device(kWirrel);
  I2CClass& bus = rig_.wirrel->i2c[0];
  d.addI2CTarget(0, 0x50, {1, 2, 3, 4});
  uint8_t buffer[4] = {9, 9, 9, 9};
  struct Case {
    const char* what;
    Bytes reply;
    aErr result;
    // The whole four-byte buffer after the call. Only three bytes are asked for, so the last one
    // has to stay 9 in every case.
    Bytes filled;
  };
  // A reply is command, bus, address, count, status and data. One too short to hold a status is a
  // packet error, and the non-zero status here is an I/O error; neither touches the buffer.
  // Otherwise the bytes copied are the smallest of the count, the data present and the amount
  // asked for: count 4 with two data bytes copies 2, and count 6 with six bytes copies 3.
  const Case cases[] = {
      {"status 0x86", {0x08, 0, 0x51, 0, 0x86}, aErrIO, {9, 9, 9, 9}},
      {"four bytes", {0x08, 0, 0x51, 4}, aErrPacket, {9, 9, 9, 9}},
      {"count beyond the data", {0x08, 0, 0x51, 4, 0, 0xAA, 0xBB}, aErrNone, {0xAA, 0xBB, 9, 9}},
      {"count 0", {0x08, 0, 0x51, 0, 0, 0xAA}, aErrNone, {9, 9, 9, 9}},
      {"more than asked", {0x08, 0, 0x51, 6, 0, 1, 2, 3, 4, 5, 6}, aErrNone, {1, 2, 3, 9}},
  };
  for (const auto& c : cases) {
    d.clearFaults();
    // The case is captured by value, so the callback holds its own reply bytes and does not depend
    // on the loop's reference.
    d.rewriteReplies(0x08, std::nullopt, [c](const Bytes&) { return c.reply; });
    std::memset(buffer, 9, sizeof buffer);
    EXPECT_EQ(bus.read(0x50, 3, buffer), c.result) << c.what;
    EXPECT_EQ(Bytes(buffer, buffer + 4), c.filled) << c.what;
  }
  d.clearFaults();
  // Nobody at the address: refused at once.
  const uint8_t zero[2] = {0, 0};
  // An absent target and a silent device must stay distinguishable: the first is answered with an
  // error, giving aErrIO quickly, while the dropped replies below end in aErrTimeout.
  const uint64_t ms = timed([&] { EXPECT_EQ(bus.write(0x52, 2, zero), aErrIO); });
  EXPECT_LT(ms, 500u);
  d.dropReplies(0x08);
  EXPECT_EQ(bus.write(0x50, 2, zero), aErrTimeout);
}

// --- Modules behind a controller ---

TEST(RoutedModules, ProbeFindsModulesBehindTheControllerAndReachesThemThroughItsLink) {
  korvsim::DeviceConfig config;
  config.serial = 0x40400001;
  config.model = 4;
  // Each entry is serial number, model and module address. The checks below rely on them: 8 and 12
  // are the addresses found, and the serials show which module answered.
  config.routed = {{0x0D000001, 13, 8}, {0x12000002, 18, 12}};
  // The declaration order matters for teardown. Locals are destroyed in reverse, so the routed
  // modules created below go first, then the controller whose link they use, and the simulated
  // device last.
  korvsim::SimulatedDevice sim(config);
  aPirrel controller;
  ASSERT_EQ(controller.connectFromSpec(modelSpec(sim.port(), config.serial, 4)), aErrNone);

  // Two zero bytes to every even address but the controller's own: only the
  // two routed modules answer, the rest are refused at once.
  I2CClass probe;
  probe.init(&controller, 0);
  ASSERT_EQ(probe.setSpeed(3), aErrNone);
  std::vector<uint8_t> found;
  const uint8_t zero[2] = {0, 0};
  const uint64_t ms = timed([&] {
    // The counter is wider than the address on purpose. In a uint8_t, 254 + 2 would wrap to 0 and
    // the loop would not end.
    for (unsigned a = 2; a <= 254; a += 2) {
      if (a == controller.getModuleAddress()) continue;
      if (probe.write(static_cast<uint8_t>(a), 2, zero) == aErrNone) found.push_back(static_cast<uint8_t>(a));
    }
  });
  EXPECT_EQ(found, std::vector<uint8_t>({8, 12}));
  // The even addresses from 2 to 254 are 127, less the controller's own. At about a second for
  // each timeout the sweep would take some two minutes, so 5000 ms is only reachable when absent
  // addresses are refused by a reply.
  EXPECT_LT(ms, 5000u) << "126 refusals must not wait out timeouts";

  // Routed modules answer the host through the controller's link; routing
  // to the host (switched on here as the engine does) is not needed for it.
  aZorlan zorlan(8, true, 13);
  ASSERT_EQ(zorlan.connectThroughLinkModule(&controller), aErrNone);
  EXPECT_EQ(zorlan.getModuleAddress(), 8);
  uint32_t serial = 0;
  ASSERT_EQ(zorlan.system.getSerialNumber(&serial), aErrNone);
  EXPECT_EQ(serial, 0x0D000001u);
  ASSERT_EQ(controller.system.routeToMe(1), aErrNone);
  EXPECT_EQ(zorlan.system.getSerialNumber(&serial), aErrNone);
  EXPECT_EQ(serial, 0x0D000001u);
  uint8_t model = 0;
  EXPECT_EQ(zorlan.system.getModel(&model), aErrNone);
  EXPECT_EQ(model, 13);
  int32_t microvolts = 0;
  EXPECT_EQ(zorlan.rail[1].getVoltage(&microvolts), aErrNone);
  EXPECT_EQ(microvolts, 3300000);
  EXPECT_EQ(zorlan.rail[1].setVoltage(2500000), aErrNone);
  // Read from the simulator's record for the module at address 8, with command 0x20, option 0x01
  // and index 1. This shows that the set reached the routed module and not a rail of the
  // controller.
  EXPECT_EQ(sim.device().routedValue(8, 0x20, 0x01, 1), 2500000u);

  // A plain Module has no entity members, so the system entity is created separately and bound by
  // hand. Both share the controller's link but address module 12.
  Module relays(12, 0);
  ASSERT_EQ(relays.connectThroughLinkModule(&controller), aErrNone);
  SystemClass system;
  system.init(&relays, 0);
  EXPECT_EQ(system.getSerialNumber(&serial), aErrNone);
  EXPECT_EQ(serial, 0x12000002u);
  uint8_t count = 0;
  EXPECT_EQ(relays.classQuantity(0x22, &count), aErrNone);
  EXPECT_EQ(count, 4) << "the relay module's own introspection";
}

}  // namespace
