// The USB-C switch's words: the port-mode word read and written in the
// layout its firmware picks (2.4.7 and later: current; before: earlier, where
// the two USB 2.0 pairs share a bit and there is no USB 2.0 flip), the
// port-state gate and the split-mode routing word.

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>

#include "QuelForms/TravoControlWords.h"

namespace {

using W = TravoControlWords;

// The firmware versions on either side of the layout change. The top two hex digits are major and
// minor and the other six the patch, so 0x24000006 is 2.4.6 and 0x24000007 is 2.4.7, and comparing
// the words as unsigned numbers orders the versions.
constexpr uint32_t k246 = 0x24000006;
constexpr uint32_t k247 = 0x24000007;

// The controls that stand for one switch each, without the groups such as PORT_GROUP. The decode
// test asks for each of them in each word, so a control left out of this list is checked neither
// as on nor as off.
const W::Control kSingles[] = {W::KAC,     W::HSA,     W::HSB,      W::VBUS,      W::SS1,    W::SS2,
                               W::CC1,     W::CC2,     W::SBU,      W::CC_FLIP,   W::SS_FLIP, W::SBU_FLIP,
                               W::USB2_FLIP, W::CC1_PU, W::CC2_PU};

TEST(TravoWords, PortModeWordInTheLayoutOfTheFirmware) {
  // Decode: exactly the controls listed show on. Encode: switching them on,
  // one by one, in a word of 0 gives the word.
  struct Case {
    const char* what;
    uint32_t firmware;
    uint32_t word;
    // Controls of kSingles that are not in the set must read as off. In the earlier layout HSA and
    // HSB can only be listed together, since both read bit 0x10.
    std::set<W::Control> on;
  };
  // The same bit under two firmware words shows which layout was picked: 0x40 is VBUS in the
  // current one and SS1 in the earlier, 0x20 is HSB or VBUS. As a signed number 0x80000000 would
  // be negative and sort before 2.4.7. The full words differ in size too: 0x1FF1F4 has 15 bits for
  // 15 controls, 0xFB8F4 has 13 bits for 14, because HSA and HSB share one.
  const Case cases[] = {
      {"2.4.7 takes the current layout", k247, 0x40, {W::VBUS}},
      {"2.4.6 takes the earlier layout", k246, 0x40, {W::SS1}},
      {"later major", 0x30000000, 0x20, {W::HSB}},
      {"compared unsigned", 0x80000000, 0x20, {W::HSB}},
      {"2.3 with a large patch is earlier", 0x23FFFFFF, 0x20, {W::VBUS}},
      {"earlier: both pairs are one bit", k246, 0x10, {W::HSA, W::HSB}},
      {"current: pair A alone", k247, 0x10, {W::HSA}},
      {"bit 18 current: USB 2.0 flip", k247, 0x40000, {W::USB2_FLIP}},
      {"bit 18 earlier: CC1 pull-up", k246, 0x40000, {W::CC1_PU}},
      {"current: every control",
       k247,
       0x1FF1F4,
       {W::KAC, W::HSA, W::HSB, W::VBUS, W::SS1, W::SS2, W::CC1, W::CC2, W::SBU, W::CC_FLIP, W::SS_FLIP,
        W::SBU_FLIP, W::USB2_FLIP, W::CC1_PU, W::CC2_PU}},
      {"earlier: every control it has",
       k246,
       0xFB8F4,
       {W::KAC, W::HSA, W::HSB, W::VBUS, W::SS1, W::SS2, W::CC1, W::CC2, W::SBU, W::CC_FLIP, W::SS_FLIP,
        W::SBU_FLIP, W::CC1_PU, W::CC2_PU}},
      {"earlier: CC lines and SBU", k246, 0x3800, {W::CC1, W::CC2, W::SBU}},
      {"current: CC lines and SBU", k247, 0x7000, {W::CC1, W::CC2, W::SBU}},
  };
  for (const Case& c : cases) {
    uint32_t built = 0;
    for (W::Control control : kSingles) {
      EXPECT_EQ(W::isOn(c.word, c.firmware, control), c.on.count(control) == 1) << c.what << " control " << control;
      // Setting a shared bit twice has to be harmless: for the earlier 0x10, HSA makes the word
      // 0x10 and HSB must leave it so.
      if (c.on.count(control)) built = W::setControl(built, c.firmware, control, true);
    }
    EXPECT_EQ(built, c.word) << c.what;
  }
}

// Starts from words that already hold other bits, which the building loop above does not, and also
// covers the groups and switching off.
TEST(TravoWords, AnEditMovesOnlyTheBitsOfItsControl) {
  struct Case {
    const char* what;
    uint32_t firmware;
    uint32_t before;
    W::Control control;
    bool on;
    uint32_t after;
  };
  // The change is the difference between before and after. Data on adds 0x1B0 to 0x1044, the two
  // USB 2.0 and two SuperSpeed bits. Port off clears 0x71F0 and leaves the flips from 0x8000 up.
  // Cable Flip off in the earlier layout clears 0x38000 of 0x7C000, so 0x40000, the CC1 pull-up
  // there, stays.
  const Case cases[] = {
      {"Data on keeps VBUS, trickle charge and CC", k247, 0x1044, W::DATA_GROUP, true, 0x11F4},
      {"Port off keeps trickle charge, flips and injection", k247, 0xFFFFFFFF, W::PORT_GROUP, false, 0xFFFF8E0F},
      {"Port on, earlier", k246, 0, W::PORT_GROUP, true, 0x38F0},
      {"Data off, earlier", k246, 0xFF, W::DATA_GROUP, false, 0x2F},
      {"USB-C on, current", k247, 0x1, W::USB_C_GROUP, true, 0x7001},
      {"USB-C off, earlier", k246, 0x3FFF, W::USB_C_GROUP, false, 0x07FF},
      {"HSA off, earlier, takes HSB with it", k246, 0x30, W::HSA, false, 0x20},
      {"HSB on, earlier, is bit 0x10", k246, 0, W::HSB, true, 0x10},
      {"HSB on, current", k247, 0, W::HSB, true, 0x20},
      {"Cable Flip on, current", k247, 0, W::CABLE_FLIP_GROUP, true, 0x78000},
      {"Cable Flip on, earlier", k246, 0, W::CABLE_FLIP_GROUP, true, 0x38000},
      {"Cable Flip off keeps CC1 pull-up, earlier", k246, 0x7C000, W::CABLE_FLIP_GROUP, false, 0x44000},
      {"USB2 Flip on, earlier: no such bit", k246, 0x12345, W::USB2_FLIP, true, 0x12345},
      {"USB2 Flip off, earlier: no such bit", k246, 0x7FFFF, W::USB2_FLIP, false, 0x7FFFF},
      {"CC2 pull-up on, current", k247, 0, W::CC2_PU, true, 0x100000},
      {"CC2 pull-up on, earlier", k246, 0, W::CC2_PU, true, 0x80000},
      {"Vbus off, earlier", k246, 0xFFFFFFFF, W::VBUS, false, 0xFFFFFFDF},
  };
  // The result is computed again for the message to show it in hex, as the words are easier to
  // compare bit by bit that way.
  for (const Case& c : cases)
    EXPECT_EQ(W::setControl(c.before, c.firmware, c.control, c.on), c.after) << c.what << std::hex << " got 0x"
                                                                               << W::setControl(c.before, c.firmware,
                                                                                                c.control, c.on);
}

TEST(TravoWords, PortStateBits18And19Equal2OpenTheConfigurationControls) {
  // The two bits are read as one number, bit 19 the high one: 0x80000 gives 2 and opens, 0xC0000
  // gives 3 and 0x40000 gives 1, and both stay closed. Testing bit 19 alone would wrongly open
  // 0xC0000.
  const std::pair<uint32_t, bool> cases[] = {
      {0x80000, true},      {0xC0000, false},      {0x40000, false}, {0, false},
      {0xFFFBFFFF, true},  // every other bit set
      {0xFFF7FFFF, false},
  };
  for (const auto& [state, open] : cases) EXPECT_EQ(W::configurable(state), open) << std::hex << state;
}

TEST(TravoWords, SplitModeWordRoutesEachGroupToAChannel) {
  // Read: the index the group's selector shows.
  struct Read {
    uint32_t word;
    W::SplitGroup group;
    // The raw selector value, not limited to the four channels.
    int shown;
  };
  // SBU holds its index twice, in bits 0-1 and 2-3, and only the low copy is read: 0x6 has 2 there
  // and 1 above it. CC1 and CC2 are four bits wide, so 0x50 reads as 5; the USB groups have two
  // bits each, from bit 12 up.
  const Read reads[] = {
      {0x6, W::SPLIT_SBU, 2},         // bits 2-3 are not shown
      {0x50, W::SPLIT_CC1, 5},        // outside the four items
      {0x300, W::SPLIT_CC2, 3},       {0x3000, W::SPLIT_USB2A, 3}, {0x8000, W::SPLIT_USB2B, 2},
      {0x10000, W::SPLIT_USB3A, 1},   {0xFF0C0000, W::SPLIT_USB3B, 3},
  };
  for (const Read& r : reads) EXPECT_EQ(W::splitChannel(r.word, r.group), r.shown) << std::hex << r.word;

  // Write: the group's bits cleared, then the index (SBU twice); anything
  // but 0-3 leaves the group on channel 0.
  struct Write {
    uint32_t before;
    W::SplitGroup group;
    int index;
    uint32_t after;
  };
  // Index 2 for SBU becomes 0xA, binary 10 in both copies. Clearing comes first and covers the
  // group's full width: CC1 at 0xF0 set to 3 gives 0x30, where setting bits alone would leave
  // 0xF0. An index of -1 or 4 still clears the old route, so 0x40000 becomes 0.
  const Write writes[] = {
      {0, W::SPLIT_USB2A, 3, 0x3000},           {0x3000, W::SPLIT_USB2A, -1, 0},
      {0, W::SPLIT_SBU, 2, 0xA},                {0xFF00000F, W::SPLIT_SBU, 1, 0xFF000005},
      {0xF0, W::SPLIT_CC1, 3, 0x30},            {0xFFF, W::SPLIT_CC2, 0, 0x0FF},
      {0, W::SPLIT_USB2B, 1, 0x4000},           {0xFFFFFFFF, W::SPLIT_USB3A, 2, 0xFFFEFFFF},
      {0, W::SPLIT_USB3B, 2, 0x80000},          {0x40000, W::SPLIT_USB3B, 4, 0},
  };
  for (const Write& w : writes)
    EXPECT_EQ(W::setSplitChannel(w.before, w.group, w.index), w.after) << std::hex << w.before << " " << w.group;

  // VBUS: one bit of its own per channel, any number at once.
  uint32_t word = 0xFF000000;
  // Channel 0 has bit 20 and channel 2 has bit 22, so both together add 0x500000. The top byte
  // starts filled to show that routing leaves it alone.
  word = W::setVbusRouted(word, 2, true);
  word = W::setVbusRouted(word, 0, true);
  EXPECT_EQ(word, 0xFF500000u);
  // Taking one channel off must leave the other routed, as the channels do not exclude each other.
  word = W::setVbusRouted(word, 2, false);
  EXPECT_EQ(word, 0xFF100000u);
  EXPECT_TRUE(W::vbusRouted(word, 0));
  EXPECT_FALSE(W::vbusRouted(word, 2));
  EXPECT_EQ(W::setVbusRouted(word, 4, true), word);
}

TEST(TravoWords, ConfigurationSelectorWritesDefaultOrSplit) {
  EXPECT_EQ(W::muxConfiguration(0), 0);
  EXPECT_EQ(W::muxConfiguration(1), 1);
  // An index of -1, what a Qt combo box reports with nothing selected, is written as split, the
  // same as index 1.
  EXPECT_EQ(W::muxConfiguration(-1), 1);
}

}  // namespace
