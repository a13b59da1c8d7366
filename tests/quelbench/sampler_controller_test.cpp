// The four controller samplers (models 4, 5, 15 and 16) against simulated
// controllers over loopback TCP: the read-back and what is read only when
// due, analog requests by flag or by value, the clock written whole, the
// clock's read pacing across the counter's wrap, the hardware offset, and
// the stops after errors.

#include <algorithm>
#include <array>
#include <functional>

#include "Korvane-models.h"
#include "sampler_rig.h"

namespace {

using namespace sampler_test;

// Pins are numbered 0 to 14 and channels 0 to 3; the expected lists are built from these two
// counts.
constexpr int kPins = 15;
constexpr int kChannels = 4;

// What one read-back reads beyond the reads of every call.
struct Due {
  bool pinConfigs = false;
  std::array<bool, kChannels> channelConfigs = {};
  bool fullClock = false;
  bool version = false;
};

// Builds the expected read-back in the order the sampler must send it, as the tests compare whole
// lists. With nothing due it holds 15 pin states, 8 channel reads and 2 clock reads, 25 requests
// before the system tail; with everything due it holds 30, 12 and 6, which makes 48.
Requests readBack(const Due& due, bool hardwareOffset) {
  Requests r;
  for (int i = 0; i < kPins; ++i) {
    r.push_back(get(cmd::kDigital, 0x02, i));
    // The state comes before the configuration of the same pin. The stop tests depend on this:
    // when pin states fail, the last request is a configuration.
    if (due.pinConfigs) r.push_back(get(cmd::kDigital, 0x01, i));
  }
  for (int k = 0; k < kChannels; ++k) {
    if (due.channelConfigs[k]) r.push_back(get(cmd::kAnalog, 0x01, k));
    r += {get(cmd::kAnalog, 0x02, k), get(cmd::kAnalog, 0x03, k)};
  }
  if (due.fullClock) {
    // Options 1 to 4 are year, month, day and hour, read only when due. Minute and second, options
    // 5 and 6, are read in each call that gets this far.
    for (uint8_t option = 0x01; option <= 0x04; ++option) r.push_back(get(cmd::kClock, option, 0));
  }
  r += {get(cmd::kClock, 0x05, 0), get(cmd::kClock, 0x06, 0)};
  r += systemTail(hardwareOffset, due.version);
  return r;
}

// Matches a default record: its reread flags and versionRequest are 1, and its clock counter is 0,
// a multiple of ten.
Due firstSample() {
  Due due;
  due.pinConfigs = true;
  due.channelConfigs = {true, true, true, true};
  due.fullClock = true;
  due.version = true;
  return due;
}

// The two points in which the four samplers differ.
struct Controller {
  uint8_t model;
  // True when the changed flags decide which analog values are written, false when a difference in
  // value decides.
  bool analogByFlags;
  bool hardwareOffset;
};
// The four models cover the four combinations of the two properties, so neither can stand in for
// the other in a test.
constexpr Controller kPirrel{4, true, false};
constexpr Controller kWirrel{5, false, false};
constexpr Controller kZorwe{15, false, true};
constexpr Controller kZorvu{16, true, true};

// Runs `check` once per controller model with a fresh bench.
void forEachController(const std::function<void(const Controller&, uint32_t serial)>& check);

template <typename M>
void firstAndLaterSamples(const Controller& c, uint32_t serial) {
  Bench<M> bench(c.model, serial);
  ASSERT_TRUE(bench.connected);
  // The device holds 6 while the record is preset to 0xEE below. After the run, 6 proves that the
  // offset was read and 0xEE that the record was left alone.
  bench.device().setValue(kSys, 0x0D, 0, 6);  // hardware offset
  bench.device().setValue(cmd::kAnalog, 0x03, 2, 1234567);
  bench.device().setValue(cmd::kClock, 0x01, 0, 2031);
  bench.current.hardwareOffset = 0xEE;
  bench.run();
  EXPECT_EQ(bench.requests(), readBack(firstSample(), c.hardwareOffset));
  ASSERT_EQ(bench.samples.size(), 1u);
  const Quel_DataStore& s = bench.samples[0];
  EXPECT_EQ(s.hardwareOffset, c.hardwareOffset ? 6 : 0xEE) << "read by 15 and 16 only";
  EXPECT_EQ(s.analog[2].voltage, 1234567);
  EXPECT_EQ(s.clock.year, 2031);
  // Reading a configuration clears the flag that asked for it, which is why the second run below
  // must not ask again.
  EXPECT_EQ(s.digitalConfigReread, 0);
  for (int k = 0; k < kChannels; ++k) EXPECT_EQ(s.analog[k].configurationReread, 0) << k;
  EXPECT_EQ(s.versionRequest, 0);

  // The next sample reads neither configurations, the whole clock nor the
  // version.
  bench.run();
  EXPECT_EQ(bench.requests(), readBack(Due(), c.hardwareOffset));
  // Still one: the bench holds the samples of the latest run, not a running total.
  EXPECT_EQ(bench.samples.size(), 1u);
}

void forEachController(const std::function<void(const Controller&, uint32_t serial)>& check) {
  for (const Controller& c : {kPirrel, kWirrel, kZorwe, kZorvu}) {
    SCOPED_TRACE("model " + std::to_string(c.model));
    check(c, 0x00C00000u | c.model);
  }
}

// Turns the model number, known at run time, into a sampler type. The bench is passed as a
// temporary, so `f` has to take it as `auto&&`, and its body is compiled once per sampler. Model
// 16 falls under the default.
template <typename F>
void byModel(const Controller& c, uint32_t serial, F&& f) {
  switch (c.model) {
    case 4: f(Bench<aPirrel>(c.model, serial)); break;
    case 5: f(Bench<aWirrel>(c.model, serial)); break;
    case 15: f(Bench<aZorwe>(c.model, serial)); break;
    default: f(Bench<aZorvu>(c.model, serial)); break;
  }
}

TEST(ControllerSampler, FirstSampleReadsEverythingLaterOnesOnlyWhatIsDue) {
  forEachController([](const Controller& c, uint32_t serial) {
    switch (c.model) {
      case 4: firstAndLaterSamples<aPirrel>(c, serial); break;
      case 5: firstAndLaterSamples<aWirrel>(c, serial); break;
      case 15: firstAndLaterSamples<aZorwe>(c, serial); break;
      default: firstAndLaterSamples<aZorvu>(c, serial); break;
    }
  });
}

struct ApplyCase {
  const char* what;
  std::function<void(Quel_DataStore&)> change;  // on a copy of the last sample
  Requests byFlags;                              // writes of models 4 and 16
  Requests byValue;                              // writes of models 5 and 15
};

// A configuration written is read back in the same call: a pin's makes every
// pin's configuration read, a channel's that channel's.
Due dueAfter(const Requests& writes) {
  // Works out from the expected writes which configurations the same call must read again. rfind
  // with position 0 only tries the start of the string, so it serves as a "starts with" test.
  Due due;
  for (const std::string& w : writes) {
    if (w.rfind(hex({cmd::kDigital, 0x81}), 0) == 0) due.pinConfigs = true;
    for (int k = 0; k < kChannels; ++k) {
      // The pattern is made with value 0 and cut to its first 8 characters, so that the value
      // written, such as the 2 for channel 1 below, plays no part in the match.
      if (w.rfind(set(cmd::kAnalog, 0x01, k, 0).substr(0, 8), 0) == 0) due.channelConfigs[k] = true;
    }
  }
  return due;
}

Due pinConfigsDue() {
  Due d;
  d.pinConfigs = true;
  return d;
}

// The cases run in this order on one bench, so what a case writes is still on the device for the
// next ones. Values expected here, such as 12000 and then 13000 for channel 3, depend on that
// order.
const std::vector<ApplyCase>& applyCases() {
  static const std::vector<ApplyCase> cases = {
      // The simulated controller's channel 3 reads 12000 uV at first.
      {"flag set, voltage unchanged", [](Quel_DataStore& r) { r.analog[3].voltageChanged = 1; },
       {set(cmd::kAnalog, 0x03, 3, 12000, 4)}, {}},
      {"voltage differs, flag clear", [](Quel_DataStore& r) { r.analog[3].voltage += 1000; }, {},
       {set(cmd::kAnalog, 0x03, 3, 13000, 4)}},
      {"value and its flag", [](Quel_DataStore& r) {
         // Value and flag are set together, so both kinds of sampler must write, and write the
         // same.
         r.analog[0].rawValue = 0x1234;
         r.analog[0].rawValueChanged = 1;
       },
       {set(cmd::kAnalog, 0x02, 0, 0x1234, 2)}, {set(cmd::kAnalog, 0x02, 0, 0x1234, 2)}},
      {"configuration and its flag: read back in the same call", [](Quel_DataStore& r) {
         r.analog[1].configuration = 2;
         r.analog[1].configurationChanged = 1;
       },
       {set(cmd::kAnalog, 0x01, 1, 2)}, {set(cmd::kAnalog, 0x01, 1, 2)}},
      {"all three flags of a channel, nothing changed", [](Quel_DataStore& r) {
         // Flags alone make models 4 and 16 write back the values of the sample, in the order
         // configuration, raw value, voltage. Models 5 and 15 see no difference and write nothing.
         r.analog[2].configurationChanged = 1;
         r.analog[2].rawValueChanged = 1;
         r.analog[2].voltageChanged = 1;
       },
       {set(cmd::kAnalog, 0x01, 2, 0), set(cmd::kAnalog, 0x02, 2, 0x8000, 2), set(cmd::kAnalog, 0x03, 2, 825000, 4)},
       {}},
      {"one pin's configuration: every configuration read back", [](Quel_DataStore& r) {
         r.digitalConfig[7] = 1;
       },
       {set(cmd::kDigital, 0x01, 7, 1)}, {set(cmd::kDigital, 0x01, 7, 1)}},
      {"pin state", [](Quel_DataStore& r) { r.digitalState[14] = 0; }, {set(cmd::kDigital, 0x02, 14, 0)},
       {set(cmd::kDigital, 0x02, 14, 0)}},
      // The device's clock runs: the sample's second is pinned so that the
      // values written are known whatever second the sample was taken in.
      {"the minute alone: the whole clock, year first",
       [](Quel_DataStore& r) {
         r.clock.minute = 42;
         r.clock.second = 0;
       },
       {set(cmd::kClock, 0x01, 0, 2024, 2), set(cmd::kClock, 0x02, 0, 6), set(cmd::kClock, 0x03, 0, 15),
        set(cmd::kClock, 0x04, 0, 12), set(cmd::kClock, 0x05, 0, 42), set(cmd::kClock, 0x06, 0, 0)},
       {set(cmd::kClock, 0x01, 0, 2024, 2), set(cmd::kClock, 0x02, 0, 6), set(cmd::kClock, 0x03, 0, 15),
        set(cmd::kClock, 0x04, 0, 12), set(cmd::kClock, 0x05, 0, 42), set(cmd::kClock, 0x06, 0, 0)}},
      {"an equal record", [](Quel_DataStore&) {}, {}, {}},
      {"LED and software offset last", [](Quel_DataStore& r) {
         // The pin state is assigned last but must be written first: the sampler sets the order,
         // not the order of the changes.
         r.userLed = 1;
         r.softwareOffset = 2;
         r.digitalState[0] = 0;
       },
       {set(cmd::kDigital, 0x02, 0, 0), set(kSys, 0x04, 0, 1), set(kSys, 0x0F, 0, 2)},
       {set(cmd::kDigital, 0x02, 0, 0), set(kSys, 0x04, 0, 1), set(kSys, 0x0F, 0, 2)}},
  };
  return cases;
}

TEST(ControllerSampler, RequestsWriteAnalogByFlagOrByValue) {
  forEachController([](const Controller& c, uint32_t serial) {
    byModel(c, serial, [&](auto&& bench) {
      ASSERT_TRUE(bench.connected);
      // Uses up the first sample, with its extra reads, before the cases begin.
      bench.run();
      for (const ApplyCase& a : applyCases()) {
        SCOPED_TRACE(a.what);
        // Each request is made from the sample just emitted.
        bench.run();
        ASSERT_EQ(bench.samples.size(), 1u);
        Quel_DataStore request = bench.samples.back();
        a.change(request);
        // A copy, because the run updates `current`, while the clock check below needs the counter
        // as it was before the run.
        const Quel_DataStore base = bench.current;
        bench.run(&request, &base);
        Requests expected = c.analogByFlags ? a.byFlags : a.byValue;
        // Taken from the writes alone, before the read-back is appended to the same list.
        Due due = dueAfter(expected);
        // Each case runs the bench twice. With a counter that starts at 0 and gains one per run,
        // the request of case n meets 2n, so the fifth and tenth cases, at 10 and 20, read the
        // whole clock.
        due.fullClock = base.clockReadCounter % 10 == 0;
        expected += readBack(due, c.hardwareOffset);
        EXPECT_EQ(bench.requests(), expected);
        EXPECT_EQ(bench.samples.size(), 1u);
        EXPECT_TRUE(bench.messages.empty());
      }
    });
  });
}

// The request equals an older sample, but the current record already has minute 17. The comparison
// finds a difference, so the older time is written back in full although the user changed nothing.
TEST(ControllerSampler, RequestFromAnOlderSampleWritesTheWholeClockWithItsValues) {
  Bench<aWirrel> bench(5, 0x00C10005);
  ASSERT_TRUE(bench.connected);
  bench.run();
  const Quel_DataStore older = bench.samples.back();
  bench.device().setValue(cmd::kClock, 0x05, 0, 17);  // the minute moves on
  bench.run();
  Quel_DataStore request = older;  // nothing changed by the user
  bench.run(&request);             // compared with the current record
  const Requests requests = bench.requests();
  // Guards the `begin() + 6` below, which needs at least six requests.
  ASSERT_GE(requests.size(), 6u);
  EXPECT_EQ(Requests(requests.begin(), requests.begin() + 6),
            (Requests{set(cmd::kClock, 0x01, 0, older.clock.year, 2), set(cmd::kClock, 0x02, 0, older.clock.month),
                      set(cmd::kClock, 0x03, 0, older.clock.day), set(cmd::kClock, 0x04, 0, older.clock.hour),
                      set(cmd::kClock, 0x05, 0, older.clock.minute), set(cmd::kClock, 0x06, 0, older.clock.second)}));
}

// The whole clock is read when the counter before the run is a multiple of ten. The counter is
// eight bits wide, so after the read at 250 it passes 255, returns to 0 and triggers the next one
// six samples later instead of ten.
TEST(ControllerSampler, FullClockEveryTenthSampleAndSixAfterTheWrap) {
  Bench<aZorvu> bench(16, 0x00C10016);
  ASSERT_TRUE(bench.connected);
  bench.run();
  auto readsFullClock = [&] {
    const Requests r = bench.requests();
    // The year request stands for the whole clock, as no other part of a read-back sends it.
    return std::find(r.begin(), r.end(), get(cmd::kClock, 0x01, 0)) != r.end();
  };
  struct Step {
    uint8_t counterBefore;
    bool full;
  };
  // From 9: 9 no, 10 yes; then from 249 across the wrap.
  bench.current.clockReadCounter = 9;
  for (const Step& s : {Step{9, false}, Step{10, true}, Step{11, false}}) {
    // Checked before each run, so that a counter advancing by anything but one is caught even
    // where the reads happen to match.
    EXPECT_EQ(bench.current.clockReadCounter, s.counterBefore);
    bench.run();
    EXPECT_EQ(readsFullClock(), s.full) << int(s.counterBefore);
  }
  bench.current.clockReadCounter = 249;
  const Step wrap[] = {{249, false}, {250, true}, {251, false}, {252, false}, {253, false},
                       {254, false}, {255, false}, {0, true},    {1, false}};
  for (const Step& s : wrap) {
    EXPECT_EQ(bench.current.clockReadCounter, s.counterBefore);
    bench.run();
    EXPECT_EQ(readsFullClock(), s.full) << int(s.counterBefore);
    EXPECT_EQ(bench.samples.size(), 1u);
  }
}

// Truncates the requests after the last one given.
Requests upTo(const Requests& all, const std::string& last) {
  auto it = std::find(all.begin(), all.end(), last);
  return it == all.end() ? all : Requests(all.begin(), it + 1);
}

TEST(ControllerSampler, ThreeErrorsEndTheCallAtTheNextStop) {
  struct Fault {
    uint8_t command;
    // Without an option the fault applies to each option of the command, as the clock case needs.
    std::optional<uint8_t> option;
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::string lastRequest;  // of the read-back, where the call ends
  };
  // Errors add up over different commands and need not follow each other, but they are only
  // checked at certain points. With failing pin states the third error comes at pin 2, whose
  // configuration is still read before the call ends. The clock's six reads run to the end
  // although the third has already failed.
  const Case cases[] = {
      {"pin states: after pin 2", {{cmd::kDigital, 0x02}}, get(cmd::kDigital, 0x01, 2)},
      {"channel values: after channel 2", {{cmd::kAnalog, 0x02}}, get(cmd::kAnalog, 0x03, 2)},
      {"the clock: after the second", {{cmd::kClock, std::nullopt}}, get(cmd::kClock, 0x06, 0)},
      {"LED, input voltage and model: after the module", {{kSys, 0x04}, {kSys, 0x0C}, {kSys, 0x08}},
       get(kSys, 0x01, 0)},
      {"offset, router and version: after the version", {{kSys, 0x0F}, {kSys, 0x02}, {kSys, 0x07}},
       get(kSys, 0x07, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench<aZorwe> bench(15, 0x00C20015);
    ASSERT_TRUE(bench.connected);
    for (const Fault& f : c.faults) bench.device().forceError(f.command, f.option, kRefused);
    bench.run();
    EXPECT_EQ(bench.requests(), upTo(readBack(firstSample(), true), c.lastRequest));
    EXPECT_TRUE(bench.samples.empty());
    // At least three, not exactly three: the clock case collects more before its next stop.
    EXPECT_GE(bench.errorTexts().size(), 3u);
  }
}

TEST(ControllerSampler, FailedWritesAndAFailedFirstPinReadLeaveTheConfigurationReadsPending) {
  Bench<aPirrel> bench(4, 0x00C30004);
  ASSERT_TRUE(bench.connected);
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.analog[0].configurationChanged = 1;
  request.analog[1].rawValueChanged = 1;
  request.digitalConfig[3] = 1;
  // Two failed analog writes and the failed state of pin 0 make three errors. The write errors
  // count towards the limit, so the read-back ends at its first stop, after the configuration of
  // pin 0.
  bench.device().forceError(cmd::kAnalog, std::nullopt, kRefused);
  bench.device().forceError(cmd::kDigital, 0x02, kRefused);
  bench.run(&request);
  EXPECT_EQ(bench.requests(), (Requests{set(cmd::kDigital, 0x01, 3, 1), set(cmd::kAnalog, 0x01, 0, 0),
                                        set(cmd::kAnalog, 0x02, 1, 0x8000, 2), get(cmd::kDigital, 0x02, 0),
                                        get(cmd::kDigital, 0x01, 0)}));
  EXPECT_TRUE(bench.samples.empty());
  EXPECT_EQ(bench.errorTexts(),
            (std::vector<std::string>{"quel.analog[0].setConfiguration(config);", "quel.analog[1].setValue(value);",
                                      "quel.digital[0].getState(config);"}));
  // Pin 0's configuration was read, but those of the other pins were not, so the request for all
  // of them has to stay set.
  EXPECT_EQ(bench.current.digitalConfigReread, 1);
  // Stays set although the write itself failed: the record cannot tell what the device now holds
  // until it reads the channel.
  EXPECT_EQ(bench.current.analog[0].configurationReread, 1);

  // The next call reads them.
  bench.device().clearFaults();
  bench.run();
  Due due = pinConfigsDue();
  // Only channel 0 had a configuration write. Channel 1 had a raw value write, which asks for no
  // configuration read.
  due.channelConfigs[0] = true;
  // The failed call ended before the clock, and the counter has left 0, so no whole read is due.
  due.fullClock = false;
  EXPECT_EQ(bench.requests(), readBack(due, false));
  EXPECT_EQ(bench.samples.size(), 1u);
}

}  // namespace
