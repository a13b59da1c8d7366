// The relay, power, load, data-acquisition and digital I/O samplers against
// simulated modules over loopback TCP: the requests each call sends, in
// order, for the read-back and for requests; the stops after errors; and the
// records emitted.

#include <time.h>

#include <algorithm>
#include <functional>

#include "Korvane-models.h"
#include "QuelTables.h"
#include "sampler_rig.h"

namespace {

using namespace sampler_test;

// One request scenario. The change edits a copy of the newest sample, and the expected list holds
// just the writes, because the runner appends the read-back itself.
struct ApplyCase {
  const char* what;
  std::function<void(Quel_DataStore&)> change;
  Requests expected;  // before the read-back
};

// Takes a first sample (which reads the version), then runs each case as a
// request made from that sample and expects its writes, then `readBack`.
template <typename M>
void runApplyCases(Bench<M>& bench, const std::vector<ApplyCase>& cases, const Requests& readBack) {
  // The cases share one bench, so what one case writes is still in force for the next. Their order
  // matters: a case may switch off what an earlier one switched on.
  for (const ApplyCase& c : cases) {
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u) << c.what;
    Quel_DataStore request = bench.samples.back();
    c.change(request);
    bench.run(&request);
    Requests expected = c.expected;
    expected += readBack;
    EXPECT_EQ(bench.requests(), expected) << c.what;
    EXPECT_EQ(bench.samples.size(), 1u) << c.what;
    // A refused request would leave a message, so this also shows that the simulated module
    // accepted the writes.
    EXPECT_TRUE(bench.messages.empty()) << c.what;
  }
}

// --- Relay module ---

Requests relayReadBack(bool version) {
  Requests r;
  // A pin's state is read before its configuration, pin by pin, which makes eight requests ahead
  // of the four relay reads.
  for (int i = 0; i < 4; ++i) r += {get(cmd::kDigital, 0x02, i), get(cmd::kDigital, 0x01, i)};
  for (int j = 0; j < 4; ++j) r.push_back(get(cmd::kRelay, 0x01, j));
  r += systemTail(true, version);
  return r;
}

TEST(RelaySampler, FirstSampleReadsPinsRelaysAndTheSystem) {
  Bench<aZorkal> bench(18, 0x00180001, packVersion(1, 4, 2));
  ASSERT_TRUE(bench.connected);
  bench.device().setValue(cmd::kRelay, 0x01, 2, 1);
  bench.device().setValue(cmd::kDigital, 0x01, 3, 2);
  bench.run();
  EXPECT_EQ(bench.requests(), relayReadBack(true));
  ASSERT_EQ(bench.samples.size(), 1u);
  const Quel_DataStore& s = bench.samples[0];
  EXPECT_EQ(s.relayState[2], 1);
  EXPECT_EQ(s.relayState[0], 0);
  EXPECT_EQ(s.digitalConfig[3], 2);
  EXPECT_EQ(s.moduleAddress, 12);
  EXPECT_EQ(s.modelByte, 18);
  EXPECT_EQ(s.firmwareVersion, packVersion(1, 4, 2));
  // The flag drops to 0 once the version has been read, which is why the next run's read-back
  // leaves the version out.
  EXPECT_EQ(s.versionRequest, 0);
  EXPECT_FALSE(s.sampleTime.isNull());

  // Later samples skip the version and still read every configuration.
  bench.run();
  EXPECT_EQ(bench.requests(), relayReadBack(false));
}

// Samples carry the local date and time of the zone in force when the
// engine was made, with that zone's offset from UTC.
TEST(SampleTime, IsTheLocalTimeOfTheZone) {
  // qgetenv returns an empty array both for an unset variable and for one set to nothing, so
  // whether TZ existed is kept separately for the restore at the end.
  const QByteArray saved = qgetenv("TZ");
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  // The zones lie on both sides of UTC, and the last one has a half-hour offset, so a wrong sign
  // or an offset rounded to whole hours would show.
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    qputenv("TZ", zone);
    // The C library picks up the changed TZ here. It must happen before the bench is built,
    // because the samples use the zone in force at that moment.
    tzset();
    Bench<aZorkal> bench(18, 0x00180009);
    ASSERT_TRUE(bench.connected);
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u);
    const QDateTime& stamp = bench.samples[0].sampleTime;
    // The same instant converted again by Qt in the current zone. Comparing the text and then the
    // offset catches a stamp that shows the right clock time but claims another offset.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(stamp.toMSecsSinceEpoch(), Qt::LocalTime);
    EXPECT_EQ(stamp.toString(SAMPLE_TIME_FORMAT), local.toString(SAMPLE_TIME_FORMAT));
    EXPECT_EQ(stamp.offsetFromUtc(), local.offsetFromUtc());
  }
  if (hadZone)
    qputenv("TZ", saved);
  else
    qunsetenv("TZ");
  // Applies the restored TZ, so later tests in this process do not keep the last zone of the loop.
  tzset();
}

TEST(RelaySampler, RequestsWriteOnlyWhatChanged) {
  Bench<aZorkal> bench(18, 0x00180002);
  ASSERT_TRUE(bench.connected);
  runApplyCases(bench,
                {
                    {"relay 2 only", [](Quel_DataStore& r) { r.relayState[2] = 1; },
                     {set(cmd::kRelay, 0x01, 2, 1)}},
                    {"relay voltage opens the gate, writes nothing",
                     [](Quel_DataStore& r) { r.relayVoltage[1] = 5; }, {}},
                    {"configuration before state, no read flag",
                     [](Quel_DataStore& r) {
                       // The state is assigned first, yet the configuration must be written first,
                       // so the order has to come from the sampler.
                       r.digitalState[1] = 1;
                       r.digitalConfig[1] = 1;
                     },
                     {set(cmd::kDigital, 0x01, 1, 1), set(cmd::kDigital, 0x02, 1, 1)}},
                    {"an equal record writes nothing", [](Quel_DataStore&) {}, {}},
                    {"a stale read-only system field writes nothing",
                     [](Quel_DataStore& r) { r.inputVoltage += 1000; }, {}},
                    {"LED, save, router and software offset",
                     [](Quel_DataStore& r) {
                       // The save goes out as a call without a value, between the LED write and
                       // the router write.
                       r.userLed = 1;
                       r.saveRequest = 1;
                       r.router = 4;
                       r.softwareOffset = 2;
                     },
                     {set(kSys, 0x04, 0, 1), call(kSys, 0x0A, 0), set(kSys, 0x02, 0, 4), set(kSys, 0x0F, 0, 2)}},
                },
                relayReadBack(false));
  EXPECT_EQ(bench.current.relayState[2], 1);
  EXPECT_EQ(bench.current.digitalConfigReread, 1);  // neither consulted nor changed here
}

// Failures of writes and reads add up to one total. The two refused relay writes and the refused
// state read of pin 0 make three; the call still reads that pin's configuration, then ends before
// pin 1.
TEST(RelaySampler, TwoFailedWritesAndAFailedPinReadEndTheCallWithoutASample) {
  Bench<aZorkal> bench(18, 0x00180003);
  ASSERT_TRUE(bench.connected);
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.relayState[0] = 1;
  request.relayState[1] = 1;
  bench.device().forceError(cmd::kRelay, 0x01, kRefused);
  bench.device().forceError(cmd::kDigital, 0x02, kRefused);
  bench.run(&request);
  EXPECT_EQ(bench.requests(), (Requests{set(cmd::kRelay, 0x01, 0, 1), set(cmd::kRelay, 0x01, 1, 1),
                                        get(cmd::kDigital, 0x02, 0), get(cmd::kDigital, 0x01, 0)}));
  EXPECT_TRUE(bench.samples.empty());
  // Only the failed requests leave a text, in the order sent. The configuration read of pin 0
  // succeeds and is absent.
  EXPECT_EQ(bench.errorTexts(),
            (std::vector<std::string>{"quel.relay[0].setState(state);", "quel.relay[1].setState(state);",
                                      "quel.digital[0].getState(config);"}));
  ASSERT_FALSE(bench.messages.empty());
  // The message joins the module's name, its serial number as eight hexadecimal digits, the error
  // code and the text of the failed command.
  EXPECT_EQ(bench.messages[0].toStdString(), "Zorkal: 00180003, Error: 2 CMD: quel.relay[0].setState(state);");
}

TEST(RelaySampler, AResetWritesTheLedResetsAndEndsTheCall) {
  Bench<aZorkal> bench(18, 0x00180004);
  ASSERT_TRUE(bench.connected);
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.userLed = 1;
  // The router change must not be sent: the reset is handled after the LED but before the router,
  // and nothing follows it, not even a read-back.
  request.router = 6;
  request.resetRequest = 1;
  bench.run(&request);
  EXPECT_EQ(bench.requests(), (Requests{set(kSys, 0x04, 0, 1), call(kSys, 0x0B, 0)}));
  EXPECT_TRUE(bench.samples.empty());
}

// --- Power module ---

Requests powerReadBack(bool version) {
  Requests r;
  for (int i = 0; i < 2; ++i) r += {get(cmd::kDigital, 0x02, i), get(cmd::kDigital, 0x01, i)};
  // Rail 0 is read through ten options and rail 1 through five. The Kelvin sensing, mode and
  // set-point reads exist for rail 0 alone.
  for (uint8_t o : {0x03, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x01, 0x02, 0x04, 0x0B}) r.push_back(get(cmd::kRail, o, 0));
  for (uint8_t o : {0x03, 0x05, 0x0A, 0x01, 0x02}) r.push_back(get(cmd::kRail, o, 1));
  r += systemTail(true, version);
  return r;
}

TEST(PowerSampler, FirstSampleReadsBothRails) {
  Bench<aZorpa1> bench(14, 0x00140001);
  ASSERT_TRUE(bench.connected);
  // On this module the set-point is read through option 0x0B but written through 0x01, whose read
  // gives the measured voltage. The two values therefore have to be preset and checked separately.
  bench.device().setValue(cmd::kRail, 0x0B, 0, 4200000);
  bench.device().setValue(cmd::kRail, 0x02, 1, 120000);
  bench.run();
  EXPECT_EQ(bench.requests(), powerReadBack(true));
  ASSERT_EQ(bench.samples.size(), 1u);
  const Quel_DataStore& s = bench.samples[0];
  EXPECT_EQ(s.rail[0].voltage, 0);  // the rails start switched off
  EXPECT_EQ(s.rail[0].voltageSetpoint, 4200000);
  EXPECT_EQ(s.rail[1].voltage, 0);
  EXPECT_EQ(s.rail[1].current, 120000);
  EXPECT_EQ(s.rail[1].voltageSetpoint, 0);  // not read for rail 1
  EXPECT_EQ(s.inputVoltage, 12000000u);
}

TEST(PowerSampler, RequestsWriteInTheRailOrder) {
  Bench<aZorpa1> bench(14, 0x00140002);
  ASSERT_TRUE(bench.connected);
  runApplyCases(
      bench,
      {
          {"clear faults of rail 1 only", [](Quel_DataStore& r) { r.rail[1].clearFaultsRequest = 1; },
           {call(cmd::kRail, 0x14, 1)}},
          {"both clear faults and rail 0's enable",
           [](Quel_DataStore& r) {
             // The faults are cleared after the enable write, and rail 0 is finished before rail
             // 1.
             r.rail[0].clearFaultsRequest = 1;
             r.rail[1].clearFaultsRequest = 1;
             r.rail[0].enable = 1;
           },
           {set(cmd::kRail, 0x05, 0, 1), call(cmd::kRail, 0x14, 0), call(cmd::kRail, 0x14, 1)}},
          {"rail 0: set-point and Kelvin sensing before enable, limit and mode",
           [](Quel_DataStore& r) {
             // The edits are listed in a different order from the expected writes. The set-point
             // of 3000000 goes to option 0x01 first and the mode goes last.
             r.rail[0].operationalMode = 2;
             r.rail[0].currentLimit = 750000;
             r.rail[0].enable = 0;  // the case before switched it on
             r.rail[0].kelvinSensingEnable = 1;
             r.rail[0].voltageSetpoint = 3000000;
           },
           {set(cmd::kRail, 0x01, 0, 3000000, 4), set(cmd::kRail, 0x07, 0, 1), set(cmd::kRail, 0x05, 0, 0),
            set(cmd::kRail, 0x03, 0, 750000, 4), set(cmd::kRail, 0x09, 0, 2)}},
          {"rail 1's set-point and Kelvin sensing are not written",
           [](Quel_DataStore& r) {
             // Both fields are writable on rail 0, so the same edits on rail 1 show that the
             // sampler treats the rails differently.
             r.rail[1].voltageSetpoint = 1000000;
             r.rail[1].kelvinSensingEnable = 1;
           },
           {}},
          {"digital pin 0", [](Quel_DataStore& r) { r.digitalState[0] = 1; }, {set(cmd::kDigital, 0x02, 0, 1)}},
          {"an equal record writes nothing", [](Quel_DataStore&) {}, {}},
      },
      powerReadBack(false));
}

TEST(PowerSampler, ARequestFromAnOlderSampleWritesOnlyWhatTheUserChanged) {
  Bench<aZorpa1> bench(14, 0x00140003);
  ASSERT_TRUE(bench.connected);
  bench.run();
  // A copy, because the next run replaces the bench's samples.
  const Quel_DataStore older = bench.samples.back();
  bench.device().setValue(cmd::kRail, 0x01, 1, 3100000);  // the reading moves
  bench.run();
  // Makes sure the older sample is really out of date; otherwise the test would pass without
  // comparing against the right record.
  ASSERT_EQ(bench.current.rail[1].voltage, 3100000);
  Quel_DataStore request = older;
  request.rail[1].enable = 1;
  // The second record is the one the user started from. Changes are found against it, so the
  // voltage that moved in the meantime does not count as an edit, and the enable is the single
  // write.
  bench.run(&request, &older);
  Requests expected = {set(cmd::kRail, 0x05, 1, 1)};
  expected += powerReadBack(false);
  EXPECT_EQ(bench.requests(), expected);
  ASSERT_EQ(bench.samples.size(), 1u);
  EXPECT_EQ(bench.samples[0].rail[1].enable, 1);
}

// The third failure is the read of option 0x07, but the call looks at its failure count only after
// the mode read. Options 0x08 and 0x09 are thus still sent, while 0x0A and all of rail 1 are not.
TEST(PowerSampler, ThreeFailedRailReadsStopAfterTheModeRead) {
  Bench<aZorpa1> bench(14, 0x00140004);
  ASSERT_TRUE(bench.connected);
  bench.device().forceError(cmd::kRail, 0x03, kRefused);
  bench.device().forceError(cmd::kRail, 0x05, kRefused);
  bench.device().forceError(cmd::kRail, 0x07, kRefused);
  bench.run();
  Requests expected;
  for (int i = 0; i < 2; ++i) expected += {get(cmd::kDigital, 0x02, i), get(cmd::kDigital, 0x01, i)};
  for (uint8_t o : {0x03, 0x05, 0x07, 0x08, 0x09}) expected.push_back(get(cmd::kRail, o, 0));
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_TRUE(bench.samples.empty());
  EXPECT_EQ(bench.current.versionRequest, 1);  // the version read is still pending
  EXPECT_EQ(bench.errorTexts(), (std::vector<std::string>{"quel.rail[0].getCurrentLimit(&current)",
                                                          "quel.rail[0].getEnable(&externalEnable)",
                                                          "quel.rail[0].getKelvinSensingEnable(&kSense)"}));
}

// --- Electronic load ---

// The set-point of the mode's family is read; the others are not.
Requests loadReadBack(int family, bool version) {
  Requests r;
  // Pins first, then the rail in a fixed order, with the one live set-point slotted into its own
  // place rather than added at the end. Families above 3 add no set-point read.
  for (int i = 0; i < 4; ++i) r += {get(cmd::kDigital, 0x02, i), get(cmd::kDigital, 0x01, i)};
  for (uint8_t o : {0x09, 0x03, 0x0E, 0x0D, 0x05, 0x0A, 0x01}) r.push_back(get(cmd::kRail, o, 0));
  if (family == 1) r.push_back(get(cmd::kRail, 0x0B, 0));
  r.push_back(get(cmd::kRail, 0x02, 0));
  if (family == 0) r.push_back(get(cmd::kRail, 0x0C, 0));
  r.push_back(get(cmd::kRail, 0x0F, 0));
  if (family == 2) r.push_back(get(cmd::kRail, 0x10, 0));
  r += {get(cmd::kRail, 0x11, 0), get(cmd::kRail, 0x12, 0)};
  if (family == 3) r.push_back(get(cmd::kRail, 0x13, 0));
  r.push_back(get(cmd::kRail, 0x04, 0));
  r += systemTail(true, version);
  return r;
}

// The upper four bits of the mode select the family and the lower four do not matter: 0x2F is
// family 2 and 0x33 family 3. Modes 0x40 and 0xF1 belong to no set-point, so all four must show
// zero.
TEST(LoadSampler, OnlyTheLiveSetpointIsReadTheOthersShowZero) {
  struct Case {
    uint8_t mode;
    int family;
  };
  for (const Case c : {Case{0x05, 0}, Case{0x12, 1}, Case{0x2F, 2}, Case{0x33, 3}, Case{0x40, 4}, Case{0xF1, 15}}) {
    // A new bench per mode, so the version read is expected again in each round.
    Bench<aZorbel1> bench(23, 0x00230001);
    ASSERT_TRUE(bench.connected);
    bench.device().setValue(cmd::kRail, 0x09, 0, c.mode);
    bench.device().setValue(cmd::kRail, 0x0B, 0, 11000000);
    bench.device().setValue(cmd::kRail, 0x10, 0, 5000);
    bench.device().setValue(cmd::kRail, 0x13, 0, 2400);
    RailData_t& before = bench.current.rail[0];
    // Seeded with a value no device read returns, so a zero in the sample proves that the run
    // cleared the field rather than left it alone.
    before.voltageSetpoint = before.currentSetpoint = before.powerSetpoint = before.resistanceSetpoint = 7;
    bench.run();
    EXPECT_EQ(bench.requests(), loadReadBack(c.family, true)) << int(c.mode);
    ASSERT_EQ(bench.samples.size(), 1u);
    const RailData_t& r = bench.samples[0].rail[0];
    EXPECT_EQ(r.operationalMode, c.mode);
    // The test presets no current set-point; 500000 is what the simulated load starts with.
    EXPECT_EQ(r.currentSetpoint, c.family == 0 ? 500000 : 0) << int(c.mode);
    EXPECT_EQ(r.voltageSetpoint, c.family == 1 ? 11000000 : 0) << int(c.mode);
    EXPECT_EQ(r.powerSetpoint, c.family == 2 ? 5000 : 0) << int(c.mode);
    EXPECT_EQ(r.resistanceSetpoint, c.family == 3 ? 2400 : 0) << int(c.mode);
    EXPECT_EQ(r.voltage, 12000000);
    EXPECT_EQ(r.power, 0);  // the load starts switched off
  }
}

TEST(LoadSampler, RequestsWriteLimitsAndSetpointsBeforeTheModeAndClearFaultsLast) {
  Bench<aZorbel1> bench(23, 0x00230002);
  ASSERT_TRUE(bench.connected);
  runApplyCases(bench,
                {
                    {"clear faults only", [](Quel_DataStore& r) { r.rail[0].clearFaultsRequest = 1; },
                     {call(cmd::kRail, 0x14, 0)}},
                    {"mode and current set-point: set-point first",
                     [](Quel_DataStore& r) {
                       // The mode is assigned first but must be written last, so the load does not
                       // enter a mode whose set-point is still the old one.
                       r.rail[0].operationalMode = 0x05;
                       r.rail[0].currentSetpoint = 250000;
                     },
                     {set(cmd::kRail, 0x0C, 0, 250000, 4), set(cmd::kRail, 0x09, 0, 0x05)}},
                    {"every field",
                     [](Quel_DataStore& r) {
                       // The fields are assigned in exactly the reverse of the expected writes, so
                       // a sampler that followed any order but its own would fail. Mode 0x02 stays
                       // in family 0, so the shared read-back still reads the current set-point
                       // alone, although all four were written.
                       RailData_t& x = r.rail[0];
                       x.clearFaultsRequest = 1;
                       x.operationalMode = 0x02;
                       x.resistanceSetpoint = 33;
                       x.powerSetpoint = 44;
                       x.powerLimit = 55;
                       x.voltageSetpoint = 66;
                       x.voltageMinLimit = 77;
                       x.voltageMaxLimit = 88;
                       x.currentSetpoint = 99;
                       x.currentLimit = 111;
                       x.enable = 1;
                     },
                     {set(cmd::kRail, 0x05, 0, 1), set(cmd::kRail, 0x03, 0, 111, 4), set(cmd::kRail, 0x0C, 0, 99, 4),
                      set(cmd::kRail, 0x0E, 0, 88, 4), set(cmd::kRail, 0x0D, 0, 77, 4), set(cmd::kRail, 0x0B, 0, 66, 4),
                      set(cmd::kRail, 0x11, 0, 55, 4), set(cmd::kRail, 0x10, 0, 44, 4), set(cmd::kRail, 0x13, 0, 33, 4),
                      set(cmd::kRail, 0x09, 0, 0x02), call(cmd::kRail, 0x14, 0)}},
                    {"a pin's configuration", [](Quel_DataStore& r) { r.digitalConfig[2] = 1; },
                     {set(cmd::kDigital, 0x01, 2, 1)}},
                    {"an equal record writes nothing", [](Quel_DataStore&) {}, {}},
                },
                loadReadBack(0, false));
  // The request flag does not stay in the record, so the next request does not clear the faults
  // again.
  EXPECT_EQ(bench.current.rail[0].clearFaultsRequest, 0);
}

// The limits fail at options 0x03, 0x0E and 0x0D. The enable read that follows them is still sent,
// and the call ends before 0x0A.
TEST(LoadSampler, ThreeFailedLimitReadsStopAfterTheEnableRead) {
  Bench<aZorbel1> bench(23, 0x00230003);
  ASSERT_TRUE(bench.connected);
  bench.device().forceError(cmd::kRail, 0x03, kRefused);
  bench.device().forceError(cmd::kRail, 0x0E, kRefused);
  bench.device().forceError(cmd::kRail, 0x0D, kRefused);
  bench.run();
  Requests expected;
  for (int i = 0; i < 4; ++i) expected += {get(cmd::kDigital, 0x02, i), get(cmd::kDigital, 0x01, i)};
  for (uint8_t o : {0x09, 0x03, 0x0E, 0x0D, 0x05}) expected.push_back(get(cmd::kRail, o, 0));
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_TRUE(bench.samples.empty());
}

// --- Data-acquisition modules ---

struct DaqReads {
  // What varies in a read-back: ranges and enables are read only while marked for rereading, so
  // empty lists describe a settled module.
  std::vector<int> ranges;   // channels whose range is read
  std::vector<int> enables;  // output channels whose enable is read
  std::vector<int> pinsWithoutState;
  bool version = false;
};

// Plain linear search; the lists hold at most 18 entries.
bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

Requests daqReadBack(const DaqReads& d) {
  Requests r;
  for (int k = 0; k < 18; ++k) {
    // The voltage of each of the 18 channels is read in every sample, and a pending range or
    // enable read follows its own channel's voltage directly.
    r.push_back(get(cmd::kAnalog, 0x03, k));
    if (has(d.ranges, k)) r.push_back(get(cmd::kAnalog, 0x08, k));
    if (has(d.enables, k)) r.push_back(get(cmd::kAnalog, 0x09, k));
  }
  for (int i = 0; i < 2; ++i) {
    // Configuration before state, the reverse of the relay module's order, because the
    // configuration decides whether the state is read at all.
    r.push_back(get(cmd::kDigital, 0x01, i));
    if (!has(d.pinsWithoutState, i)) r.push_back(get(cmd::kDigital, 0x02, i));
  }
  r += systemTail(true, d.version);
  return r;
}

// Shared by both data-acquisition modules: all 18 ranges and the enables of outputs 16 and 17 are
// pending at first, and the second run must show that they were read just once.
template <typename M>
void daqFirstSample(uint8_t model) {
  Bench<M> bench(model, 0x00200001);
  ASSERT_TRUE(bench.connected);
  bench.device().setValue(cmd::kDigital, 0x01, 1, 4);
  // Preset to 1 so that the check below can tell a kept state from one that was read or reset.
  bench.current.digitalState[1] = 1;
  std::vector<int> all;
  for (int k = 0; k < 18; ++k) all.push_back(k);
  bench.run();
  EXPECT_EQ(bench.requests(), daqReadBack({all, {16, 17}, {1}, true}));
  ASSERT_EQ(bench.samples.size(), 1u);
  const Quel_DataStore& s = bench.samples[0];
  EXPECT_EQ(s.analog[4].voltage, 1250000);
  EXPECT_EQ(s.analog[3].range, 12);
  EXPECT_EQ(s.analog[4].range, 9);
  EXPECT_EQ(s.analog[16].enable, 1);
  // The reread marks are cleared by the reads, which is what makes the second run shorter.
  EXPECT_EQ(s.analog[0].rangeReread, 0);
  EXPECT_EQ(s.analog[17].enableReread, 0);
  // A successful read stamps its time with a large value; a failed one leaves 0.0, as a later test
  // checks.
  EXPECT_GT(s.analog[9].voltageTime, 1.0e9);
  EXPECT_EQ(s.digitalConfig[1], 4);
  EXPECT_EQ(s.digitalState[1], 1);  // a pin configured as 4 keeps its state
  EXPECT_EQ(s.digitalConfigReread, 0);
  // Afterwards: voltages, pins and the system only.
  bench.run();
  EXPECT_EQ(bench.requests(), daqReadBack({{}, {}, {1}, false}));
}

TEST(DataAcquisitionSampler, FirstSampleReadsEveryRangeAndBothEnables) {
  daqFirstSample<aZordi1>(20);
  daqFirstSample<aZordi2>(22);
}

// Channels 16 and 17 are outputs and the others inputs, so a new voltage for channel 3 sends
// nothing while one for channel 16 is written. A changed range or enable is reread for that
// channel alone: range 1 on channel 5 adds a single range read.
TEST(DataAcquisitionSampler, RequestsWriteOutputsAndRangesAndRereadOnlyThose) {
  struct Case {
    const char* what;
    std::function<void(Quel_DataStore&)> change;
    Requests writes;
    DaqReads reads;
  };
  const std::vector<Case> cases = {
      {"voltage of an input channel", [](Quel_DataStore& r) { r.analog[3].voltage = 1; }, {}, {}},
      {"voltage of output 16", [](Quel_DataStore& r) { r.analog[16].voltage = 2500000; },
       {set(cmd::kAnalog, 0x03, 16, 2500000, 4)}, {}},
      {"range of channel 5", [](Quel_DataStore& r) { r.analog[5].range = 1; }, {set(cmd::kAnalog, 0x08, 5, 1)},
       {{5}, {}, {}}},
      {"range 255 is refused and read back", [](Quel_DataStore& r) { r.analog[2].range = 255; }, {}, {{2}, {}, {}}},
      {"enable of output 17", [](Quel_DataStore& r) { r.analog[17].enable = 0; }, {set(cmd::kAnalog, 0x09, 17, 0)},
       {{}, {17}, {}}},
      {"a voltage time only", [](Quel_DataStore& r) { r.analog[8].voltageTime = 1.5; }, {}, {}},
      {"digital pin 1", [](Quel_DataStore& r) {
         // Unlike a range or an enable, a pin needs no reread mark, since both pins'
         // configurations are part of every read-back here.
         r.digitalConfig[1] = 1;
         r.digitalState[1] = 1;
       },
       {set(cmd::kDigital, 0x01, 1, 1), set(cmd::kDigital, 0x02, 1, 1)}, {}},
  };
  Bench<aZordi1> bench(20, 0x00200002);
  ASSERT_TRUE(bench.connected);
  for (const Case& c : cases) {
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u) << c.what;
    Quel_DataStore request = bench.samples.back();
    c.change(request);
    bench.run(&request);
    Requests expected = c.writes;
    expected += daqReadBack(c.reads);
    EXPECT_EQ(bench.requests(), expected) << c.what;
    EXPECT_EQ(bench.samples.size(), 1u) << c.what;
    EXPECT_TRUE(bench.messages.empty()) << c.what;
  }
  // The refused 255 was never sent, yet it marked the range for rereading, so the device's 9 has
  // replaced it in the record.
  EXPECT_EQ(bench.current.analog[2].range, 9);  // the device's range again
  EXPECT_EQ(bench.current.analog[17].enable, 0);
  EXPECT_EQ(bench.current.analog[16].voltage, 2500000);
}

TEST(DataAcquisitionSampler, FailedVoltageReadsClearTheirTimeAndStopTheCall) {
  Bench<aZordi2> bench(22, 0x00220003);
  ASSERT_TRUE(bench.connected);
  // Uses up the pending range and enable reads and stamps the voltage times, so the failing run
  // sends nothing but voltage reads and the zeros below cannot be leftovers.
  bench.run();
  bench.device().forceError(cmd::kAnalog, 0x03, kRefused, 7);  // channels 7 on fail
  bench.run();
  Requests expected;
  // Channels 7, 8 and 9 are the three failures, so ten voltage reads go out and channels 10 to 17
  // are never asked.
  for (int k = 0; k <= 9; ++k) expected.push_back(get(cmd::kAnalog, 0x03, k));
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_TRUE(bench.samples.empty());
  for (int k = 0; k < 7; ++k) EXPECT_GT(bench.current.analog[k].voltageTime, 1.0e9) << k;
  // Cleared rather than kept from the first run, so an old voltage cannot pass for a fresh one.
  for (int k = 7; k <= 9; ++k) EXPECT_EQ(bench.current.analog[k].voltageTime, 0.0) << k;
  EXPECT_EQ(bench.errorTexts()[0], "quel.analog[7].getVoltage(&voltage);");
}

// --- Digital I/O and serial module ---

Requests zorlanReadBack(bool configs, bool version) {
  Requests r;
  for (int i = 0; i < 8; ++i) {
    r.push_back(get(cmd::kDigital, 0x02, i));
    // All or nothing: a single pending flag covers the eight pins, so changing one pin rereads
    // every configuration.
    if (configs) r.push_back(get(cmd::kDigital, 0x01, i));
  }
  for (uint8_t o : {0x05, 0x09, 0x0A, 0x01, 0x04}) r.push_back(get(cmd::kRail, o, 0));
  // Rails 1 and 2 have only their enable and voltage read, in that order.
  r += {get(cmd::kRail, 0x05, 1), get(cmd::kRail, 0x01, 1), get(cmd::kRail, 0x05, 2), get(cmd::kRail, 0x01, 2),
        get(cmd::kUSB, 0x09, 0)};
  for (int j = 0; j < 4; ++j) r.push_back(get(cmd::kUART, 0x01, j));
  r += systemTail(true, version);
  return r;
}

TEST(DigitalIOSampler, FirstSampleReadsConfigurationsThenOnlyAfterAConfigurationWrite) {
  Bench<aZorlan> bench(13, 0x00130001);
  ASSERT_TRUE(bench.connected);
  bench.device().setValue(cmd::kUART, 0x01, 3, 1);
  bench.run();
  EXPECT_EQ(bench.requests(), zorlanReadBack(true, true));
  ASSERT_EQ(bench.samples.size(), 1u);
  EXPECT_EQ(bench.samples[0].uartEnable[3], 1);
  // The rail values are the simulated module's starting values; this test presets only UART 3.
  EXPECT_EQ(bench.samples[0].rail[2].voltage, 1800000);
  EXPECT_EQ(bench.samples[0].rail[0].temperature, 30000000);
  EXPECT_EQ(bench.samples[0].digitalConfigReread, 0);
  bench.run();
  EXPECT_EQ(bench.requests(), zorlanReadBack(false, false));

  Quel_DataStore request = bench.samples.back();
  // Pin 3 alone is changed, but the expected read-back contains the configurations of all eight
  // pins, and the version stays out because it was read in the first run.
  request.digitalConfig[3] = 1;
  bench.run(&request);
  Requests expected = {set(cmd::kDigital, 0x01, 3, 1)};
  expected += zorlanReadBack(true, false);
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_EQ(bench.current.digitalConfig[3], 1);
}

TEST(DigitalIOSampler, RequestsWriteRailsHubModeAndUarts) {
  Bench<aZorlan> bench(13, 0x00130002);
  ASSERT_TRUE(bench.connected);
  bench.run();  // the configurations, read once
  // None of these cases touches a pin's configuration, so one read-back without configurations
  // fits them all.
  runApplyCases(bench,
                {
                    {"UART 2 at 5 over 0 switches it on", [](Quel_DataStore& r) { r.uartEnable[2] = 5; },
                     {set(cmd::kUART, 0x01, 2, 1)}},
                    {"UART 2 at 0 over 1 switches it off", [](Quel_DataStore& r) { r.uartEnable[2] = 0; },
                     {set(cmd::kUART, 0x01, 2, 0)}},
                    {"rail 0's set-point and rail 1's mode are not written",
                     [](Quel_DataStore& r) {
                       // The same two fields with the rails swapped are written in the next case:
                       // the mode belongs to rail 0 and the set-point to rail 1.
                       r.rail[0].voltageSetpoint = 1;
                       r.rail[1].operationalMode = 1;
                     },
                     {}},
                    {"rail 0's mode, rail 1's enable and set-point",
                     [](Quel_DataStore& r) {
                       // Rail 0 goes before rail 1, and on rail 1 the enable goes before the
                       // set-point, which is written through option 0x01 although that option
                       // reads back the measured voltage.
                       r.rail[0].operationalMode = 3;
                       r.rail[1].enable = 0;
                       r.rail[1].voltageSetpoint = 2500000;
                     },
                     {set(cmd::kRail, 0x09, 0, 3), set(cmd::kRail, 0x05, 1, 0), set(cmd::kRail, 0x01, 1, 2500000, 4)}},
                    {"hub mode", [](Quel_DataStore& r) { r.hubMode = 0x1234; }, {set(cmd::kUSB, 0x09, 0, 0x1234, 4)}},
                    {"another USB field writes nothing", [](Quel_DataStore& r) { r.usbPortMode[0] = 9; }, {}},
                    {"an equal record writes nothing", [](Quel_DataStore&) {}, {}},
                },
                zorlanReadBack(false, false));
  EXPECT_EQ(bench.current.hubMode, 0x1234u);
}

TEST(DigitalIOSampler, AStopInsideThePinsLeavesTheConfigurationReadsPending) {
  Bench<aZorlan> bench(13, 0x00130003);
  ASSERT_TRUE(bench.connected);
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.digitalConfig[5] = 1;
  // Without an option the fault covers all digital requests, so the configuration write and both
  // reads of pin 0 fail, and these three failures end the call before pin 1.
  bench.device().forceError(cmd::kDigital, std::nullopt, kRefused);
  bench.run(&request);
  EXPECT_EQ(bench.requests(), (Requests{set(cmd::kDigital, 0x01, 5, 1), get(cmd::kDigital, 0x02, 0),
                                        get(cmd::kDigital, 0x01, 0)}));
  EXPECT_TRUE(bench.samples.empty());
  // The flag is cleared only after the configurations have been read, so a call that stops among
  // the pins leaves the work for the next one.
  EXPECT_EQ(bench.current.digitalConfigReread, 1);
  bench.device().clearFaults();
  // A plain run without a request is enough: the flag alone brings the eight configuration reads
  // back, and afterwards it is clear.
  bench.run();
  EXPECT_EQ(bench.requests(), zorlanReadBack(true, false));
  EXPECT_EQ(bench.current.digitalConfigReread, 0);
}

}  // namespace
