// The USB-C switch's sampler against a simulated switch over loopback TCP:
// the firmware gate and its once-per-run message, the port-state gate, the
// requests and the stops.

#include <string>
#include <vector>

#include "Korvane-models.h"
#include "sampler_rig.h"

namespace {

using namespace sampler_test;

// The model number that both the simulated device and the bench's connection spec are given.
constexpr uint8_t kTravo = 21;
// Compared whole with what the engine emits, so the two texts must match character for character,
// spelling included.
const char kMessage[] = "An Updated firwmare exists for this Travo. This adds mux-config and split-mode functionality.";

// Picks which optional requests switchReadBack expects. The tests fill it by position, as in
// {false, true, false, true}, so reordering the fields silently changes their meaning.
struct SwitchReads {
  bool configReads = false;  // port state allows the alt-mode and equalizer reads
  // True from 2.6.1 on; 2.6.0 itself still counts as old.
  bool newFirmware = false;
  // Matters only together with newFirmware, because old firmware is never asked for its mux
  // configuration.
  bool muxConfigurationIs1 = false;
  // True for a bench's first sample, false once an earlier call has completed.
  bool version = false;
};

// The result is compared as a whole list, so the order here is as much part of the expectation as
// the requests themselves.
Requests switchReadBack(const SwitchReads& s) {
  Requests r;
  // Option 0x14 at port 0 becomes the bytes 03-style command, 0x54, 0x20, 0x00: getSub adds 0x40
  // to the option and 0x20 to the index. The port state, 0x22, comes early because it decides
  // whether 0x25 is asked below.
  for (uint8_t o : {0x14, 0x22, 0x08, 0x07, 0x20, 0x1E, 0x21, 0x1F, 0x1A}) r.push_back(getSub(cmd::kUSB, o, 0, 0));
  if (s.configReads) r.push_back(getSub(cmd::kUSB, 0x25, 0, 0));
  if (s.newFirmware) r += {get(cmd::kMux, 0x04, 0), get(cmd::kMux, 0x05, 0)};
  // Channel and enable are left out only when new firmware reports configuration 1. Old firmware
  // gets both reads whatever its configuration holds.
  if (!s.newFirmware || !s.muxConfigurationIs1) r += {get(cmd::kMux, 0x02, 0), get(cmd::kMux, 0x01, 0)};
  for (int c = 0; c < 4; ++c) r.push_back(getSub(cmd::kMux, 0x03, 0, c));
  if (s.configReads) {
    // Index 0 is USB 2.0 and index 1 is USB 3.0. The common receiver, subindex 2, is asked before
    // the mux receiver, subindex 1.
    r += {get(cmd::kEqualizer, 0x02, 0), getSub(cmd::kEqualizer, 0x01, 0, 0), get(cmd::kEqualizer, 0x02, 1),
          getSub(cmd::kEqualizer, 0x01, 1, 2), getSub(cmd::kEqualizer, 0x01, 1, 1)};
  }
  // systemTail does not fit here, since the switch is asked for neither the software offset nor
  // the router.
  r += {get(kSys, 0x04, 0), get(kSys, 0x0C, 0), get(kSys, 0x08, 0), get(kSys, 0x01, 0)};
  if (s.version) r.push_back(get(kSys, 0x07, 0));
  return r;
}

// Every call starts with the version read.
Requests withVersionFirst(Requests r) {
  // With the version flag set, the same request therefore appears twice, first and last in the
  // list.
  r.insert(r.begin(), get(kSys, 0x07, 0));
  return r;
}

TEST(SwitchSampler, FirmwareGateAndTheOnceOnlyMessage) {
  struct Case {
    uint32_t version;
    int32_t muxConfiguration;
    bool newFirmware;
  };
  // 2.6.0 and 2.6.1 sit on either side of the gate. An old version comes first, so the message is
  // due at once and the two old versions after it must stay silent.
  const Case cases[] = {
      {packVersion(2, 6, 0), 1, false}, {packVersion(2, 5, 9), 0, false}, {packVersion(1, 9, 9), 1, false},
      {packVersion(2, 6, 1), 0, true},  {packVersion(2, 7, 0), 1, true},  {packVersion(3, 0, 0), 1, true},
      {packVersion(3, 0, 0), 2, true},
  };
  // The flag is static and outlives each engine, so a test that ran earlier in this process with
  // old firmware would otherwise have used up the message.
  QuelSamplerProbe::forgetFirmwareMessage();
  bool messageSeen = false;
  for (const Case& c : cases) {
    Bench<aTravo> bench(kTravo, 0x00210001 + c.version % 97, c.version);
    ASSERT_TRUE(bench.connected);
    // Set on old firmware too, where the expected 0 in the sample shows that the value was not
    // fetched.
    bench.device().setValue(cmd::kMux, 0x04, 0, static_cast<uint32_t>(c.muxConfiguration));
    // Channel 3 differs from the record's initial 0, which tells a read channel from a skipped
    // one.
    bench.device().setValue(cmd::kMux, 0x02, 0, 3);
    bench.run();
    const bool is1 = c.muxConfiguration == 1;
    EXPECT_EQ(bench.requests(), withVersionFirst(switchReadBack({false, c.newFirmware, is1, true})))
        << std::hex << c.version << " config " << c.muxConfiguration;
    ASSERT_EQ(bench.samples.size(), 1u);
    const Quel_DataStore& s = bench.samples[0];
    EXPECT_EQ(s.firmwareVersion, c.version);
    EXPECT_EQ(s.muxConfiguration, c.newFirmware ? c.muxConfiguration : 0);
    // 2.7.0 with configuration 1 skips the channel and leaves 0; 2.6.0 with configuration 1 and
    // 3.0.0 with configuration 2 both give 3.
    EXPECT_EQ(s.muxChannel, c.newFirmware && is1 ? 0 : 3);
    // Only the first call with old firmware in the program run says so.
    const bool expectMessage = !c.newFirmware && !messageSeen;
    EXPECT_EQ(bench.messages, expectMessage ? std::vector<QString>{kMessage} : std::vector<QString>{})
        << std::hex << c.version;
    messageSeen = messageSeen || expectMessage;
  }
}

TEST(SwitchSampler, OnlyPortState80000ReadsAltModeAndEqualizers) {
  // Only the two bits under 0xC0000 count: 0x8FFFF masks to 0x80000 and passes, while 0xC0000 has
  // both bits set and does not.
  for (uint32_t state : {0x80000u, 0x8FFFFu, 0xC0000u, 0x40000u, 0u}) {
    Bench<aTravo> bench(kTravo, 0x00210002, packVersion(2, 7, 0));
    ASSERT_TRUE(bench.connected);
    bench.device().setValue(cmd::kUSB, 0x22, 0, state, 0);
    // This value and the equalizer's below are nonzero, so a read that should have been skipped
    // would show in the sample.
    bench.device().setValue(cmd::kUSB, 0x25, 0, 0x55, 0);
    bench.device().setValue(cmd::kEqualizer, 0x01, 1, 6, 1);  // USB 3.0, mux receiver
    bench.run();
    const bool allowed = (state & 0xC0000) == 0x80000;
    EXPECT_EQ(bench.requests(), withVersionFirst(switchReadBack({allowed, true, false, true}))) << std::hex << state;
    ASSERT_EQ(bench.samples.size(), 1u);
    EXPECT_EQ(bench.samples[0].usbPortState[0], state);
    EXPECT_EQ(bench.samples[0].usbAltModeConfig[0], allowed ? 0x55u : 0u);
    EXPECT_EQ(bench.samples[0].eq3p0MuxReceiverConfig, allowed ? 6 : 0);
    EXPECT_EQ(bench.samples[0].usbPortCurrent[0], 900000);
  }
}

// All cases share one bench, so what one case writes stays on the device for the next.
TEST(SwitchSampler, RequestsWriteWhatChangedWhateverTheFirmware) {
  Bench<aTravo> bench(kTravo, 0x00210003, packVersion(2, 6, 0));
  ASSERT_TRUE(bench.connected);
  // Opens the port-state gate, so every read-back below includes the alt-mode and equalizer reads.
  bench.device().setValue(cmd::kUSB, 0x22, 0, 0x80000, 0);
  struct Case {
    const char* what;
    std::function<void(Quel_DataStore&)> change;
    // In the order the sampler sends them, not the order in which change assigns the fields.
    Requests writes;
  };
  const std::vector<Case> cases = {
      {"split mode on old firmware", [](Quel_DataStore& r) { r.muxSplitMode = 1; }, {set(cmd::kMux, 0x05, 0, 1, 4)}},
      {"USB 3.0 common receiver", [](Quel_DataStore& r) { r.eq3p0ComReceiverConfig = 5; },
       {setSub(cmd::kEqualizer, 0x01, 1, 2, 5)}},
      {"the port block",
       [](Quel_DataStore& r) {
         // Assigned in the reverse of the expected order: the writes still go out as 0x14, 0x1A,
         // 0x25.
         r.usbAltModeConfig[0] = 7;
         r.usbConnectMode[0] = 1;
         r.usbPortMode[0] = 0x21;
       },
       {setSub(cmd::kUSB, 0x14, 0, 0, 0x21, 4), setSub(cmd::kUSB, 0x1A, 0, 0, 1), setSub(cmd::kUSB, 0x25, 0, 0, 7, 4)}},
      {"the mux",
       [](Quel_DataStore& r) {
         // The configuration is written even though this firmware is never asked for it. Its value
         // 2 travels as four bytes, 00 00 00 02.
         r.muxConfiguration = 2;
         r.muxChannel = 2;
         r.muxEnable = 0;
       },
       {set(cmd::kMux, 0x01, 0, 0), set(cmd::kMux, 0x02, 0, 2), set(cmd::kMux, 0x04, 0, 2, 4)}},
      {"both equalizers",
       [](Quel_DataStore& r) {
         r.eq2p0ReceiverConfig = 1;
         r.eq2p0TransmitterConfig = 1;
         r.eq3p0MuxReceiverConfig = 1;
         r.eq3p0TransmitterConfig = 1;
       },
       {set(cmd::kEqualizer, 0x02, 0, 1), setSub(cmd::kEqualizer, 0x01, 0, 0, 1), set(cmd::kEqualizer, 0x02, 1, 1),
        setSub(cmd::kEqualizer, 0x01, 1, 1, 1)}},
      {"a measured value writes nothing", [](Quel_DataStore& r) { r.usbCC2Current[0] = 1; }, {}},
  };
  for (const Case& c : cases) {
    // A plain sample first brings the current record up to date with the previous case's writes,
    // so only this case's change differs from it.
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u) << c.what;
    // Has to be a copy, because the next run clears the samples.
    Quel_DataStore request = bench.samples.back();
    c.change(request);
    // No base is passed, so the request is compared with the current record as it stood before the
    // call.
    bench.run(&request);
    Requests expected = {get(kSys, 0x07, 0)};
    expected += c.writes;
    expected += switchReadBack({true, false, false, false});
    EXPECT_EQ(bench.requests(), expected) << c.what;
    EXPECT_EQ(bench.samples.size(), 1u) << c.what;
  }
  EXPECT_EQ(bench.device().value(cmd::kMux, 0x05, 0), std::optional<uint32_t>(1));
  EXPECT_EQ(bench.current.muxSplitMode, 0);  // not read back on old firmware
  // Written by the mux case and then read back, as old firmware always has its channel read.
  EXPECT_EQ(bench.current.muxChannel, 2);
}

TEST(SwitchSampler, TwoFailedWritesAndAFailedPortModeReadStopAfterCc1Voltage) {
  Bench<aTravo> bench(kTravo, 0x00210004, packVersion(2, 7, 0));
  ASSERT_TRUE(bench.connected);
  // Runs before the errors are set, to get a complete sample to build the request from.
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.muxEnable = 0;
  request.muxChannel = 1;
  // With no option named, the refusal covers both mux writes, options 1 and 2.
  bench.device().forceError(cmd::kMux, std::nullopt, kRefused);
  bench.device().forceError(cmd::kUSB, 0x14, kRefused);
  bench.run(&request);
  // The first refused write does not hold back the second. The port mode read is the third
  // failure, yet four more reads go out before the sampler stops.
  Requests expected = {get(kSys, 0x07, 0), set(cmd::kMux, 0x01, 0, 0), set(cmd::kMux, 0x02, 0, 1)};
  for (uint8_t o : {0x14, 0x22, 0x08, 0x07, 0x20}) expected.push_back(getSub(cmd::kUSB, o, 0, 0));
  EXPECT_EQ(bench.requests(), expected);
  // A call that stops early emits no sample at all.
  EXPECT_TRUE(bench.samples.empty());
  EXPECT_EQ(bench.errorTexts(), (std::vector<std::string>{"quel.mux.setExternalEnable(externalEnable);",
                                                          "quel.mux.setChannel(channel);",
                                                          "quel.usb.getPortMode(0, &portMode);"}));
}

}  // namespace
