// The sample record: defaults, copies, block gates, meta-type.

#include <gtest/gtest.h>

#include <QVariant>

#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>

#include "Quel_DataStore.h"

namespace {

// Builds a record over memory filled with `pattern`, so that a member without
// an initialiser shows up as that pattern instead of a lucky zero.
struct GarbageRecord {
  explicit GarbageRecord(unsigned char pattern) {
    // Volatile stores: the compiler may not drop them as dead before the
    // constructor runs.
    volatile unsigned char* bytes = storage;
    for (std::size_t i = 0; i < sizeof(storage); ++i) bytes[i] = pattern;
    // Without parentheses or braces the placement new does not clear the memory first.
    // Value-initialisation, as in `Quel_DataStore()`, may zero the object before its constructor
    // runs, and a missing initialiser would then pass unnoticed.
    record = new (storage) Quel_DataStore;  // default-initialised, as `new Quel_DataStore`
  }
  // The object sits in `storage` and was built by placement new, so its destructor has to be
  // called by hand; the bytes themselves go away with this struct.
  ~GarbageRecord() { record->~Quel_DataStore(); }
  // A plain unsigned char array may start at any address. The alignment makes it valid ground for
  // the placement new.
  alignas(Quel_DataStore) unsigned char storage[sizeof(Quel_DataStore)];
  Quel_DataStore* record;
};

// Single members are checked by value first, then whole records are compared, which covers the
// members not named here as far as operator== looks at them.
TEST(QuelDataStore, DefaultSetsReadFlagsAndClearsEverythingElse) {
  GarbageRecord g(0xA5);
  const Quel_DataStore& d = *g.record;

  // Flags that ask for a read start at 1, so that the first sample fetches what later samples
  // skip; flags that ask for a write start at 0, so that a fresh record orders nothing.
  EXPECT_EQ(d.versionRequest, 1);
  EXPECT_EQ(d.digitalConfigReread, 1);
  EXPECT_EQ(d.logHeaderPending, 1);
  for (const ChannelData_t& c : d.analog) {
    EXPECT_EQ(c.configurationReread, 1);
    EXPECT_EQ(c.rangeReread, 1);
    EXPECT_EQ(c.enableReread, 1);
    EXPECT_EQ(c.rawValueChanged, 0);
    EXPECT_EQ(c.voltageChanged, 0);
    EXPECT_EQ(c.configurationChanged, 0);
    EXPECT_EQ(c.voltage, 0);
    EXPECT_EQ(c.voltageTime, 0.0);
  }
  EXPECT_EQ(d.saveRequest, 0);
  EXPECT_EQ(d.resetRequest, 0);
  for (const RailData_t& r : d.rail) {
    EXPECT_EQ(r.clearFaultsRequest, 0);
    EXPECT_EQ(r.operationalState, 0u);
    EXPECT_EQ(r.resistanceSetpoint, 0);
  }
  for (const ButtonCommand_t& b : d.button) {
    EXPECT_EQ(b.setRequest, 0);
    EXPECT_EQ(b.sendRequest, 0);
    EXPECT_TRUE(b.command.empty());
  }
  EXPECT_EQ(d.idVoltageChanged, 0);
  EXPECT_EQ(d.pdRuleResetRequest[7][3][6], 0);
  EXPECT_EQ(d.pdRules[6][2][6], 0u);
  EXPECT_EQ(d.usbPortMode[7], 0u);
  EXPECT_EQ(d.muxSplitMode, 0);
  EXPECT_EQ(d.clock.year, 0);
  EXPECT_EQ(d.clockReadCounter, 0);
  EXPECT_EQ(d.hubPort[7].mode, 0u);
  EXPECT_EQ(d.serialNumber, 0u);
  EXPECT_EQ(d.sampleCount, 0);
  EXPECT_TRUE(d.sampleTime.isNull());

  // Any member the constructor forgot differs between two garbage patterns.
  GarbageRecord other(0x5A);
  // 0xA5 and 0x5A are bitwise complements, so they differ in each bit. Even a one-bit flag left
  // uninitialised would hold different values in the two records.
  EXPECT_TRUE(d == *other.record);
  EXPECT_TRUE(d == Quel_DataStore());
}

// Moves flags both ways from their defaults: versionRequest and logHeaderPending go from 1 to 0,
// saveRequest from 0 to 1. A copy that falls back to a default for one of them therefore compares
// unequal.
Quel_DataStore filledRecord() {
  Quel_DataStore d;
  d.serialNumber = 0x1234ABCD;
  d.model = 4;
  d.versionRequest = 0;
  d.saveRequest = 1;
  d.digitalState[14] = 1;
  d.analog[3].voltage = -1500000;
  d.analog[3].voltageChanged = 1;
  d.rail[0].clearFaultsRequest = 1;
  // The text is 302 characters long, as the escape adds a backslash and an n. That is more than
  // the usual in-object string buffer holds, so a copy has to allocate text of its own.
  d.button[2].command = std::string(300, 'x') + "\\n";
  d.button[2].sendRequest = 1;
  d.pdRules[6][2][6] = 0xDEADBEEF;
  d.logHeaderPending = 0;
  d.sampleTime = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
  return d;
}

TEST(QuelDataStore, CopiesKeepEveryMemberAndFlag) {
  const Quel_DataStore original = filledRecord();
  Quel_DataStore copied(original);
  Quel_DataStore assigned;
  assigned = original;

  // The list holds pointers, since a list of records would copy them once more and the loop would
  // test those copies instead.
  for (const Quel_DataStore* c : {&copied, &assigned}) {
    EXPECT_TRUE(*c == original);
    EXPECT_TRUE(c->sameSystem(original));
    EXPECT_TRUE(c->sameAnalog(original));
    EXPECT_TRUE(c->sameRails(original));
    EXPECT_TRUE(c->sameButtons(original));
    EXPECT_EQ(c->button[2].command, original.button[2].command);
    EXPECT_EQ(c->rail[0].clearFaultsRequest, 1);
    EXPECT_EQ(c->saveRequest, 1);
    EXPECT_EQ(c->versionRequest, 0);
    EXPECT_EQ(c->logHeaderPending, 0);
    EXPECT_EQ(c->sampleTime, original.sampleTime);
  }
  // The copy owns its text.
  copied.button[2].command[0] = 'y';
  // With shared text the 'y' written through the copy would show up here. The one changed
  // character must also be enough to make the records unequal.
  EXPECT_EQ(original.button[2].command[0], 'x');
  EXPECT_FALSE(copied == original);
}

// Which gates see a change: each case changes one member of a requested copy
// and names the blocks that must then differ from the current record.
enum Block { System, Digital, Analog4, Analog18, Relay, Rails2, Rails5, USB, Mux, UART, Clock,
             Custom, Buttons, Leds, Eq2, Eq3, Rules, HubPorts };

struct GateCase {
  const char* name;
  std::function<void(Quel_DataStore&)> change;
  // The exact set of blocks: a gate that misses the change and a gate that reacts without cause
  // both fail the case.
  std::set<Block> differing;
};

// Asks each gate once and collects those that answer "not the same". Analog and rails are asked
// twice, with a count and without: a change in analog[17] is beyond the first 4 channels and gives
// Analog18 alone, while one in analog[3] gives both.
std::set<Block> differingBlocks(const Quel_DataStore& a, const Quel_DataStore& b) {
  const std::pair<Block, bool> same[] = {
      {System, a.sameSystem(b)},     {Digital, a.sameDigital(b)},   {Analog4, a.sameAnalog(b, 4)},
      {Analog18, a.sameAnalog(b)},   {Relay, a.sameRelay(b)},       {Rails2, a.sameRails(b, 2)},
      {Rails5, a.sameRails(b)},      {USB, a.sameUSB(b)},           {Mux, a.sameMux(b)},
      {UART, a.sameUART(b)},         {Clock, a.sameClock(b)},       {Custom, a.sameCustomDevice(b)},
      {Buttons, a.sameButtons(b)},   {Leds, a.sameLedState(b)},     {Eq2, a.sameEq2p0(b)},
      {Eq3, a.sameEq3p0(b)},         {Rules, a.samePowerRules(b)},  {HubPorts, a.sameHubPorts(b)}};
  std::set<Block> out;
  for (const auto& s : same)
    if (!s.second) out.insert(s.first);
  return out;
}

TEST(QuelDataStore, BlockGatesSeeExactlyTheirOwnMembers) {
  // The last two cases expect an empty set: logHeaderPending and sampleTime belong to no block, so
  // changing them must not look like a request to the device.
  const GateCase cases[] = {
      {"saveRequest", [](Quel_DataStore& d) { d.saveRequest = 1; }, {System}},
      {"stale inputVoltage", [](Quel_DataStore& d) { d.inputVoltage = 5000000; }, {System}},
      {"resetRequest", [](Quel_DataStore& d) { d.resetRequest = 1; }, {System}},
      {"digitalConfigReread", [](Quel_DataStore& d) { d.digitalConfigReread = 0; }, {Digital}},
      {"digitalState 14", [](Quel_DataStore& d) { d.digitalState[14] = 1; }, {Digital}},
      {"analog 3 flag", [](Quel_DataStore& d) { d.analog[3].voltageChanged = 1; },
       {Analog4, Analog18}},
      {"analog 17 enable", [](Quel_DataStore& d) { d.analog[17].enable = 1; }, {Analog18}},
      {"analog voltageTime", [](Quel_DataStore& d) { d.analog[0].voltageTime = 1.5; },
       {Analog4, Analog18}},
      {"relayVoltage", [](Quel_DataStore& d) { d.relayVoltage[3] = -1; }, {Relay}},
      {"rail 1 clearFaults", [](Quel_DataStore& d) { d.rail[1].clearFaultsRequest = 1; },
       {Rails2, Rails5}},
      {"rail 4 voltage", [](Quel_DataStore& d) { d.rail[4].voltage = 1; }, {Rails5}},
      {"hubMode", [](Quel_DataStore& d) { d.hubMode = 11; }, {USB}},
      {"usbCC2Current 7", [](Quel_DataStore& d) { d.usbCC2Current[7] = 1; }, {USB}},
      {"muxSplitMode", [](Quel_DataStore& d) { d.muxSplitMode = 1; }, {Mux}},
      {"uartEnable 3", [](Quel_DataStore& d) { d.uartEnable[3] = 1; }, {UART}},
      {"clock year", [](Quel_DataStore& d) { d.clock.year = 2024; }, {Clock}},
      {"clockReadCounter", [](Quel_DataStore& d) { d.clockReadCounter = 10; }, {Clock}},
      {"idVoltageChanged", [](Quel_DataStore& d) { d.idVoltageChanged = 1; }, {Custom}},
      {"button text", [](Quel_DataStore& d) { d.button[3].command = "a"; }, {Buttons}},
      {"button send", [](Quel_DataStore& d) { d.button[0].sendRequest = 1; }, {Buttons}},
      {"ledState", [](Quel_DataStore& d) { d.ledState[1] = 1; }, {Leds}},
      {"eq 2.0", [](Quel_DataStore& d) { d.eq2p0TransmitterConfig = 3; }, {Eq2}},
      {"eq 3.0", [](Quel_DataStore& d) { d.eq3p0ComReceiverConfig = 15; }, {Eq3}},
      {"rule reset", [](Quel_DataStore& d) { d.pdRuleResetRequest[7][3][6] = 1; }, {Rules}},
      {"hub port", [](Quel_DataStore& d) { d.hubPort[6].powerEnable = 1; }, {HubPorts}},
      {"logHeaderPending", [](Quel_DataStore& d) { d.logHeaderPending = 0; }, {}},
      {"sampleTime", [](Quel_DataStore& d) { d.sampleTime = QDateTime::currentDateTime(); }, {}},
  };
  Quel_DataStore current;
  current.serialNumber = 0x1234ABCD;
  current.model = 4;
  for (const GateCase& c : cases) {
    // A new copy for each case keeps one case's change out of the next.
    Quel_DataStore requested = current;
    c.change(requested);
    EXPECT_EQ(differingBlocks(requested, current), c.differing) << c.name;
    // Whole-record equality is stricter than the gates together: it must notice the members that
    // no gate covers as well.
    EXPECT_FALSE(requested == current) << c.name;
  }
}

TEST(QuelDataStore, TravelsAsRegisteredMetaType) {
  // Must come first, because the lookups by name below find only types that have been registered.
  quel_registerMetaTypes();
  const int id = QMetaType::type("Quel_DataStore");
  // Fatal on failure, since the id is used further down to create and destroy an object.
  ASSERT_NE(id, QMetaType::UnknownType);
  EXPECT_EQ(id, qMetaTypeId<Quel_DataStore>());
  EXPECT_NE(QMetaType::type("std::string"), QMetaType::UnknownType);
  // "uint" is built into Qt and has a valid id, so equal ids also prove that the alias is
  // registered.
  EXPECT_EQ(QMetaType::type("uint32_t"), QMetaType::type("uint"));

  const Quel_DataStore original = filledRecord();
  const QVariant v = QVariant::fromValue(original);
  EXPECT_TRUE(v.value<Quel_DataStore>() == original);
  // What the meta-type system builds when it needs an empty value.
  void* made = QMetaType::create(id);
  EXPECT_TRUE(*static_cast<Quel_DataStore*>(made) == Quel_DataStore());
  // The caller owns what create() returns. Passing the same id makes Qt run the matching
  // destructor.
  QMetaType::destroy(id, made);
}

}  // namespace
