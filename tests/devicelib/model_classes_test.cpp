// Device model classes: every entity member bound to its model's module with
// the right command and index, construction silent, deletion through a
// Module pointer; and the custom fixture's LEDs, DIP switches and buttons
// against a simulated fixture.

#include <cstring>

#include "entity_rig.h"

namespace {

using namespace apitest;
using namespace Tessivar::Korvane;

// Reads an entity's binding.
struct Peek : EntityClass {
  // Naming the inherited member through Peek is allowed even if it is protected, and the resulting
  // pointer to member belongs to the class that declares it. That lets the two functions below
  // apply it to any EntityClass object, not just to a Peek.
  static auto record() { return &Peek::zit; }
};
// Follows the pointer kept in the entity, so the record has to exist. It does for unbound entities
// too, whose module then reads as null.
uint8_t commandOf(const EntityClass& e) { return (e.*Peek::record())->command; }
const Module* moduleOf(const EntityClass& e) { return (e.*Peek::record())->module; }

// Checks one member (index 0) or array (index i at position i).
template <class E>
void expectBound(const char* what, const Module* m, uint8_t command, const E& entity) {
  // The form for a single member, whose index must be 0. The expectations do not stop the test, so
  // one run lists all wrong bindings of a model.
  EXPECT_EQ(moduleOf(entity), m) << what;
  EXPECT_EQ(commandOf(entity), command) << what;
  EXPECT_EQ(entity.getIndex(), 0) << what;
}
// For an array member this overload is the more specialised one and is chosen over the form above.
// N comes from the array's type, so a model with more or fewer entities needs no change here.
template <class E, size_t N>
void expectBound(const char* what, const Module* m, uint8_t command, const E (&entities)[N]) {
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(moduleOf(entities[i]), m) << what << "[" << i << "]";
    EXPECT_EQ(commandOf(entities[i]), command) << what << "[" << i << "]";
    EXPECT_EQ(entities[i].getIndex(), i) << what << "[" << i << "]";
  }
}

// The member's name becomes the failure text, which also works for a nested one such as hub.port.
// The first argument has to be the object itself, so a pointer is passed dereferenced, as in
// BOUND(*m, signal, 0x0E).
#define BOUND(m, member, command) expectBound(#member, &(m), command, (m).member)

// Covers the members that four models have in common. It is a template because BOUND needs only
// the member names, not a common base class. Members that a single model adds are checked beside
// the call.
template <class M>
void expectController(const M& m) {
  BOUND(m, analog, 0x1E);
  BOUND(m, app, 0x05);
  BOUND(m, clock, 0x53);
  BOUND(m, digital, 0x1F);
  BOUND(m, i2c, 0x08);
  BOUND(m, pointer, 0x07);
  BOUND(m, servo, 0x0D);
  BOUND(m, store, 0x4D);
  BOUND(m, system, 0x03);
  BOUND(m, timer, 0x4F);
}

// The set shared by aZordi1 and aZordi2: that of expectController without clock and servo.
template <class M>
void expectDataAcquisition(const M& m) {
  BOUND(m, analog, 0x1E);
  BOUND(m, app, 0x05);
  BOUND(m, digital, 0x1F);
  BOUND(m, i2c, 0x08);
  BOUND(m, pointer, 0x07);
  BOUND(m, store, 0x4D);
  BOUND(m, system, 0x03);
  BOUND(m, timer, 0x4F);
}

// No model is connected here, so the bindings must be complete when the constructor returns. An
// entity kind has the same command in all models, 0x4D for store for example, and the lists can be
// compared with one another.
TEST(ModelClasses, EveryMemberIsBoundToItsCommandAndIndex) {
  {
    aPirrel m;
    expectController(m);
    // The loop in expectBound takes its bound from the array, so this line makes sure that there
    // are at least 15 digitals.
    EXPECT_EQ(m.digital[14].getIndex(), 14);
  }
  {
    aWirrel m;
    expectController(m);
  }
  for (int model : {15, 16}) {
    // Held as the common base, so its members are the ones checked for both models, and both are
    // deleted through it.
    std::unique_ptr<aZorQuelModule> m;
    if (model == 15)
      m = std::make_unique<aZorwe>();
    else
      m = std::make_unique<aZorvu>();
    expectController(*m);
    BOUND(*m, signal, 0x0E);
  }
  {
    aZorlan m;
    BOUND(m, app, 0x05);
    BOUND(m, digital, 0x1F);
    BOUND(m, i2c, 0x08);
    BOUND(m, uart, 0x23);
    BOUND(m, pointer, 0x07);
    BOUND(m, rail, 0x20);
    BOUND(m, servo, 0x0D);
    BOUND(m, signal, 0x0E);
    BOUND(m, store, 0x4D);
    BOUND(m, system, 0x03);
    BOUND(m, temperature, 0x21);
    BOUND(m, timer, 0x4F);
    BOUND(m, usb, 0x12);
  }
  {
    aZorpa1 m;
    BOUND(m, app, 0x05);
    BOUND(m, digital, 0x1F);
    BOUND(m, i2c, 0x08);
    BOUND(m, pointer, 0x07);
    BOUND(m, rail, 0x20);
    BOUND(m, store, 0x4D);
    BOUND(m, system, 0x03);
    BOUND(m, temperature, 0x21);
    BOUND(m, timer, 0x4F);
  }
  {
    aZorkal m;
    BOUND(m, app, 0x05);
    BOUND(m, digital, 0x1F);
    BOUND(m, i2c, 0x08);
    BOUND(m, pointer, 0x07);
    BOUND(m, relay, 0x22);
    BOUND(m, store, 0x4D);
    BOUND(m, system, 0x03);
    BOUND(m, timer, 0x4F);
  }
  {
    aZordi1 one;
    aZordi2 two;
    expectDataAcquisition(one);
    expectDataAcquisition(two);
  }
  {
    aTravo m;
    BOUND(m, app, 0x05);
    BOUND(m, mux, 0x06);
    BOUND(m, pointer, 0x07);
    BOUND(m, store, 0x4D);
    BOUND(m, system, 0x03);
    BOUND(m, timer, 0x4F);
    BOUND(m, usb, 0x12);
    BOUND(m, equalizer, 0x0F);
    // The constants are array positions: 3p0 must pick index 1 and 2p0 index 0. Swapping them
    // would address the wrong equalizer without any error.
    EXPECT_EQ(m.equalizer[aTravo::equalizer3p0].getIndex(), 1);
    EXPECT_EQ(m.equalizer[aTravo::equalizer2p0].getIndex(), 0);
  }
  {
    aZorbel1 m;
    BOUND(m, app, 0x05);
    BOUND(m, digital, 0x1F);
    BOUND(m, i2c, 0x08);
    BOUND(m, pointer, 0x07);
    BOUND(m, rail, 0x20);
    BOUND(m, store, 0x4D);
    BOUND(m, system, 0x03);
    BOUND(m, temperature, 0x21);
    BOUND(m, timer, 0x4F);
  }
  {
    aOvra9 m;
    BOUND(m, app, 0x05);
    BOUND(m, pointer, 0x07);
    BOUND(m, store, 0x4D);
    BOUND(m, system, 0x03);
    BOUND(m, temperature, 0x21);
    BOUND(m, timer, 0x4F);
    BOUND(m, hub, 0x26);
    // The ports are members of the hub entity, but they are bound straight to the module and
    // numbered from 0 like any other array.
    BOUND(m, hub.port, 0x25);
    BOUND(m, pd, 0x24);
    BOUND(m, rail, 0x20);
  }
  {
    aVsk9Fennick m;
    BOUND(m, digital, 0x1F);
    BOUND(m, system, 0x03);
    BOUND(m, timer, 0x4F);
    // The nested classes' own entity part stays unbound; they work through
    // their members (see the fixture flows below).
    EXPECT_EQ(moduleOf(m.DUT), nullptr);
    for (const auto& b : m.button) EXPECT_EQ(moduleOf(b), nullptr);
    for (const auto& l : m.LED) EXPECT_EQ(moduleOf(l), nullptr);
  }
}

TEST(ModelClasses, DefaultAddressesAndDeletionThroughTheBase) {
  struct Case {
    const char* what;
    // Returns a bare pointer that the caller owns; the loop hands it to a unique_ptr at once.
    std::function<Module*()> make;
    uint8_t address;
  };
  const Case cases[] = {
      {"aPirrel", [] { return new aPirrel; }, 2},     {"aWirrel", [] { return new aWirrel; }, 2},
      {"aZorlan", [] { return new aZorlan; }, 8},     {"aZorpa1", [] { return new aZorpa1; }, 6},
      {"aZorwe", [] { return new aZorwe; }, 4},       {"aZorvu", [] { return new aZorvu; }, 4},
      {"aZorkal", [] { return new aZorkal; }, 12},    {"aZordi1", [] { return new aZordi1; }, 10},
      {"aTravo", [] { return new aTravo; }, 6},       {"aZordi2", [] { return new aZordi2; }, 10},
      {"aZorbel1", [] { return new aZorbel1; }, 14},  {"aOvra9", [] { return new aOvra9; }, 6},
      {"aVsk9Fennick", [] { return new aVsk9Fennick; }, 2},
  };
  for (const auto& c : cases) {
    // Deleting a derived object through Module is defined only if the destructor of Module is
    // virtual, so this loop runs that path for each model.
    std::unique_ptr<Module> m(c.make());  // deleted through the base
    EXPECT_EQ(m->getModuleAddress(), c.address) << c.what;
    // The link object exists from construction on, before any connection is made.
    EXPECT_NE(m->getLink(), nullptr) << c.what;
    EXPECT_FALSE(m->isConnected()) << c.what;
  }
  // An address given to the constructor replaces the default, here 0x22 in place of 8, and the
  // members are set up as usual.
  aZorlan routed(0x22, false, 13);
  EXPECT_EQ(routed.getModuleAddress(), 0x22);
  EXPECT_EQ(routed.rail[2].getIndex(), 2);
}

TEST(ModelClasses, ConstructionIsSilentAndMembersReachTheDevice) {
  korvsim::DeviceConfig config;
  config.serial = 0x00AB0014;
  config.model = 20;
  korvsim::SimulatedDevice sim(config);
  // Frames are counted before and after instead of being expected to be absent, so whatever the
  // device logged at its start does not matter.
  const uint64_t before = sim.device().log().frames(Direction::Received).size();
  {
    // The inner scope ends before the second count, so the destructors are covered as well as the
    // constructors.
    aZordi1 zordi;
    aVsk9Fennick fixture;
    aOvra9 hub;
    aTravo travo;
  }
  aTime_MSSleep(50);
  EXPECT_EQ(sim.device().log().frames(Direction::Received).size(), before) << "construction and deletion are silent";

  aZordi1 zordi;
  ASSERT_EQ(zordi.connectFromSpec(modelSpec(sim.port(), config.serial, 20)), aErrNone);
  uint8_t model = 0;
  int32_t microvolts = 0;
  EXPECT_EQ(zordi.system.getModel(&model), aErrNone);
  EXPECT_EQ(model, 20);
  EXPECT_EQ(zordi.analog[17].getVoltage(&microvolts), aErrNone);
  // The simulated reading is (index + 1) times 250000 microvolts: channel 17 gives 4500000 and
  // channel 0 gives 250000. An index lost on the way would make the two equal.
  EXPECT_EQ(microvolts, 18 * 250000) << "the simulated unit's reading of channel 17";
  EXPECT_EQ(zordi.analog[0].getVoltage(&microvolts), aErrNone);
  EXPECT_EQ(microvolts, 250000);
}

// --- The custom fixture against a simulated fixture ---

class FixtureFlows : public ::testing::Test {
 protected:
  static const uint8_t kDigital = 0x1F;

  void SetUp() override {
    korvsim::DeviceConfig config;
    config.serial = 0x00F1C5ED;
    config.model = 247;
    sim_ = std::make_unique<korvsim::SimulatedDevice>(config);
    fixture_ = std::make_unique<aVsk9Fennick>();
    ASSERT_EQ(fixture_->connectFromSpec(modelSpec(sim_->port(), config.serial, 247)), aErrNone);
    // Waits for the frame that follows a connection, so that it cannot arrive after a test has
    // cleared the log and expects it to be empty.
    ASSERT_TRUE(waitReceived(device(), 0xAF, {1}));
  }
  // Disconnects while the simulated device still runs.
  void TearDown() override { fixture_.reset(); }

  korvsim::Device& device() { return sim_->device(); }

  // Declared before the fixture and therefore destroyed after it, which keeps the order right even
  // without TearDown.
  std::unique_ptr<korvsim::SimulatedDevice> sim_;
  std::unique_ptr<aVsk9Fennick> fixture_;
};

TEST_F(FixtureFlows, LEDsAreActiveLow) {
  EXPECT_EQ(fixture_->LED[1].setState(1), aErrNone);
  // LED n sits on digital 6 + n and the level is the inverse of the state. The third byte is 0x20
  // with the index added, 0x27 for digital 7, and the last byte is the level, 0 for on.
  EXPECT_TRUE(waitReceived(device(), 2, {kDigital, 0x82, 0x27, 0})) << "LED 1 on drives digital 7 low";
  EXPECT_EQ(device().value(kDigital, 0x02, 7), 0u);
  EXPECT_EQ(fixture_->LED[0].setState(0), aErrNone);
  EXPECT_TRUE(waitReceived(device(), 2, {kDigital, 0x82, 0x26, 1})) << "LED 0 off drives digital 6 high";

  uint8_t on = 7;
  EXPECT_EQ(fixture_->LED[1].getState(&on), aErrNone);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(fixture_->LED[0].getState(&on), aErrNone);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(fixture_->LED[0].getState(nullptr), aErrParam);

  // The last read left 0 in the variable, so the 1 found below was written by the failing call.
  // The state means something only when the call returns aErrNone.
  device().dropReplies(kDigital, 0x02);
  EXPECT_EQ(fixture_->LED[0].getState(&on), aErrTimeout);
  EXPECT_EQ(on, 1) << "a failed read reports the LED on";
}

TEST_F(FixtureFlows, DIPSwitchesReadInvertedFromDigital16To19) {
  // The level is 0 when a switch is closed, so the expected states are 0, 1, 0, 1.
  const uint32_t pins[4] = {1, 0, 1, 0};  // switches 1 and 3 closed
  for (uint8_t n = 0; n < 4; ++n) ASSERT_TRUE(device().setValue(kDigital, 0x02, 16 + n, pins[n]));
  for (uint8_t n = 0; n < 4; ++n) {
    // The log must hold exactly one request per switch, so it is emptied each time.
    device().log().clear();
    uint8_t state = 9;
    EXPECT_EQ(fixture_->DUT.getDIPSwitchState(n, &state), aErrNone);
    EXPECT_EQ(state, pins[n] ? 0 : 1) << "switch " << int(n);
    // Switch n reads digital 16 + n. For n = 3 the index is 19, or 0x13, and the byte sent is
    // 0x33.
    EXPECT_EQ(received(device(), 2, {kDigital}),
              std::vector<Bytes>({{kDigital, 0x42, static_cast<uint8_t>(0x20 | (16 + n))}}));
  }
  device().log().clear();
  uint8_t state = 9;
  // Switch 4 is the first number out of range. A bad argument is refused before the output is
  // touched, so the 9 survives, unlike after a timeout.
  EXPECT_EQ(fixture_->DUT.getDIPSwitchState(4, &state), aErrParam);
  EXPECT_EQ(fixture_->DUT.getDIPSwitchState(0, nullptr), aErrParam);
  EXPECT_EQ(state, 9);
  EXPECT_TRUE(received(device(), 2, {kDigital}).empty());

  device().dropReplies(kDigital, 0x02);
  EXPECT_EQ(fixture_->DUT.getDIPSwitchState(2, &state), aErrTimeout);
  EXPECT_EQ(state, 1) << "a failed read reports the switch closed";
}

TEST_F(FixtureFlows, DeviceUnderTestVoltages) {
  int32_t microvolts = 0;
  EXPECT_EQ(fixture_->DUT.getInputVoltage(&microvolts), aErrNone);
  EXPECT_EQ(microvolts, 5020000);
  // The setting is signed. The device keeps it as 32 unsigned bits, 4294717296 for -250000, and
  // reading it back must restore the sign.
  EXPECT_EQ(fixture_->DUT.setIDVoltage(-250000), aErrNone);
  EXPECT_EQ(device().value(0x1E, 0x03, 1), uint32_t(-250000));
  EXPECT_EQ(fixture_->DUT.getIDVoltage(&microvolts), aErrNone);
  EXPECT_EQ(microvolts, -250000);
  EXPECT_EQ(fixture_->DUT.getInputVoltage(nullptr), aErrParam);
  EXPECT_EQ(fixture_->DUT.getIDVoltage(nullptr), aErrParam);
}

TEST_F(FixtureFlows, ButtonsStoreTheirCommandAndPressRunsApplicationZero) {
  const uint8_t command[5] = {'p', 'r', 'e', 's', 's'};
  // Button n keeps its command in slot n of store 0, so button 2 fills slot 2.
  EXPECT_EQ(fixture_->button[2].setCommand(command, sizeof command), aErrNone);
  EXPECT_EQ(device().slotContents(0, 2), Bytes(command, command + 5));

  size_t length = 0;
  EXPECT_EQ(fixture_->button[2].getCommandLength(&length), aErrNone);
  EXPECT_EQ(length, 5u);
  uint8_t buffer[16] = {};
  // The length comes second and the capacity last. The two are easy to swap, and the length is
  // output only.
  EXPECT_EQ(fixture_->button[2].getCommand(buffer, &length, sizeof buffer), aErrNone);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::memcmp(buffer, command, 5), 0);

  device().log().clear();
  EXPECT_EQ(fixture_->button[3].sendCommand(), aErrNone);
  // Sending a command does not transfer the stored bytes. It runs application 0, the 0x20 here,
  // with the button's index as a four-byte parameter, highest byte first: 0, 0, 0, 3.
  EXPECT_EQ(received(device(), 2, {0x05}), std::vector<Bytes>({{0x05, 0x81, 0x20, 0, 0, 0, 3}}));

  // Refused before anything is sent.
  device().log().clear();
  // 65536 is the first length that no longer fits in 16 bits. It has to be refused with aErrSize
  // before any part of it goes out.
  std::vector<uint8_t> tooLong(65536, 0x55);
  EXPECT_EQ(fixture_->button[0].setCommand(tooLong.data(), tooLong.size()), aErrSize);
  EXPECT_EQ(fixture_->button[0].setCommand(nullptr, 3), aErrParam);
  EXPECT_EQ(fixture_->button[0].getCommand(buffer, nullptr, sizeof buffer), aErrParam);
  EXPECT_EQ(fixture_->button[0].getCommand(nullptr, &length, sizeof buffer), aErrParam);
  EXPECT_EQ(fixture_->button[0].getCommandLength(nullptr), aErrParam);
  // A frame sent by mistake would need a moment to show up in the log.
  aTime_MSSleep(20);
  EXPECT_TRUE(device().log().frames(Direction::Received).empty());
}

TEST(FixtureUnbound, NestedClassesWithoutAModuleSendNothing) {
  aVsk9Fennick::DUTClass dut;
  // Binding to a null module is allowed; the calls that follow must then fail with aErrResource
  // instead of following the pointer.
  dut.init(nullptr, 0);
  int32_t v = 0;
  uint8_t s = 0;
  EXPECT_EQ(dut.getInputVoltage(&v), aErrResource);
  EXPECT_EQ(dut.getDIPSwitchState(0, &s), aErrResource);
  aVsk9Fennick::LEDClass led;
  led.init(nullptr, 1);
  EXPECT_EQ(led.setState(1), aErrResource);
  // This one is not initialised at all, so the state left by the constructor has to be handled
  // like a null module.
  aVsk9Fennick::ButtonClass button;
  EXPECT_EQ(button.sendCommand(), aErrResource);
  const uint8_t data[1] = {1};
  EXPECT_EQ(button.setCommand(data, 1), aErrResource);
}

}  // namespace
