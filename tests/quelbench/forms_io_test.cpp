// The digital I/O and serial module's form (model 13): each control's
// request (the USB switches as bits of the hub-mode word), what samples
// show, the rail-0 mode that follows the device, and sections that redraw
// only when their part of the record changes.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListView>
#include <QTest>

#include <functional>
#include <string>

#include "form_harness.h"

namespace {

using formtest::FormHarness;

// gtest builds a new fixture object for each test, so every test starts with a fresh form from its
// own harness. The members are public because the case tables hold lambdas that take an IOForm&: a
// test body is a class derived from this one and could not reach protected members through a base
// reference.
class IOForm : public ::testing::Test {
 public:
  // Qt needs the application object before the first widget exists, so it is set up here, ahead of
  // the fixture objects and their harnesses.
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  template <class W>
  W* w(const std::string& name) { return h.widget<W>(name.c_str()); }
  // Joins the kind and the number into an object name: kind "UART" and number 3 find onOff_UART3.
  QCheckBox* box(const char* kind, int n) { return w<QCheckBox>(std::string("onOff_") + kind + std::to_string(n)); }
  // The word holds two bits per port: bit 2n is port n's data and bit 2n+1 its power. Port 2 owns
  // bits 4 and 5, so 0x10 is its data alone and 0x30 is both.
  Quel_DataStore withHubMode(uint32_t hubMode) {
    Quel_DataStore r = h.next();
    r.hubMode = hubMode;
    return r;
  }
  FormHarness h{13};
};

// The expected request is the sample just shown with one edit applied, so widget state left over
// from an earlier case must not leak into it. Voltages travel in microvolts (3.3 goes out as
// 3300000), and a combo box sends its index as the value, so index 2 becomes operationalMode 2.
TEST_F(IOForm, EachControlRequestsItsFieldAndNothingElse) {
  const struct {
    const char* name;
    uint32_t hubMode;  // of the sample shown first
    std::function<void(IOForm&)> act;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"port 2 on", 0x00, [](IOForm& f) { f.box("PortEnable", 2)->click(); },
       [](Quel_DataStore& r) { r.hubMode = 0x30; }},
      {"port 2 off", 0xFF, [](IOForm& f) { f.box("PortEnable", 2)->click(); },
       [](Quel_DataStore& r) { r.hubMode = 0xCF; }},
      // Data alone shows the port off; switching it on sets both bits.
      {"port 2 from data only", 0x10, [](IOForm& f) { f.box("PortEnable", 2)->click(); },
       [](Quel_DataStore& r) { r.hubMode = 0x30; }},
      // Bits 8 and up travel unchanged.
      {"power 0 keeps bit 8", 0x155, [](IOForm& f) { f.box("PowerEnable", 0)->click(); },
       [](Quel_DataStore& r) { r.hubMode = 0x157; }},
      {"data 3 off", 0xFFFF00C0, [](IOForm& f) { f.box("DataEnable", 3)->click(); },
       [](Quel_DataStore& r) { r.hubMode = 0xFFFF0080; }},
      {"power 1 on", 0x00, [](IOForm& f) { f.box("PowerEnable", 1)->click(); },
       [](Quel_DataStore& r) { r.hubMode = 0x08; }},
      {"rail 0", 0, [](IOForm& f) { f.box("Rail", 0)->click(); }, [](Quel_DataStore& r) { r.rail[0].enable = 1; }},
      {"rail 1", 0, [](IOForm& f) { f.box("Rail", 1)->click(); }, [](Quel_DataStore& r) { r.rail[1].enable = 1; }},
      {"rail 2", 0, [](IOForm& f) { f.box("Rail", 2)->click(); }, [](Quel_DataStore& r) { r.rail[2].enable = 1; }},
      {"rail 1 voltage", 0, [](IOForm& f) { f.h.editSpin("dSpinBox_Rail1_SetVoltage", 3.3); },
       [](Quel_DataStore& r) { r.rail[1].voltageSetpoint = 3300000; }},
      {"rail 2 voltage", 0, [](IOForm& f) { f.h.editSpin("dSpinBox_Rail2_SetVoltage", 4.999); },
       [](Quel_DataStore& r) { r.rail[2].voltageSetpoint = 4999000; }},
      {"mode Switcher", 0, [](IOForm& f) { f.w<QComboBox>("comboBox_Rail0_Mode")->setCurrentIndex(2); },
       [](Quel_DataStore& r) { r.rail[0].operationalMode = 2; }},
      {"uart 3", 0, [](IOForm& f) { f.box("UART", 3)->click(); }, [](Quel_DataStore& r) { r.uartEnable[3] = 1; }},
      {"uart 0", 0, [](IOForm& f) { f.box("UART", 0)->click(); }, [](Quel_DataStore& r) { r.uartEnable[0] = 1; }},
      {"pin 7 output", 0, [](IOForm& f) { f.w<QComboBox>("digitalConfig_7")->setCurrentIndex(1); },
       [](Quel_DataStore& r) { r.digitalConfig[7] = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sample sets the word the click starts from, because a USB box changes bits of the
    // reported word: from 0xFF, clicking port 2 off clears bits 4 and 5 and gives 0xCF.
    const Quel_DataStore base = h.show(withHubMode(c.hubMode));
    c.act(*this);
    h.expectEditedCopy(base, c.edit);
  }
}

// A port box is checked when both of its bits are set. In 0x2E, bits 1, 2, 3 and 5 are set: data
// is on for port 1, power for ports 0, 1 and 2, so port 1 alone shows as on. 0xFFFFFF00 proves
// that the bits above 7 reach no box.
TEST_F(IOForm, USBBoxesShowTheHubModeWord) {
  const struct {
    uint32_t hubMode;
    // The leftmost character is port 0, the reverse of how the bits read in the hex word.
    const char* port;  // ports 0-3, 1 = checked
    const char* data;
    const char* power;
  } cases[] = {
      {0x00, "0000", "0000", "0000"}, {0xFF, "1111", "1111", "1111"}, {0x10, "0000", "0010", "0000"},
      {0x155, "0000", "1111", "0000"}, {0x2E, "0100", "0100", "1110"}, {0xFFFFFF00, "0000", "0000", "0000"},
  };
  for (const auto& c : cases) {
    h.show(withHubMode(c.hubMode));
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(box("PortEnable", n)->isChecked(), c.port[n] == '1') << std::hex << c.hubMode << " port " << n;
      EXPECT_EQ(box("DataEnable", n)->isChecked(), c.data[n] == '1') << std::hex << c.hubMode << " data " << n;
      EXPECT_EQ(box("PowerEnable", n)->isChecked(), c.power[n] == '1') << std::hex << c.hubMode << " power " << n;
    }
  }
  // Setting boxes from a sample must not act like a click, or the form would send the device's own
  // state back to it.
  EXPECT_TRUE(h.takeRequests().empty());
}

// Temperatures come in millionths of a degree and lose their fraction toward zero: 45999999 gives
// 45, -1500000 gives -1, and -999999 gives 0 with no minus sign. The voltage boxes hold 1.8 to
// 5.0, so a reported 0 shows as 1.8 and 5200000 as 5.0.
TEST_F(IOForm, RailsShowTemperatureAndVoltages) {
  // No sample has been shown yet, so these two checks cover what the form starts with.
  EXPECT_EQ(w<QLabel>("text_Rail0_GetTemp")->text(), "0 C");
  EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail1_SetVoltage")->value(), 1.8);
  const struct {
    int32_t temperature;
    const char* text;
    int32_t voltage;  // of rails 1 and 2
    double shown;
  } cases[] = {
      {45999999, "45 C", 0, 1.8},        {-1500000, "-1 C", 3300000, 3.3},
      {-999999, "0 C", 5200000, 5.0},    {0, "0 C", 1799999, 1.8},
  };
  for (const auto& c : cases) {
    Quel_DataStore r = h.next();
    r.rail[0].temperature = c.temperature;
    // The boxes display the reported voltage, while an edit in them goes out as voltageSetpoint.
    r.rail[1].voltage = c.voltage;
    r.rail[2].voltage = c.voltage;
    r.rail[1].enable = 1;
    h.show(r);
    EXPECT_EQ(w<QLabel>("text_Rail0_GetTemp")->text(), c.text) << c.temperature;
    EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail1_SetVoltage")->value(), c.shown) << c.voltage;
    EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail2_SetVoltage")->value(), c.shown) << c.voltage;
    EXPECT_TRUE(box("Rail", 1)->isChecked());
    EXPECT_FALSE(box("Rail", 2)->isChecked());
  }
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(IOForm, RailZeroModeFollowsTheDevice) {
  auto* combo = w<QComboBox>("comboBox_Rail0_Mode");
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->currentText(), "Auto");
  // Item 3 exists so that a reported mode 3 has a text to show; hiding its row keeps it out of the
  // list the user opens.
  EXPECT_TRUE(qobject_cast<QListView*>(combo->view())->isRowHidden(3));
  // A device in Linear shows Linear, and choosing Auto then asks for it.
  Quel_DataStore r = h.next();
  r.rail[0].operationalMode = 1;
  const Quel_DataStore linear = h.show(r);
  EXPECT_EQ(combo->currentText(), "Linear");
  EXPECT_TRUE(h.takeRequests().empty());
  // The combo box has to stand at Linear by now: setting the index it already has would emit no
  // change and so ask for nothing.
  combo->setCurrentIndex(0);
  h.expectEditedCopy(linear, [](Quel_DataStore& x) { x.rail[0].operationalMode = 0; });
  // "Switcher->Linear" is shown when reported, never requested, and out of the keyboard's reach.
  r = h.next();
  r.rail[0].operationalMode = 3;
  h.show(r);
  EXPECT_EQ(combo->currentText(), "Switcher->Linear");
  combo->setCurrentIndex(2);
  // Picking Switcher made a request of its own. It is dropped here so that the next check sees
  // just what the key press and index 3 cause.
  h.takeRequests();
  h.focus(combo);
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->currentIndex(), 2);
  combo->setCurrentIndex(3);
  EXPECT_TRUE(h.takeRequests().empty());
  // A mode without an item shows none.
  r = h.next();
  r.rail[0].operationalMode = 9;
  h.show(r);
  // Index -1 clears the selection, so the previous mode's text does not linger for an unknown one.
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_TRUE(h.takeRequests().empty());
  h.form()->hide();
}

// The boxes are set with setChecked, which emits no clicked signal and so makes no request, and
// which also works on a disabled pin box, where click() does nothing.
TEST_F(IOForm, SectionsRedrawOnlyWhenTheirPartChanges) {
  h.show(h.next());
  // The user's clicks, not yet answered by the device, stand in for what a redraw would reset.
  for (const char* name : {"onOff_DataEnable1", "onOff_Rail2", "onOff_UART1", "digitalState_0"})
    w<QCheckBox>(name)->setChecked(true);
  auto stillChecked = [&](const char* name) { return w<QCheckBox>(name)->isChecked(); };
  Quel_DataStore r = h.next();
  r.uartEnable[3] = 1;
  h.show(r);
  EXPECT_TRUE(stillChecked("onOff_DataEnable1"));
  EXPECT_TRUE(stillChecked("onOff_Rail2"));
  EXPECT_TRUE(stillChecked("digitalState_0"));
  EXPECT_FALSE(stillChecked("onOff_UART1"));  // the UART section was redrawn
  EXPECT_TRUE(stillChecked("onOff_UART3"));
  // A rail's voltage alone redraws all three rail switches.
  r = h.next();
  r.rail[2].voltage = 2500000;
  h.show(r);
  // The record has rail 2 off, so the redraw takes back the check mark set above.
  EXPECT_FALSE(stillChecked("onOff_Rail2"));
  EXPECT_TRUE(stillChecked("onOff_DataEnable1"));
  EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>("dSpinBox_Rail2_SetVoltage")->value(), 2.5);
  EXPECT_TRUE(h.takeRequests().empty());
}

// Configuration 0 is the one value here that disables the state box. 2 and 4 have no item, so the
// combo box goes to -1 while the state box stays enabled; in the other modules' pin rows, 4 has an
// item and disables the box.
TEST_F(IOForm, PinsOfferInputAndOutputOnly) {
  for (int pin : {0, 7}) {
    auto* combo = w<QComboBox>("digitalConfig_" + std::to_string(pin));
    auto* state = w<QCheckBox>("digitalState_" + std::to_string(pin));
    EXPECT_EQ(combo->count(), 2);
    const struct {
      uint8_t config;
      int index;
      bool enabled;
    } cases[] = {{0, 0, false}, {1, 1, true}, {4, -1, true}, {2, -1, true}};
    for (const auto& c : cases) {
      Quel_DataStore r = h.next();
      r.digitalConfig[pin] = c.config;
      r.digitalState[pin] = 1;
      h.show(r);
      // The cast makes the message print a number, since a uint8_t streams as a character.
      EXPECT_EQ(combo->currentIndex(), c.index) << pin << " " << int(c.config);
      EXPECT_EQ(state->isEnabled(), c.enabled) << pin << " " << int(c.config);
      EXPECT_TRUE(state->isChecked());
    }
  }
  EXPECT_TRUE(h.takeRequests().empty());
}

}  // namespace
