// The power module's form (model 14): the rail state and fault texts, each
// control's request, the rail readouts, the blinking limit label and the
// mode list the user cannot pick "Switcher" from.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "QuelForms/QuelRails.h"
#include "form_harness.h"

namespace {

using formtest::FormHarness;

// Bit 1 means enabled and wins over bit 0, which alone means initializing. The mode name comes
// from the bits starting at 8, where only 0, 1 and 2 have a name, so 3 leaves "Enabled: " bare.
// Causes count only when bit 2 is set; then each of bits 16 to 22 adds its name and a trailing
// space, and bits 23 and 31 add nothing.
TEST(RailTexts, StateAndFaultWords) {
  const struct {
    uint32_t word;
    const char* state;
    const char* fault;
  } cases[] = {
      {0, "Disabled", ""},
      {1u << 0, "Initializing", ""},
      {(1u << 0) | (1u << 1), "Enabled: Linear", ""},
      {(1u << 1) | (1u << 8), "Enabled: Switcher", ""},
      {(1u << 1) | (2u << 8), "Enabled: Switcher->Linear", ""},
      {(1u << 1) | (3u << 8), "Enabled: ", ""},
      {(1u << 1) | (0xFFu << 8), "Enabled: ", ""},
      {(1u << 2) | (1u << 16) | (1u << 18), "Disabled", "Fault: Over Voltage Over Current "},
      {(1u << 16) | (1u << 18), "Disabled", ""},
      {1u << 2, "Disabled", "Fault: "},
      {(1u << 2) | (0x7Fu << 16) | (1u << 23) | (1u << 31), "Disabled",
       "Fault: Over Voltage Under Voltage Over Current Over Power Reverse Polarity Over Temperature Reverse Current "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quelrail::stateText(c.word), c.state) << std::hex << c.word;
    EXPECT_EQ(quelrail::faultText(c.word), c.fault) << std::hex << c.word;
  }
}

// Drives one form through the harness: show() hands it a sample, and takeRequests() returns what
// the form has sent since. The members are public because the lambdas in the case table reach them
// through a PowerForm&, which protected access would not allow from the derived test class.
class PowerForm : public ::testing::Test {
 public:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  template <class W>
  W* w(const char* name) { return h.widget<W>(name); }
  // A sample with both rails on and set up.
  Quel_DataStore railsOn() {
    // Values are in millionths: 1500000 shows as 1.5 A and a temperature of 41260000 as 41.3 C.
    // State 2 is bit 1 alone, "Enabled: Linear".
    Quel_DataStore r = h.next();
    for (int k = 0; k < 2; ++k) {
      r.rail[k].enable = 1;
      r.rail[k].currentLimit = 1500000;
      r.rail[k].voltage = 3300123;
      r.rail[k].current = 123456;
      r.rail[k].voltageSetpoint = 3300000;
      r.rail[k].operationalState = 2;
    }
    r.rail[0].temperature = 41260000;
    r.rail[0].operationalMode = 1;
    return r;
  }
  FormHarness h{14};
};

// A request is a whole sample, so each case compares it with the shown sample plus a single edit;
// a control that disturbed another field would fail. The cases share one form and run in order,
// and "after clear" has to follow "clear 1" to show that the clear flag is not sent twice.
TEST_F(PowerForm, EachControlRequestsItsFieldAndNothingElse) {
  // In "limit 0 truncated", 1.005 has no exact double and lies slightly below, so a million times
  // it cuts to 1004999 where rounding would give 1005000.
  const struct {
    const char* name;
    std::function<void(PowerForm&)> act;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"onOff_Rail0", [](PowerForm& f) { f.w<QCheckBox>("onOff_Rail0")->click(); },
       [](Quel_DataStore& r) { r.rail[0].enable = 0; }},
      {"onOff_Rail1", [](PowerForm& f) { f.w<QCheckBox>("onOff_Rail1")->click(); },
       [](Quel_DataStore& r) { r.rail[1].enable = 0; }},
      {"limit 0 truncated", [](PowerForm& f) { f.h.editSpin("dSpinBox_Rail0_CurrentLimit", 1.005); },
       [](Quel_DataStore& r) { r.rail[0].currentLimit = 1004999; }},
      {"limit 1", [](PowerForm& f) { f.h.editSpin("dSpinBox_Rail1_CurrentLimit", 0.5); },
       [](Quel_DataStore& r) { r.rail[1].currentLimit = 500000; }},
      {"set voltage", [](PowerForm& f) { f.h.editSpin("dSpinBox_Rail0_SetVoltage", 2.5); },
       [](Quel_DataStore& r) { r.rail[0].voltageSetpoint = 2500000; }},
      {"mode", [](PowerForm& f) { f.w<QComboBox>("comboBox_Rail0_Mode")->setCurrentIndex(3); },
       [](Quel_DataStore& r) { r.rail[0].operationalMode = 3; }},
      {"kelvin", [](PowerForm& f) { f.w<QCheckBox>("Rail0_Kelvin")->click(); },
       [](Quel_DataStore& r) { r.rail[0].kelvinSensingEnable = 1; }},
      {"clear 0", [](PowerForm& f) { f.w<QPushButton>("pushButton_Rail0_ClearFaults")->click(); },
       [](Quel_DataStore& r) { r.rail[0].clearFaultsRequest = 1; }},
      {"clear 1", [](PowerForm& f) { f.w<QPushButton>("pushButton_Rail1_ClearFaults")->click(); },
       [](Quel_DataStore& r) { r.rail[1].clearFaultsRequest = 1; }},
      // The next request after a clear carries the sample's 0 again.
      {"after clear", [](PowerForm& f) { f.h.editSpin("dSpinBox_Rail1_CurrentLimit", 0.25); },
       [](Quel_DataStore& r) { r.rail[1].currentLimit = 250000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Showing the full sample again undoes the previous case's change in the controls, so a click
    // on an on/off box always goes from 1 to 0.
    const Quel_DataStore base = h.show(railsOn());
    c.act(*this);
    h.expectEditedCopy(base, c.edit);
  }
}

TEST_F(PowerForm, StartsWithItsDefaults) {
  EXPECT_EQ(w<QLabel>("text_Rail0_GetVoltage")->text(), "0.0 VDC");
  EXPECT_EQ(w<QLabel>("text_Rail1_GetCurrent")->text(), "0.0 Amps");
  EXPECT_EQ(w<QLabel>("text_Rail0_GetState")->text(), "#value");
  EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail0_CurrentLimit")->value(), 3.0);
  EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail0_SetVoltage")->value(), 1.8);
  EXPECT_EQ(w<QComboBox>("comboBox_Rail0_Mode")->currentText(), "Auto");
  // Building the form and setting its defaults must not send anything to the device.
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(PowerForm, ReadoutsFollowTheRails) {
  Quel_DataStore r = railsOn();
  // Enabled, mode 2, fault, and cause bit 21: state and fault texts are drawn from the same word
  // and appear together. The mode list shows "Linear" all the same, since it follows
  // operationalMode, a separate field.
  r.rail[0].operationalState = (1u << 1) | (2u << 8) | (1u << 2) | (1u << 21);
  h.show(r);
  // Rail 0's voltage has five decimals and rail 1's four, so 3300123 reads 3.30012 on one and
  // 3.3001 on the other.
  const std::pair<const char*, const char*> on[] = {
      {"text_Rail0_GetVoltage", "3.30012 VDC"}, {"text_Rail0_GetCurrent", "0.1235 Amps"},
      {"text_Rail1_GetVoltage", "3.3001 VDC"},  {"text_Rail1_GetCurrent", "0.1235 Amps"},
      {"text_Rail0_GetTemp", "41.3 C"},         {"text_Rail0_GetState", "Enabled: Switcher->Linear"},
      {"text_Rail0_Faults", "Fault: Over Temperature "}, {"text_Rail1_GetState", "Enabled: Linear"},
      {"text_Rail1_Faults", ""},
  };
  for (const auto& [name, text] : on) EXPECT_EQ(w<QLabel>(name)->text(), text) << name;
  EXPECT_EQ(w<QComboBox>("comboBox_Rail0_Mode")->currentText(), "Linear");
  EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail0_CurrentLimit")->value(), 1.5);

  // A rail that is off reads zero whatever it measures; the temperature stays.
  r = h.next();
  r.rail[0].enable = 0;
  r.rail[0].currentLimit = 9000000;  // clamped by the spin box
  r.rail[0].operationalMode = 7;     // no such item
  h.show(r);
  EXPECT_EQ(w<QLabel>("text_Rail0_GetVoltage")->text(), "0.0 VDC");
  EXPECT_EQ(w<QLabel>("text_Rail0_GetCurrent")->text(), "0.0 Amps");
  EXPECT_EQ(w<QLabel>("text_Rail0_GetTemp")->text(), "41.3 C");
  EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail0_CurrentLimit")->value(), 3.0);
  EXPECT_EQ(w<QComboBox>("comboBox_Rail0_Mode")->currentIndex(), -1);
  // The clamped limit and the unknown mode both changed a control, yet neither may come back as a
  // request, or showing a sample would write to the device.
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(PowerForm, SpinBoxBeingEditedKeepsTheUsersValue) {
  h.show(railsOn());
  auto* box = w<QDoubleSpinBox>("dSpinBox_Rail1_CurrentLimit");
  h.focus(box);
  // Stands in for typing. The sample that follows carries 1.0, different from both the old 1.5 and
  // this 2.0, so an overwrite would show.
  box->setValue(2.0);
  Quel_DataStore r = railsOn();
  r.rail[1].currentLimit = 1000000;
  h.show(r);
  EXPECT_DOUBLE_EQ(box->value(), 2.0);
  // Ending the edit makes the box give up the focus, and that lets samples write to it again. The
  // next one brings 1.25, a value not used before, to prove it.
  emit box->editingFinished();
  EXPECT_FALSE(box->hasFocus());
  r = railsOn();
  r.rail[1].currentLimit = 1250000;
  h.show(r);
  EXPECT_DOUBLE_EQ(box->value(), 1.25);
  h.form()->hide();
}

TEST_F(PowerForm, SwitcherCannotBePickedButIsShown) {
  auto* combo = w<QComboBox>("comboBox_Rail0_Mode");
  ASSERT_EQ(combo->count(), 4);
  // Hiding the row only affects the popup list; in Qt the arrow keys on a closed combo box would
  // still stop at it, so they are tried separately below.
  EXPECT_TRUE(qobject_cast<QListView*>(combo->view())->isRowHidden(2));
  // Neither the keyboard nor the wheel lands on it.
  Quel_DataStore r = railsOn();
  h.show(r);
  h.focus(combo);
  // The sample set mode 1, so Down has to skip 2 and land on 3, and Up has to skip it again on the
  // way back to 1.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->currentIndex(), 3);
  QTest::keyClick(combo, Qt::Key_Up);
  EXPECT_EQ(combo->currentIndex(), 1);
  // Drops the requests caused by the two key presses, so the check at the end sees only what
  // showing mode 2 would send.
  h.takeRequests();
  r = railsOn();
  r.rail[0].operationalMode = 2;
  h.show(r);
  EXPECT_EQ(combo->currentText(), "Switcher");
  EXPECT_TRUE(h.takeRequests().empty());
  h.form()->hide();
}

TEST_F(PowerForm, LimitLabelBlinksWhileOnWithZeroLimit) {
  auto* label = w<QLabel>("text_Rail0_CurrentLimit");
  auto bold = [&] { return label->font().weight() == QFont::Bold; };
  Quel_DataStore r = railsOn();
  r.rail[0].currentLimit = 0;
  std::vector<bool> seen;
  for (int i = 0; i < 4; ++i) {
    // The label steps only when the rail's data differs from the last sample. Without a new
    // current each round it would stand still and the alternation could not be seen.
    r.rail[0].current = i;  // a changed rail block each time
    h.show(r);
    seen.push_back(bold());
  }
  // The phase is shared by every power form, so only the alternation is fixed.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;
  // Whether the label is bold here depends on the shared phase, so the next check compares with
  // this reading and not with a fixed value.
  const bool last = bold();
  h.show(r);  // an unchanged rail block: no step
  EXPECT_EQ(bold(), last);
  // Blinking needs both a zero limit and an enabled rail. Each condition is removed by itself:
  // first the smallest non-zero limit with the rail on, then a zero limit with the rail off. Both
  // must leave the label in normal weight.
  r.rail[0].currentLimit = 1;
  h.show(r);
  EXPECT_FALSE(bold());
  r.rail[0].currentLimit = 0;
  r.rail[0].enable = 0;
  h.show(r);
  EXPECT_FALSE(bold());
}

}  // namespace
