#pragma once
// The words of the USB-C switch (model 21) that its form shows and edits:
// the port-mode word of channel 0 in its two layouts (firmware before 2.4.7
// uses the earlier one, with the B_ masks), the port-state gate of the
// alternate-mode and equalizer controls, and the split-mode word that routes
// each signal group to a mux channel. The engine sends a word unchanged, so
// these layouts are the device's own.

#include <cstdint>

struct TravoControlWords {
  // Port-mode word, current layout (firmware 2.4.7 and later).
  static constexpr uint32_t TRICKLE_CHARGE_ENABLE_MASK = 0x4;
  static constexpr uint32_t USB2A_ENABLE_MASK = 0x10;
  static constexpr uint32_t USB2B_ENABLE_MASK = 0x20;
  static constexpr uint32_t POWER_ENABLE_MASK = 0x40;
  static constexpr uint32_t SUPER_SPEED_1_ENABLE_MASK = 0x80;
  static constexpr uint32_t SUPER_SPEED_2_ENABLE_MASK = 0x100;
  static constexpr uint32_t CC1_ENABLE_MASK = 0x1000;
  static constexpr uint32_t CC2_ENABLE_MASK = 0x2000;
  static constexpr uint32_t SBU_MASK = 0x4000;
  static constexpr uint32_t CC_FLIP_MASK = 0x8000;
  static constexpr uint32_t SS_FLIP_MASK = 0x10000;
  static constexpr uint32_t SBU_FLIP_MASK = 0x20000;
  static constexpr uint32_t USB2_FLIP_MASK = 0x40000;
  static constexpr uint32_t CC1_INJECT_MASK = 0x80000;
  static constexpr uint32_t CC2_INJECT_MASK = 0x100000;
  static constexpr uint32_t DATA_ENABLE_MASK =
      USB2A_ENABLE_MASK | USB2B_ENABLE_MASK | SUPER_SPEED_1_ENABLE_MASK | SUPER_SPEED_2_ENABLE_MASK;
  static constexpr uint32_t CC_SBU_ENABLE_MASK = CC1_ENABLE_MASK | CC2_ENABLE_MASK | SBU_MASK;
  static constexpr uint32_t PORT_ENABLE_MASK = POWER_ENABLE_MASK | DATA_ENABLE_MASK | CC_SBU_ENABLE_MASK;

  // Port-mode word, earlier layout: both USB 2.0 pairs share one bit, and
  // there is no USB 2.0 flip.
  static constexpr uint32_t B_TRICKLE_CHARGE_ENABLE_MASK = 0x4;
  static constexpr uint32_t B_USB2A_ENABLE_MASK = 0x10;
  static constexpr uint32_t B_USB2B_ENABLE_MASK = 0x10;
  static constexpr uint32_t B_POWER_ENABLE_MASK = 0x20;
  static constexpr uint32_t B_SUPER_SPEED_1_ENABLE_MASK = 0x40;
  static constexpr uint32_t B_SUPER_SPEED_2_ENABLE_MASK = 0x80;
  static constexpr uint32_t B_CC1_ENABLE_MASK = 0x800;
  static constexpr uint32_t B_CC2_ENABLE_MASK = 0x1000;
  static constexpr uint32_t B_SBU_MASK = 0x2000;
  static constexpr uint32_t B_CC_FLIP_MASK = 0x8000;
  static constexpr uint32_t B_SS_FLIP_MASK = 0x10000;
  static constexpr uint32_t B_SBU_FLIP_MASK = 0x20000;
  static constexpr uint32_t B_CC1_INJECT_MASK = 0x40000;
  static constexpr uint32_t B_CC2_INJECT_MASK = 0x80000;
  static constexpr uint32_t B_DATA_ENABLE_MASK =
      B_USB2A_ENABLE_MASK | B_USB2B_ENABLE_MASK | B_SUPER_SPEED_1_ENABLE_MASK | B_SUPER_SPEED_2_ENABLE_MASK;
  static constexpr uint32_t B_CC_SBU_ENABLE_MASK = B_CC1_ENABLE_MASK | B_CC2_ENABLE_MASK | B_SBU_MASK;
  static constexpr uint32_t B_PORT_ENABLE_MASK = B_POWER_ENABLE_MASK | B_DATA_ENABLE_MASK | B_CC_SBU_ENABLE_MASK;

  // The first firmware (packed 2.4.7) with the current layout.
  static constexpr uint32_t CURRENT_LAYOUT_FIRMWARE = 0x24000007;

  // The port-mode controls of the form, singles and groups.
  enum Control {
    KAC,
    HSA,
    HSB,
    VBUS,
    SS1,
    SS2,
    CC1,
    CC2,
    SBU,
    CC_FLIP,
    SS_FLIP,
    SBU_FLIP,
    USB2_FLIP,
    CC1_PU,
    CC2_PU,
    PORT_GROUP,
    DATA_GROUP,
    USB_C_GROUP,
    CABLE_FLIP_GROUP,
    CONTROL_COUNT
  };

  static constexpr bool currentLayout(uint32_t firmwareVersion) { return firmwareVersion >= CURRENT_LAYOUT_FIRMWARE; }

  // The mask of `control` in the layout of `firmwareVersion`; 0 where the
  // layout has no such bit (USB 2.0 flip in the earlier one).
  static constexpr uint32_t mask(uint32_t firmwareVersion, Control control) {
    constexpr uint32_t kCurrent[CONTROL_COUNT] = {
        TRICKLE_CHARGE_ENABLE_MASK, USB2A_ENABLE_MASK, USB2B_ENABLE_MASK, POWER_ENABLE_MASK,
        SUPER_SPEED_1_ENABLE_MASK,  SUPER_SPEED_2_ENABLE_MASK, CC1_ENABLE_MASK, CC2_ENABLE_MASK,
        SBU_MASK,                   CC_FLIP_MASK,      SS_FLIP_MASK,      SBU_FLIP_MASK,
        USB2_FLIP_MASK,             CC1_INJECT_MASK,   CC2_INJECT_MASK,   PORT_ENABLE_MASK,
        DATA_ENABLE_MASK,           CC_SBU_ENABLE_MASK,
        CC_FLIP_MASK | SS_FLIP_MASK | SBU_FLIP_MASK | USB2_FLIP_MASK};
    constexpr uint32_t kEarlier[CONTROL_COUNT] = {
        B_TRICKLE_CHARGE_ENABLE_MASK, B_USB2A_ENABLE_MASK, B_USB2B_ENABLE_MASK, B_POWER_ENABLE_MASK,
        B_SUPER_SPEED_1_ENABLE_MASK,  B_SUPER_SPEED_2_ENABLE_MASK, B_CC1_ENABLE_MASK, B_CC2_ENABLE_MASK,
        B_SBU_MASK,                   B_CC_FLIP_MASK,      B_SS_FLIP_MASK,      B_SBU_FLIP_MASK,
        0,                            B_CC1_INJECT_MASK,   B_CC2_INJECT_MASK,   B_PORT_ENABLE_MASK,
        B_DATA_ENABLE_MASK,           B_CC_SBU_ENABLE_MASK,
        B_CC_FLIP_MASK | B_SS_FLIP_MASK | B_SBU_FLIP_MASK};
    if (control < 0 || control >= CONTROL_COUNT) return 0;
    return currentLayout(firmwareVersion) ? kCurrent[control] : kEarlier[control];
  }

  // The word with `control`'s bits set (on) or cleared (off); no other bit moves.
  static constexpr uint32_t setControl(uint32_t word, uint32_t firmwareVersion, Control control, bool on) {
    const uint32_t m = mask(firmwareVersion, control);
    return on ? (word | m) : (word & ~m);
  }
  // Whether any bit of `control` is set in the word.
  static constexpr bool isOn(uint32_t word, uint32_t firmwareVersion, Control control) {
    return (word & mask(firmwareVersion, control)) != 0;
  }

  // The port-state gate: bits 18-19 equal to 2 enable the alternate-mode and
  // equalizer controls.
  static constexpr bool configurable(uint32_t portState) { return (portState & 0xC0000) == 0x80000; }

  // Split-mode word: the signal groups routed to a mux channel each.
  enum SplitGroup { SPLIT_SBU, SPLIT_CC1, SPLIT_CC2, SPLIT_USB2A, SPLIT_USB2B, SPLIT_USB3A, SPLIT_USB3B, SPLIT_GROUPS };

  // The selector index the word shows for `group`: two bits (SBU only its
  // bits 0-1), four for CC1 and CC2.
  static constexpr int splitChannel(uint32_t word, SplitGroup group) {
    const Field f = splitField(group);
    return static_cast<int>((word >> f.shift) & f.readMask);
  }
  // The word with `group` routed to channel `index` (0-3; SBU written twice,
  // in bits 0-1 and 2-3); any other index leaves the group cleared, that is
  // on channel 0.
  static constexpr uint32_t setSplitChannel(uint32_t word, SplitGroup group, int index) {
    const Field f = splitField(group);
    word &= ~(f.clearMask << f.shift);
    if (index < 0 || index > 3) return word;
    const uint32_t value = group == SPLIT_SBU ? static_cast<uint32_t>(index) * 5 : static_cast<uint32_t>(index);
    return word | (value << f.shift);
  }
  // VBUS goes to each mux channel 0-3 by a bit of its own (20 + channel).
  static constexpr bool vbusRouted(uint32_t word, int channel) {
    return channel >= 0 && channel < 4 && (word >> (20 + channel)) & 1u;
  }
  static constexpr uint32_t setVbusRouted(uint32_t word, int channel, bool on) {
    if (channel < 0 || channel > 3) return word;
    const uint32_t bit = 1u << (20 + channel);
    return on ? (word | bit) : (word & ~bit);
  }

  // The mux configuration of the configuration selector's item: 0 for
  // "Default", 1 ("Split") for any other.
  static constexpr int32_t muxConfiguration(int index) { return index == 0 ? 0 : 1; }

 private:
  struct Field {
    unsigned shift;
    uint32_t clearMask;
    uint32_t readMask;
  };
  static constexpr Field splitField(SplitGroup group) {
    constexpr Field kFields[SPLIT_GROUPS] = {{0, 0xF, 0x3},  {4, 0xF, 0xF},  {8, 0xF, 0xF}, {12, 0x3, 0x3},
                                            {14, 0x3, 0x3}, {16, 0x3, 0x3}, {18, 0x3, 0x3}};
    if (group < 0 || group >= SPLIT_GROUPS) return Field{0, 0, 0};
    return kFields[group];
  }
};
