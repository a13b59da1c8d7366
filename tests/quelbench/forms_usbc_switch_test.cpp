// The USB-C switch's form (model 21): what a sample shows (port-mode word in
// the layout of the device's firmware, group summaries, the mux and its split
// routing, the port-state gate of the alternate-mode and equalizer
// controls), every control's edit as exactly one edited copy of the shown
// record, and the sparklines and plot windows.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelForms/Travo_form.h"
#include "form_harness.h"
#include "qcustomplot.h"

namespace {

using formtest::FormHarness;

// Firmware values one apart, on either side of the change of port-mode layout. With this one, bit
// 4 (0x10) switches both USB 2.0 pairs, VBUS is 0x20, SS1 and SS2 are 0x40 and 0x80, CC1, CC2 and
// SBU are 0x800 to 0x2000, and bit 18 is the CC1 pull-up.
constexpr uint32_t k246 = 0x24000006;
// The current layout gives each USB 2.0 pair its own bit (0x10 and 0x20), which moves VBUS to
// 0x40, SS1 and SS2 to 0x80 and 0x100, and CC1, CC2 and SBU to 0x1000 to 0x4000. Bit 18 (0x40000)
// is the USB 2.0 flip here. Trickle charge (0x4) and the other three flips (0x8000 to 0x20000) sit
// at the same bits in both layouts.
constexpr uint32_t k247 = 0x24000007;
constexpr uint32_t kConfigurable = 0x80000;  // port state bits 18-19 = 2

// Checkable widgets whose state is compared after each port-mode sample. The two inject boxes are
// left out because the form hides them; their bits are covered by the test that clicks each
// control.
const char* const kPortBoxes[] = {"vbusEnableCheckBox",       "kacEnableCheckBox",     "usb2ADataEnableCheckBox",
                                  "usb2BDataEnableCheckBox",  "ss1enableCheckBox",     "ss2enableCheckBox",
                                  "cc1EnableCheckBox",        "cc2EnableCheckBox",     "sbuEnableCheckBox",
                                  "ccFlipEnableStateCheckBox",
                                  "ssFlipEnableStateCheckBox", "sbuFlipEnableCheckBox", "usb2FlipEnableCheckBox",
                                  "portGroupBox",             "dataGroupBox",          "usbPDGroupBox",
                                  "cableFlipGroupBox"};

// Everything that the port state enables or disables together, the equalizer labels included, so a
// control added to that gate belongs in this list too.
const char* const kConfigurationControls[] = {
    "comboBox_AltModeConfig",           "comboBox_EqTransmitterConfig_2p0", "comboBox_EqMuxReceiverConfig_2p0",
    "comboBox_EqTransmitterConfig_3p0", "comboBox_EqComReceiverConfig_3p0", "comboBox_EqMuxReceiverConfig_3p0",
    "label_EqTransmitterConfig_2p0",    "label_EqMuxReceiverConfig_2p0",    "label_EqTransmitterConfig_3p0",
    "label_EqComReceiverConfig_3p0",    "label_EqMuxReceiverConfig_3p0"};

// Fixture with one form per test. Its members are public rather than protected because the case
// tables below hold lambdas that take a SwitchForm&; inside a TEST_F body, which is a class
// derived from this one, C++ forbids reaching protected members through a reference to the base.
class SwitchForm : public ::testing::Test {
 public:
  static void SetUpTestSuite() { formtest::ensureApplication(); }

  bool checked(const char* name) {
    // QGroupBox does not derive from QAbstractButton, so the two kinds of checkable widget need
    // separate casts. A name that is neither fails the test instead of passing as unchecked.
    QWidget* w = h.widget<QWidget>(name);
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->isChecked();
    if (auto* box = qobject_cast<QAbstractButton*>(w)) return box->isChecked();
    ADD_FAILURE() << name << " is not checkable";
    return false;
  }
  // The user clicks the check box or the check mark of the group box.
  void click(const char* name) {
    // Exactly one branch acts, since no widget is both kinds. click() does nothing on a disabled
    // button, so a case must start from a sample that leaves its control enabled. A checkable
    // group box has no click(), but the space key toggles it as its check mark does.
    QWidget* w = h.widget<QWidget>(name);
    if (auto* box = qobject_cast<QAbstractButton*>(w)) box->click();
    if (auto* group = qobject_cast<QGroupBox*>(w)) QTest::keyClick(group, Qt::Key_Space);
  }
  QComboBox* combo(const char* name) { return h.widget<QComboBox>(name); }
  QString text(const char* name) { return h.widget<QLabel>(name)->text(); }
  bool enabled(const char* name) { return h.widget<QWidget>(name)->isEnabled(); }

  // A sample of the switch with this firmware, port-mode word and port
  // state; its VBUS current moves, as a real one's does, so that its USB
  // block is drawn anew whatever the user clicked before.
  Quel_DataStore sample(uint32_t firmware, uint32_t portMode, uint32_t portState = 0) {
    Quel_DataStore r = h.next();
    // The counter goes up before it is stored, so the first sample carries 1 and already differs
    // from an all-zero record, and no two samples of a test are equal.
    r.usbPortCurrent[0] = ++samples;
    r.firmwareVersion = firmware;
    r.usbPortMode[0] = portMode;
    r.usbPortState[0] = portState;
    return r;
  }
  std::vector<MultiVoltage_PlotWindow*> windows() {
    // The plot windows are children of the form in the object tree, so this finds them whether or
    // not they are on screen.
    const QList<MultiVoltage_PlotWindow*> all = h.form()->findChildren<MultiVoltage_PlotWindow*>();
    return {all.begin(), all.end()};
  }
  // Finds a window by its exact title. An unknown title records a failure and gives null, so
  // callers must pass a title that the form really sets.
  MultiVoltage_PlotWindow* window(const QString& title) {
    for (MultiVoltage_PlotWindow* w : windows())
      if (w->windowTitle() == title) return w;
    ADD_FAILURE() << title.toStdString();
    return nullptr;
  }

  FormHarness h{21};
  int32_t samples = 0;
};

TEST_F(SwitchForm, TheFirstSampleDrawsBothBlocksAndNoSampleMakesARequest) {
  // An all-zero record equals the new cache, but is drawn all the same.
  EXPECT_EQ(text("vbusVoltageText"), "20.00V");
  h.show(h.next());
  EXPECT_EQ(text("vbusVoltageText"), "0.000V");
  EXPECT_EQ(text("vbusCurrentText"), "0.000A");
  EXPECT_EQ(text("muxVbusVoltageText3"), "0.000V");
  EXPECT_FALSE(checked("portGroupBox"));
  EXPECT_FALSE(checked("muxGroupBox"));
  EXPECT_EQ(h.widget<QGroupBox>("muxGroupBox")->title(), "MUX CH Output Enable");
  EXPECT_EQ(h.widget<QGroupBox>("muxSplitGroupBox")->title(), " ");
  // isHidden() reads the box's own flag. !isVisible() would also hold for any box of a form that
  // is not on screen, and so would prove nothing.
  EXPECT_TRUE(h.widget<QCheckBox>("cc1InjectEnableCheckBox")->isHidden());
  EXPECT_TRUE(h.widget<QCheckBox>("cc2InjectEnableCheckBox")->isHidden());

  // Samples move selectors and boxes, whose slots run, but send nothing.
  Quel_DataStore r = sample(k247, 0x1FF1F4, kConfigurable);
  r.muxChannel = 2;
  r.muxConfiguration = 1;
  r.muxSplitMode = 0x00F3A5A;
  r.usbAltModeConfig[0] = 6;
  r.eq3p0ComReceiverConfig = 12;
  // Readings are integers in millionths of a volt or ampere: 21600000 is shown as 21.600V, and
  // -250000 below keeps its sign as -0.250A.
  r.usbPortVoltage[0] = 21600000;
  r.usbCC2Current[0] = -250000;
  h.show(r);
  EXPECT_EQ(combo("channelSelect")->currentIndex(), 2);
  EXPECT_EQ(combo("comboBox_AltModeConfig")->currentIndex(), 6);
  EXPECT_EQ(combo("comboBox_EqComReceiverConfig_3p0")->currentText(), "Level 13");
  EXPECT_EQ(text("vbusVoltageText"), "21.600V");
  EXPECT_EQ(text("cc2CurrentText"), "-0.250A");
  // A slot that treated a redraw as a user's edit would send the sample straight back to the
  // device, so the list of requests must still be empty here.
  EXPECT_TRUE(h.takeRequests().empty());
}

// One form goes through all the cases, so each word is also drawn over the previous one. "Port",
// data and PD groups are checked only when all their lines are on: 0xC0014 has both USB 2.0 pairs
// but no SS line, so the data group stays off. "Cable Flip" is checked by a single flip bit, as
// 0x48000 shows in the earlier layout.
TEST_F(SwitchForm, PortModeWordIsShownInTheLayoutOfTheFirmware) {
  struct Case {
    const char* what;
    uint32_t firmware;
    uint32_t word;
    std::vector<std::string> on;  // every other box and group is off
    bool usb2FlipEnabled;
  };
  // The earlier layout never changes "USB2 Flip": its cases come first.
  const Case cases[] = {
      {"earlier layout: the whole port, bit 18 is CC1 pull-up",
       k246,
       0x4B8F0,
       {"vbusEnableCheckBox", "usb2ADataEnableCheckBox", "usb2BDataEnableCheckBox", "ss1enableCheckBox",
        "ss2enableCheckBox", "cc1EnableCheckBox", "cc2EnableCheckBox", "sbuEnableCheckBox",
        "ccFlipEnableStateCheckBox", "portGroupBox", "dataGroupBox", "usbPDGroupBox", "cableFlipGroupBox"},
       false},
      {"earlier layout: one pair bit, trickle charge and pull-ups",
       k246,
       0xC0014,
       {"kacEnableCheckBox", "usb2ADataEnableCheckBox", "usb2BDataEnableCheckBox"},
       false},
      {"earlier layout: bit 18 with a flip",
       k246,
       0x48000,
       {"ccFlipEnableStateCheckBox", "cableFlipGroupBox"},
       false},
      {"data and CC lines without VBUS",
       k247,
       0x71B0,
       {"usb2ADataEnableCheckBox", "usb2BDataEnableCheckBox", "ss1enableCheckBox", "ss2enableCheckBox",
        "cc1EnableCheckBox", "cc2EnableCheckBox", "sbuEnableCheckBox", "dataGroupBox", "usbPDGroupBox"},
       false},
      {"the whole port and USB 2.0 flip",
       k247,
       0x471F0,
       {"vbusEnableCheckBox", "usb2ADataEnableCheckBox", "usb2BDataEnableCheckBox", "ss1enableCheckBox",
        "ss2enableCheckBox", "cc1EnableCheckBox", "cc2EnableCheckBox", "sbuEnableCheckBox", "usb2FlipEnableCheckBox",
        "portGroupBox", "dataGroupBox", "usbPDGroupBox", "cableFlipGroupBox"},
       true},
  };
  for (const Case& c : cases) {
    h.show(sample(c.firmware, c.word));
    for (const char* name : kPortBoxes) {
      // A box missing from the case's list must be off, so a stray bit read from the wrong layout
      // fails as surely as a missing one.
      const bool on = std::find(c.on.begin(), c.on.end(), name) != c.on.end();
      EXPECT_EQ(checked(name), on) << c.what << ": " << name;
    }
    // With 0x48000 in the earlier layout "Cable Flip" is checked and yet this box stays disabled,
    // because that layout has no USB 2.0 flip bit. In the current layout 0x471F0 checks the group
    // through bit 18 itself and enables the box.
    EXPECT_EQ(enabled("usb2FlipEnableCheckBox"), c.usb2FlipEnabled) << c.what;
    // The groups' members are enabled again, even under an unchecked group.
    for (const char* name : {"vbusEnableCheckBox", "usb2ADataEnableCheckBox", "ss2enableCheckBox", "cc1EnableCheckBox",
                             "sbuEnableCheckBox", "kacEnableCheckBox"})
      EXPECT_TRUE(enabled(name)) << c.what << ": " << name;
  }
  // An unchecked "Cable Flip" keeps its boxes disabled; USB2 Flip follows
  // its group in the current layout.
  h.show(sample(k247, 0));
  EXPECT_FALSE(enabled("ccFlipEnableStateCheckBox"));
  click("cableFlipGroupBox");
  EXPECT_TRUE(enabled("ccFlipEnableStateCheckBox"));
  EXPECT_TRUE(enabled("usb2FlipEnableCheckBox"));
}

// Each row gives the word shown before the click and the whole word expected in the request, so a
// change to any neighbouring bit fails too. Rows for a single flip box start with at least one
// flip bit set, since its group would otherwise be unchecked and the box disabled, and the click
// would be lost.
TEST_F(SwitchForm, EachPortControlSendsOneEditedCopyInTheLayoutOfTheFirmware) {
  struct Case {
    const char* control;
    uint32_t firmware;
    uint32_t before;
    uint32_t after;
  };
  // Group rows show the masks. The data group is 0x1B0 in the current layout, so 0x1044 becomes
  // 0x11F4; "Port" is 0x71F0, so all ones become 0xFFFF8E0F. A partly set group counts as
  // unchecked and its click fills it: PD goes from 0x3000 to 0x7000. A flip group with any bit set
  // is checked, so its click clears it: 0x48000 goes to 0.
  const Case cases[] = {
      {"vbusEnableCheckBox", k247, 0, 0x40},
      {"vbusEnableCheckBox", k246, 0, 0x20},
      {"kacEnableCheckBox", k247, 0x40, 0x44},
      {"usb2ADataEnableCheckBox", k247, 0x30, 0x20},
      {"usb2BDataEnableCheckBox", k246, 0x10, 0},  // the same bit as HSA
      {"usb2BDataEnableCheckBox", k246, 0, 0x10},
      {"ss1enableCheckBox", k246, 0, 0x40},
      {"ss2enableCheckBox", k247, 0, 0x100},
      {"cc1EnableCheckBox", k246, 0, 0x800},
      {"cc2EnableCheckBox", k247, 0x2000, 0},
      {"sbuEnableCheckBox", k247, 0x7000, 0x3000},
      {"cc1InjectEnableCheckBox", k246, 0x3800, 0x43800},
      {"cc2InjectEnableCheckBox", k247, 0x7000, 0x107000},
      {"ccFlipEnableStateCheckBox", k247, 0x10000, 0x18000},
      {"ssFlipEnableStateCheckBox", k246, 0x8000, 0x18000},
      {"sbuFlipEnableCheckBox", k247, 0x28000, 0x8000},
      {"usb2FlipEnableCheckBox", k247, 0x8000, 0x48000},
      {"dataGroupBox", k247, 0x1044, 0x11F4},  // keeps VBUS, trickle charge, CC1
      {"dataGroupBox", k246, 0xD0, 0},
      {"portGroupBox", k247, 0xFFFFFFFF, 0xFFFF8E0F},  // keeps trickle charge, flips, pull-ups
      {"portGroupBox", k246, 0, 0x38F0},
      {"usbPDGroupBox", k247, 0x3000, 0x7000},
      {"usbPDGroupBox", k246, 0x3800, 0},
      {"cableFlipGroupBox", k247, 0, 0x78000},
      {"cableFlipGroupBox", k246, 0, 0x38000},
      {"cableFlipGroupBox", k247, 0x48000, 0},
  };
  for (const Case& c : cases) {
    // A fresh sample before each click redraws all the boxes from the row's own word, so what the
    // previous click left on screen does not carry over.
    const Quel_DataStore shown = h.show(sample(c.firmware, c.before));
    click(c.control);
    SCOPED_TRACE(c.control);
    h.expectEditedCopy(shown, [&](Quel_DataStore& r) { r.usbPortMode[0] = c.after; });
  }
}

// Qt disables the children of a checkable group box when it is unchecked. Here that would stop the
// user from switching on a single line of the group, so the form has to enable them again after
// the click itself, before any sample arrives.
TEST_F(SwitchForm, UncheckingAGroupClearsItsBitsAndKeepsItsMembersEnabled) {
  const Quel_DataStore shown = h.show(sample(k247, 0x1B0));
  ASSERT_TRUE(checked("dataGroupBox"));
  click("dataGroupBox");
  h.expectEditedCopy(shown, [](Quel_DataStore& r) { r.usbPortMode[0] = 0; });
  EXPECT_FALSE(checked("dataGroupBox"));
  for (const char* name : {"usb2ADataEnableCheckBox", "usb2BDataEnableCheckBox", "ss1enableCheckBox",
                           "ss2enableCheckBox"})
    EXPECT_TRUE(enabled(name)) << name;

  // "Port" brings back every member, "KAC" only outside the Split configuration.
  Quel_DataStore split = sample(k247, 0x71F0);
  // Configuration 1 is Split, in which the KAC box is disabled. Clearing "Port" enables its
  // members again, and this checks that it does not take the KAC box along with them.
  split.muxConfiguration = 1;
  const Quel_DataStore splitShown = h.show(split);
  click("portGroupBox");
  h.expectEditedCopy(splitShown, [](Quel_DataStore& r) { r.usbPortMode[0] = 0; });
  for (const char* name : {"vbusEnableCheckBox", "usb2ADataEnableCheckBox", "cc1EnableCheckBox", "sbuEnableCheckBox",
                           "dataGroupBox", "usbPDGroupBox"})
    EXPECT_TRUE(enabled(name)) << name;
  EXPECT_FALSE(enabled("kacEnableCheckBox"));
}

// The second request holds 0x20, not 0x30: an edit starts from the last record shown, not from the
// earlier request or from the boxes as they now stand. The click on the first pair is therefore
// not repeated in the second request.
TEST_F(SwitchForm, TwoClicksInOneSamplePeriodAreEachBuiltFromTheShownRecord) {
  h.show(sample(k247, 0));
  click("usb2ADataEnableCheckBox");
  click("usb2BDataEnableCheckBox");
  const std::vector<Quel_DataStore> requests = h.takeRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].usbPortMode[0], 0x10u);
  EXPECT_EQ(requests[1].usbPortMode[0], 0x20u);
}

TEST_F(SwitchForm, MuxAndConfigurationControlsSendOneEditedCopy) {
  struct Case {
    const char* what;
    std::function<void(SwitchForm&)> act;
    std::function<void(Quel_DataStore&)> edit;
  };
  // The split word packs one field per line group: SBU in bits 0-1 and again in bits 2-3, so
  // channel 2 gives 0xA; CC1 in bits 4-7, CC2 in 8-11, two bits each for USB2A, USB2B, USB3A and
  // USB3B from bit 12 up, and one VBUS bit per channel in 20-23. Clearing a selector (index -1)
  // writes 0 to its field, so that request equals the shown word.
  const Case cases[] = {
      {"mux enable", [](SwitchForm& f) { f.click("muxGroupBox"); }, [](Quel_DataStore& r) { r.muxEnable = 1; }},
      {"channel", [](SwitchForm& f) { f.combo("channelSelect")->setCurrentIndex(3); },
       [](Quel_DataStore& r) { r.muxChannel = 3; }},
      {"configuration Default", [](SwitchForm& f) { f.combo("muxConfigurationSelect")->setCurrentIndex(0); },
       [](Quel_DataStore& r) { r.muxConfiguration = 0; }},
      {"USB2A to channel 3", [](SwitchForm& f) { f.combo("splitUSB2AChannelSelect")->setCurrentIndex(3); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF003000u); }},
      {"USB2A cleared", [](SwitchForm& f) { f.combo("splitUSB2AChannelSelect")->setCurrentIndex(-1); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF000000u); }},
      {"SBU to channel 2, in both halves",
       [](SwitchForm& f) { f.combo("splitSBUChannelSelect")->setCurrentIndex(2); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF00000Au); }},
      {"CC1 to channel 1", [](SwitchForm& f) { f.combo("splitCC1ChannelSelect")->setCurrentIndex(1); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF000010u); }},
      {"CC2 to channel 3", [](SwitchForm& f) { f.combo("splitCC2ChannelSelect")->setCurrentIndex(3); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF000300u); }},
      {"USB2B to channel 1", [](SwitchForm& f) { f.combo("splitUSB2BChannelSelect")->setCurrentIndex(1); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF004000u); }},
      {"USB3A to channel 2", [](SwitchForm& f) { f.combo("splitUSB3AChannelSelect")->setCurrentIndex(2); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF020000u); }},
      {"USB3B to channel 3", [](SwitchForm& f) { f.combo("splitUSB3BChannelSelect")->setCurrentIndex(3); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF0C0000u); }},
      {"VBUS to channel 2", [](SwitchForm& f) { f.click("checkbox_splitVBUS_Ch2"); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF400000u); }},
      {"VBUS to channel 3", [](SwitchForm& f) { f.click("checkbox_splitVBUS_Ch3"); },
       [](Quel_DataStore& r) { r.muxSplitMode = static_cast<int32_t>(0xFF800000u); }},
      {"alternate mode", [](SwitchForm& f) { f.combo("comboBox_AltModeConfig")->setCurrentIndex(5); },
       [](Quel_DataStore& r) { r.usbAltModeConfig[0] = 5; }},
      {"USB 2.0 transmitter", [](SwitchForm& f) { f.combo("comboBox_EqTransmitterConfig_2p0")->setCurrentIndex(3); },
       [](Quel_DataStore& r) { r.eq2p0TransmitterConfig = 3; }},
      {"USB 2.0 receiver", [](SwitchForm& f) { f.combo("comboBox_EqMuxReceiverConfig_2p0")->setCurrentIndex(2); },
       [](Quel_DataStore& r) { r.eq2p0ReceiverConfig = 2; }},
      {"USB 3.0 transmitter", [](SwitchForm& f) { f.combo("comboBox_EqTransmitterConfig_3p0")->setCurrentIndex(8); },
       [](Quel_DataStore& r) { r.eq3p0TransmitterConfig = 8; }},
      {"USB 3.0 common receiver",
       [](SwitchForm& f) { f.combo("comboBox_EqComReceiverConfig_3p0")->setCurrentIndex(15); },
       [](Quel_DataStore& r) { r.eq3p0ComReceiverConfig = 15; }},
      {"USB 3.0 mux receiver", [](SwitchForm& f) { f.combo("comboBox_EqMuxReceiverConfig_3p0")->setCurrentIndex(7); },
       [](Quel_DataStore& r) { r.eq3p0MuxReceiverConfig = 7; }},
  };
  for (const Case& c : cases) {
    // Split configuration, mux off, channel 0, all groups on channel 0,
    // bits 24-31 set (kept by every edit).
    Quel_DataStore r = sample(k247, 0, kConfigurable);
    // Split enables the VBUS boxes, which would ignore click() otherwise. Starting at 1 also makes
    // "configuration Default" a real change; the other selectors start at index 0 for the same
    // reason, as a combo box signals only when its index changes.
    r.muxConfiguration = 1;
    // The field is a signed 32-bit integer and 0xFF000000 lies above its positive range, hence the
    // cast. The set top byte shows up any edit that rebuilds the word from the selectors instead
    // of changing one field of it.
    r.muxSplitMode = static_cast<int32_t>(0xFF000000u);
    const Quel_DataStore shown = h.show(r);
    c.act(*this);
    SCOPED_TRACE(c.what);
    h.expectEditedCopy(shown, c.edit);
  }
}

TEST_F(SwitchForm, MuxBlockShowsTheRoutingAndTheConfigurationGatesItsControls) {
  struct Case {
    const char* what;
    int32_t configuration;
    uint32_t split;
    int configurationIndex;
    std::map<std::string, int> selectors;  // index each split selector shows
    std::vector<int> vbus;                 // channels whose VBUS box is checked
  };
  // The word 0x00A19AE6, read from the low end: 6 is binary 0110, and SBU shows the lower half, 2;
  // CC1 is 0xE and CC2 is 0xA, both beyond the four channels, so they show nothing; 9 is 1001,
  // giving USB2A 1 and USB2B 2; 1 gives USB3A 1 and USB3B 0; and A is 1010, which ticks VBUS of
  // channels 1 and 3.
  const Case cases[] = {
      {"Split", 1, 0x00A19AE6, 1,
       {{"splitSBUChannelSelect", 2}, {"splitCC1ChannelSelect", -1}, {"splitCC2ChannelSelect", 0xA},
        {"splitUSB2AChannelSelect", 1}, {"splitUSB2BChannelSelect", 2}, {"splitUSB3AChannelSelect", 1},
        {"splitUSB3BChannelSelect", 0}},
       {1, 3}},
      {"Default", 0, 0x00F00000, 0, {{"splitSBUChannelSelect", 0}}, {0, 1, 2, 3}},
      {"an unknown configuration is not split", 2, 0, -1, {{"splitCC1ChannelSelect", 0}}, {}},
  };
  for (const Case& c : cases) {
    Quel_DataStore r = sample(k247, 0);
    r.muxEnable = 1;
    r.muxConfiguration = c.configuration;
    r.muxSplitMode = static_cast<int32_t>(c.split);
    r.muxChannelVoltage = {5000000, 0, 12500000, -100000};
    h.show(r);
    // Only the value 1 counts as Split. The unknown value 2 leaves the configuration selector
    // empty but gates the controls as Default does: the single channel selector and KAC are
    // enabled, the split controls disabled.
    const bool split = c.configuration == 1;
    EXPECT_EQ(combo("muxConfigurationSelect")->currentIndex(), c.configurationIndex) << c.what;
    EXPECT_EQ(enabled("channelSelect"), !split) << c.what;
    EXPECT_EQ(enabled("kacEnableCheckBox"), !split) << c.what;
    // The routing is drawn in every configuration, so the selectors and boxes follow the word even
    // while they are disabled.
    for (const auto& [name, index] : c.selectors) {
      // 0xA of CC2 is outside the items too.
      EXPECT_EQ(combo(name.c_str())->currentIndex(), index < 4 ? index : -1) << c.what << ": " << name;
      EXPECT_EQ(enabled(name.c_str()), split) << c.what << ": " << name;
    }
    for (int ch = 0; ch < 4; ++ch) {
      const std::string box = "checkbox_splitVBUS_Ch" + std::to_string(ch);
      EXPECT_EQ(checked(box.c_str()), std::find(c.vbus.begin(), c.vbus.end(), ch) != c.vbus.end()) << c.what << box;
      EXPECT_EQ(enabled(box.c_str()), split) << c.what << box;
    }
    EXPECT_TRUE(checked("muxGroupBox"));
    EXPECT_EQ(text("muxVbusVoltageText2"), "12.500V");
    EXPECT_EQ(text("muxVbusVoltageText3"), "-0.100V");
  }
}

TEST_F(SwitchForm, PortStateGatesTheAlternateModeAndEqualizerControls) {
  // 0xC0000 puts 3 in bits 18-19. The gate opens for 2 there, so testing bit 19 alone would open
  // it wrongly with this value.
  Quel_DataStore r = sample(k247, 0, 0xC0000);
  r.usbAltModeConfig[0] = 4;
  r.eq2p0ReceiverConfig = 2;
  r.eq3p0TransmitterConfig = 7;
  h.show(r);
  for (const char* name : kConfigurationControls) EXPECT_FALSE(enabled(name)) << name;
  // Closed: the selectors keep their items although the record's differ.
  EXPECT_EQ(combo("comboBox_AltModeConfig")->currentIndex(), 0);
  EXPECT_EQ(combo("comboBox_EqMuxReceiverConfig_2p0")->currentIndex(), 0);
  EXPECT_EQ(combo("comboBox_EqTransmitterConfig_3p0")->currentIndex(), 0);

  // Opened by the next sample with the same values: now they show them.
  r = h.next();
  r.usbPortState[0] = kConfigurable;
  h.show(r);
  for (const char* name : kConfigurationControls) EXPECT_TRUE(enabled(name)) << name;
  EXPECT_EQ(combo("comboBox_AltModeConfig")->currentIndex(), 4);
  EXPECT_EQ(combo("comboBox_EqMuxReceiverConfig_2p0")->currentText(), "Level 0");
  EXPECT_EQ(combo("comboBox_EqTransmitterConfig_3p0")->currentText(), "Mux +2db, Common +2db @ 1100mV");

  // While open, a changed value shows at once.
  r = h.next();
  r.eq3p0MuxReceiverConfig = 9;
  h.show(r);
  EXPECT_EQ(combo("comboBox_EqMuxReceiverConfig_3p0")->currentText(), "Level 10");
  EXPECT_TRUE(h.takeRequests().empty());
}

// No sample is shown in this test: the items and the first selection must be in place as soon as
// the form is built.
TEST_F(SwitchForm, SelectorsOfferTheSharedNameTables) {
  const std::pair<const char*, int> counts[] = {
      {"comboBox_EqTransmitterConfig_2p0", 4}, {"comboBox_EqMuxReceiverConfig_2p0", 3},
      {"comboBox_EqTransmitterConfig_3p0", 9}, {"comboBox_EqComReceiverConfig_3p0", 16},
      {"comboBox_EqMuxReceiverConfig_3p0", 16}, {"comboBox_AltModeConfig", 8},
      {"channelSelect", 4},                    {"muxConfigurationSelect", 2},
  };
  for (const auto& [name, count] : counts) {
    EXPECT_EQ(combo(name)->count(), count) << name;
    EXPECT_EQ(combo(name)->currentIndex(), 0) << name;
  }
  EXPECT_EQ(combo("comboBox_AltModeConfig")->itemText(7), "2 Lane DP Mux Side to Host with USB 3.1 Inverted");
  // Rows of this list do not match its level names, as row 2 is "Level 0", while in the USB 3.0
  // receiver lists row 12 reads "Level 13". The record holds the row, not the level.
  EXPECT_EQ(combo("comboBox_EqMuxReceiverConfig_2p0")->itemText(2), "Level 0");
}

TEST_F(SwitchForm, SamplesFeedTheSparklinesAndTheHiddenPlotWindows) {
  struct Trace {
    const char* sparkline;
    const char* window;
    int channel;
    double value;
  };
  // Each reading feeds two plots, a sparkline and one channel of a shared window. In the voltage
  // window VBUS is channel 0 and mux channel n is channel n + 1, which makes the five channels
  // checked below.
  const Trace traces[] = {
      {"vbusVoltagePlot", "Tra-Vo-Mek Vbus Voltage", 0, 25.0},  // above the sparkline's range
      {"muxVbusVoltagePlot0", "Tra-Vo-Mek Vbus Voltage", 1, 5.0},
      {"muxVbusVoltagePlot3", "Tra-Vo-Mek Vbus Voltage", 4, 9.0},
      {"vbusCurrentPlot", "Tra-Vo-Mek Vbus Current", 0, -1.5},
      {"cc1VoltagePlot", "Tra-Vo-Mek CC Voltage", 0, 3.3},
      {"cc2VoltagePlot", "Tra-Vo-Mek CC Voltage", 1, 0.5},
      {"cc1CurrentPlot", "Tra-Vo-Mek CC Current", 0, 0.25},
      {"cc2CurrentPlot", "Tra-Vo-Mek CC Current", 1, -0.125},
  };
  ASSERT_EQ(windows().size(), 4u);
  for (MultiVoltage_PlotWindow* w : windows()) EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString();
  EXPECT_EQ(window("Tra-Vo-Mek Vbus Voltage")->channels(), 5);

  Quel_DataStore r = h.next();
  r.usbPortVoltage[0] = 25000000;
  r.muxChannelVoltage = {5000000, 0, 0, 9000000};
  r.usbPortCurrent[0] = -1500000;
  r.usbCC1Voltage[0] = 3300000;
  r.usbCC2Voltage[0] = 500000;
  r.usbCC1Current[0] = 250000;
  r.usbCC2Current[0] = -125000;
  h.show(r);
  // Unlike the number labels and boxes, the plots advance with time, so an equal record still adds
  // a point. Drawing only on change would leave one point and fail the counts of 2.
  h.show(r);  // an unchanged sample adds points as well
  for (const Trace& t : traces) {
    QCustomPlot* spark = h.widget<QCustomPlot>(t.sparkline);
    ASSERT_EQ(spark->graph(0)->dataCount(), 2) << t.sparkline;
    // The second point is compared, within one millionth, which is one unit of the record.
    EXPECT_NEAR(spark->graph(0)->data()->at(1)->value, t.value, 1e-6) << t.sparkline;
    QCustomPlot* plot = window(t.window)->findChild<QCustomPlot*>();
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->graph(t.channel)->dataCount(), 2) << t.sparkline;
    EXPECT_NEAR(plot->graph(t.channel)->data()->at(1)->value, t.value, 1e-6) << t.sparkline;
  }
  EXPECT_EQ(text("vbusVoltageText"), "25.000V");
  // The 25 V point is stored in full and its label shows it, but the axis does not grow to fit it.
  EXPECT_DOUBLE_EQ(h.widget<QCustomPlot>("vbusVoltagePlot")->yAxis->range().upper, 21.5);
  // The limits are single-precision values.
  EXPECT_DOUBLE_EQ(h.widget<QCustomPlot>("cc1CurrentPlot")->yAxis->range().lower, -static_cast<double>(1.2f));
  EXPECT_DOUBLE_EQ(h.widget<QCustomPlot>("vbusCurrentPlot")->yAxis->range().lower, -static_cast<double>(5.1f));
  // The sparkline shows the last 32 seconds.
  EXPECT_NEAR(h.widget<QCustomPlot>("cc2CurrentPlot")->xAxis->range().size(), 32.0, 1e-9);
}

TEST_F(SwitchForm, ClickingASparklineOpensItsWindow) {
  const std::pair<const char*, const char*> cases[] = {
      {"muxVbusVoltagePlot2", "Tra-Vo-Mek Vbus Voltage"}, {"vbusVoltagePlot", "Tra-Vo-Mek Vbus Voltage"},
      {"vbusCurrentPlot", "Tra-Vo-Mek Vbus Current"},     {"cc2CurrentPlot", "Tra-Vo-Mek CC Current"},
      {"cc1VoltagePlot", "Tra-Vo-Mek CC Voltage"},
  };
  for (const auto& [sparkline, title] : cases) {
    // Windows opened by the previous case are hidden first; the loop below then shows that the
    // click opened its own window and none of the others.
    for (MultiVoltage_PlotWindow* w : windows()) w->hide();
    QCustomPlot* plot = h.widget<QCustomPlot>(sparkline);
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(5, 5));
    for (MultiVoltage_PlotWindow* w : windows())
      EXPECT_EQ(w->isVisible(), w->windowTitle() == title) << sparkline << " " << w->windowTitle().toStdString();
  }
  // A minimised window comes back in its normal state.
  MultiVoltage_PlotWindow* w = window("Tra-Vo-Mek CC Voltage");
  // The window is already open from the last case. Qt counts a minimised window as visible, so the
  // isMinimized() check is the one that shows that the click restored it.
  w->showMinimized();
  QTest::mouseClick(h.widget<QCustomPlot>("cc2VoltagePlot"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(w->isMinimized());
  EXPECT_TRUE(w->isVisible());
}

}  // namespace
