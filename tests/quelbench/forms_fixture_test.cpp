// The custom fixture's form: its table of controls and their requests, the
// DUT section with the DIP switches, the command rows with their own copies
// of the fixture's commands, the LEDs, and a first update that belongs to
// each page (a fixture that comes back gets a page that fills itself).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <functional>

#include "form_harness.h"

namespace {

using formtest::FormHarness;
constexpr int kFixture = 247;

class FixtureForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  FixtureForm() : h(kFixture, 0xF1F1) {}

  QLineEdit* edit(int n) { return h.widget<QLineEdit>(("input_Button" + std::to_string(n)).c_str()); }
  QString text(const char* name) { return h.widget<QLabel>(name)->text(); }

  FormHarness h;
};

TEST_F(FixtureForm, EachControlRequestsItsFieldAndNothingElse) {
  const struct {
    const char* name;
    std::function<void(FormHarness&)> act;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"digitalState_2", [](FormHarness& f) { f.widget<QCheckBox>("digitalState_2")->click(); },
       [](Quel_DataStore& r) { r.digitalState[2] = 1; }},
      {"digitalConfig_5", [](FormHarness& f) { f.widget<QComboBox>("digitalConfig_5")->setCurrentIndex(4); },
       [](Quel_DataStore& r) { r.digitalConfig[5] = 4; }},
      {"LED0", [](FormHarness& f) { f.widget<QCheckBox>("LED0")->click(); }, [](Quel_DataStore& r) { r.ledState[0] = 1; }},
      {"LED1", [](FormHarness& f) { f.widget<QCheckBox>("LED1")->click(); }, [](Quel_DataStore& r) { r.ledState[1] = 1; }},
      {"apply_IDVoltage 3.3",
       [](FormHarness& f) {
         f.widget<QDoubleSpinBox>("set_IDVoltage")->setValue(3.3);
         f.widget<QPushButton>("apply_IDVoltage")->click();
       },
       [](Quel_DataStore& r) {
         r.dutIdVoltage = 3300000;
         r.idVoltageChanged = 1;
       }},
      {"set_IDVoltage finished, truncated",
       [](FormHarness& f) {
         auto* spin = f.widget<QDoubleSpinBox>("set_IDVoltage");
         spin->setValue(0.000249);
         emit spin->editingFinished();
       },
       [](Quel_DataStore& r) {
         r.dutIdVoltage = 248;
         r.idVoltageChanged = 1;
       }},
      {"set_Button2",
       [](FormHarness& f) {
         f.widget<QLineEdit>("input_Button2")->setText("AT\\r\\n");
         f.widget<QPushButton>("set_Button2")->click();
       },
       [](Quel_DataStore& r) {
         r.button[2].setRequest = 1;
         r.button[2].command = "AT\\r\\n";
       }},
      {"set_Button3 empty",
       [](FormHarness& f) {
         f.widget<QLineEdit>("input_Button3")->clear();
         f.widget<QPushButton>("set_Button3")->click();
       },
       [](Quel_DataStore& r) {
         r.button[3].setRequest = 1;
         r.button[3].command.clear();
       }},
      {"send_Button1",
       [](FormHarness& f) {
         f.widget<QLineEdit>("input_Button1")->setText("not sent");
         f.widget<QPushButton>("send_Button1")->click();
       },
       [](Quel_DataStore& r) { r.button[1].sendRequest = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quel_DataStore base = h.next();
    base.digitalConfig[2] = 1;
    base.button[1].command = "stored";
    base.button[3].command = "old";
    h.show(base);
    c.act(h);
    h.expectEditedCopy(base, c.edit);
  }
}

TEST_F(FixtureForm, FirstUpdateDrawsTheDutAndFillsTheCommandEdits) {
  EXPECT_EQ(text("input_voltage"), "#dut_input");
  EXPECT_EQ(text("ID_voltage"), "#id_voltage");
  // Get before any sample shows the empty copy.
  edit(0)->setText("typed");
  h.widget<QPushButton>("get_Button0")->click();
  EXPECT_EQ(edit(0)->text(), "");

  // A first sample equal to the defaults still draws the DUT section.
  Quel_DataStore first = formtest::sample(0xF1F1, kFixture);
  first.button[0].command = "boot\\r";
  first.button[3].command = "<b>x</b>";
  h.show(first);
  EXPECT_EQ(text("input_voltage"), "0.000");
  EXPECT_EQ(text("ID_voltage"), "0.000");
  EXPECT_EQ(edit(0)->text(), "boot\\r");
  EXPECT_EQ(edit(3)->text(), "<b>x</b>");

  // Later samples leave the edits alone; Get shows the newest command.
  Quel_DataStore later = h.next();
  later.button[0].command = "reboot";
  later.dutInputVoltage = 1800000;
  later.dutIdVoltage = 1234567;
  h.show(later);
  EXPECT_EQ(edit(0)->text(), "boot\\r");
  EXPECT_EQ(text("input_voltage"), "1.800");
  EXPECT_EQ(text("ID_voltage"), "1.235");
  h.widget<QPushButton>("get_Button0")->click();
  EXPECT_EQ(edit(0)->text(), "reboot");
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(FixtureForm, APageMadeLaterFillsItselfToo) {
  Quel_DataStore r = formtest::sample(0xF1F1, kFixture);
  r.button[2].command = "id?";
  h.show(r);
  // The fixture is unplugged and comes back: a new page for it.
  FormHarness again(kFixture, 0xF1F1);
  again.show(r);
  EXPECT_EQ(again.widget<QLineEdit>("input_Button2")->text(), "id?");
  EXPECT_EQ(again.widget<QLabel>("input_voltage")->text(), "0.000");
  // Set on the filled edit stores the command the fixture has, not an empty one.
  again.widget<QPushButton>("set_Button2")->click();
  const auto requests = again.takeRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].button[2].command, "id?");
}

TEST_F(FixtureForm, DipSwitchesShowAndLockTheIdVoltage) {
  const struct {
    std::array<uint8_t, 4> dips;
    std::array<int, 4> bars;
    bool settable;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {{0, 1, 0, 0}, {0, 100, 0, 0}, false},
      {{1, 1, 1, 1}, {100, 100, 100, 100}, false},
      {{0, 0, 0, 7}, {0, 0, 0, 100}, false},  // above 1 shows as on
      {{0, 0, 0, 0}, {0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    Quel_DataStore r = h.next();
    r.dipSwitchState = c.dips;
    h.show(r);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(h.widget<QScrollBar>(("DIP" + std::to_string(k)).c_str())->value(), c.bars[k]) << k;
    EXPECT_EQ(h.widget<QDoubleSpinBox>("set_IDVoltage")->isEnabled(), c.settable);
    EXPECT_EQ(h.widget<QPushButton>("apply_IDVoltage")->isEnabled(), c.settable);
  }
  // Dragging a DIP scroll bar sends nothing.
  h.widget<QScrollBar>("DIP2")->setValue(50);
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(FixtureForm, LedsFollowTheFixture) {
  const std::pair<std::array<uint8_t, 2>, std::array<bool, 2>> cases[] = {
      {{1, 0}, {true, false}}, {{0, 1}, {false, true}}, {{3, 3}, {true, true}}, {{0, 0}, {false, false}}};
  for (const auto& [leds, checked] : cases) {
    Quel_DataStore r = h.next();
    r.ledState = leds;
    h.show(r);
    EXPECT_EQ(h.widget<QCheckBox>("LED0")->isChecked(), checked[0]);
    EXPECT_EQ(h.widget<QCheckBox>("LED1")->isChecked(), checked[1]);
  }
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(FixtureForm, HasNoLoggingControlsAndLimitsCommandLength) {
  EXPECT_EQ(h.form()->findChild<QPushButton*>("pushButton_startLogging"), nullptr);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(edit(n)->maxLength(), 256);
  // The fixture's page has no message signal for the main window.
  EXPECT_EQ(h.form()->metaObject()->indexOfSignal("sig_messageForwarder(QString)"), -1);
}

}  // namespace
