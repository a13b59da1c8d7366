// The programmable USB-C hub's sampler against a simulated hub over loopback
// TCP: the rotating schedule of rule and port reads, the requests and their
// immediate read-backs, and the stops.

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Korvane-models.h"
#include "sampler_rig.h"

namespace {

using namespace sampler_test;

constexpr uint8_t kHub = 24;
// Equals packed(2, 0) - 1, so or-ing in a rule number counted from one gives the packed byte:
// kSinkBits | 5 is 133, the same as packed(2, 4).
constexpr int kSinkBits = 2 << 6;  // list 2 in the packed rule byte

// The list sits from bit 6 up and the rule number, counted from one, in the low six bits. The
// records index slots from zero, hence the + 1: list 2, slot 4 gives 128 + 5 = 133. A slot above
// 62 would spill into the list bits.
int packed(int list, int slot) { return (list << 6) | (slot + 1); }

// The read-back of a call that starts with this count.
Requests hubReadBack(uint32_t count, bool version) {
  Requests r;
  const uint32_t k = count % 100;
  // Counts 0 to 48 of each hundred walk seven ports by seven slots, one slot per sample. A count
  // of 48 gives port 6, slot 6, and 100 starts again at port 0, slot 0. From 49 to 99 no rule is
  // read.
  if (k <= 48) {
    const int p = static_cast<int>(k / 7);
    const int slot = static_cast<int>(k % 7);
    // The rule word comes before the enable here, the opposite of the write order, and list 2
    // comes before list 0 in both.
    r += {getSub(cmd::kPowerDelivery, 0x01, p, packed(2, slot)), getSub(cmd::kPowerDelivery, 0x01, p, packed(0, slot)),
          getSub(cmd::kPowerDelivery, 0x02, p, packed(2, slot)), getSub(cmd::kPowerDelivery, 0x02, p, packed(0, slot))};
  }
  // Independent of the rule rotation: a count of 60 reads ports without a rule, 48 a rule without
  // ports, and 100 reads both.
  if (count % 10 == 0) {
    for (int i = 0; i < 7; ++i) {
      for (uint8_t o : {0x17, 0x16, 0x06, 0x01, 0x02}) r.push_back(get(cmd::kPort, o, i));
    }
  }
  r += systemTail(false, version);
  return r;
}

TEST(HubSampler, RulesRotateOnePerSampleAndPortsEveryTenth) {
  Bench<aOvra9> bench(kHub, 0x00240001);
  ASSERT_TRUE(bench.connected);
  // The last argument is the packed rule byte, so this value must turn up in list 2, slot 0 of
  // port 0, while the next line's plain 1 addresses list 0, slot 0.
  bench.device().setValue(cmd::kPowerDelivery, 0x01, 0, 0x1234, kSinkBits | 1);
  bench.device().setValue(cmd::kPowerDelivery, 0x02, 0, 1, 1);
  bench.device().setValue(cmd::kPort, 0x17, 3, 0xABCD);
  bench.device().setValue(cmd::kPort, 0x01, 3, 9000000);
  bench.device().setValue(cmd::kPort, 0x02, 3, 1250000);

  // A new device: rule 1 of port 0 and every port, then the count is 1.
  bench.run();
  EXPECT_EQ(bench.requests(), hubReadBack(0, true));
  ASSERT_EQ(bench.samples.size(), 1u);
  const Quel_DataStore& s = bench.samples[0];
  EXPECT_EQ(s.sampleCount, 1);
  EXPECT_EQ(s.pdRules[0][2][0], 0x1234u);
  EXPECT_EQ(s.pdRuleEnable[0][0][0], 1);
  EXPECT_EQ(s.hubPort[3].mode, 0xABCDu);
  EXPECT_EQ(s.usbPortVoltage[3], 9000000);
  EXPECT_EQ(s.usbPortCurrent[3], 1250000);

  // The edges of the schedule: 48 is the last rule slot, 49, 55 and 99 read only the system, 60
  // only adds the ports, and 100 starts over. The large counts need unsigned arithmetic:
  // 0x80000000 is 2147483648, whose remainder 48 still selects port 6, slot 6, where a negative
  // remainder would select nothing sensible.
  for (uint32_t count : {48u, 49u, 55u, 60u, 99u, 100u, static_cast<uint32_t>(INT_MAX), 0x80000000u, 0xFFFFFFFFu}) {
    bench.current.sampleCount = static_cast<int32_t>(count);
    bench.run();
    EXPECT_EQ(bench.requests(), hubReadBack(count, false)) << count;
    ASSERT_EQ(bench.samples.size(), 1u) << count;
    // Compared as unsigned because the record's count is signed: INT_MAX is followed by
    // 0x80000000, and 0xFFFFFFFF wraps to 0.
    EXPECT_EQ(static_cast<uint32_t>(bench.samples[0].sampleCount), count + 1) << count;
  }
}

TEST(HubSampler, RequestsWriteRulesResetsAndPortsAndReadThemBackAtOnce) {
  Bench<aOvra9> bench(kHub, 0x00240002);
  ASSERT_TRUE(bench.connected);
  // The reset case expects a read-back of this rule, and the check after the loop looks for 0x77
  // in the record.
  bench.device().setValue(cmd::kPowerDelivery, 0x01, 3, 0x77, kSinkBits | 5);
  struct Case {
    const char* what;
    std::function<void(Quel_DataStore&)> change;
    Requests writes;
  };
  const std::vector<Case> cases = {
      {"reset of port 3, list 2, rule 5",
       [](Quel_DataStore& r) { r.pdRuleResetRequest[3][2][4] = 1; },
       {set(cmd::kPowerDelivery, 0x0D, 3, packed(2, 4)), getSub(cmd::kPowerDelivery, 0x01, 3, packed(2, 4))}},
      {"enable before rule word",
       [](Quel_DataStore& r) {
         // The word is assigned first on purpose: the expected order comes from the sampler, not
         // from the order of the edits.
         r.pdRules[0][0][0] = 0x5000;
         r.pdRuleEnable[0][0][0] = 1;
       },
       {setSub(cmd::kPowerDelivery, 0x02, 0, packed(0, 0), 1), getSub(cmd::kPowerDelivery, 0x02, 0, packed(0, 0)),
        setSub(cmd::kPowerDelivery, 0x01, 0, packed(0, 0), 0x5000, 4),
        getSub(cmd::kPowerDelivery, 0x01, 0, packed(0, 0))}},
      {"list 2 before list 0",
       [](Quel_DataStore& r) {
         // Assigned in the reverse of the expected order, so list 2 going first is the sampler's
         // doing.
         r.pdRuleEnable[1][0][2] = 1;
         r.pdRuleEnable[1][2][2] = 1;
       },
       {setSub(cmd::kPowerDelivery, 0x02, 1, packed(2, 2), 1), getSub(cmd::kPowerDelivery, 0x02, 1, packed(2, 2)),
        setSub(cmd::kPowerDelivery, 0x02, 1, packed(0, 2), 1), getSub(cmd::kPowerDelivery, 0x02, 1, packed(0, 2))}},
      {"port 2's mode, read back at once", [](Quel_DataStore& r) { r.hubPort[2].mode = 0x42; },
       {set(cmd::kPort, 0x17, 2, 0x42, 4), get(cmd::kPort, 0x17, 2)}},
      {"port 4's power, read back at once", [](Quel_DataStore& r) { r.hubPort[4].powerEnable = 0; },
       {set(cmd::kPort, 0x06, 4, 0), get(cmd::kPort, 0x06, 4)}},
      {"an equal record writes nothing", [](Quel_DataStore&) {}, {}},
  };
  // The runs of this test use counts 50 to 62, all past the 49 rule slots. The rotation therefore
  // never reads a rule here, and rule values can reach the record only through the immediate
  // read-backs.
  bench.current.sampleCount = 50;  // first sample reads the ports; then every tenth
  bench.run();
  for (const Case& c : cases) {
    // A plain run refreshes the sample, so the request differs from the device's state only by the
    // case's change.
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u) << c.what;
    Quel_DataStore request = bench.samples.back();
    c.change(request);
    // Taken before the run, which advances the count; the schedule follows the starting value. The
    // fifth case starts at 60 and so reads all ports as well.
    const uint32_t count = static_cast<uint32_t>(bench.current.sampleCount);
    bench.run(&request);
    Requests expected = c.writes;
    expected += hubReadBack(count, false);
    EXPECT_EQ(bench.requests(), expected) << c.what;
    EXPECT_EQ(bench.samples.size(), 1u) << c.what;
  }
  EXPECT_EQ(bench.current.pdRules[3][2][4], 0x77u);
  EXPECT_EQ(bench.current.pdRules[0][0][0], 0x5000u);
  EXPECT_EQ(bench.current.hubPort[2].mode, 0x42u);
  EXPECT_EQ(bench.current.hubPort[4].powerEnable, 0);
  EXPECT_EQ(bench.current.pdRuleResetRequest[3][2][4], 0);
}

TEST(HubSampler, AFailedPortWriteKeepsTheDevicesValue) {
  // The refused write is not read back: the sample carries the value the
  // device kept (the current record's, set here to tell it from the request).
  const struct {
    const char* what;
    uint8_t option;
    std::function<void(Quel_DataStore&, bool)> put;  // true: the requested value
    std::function<uint32_t(const Quel_DataStore&)> field;
    std::string write;
  } cases[] = {
      {"power enable", 0x06, [](Quel_DataStore& r, bool want) { r.hubPort[1].powerEnable = want ? 0 : 1; },
       [](const Quel_DataStore& r) { return uint32_t{r.hubPort[1].powerEnable}; }, set(cmd::kPort, 0x06, 1, 0)},
      {"mode", 0x17, [](Quel_DataStore& r, bool want) { r.hubPort[1].mode = want ? 0x42 : 0x11; },
       [](const Quel_DataStore& r) { return r.hubPort[1].mode; }, set(cmd::kPort, 0x17, 1, 0x42, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench<aOvra9> bench(kHub, 0x00240003);
    ASSERT_TRUE(bench.connected);
    // The request then starts at count 52, which reads neither a rule nor the ports, so no
    // scheduled read can refill the field and hide what the failed write left there.
    bench.current.sampleCount = 51;
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u);
    Quel_DataStore request = bench.samples.back();
    c.put(request, true);
    // The current record now differs from the request and from the earlier sample, so the final
    // check can tell which of them the field came from.
    c.put(bench.current, false);
    bench.device().forceError(cmd::kPort, c.option, kRefused);
    bench.run(&request);
    Requests expected = {c.write};
    expected += hubReadBack(52, false);
    EXPECT_EQ(bench.requests(), expected);
    ASSERT_EQ(bench.samples.size(), 1u);
    // A blank record that only carries the kept value through the same put and field functions as
    // the real ones.
    Quel_DataStore kept;
    c.put(kept, false);
    EXPECT_EQ(c.field(bench.samples[0]), c.field(kept));
  }
}

TEST(HubSampler, ThreeFailuresAmongPort0sEnableWritesEndTheCallAfterItsRules) {
  Bench<aOvra9> bench(kHub, 0x00240004);
  ASSERT_TRUE(bench.connected);
  bench.run();
  Quel_DataStore request = bench.samples.back();
  ASSERT_EQ(request.pdRuleEnable[0][0][0], 1);  // the simulated hub starts with source rule 1 on
  request.pdRuleEnable[0][0][0] = 0;
  request.pdRuleEnable[0][0][3] = 1;
  // Neither this word nor the port mode below may appear among the requests: the call ends after
  // port 0's enables, before it reaches them.
  request.pdRules[0][0][0] = 9;
  request.hubPort[0].mode = 3;
  bench.device().forceError(cmd::kPowerDelivery, 0x02, kRefused);
  bench.run(&request);
  // A refused enable write is still read back, unlike a refused port write. The read-backs use the
  // refused option too, so the third failure is the second write, and its read-back still goes out
  // before the call stops.
  EXPECT_EQ(bench.requests(),
            (Requests{setSub(cmd::kPowerDelivery, 0x02, 0, packed(0, 0), 0),
                      getSub(cmd::kPowerDelivery, 0x02, 0, packed(0, 0)),
                      setSub(cmd::kPowerDelivery, 0x02, 0, packed(0, 3), 1),
                      getSub(cmd::kPowerDelivery, 0x02, 0, packed(0, 3))}));
  EXPECT_TRUE(bench.samples.empty());
  EXPECT_EQ(bench.current.sampleCount, 1);  // unchanged by a call without a sample
}

}  // namespace
