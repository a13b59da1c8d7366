// The electronic load's form (model 23): its state and fault texts, each
// control's request, the readouts, the load mode bits (bits 4-7 chosen,
// bits 0-3 sent back as reported, modes 1-3 out of reach), the shared
// blinking limit caption, and the sparklines and plot window fed with a
// clock the test sets.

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
#include "QuelForms/Zorbel_Form.h"
#include "form_harness.h"

namespace {

using formtest::FormHarness;

// Bit 1 gives "Enabled" and wins over bit 0, "Initializing"; with neither, the text is "Disabled".
// Bit 2 appends "Faults" to any of the three. The fault names follow bits 16 to 22 in order, so
// bits 16 and 18 give "OV OC". Bit 23 has no name, yet it turns "Faults: None" into a bare
// "Faults:".
TEST(LoadRailTexts, StateAndFaultWords) {
  const struct {
    uint32_t word;
    const char* state;
    const char* faults;
  } cases[] = {
      {0, "Disabled", "Faults: None"},
      {1u << 0, "Initializing", "Faults: None"},
      {(1u << 0) | (1u << 1), "Enabled", "Faults: None"},
      {(1u << 1) | (1u << 2), "Enabled Faults", "Faults: None"},
      {(1u << 0) | (1u << 2), "Initializing Faults", "Faults: None"},
      // The flags show whether bit 2 is set or not.
      {(1u << 16) | (1u << 18), "Disabled", "Faults: OV OC"},
      {(1u << 2) | (1u << 16) | (1u << 18), "Disabled Faults", "Faults: OV OC"},
      {1u << 23, "Disabled", "Faults:"},
      {(0xFFu << 16) | (1u << 31), "Disabled", "Faults: OV UV OC OP RV OT RC"},
      {(1u << 1) | (0xFFu << 8), "Enabled", "Faults: None"},  // the mode byte is not shown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quelrail::loadStateText(c.word), c.state) << std::hex << c.word;
    EXPECT_EQ(quelrail::loadFaultText(c.word), c.faults) << std::hex << c.word;
  }
}

// A fixed start makes the keys of the plotted points predictable, whatever the time of the run.
constexpr qint64 kStartMs = 1700000000000;

// Time stands still unless a test assigns nowMs, so a test that plots has to move it before
// showing the sample that should carry the new time.
class LoadForm : public ::testing::Test {
 public:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  void SetUp() override {
    // The lambda holds the fixture and reads nowMs at each call, so later assignments take effect.
    // It is installed here rather than while h is built, because h is declared first and nowMs has
    // no value until after it.
    form()->setClock([this] { return nowMs; });
  }
  // The cast is unchecked and relies on the harness being built for model 23, whose form is a
  // Zorbel_Form.
  Zorbel_Form* form() { return static_cast<Zorbel_Form*>(h.form()); }
  template <class W>
  W* w(const char* name) { return h.widget<W>(name); }
  // A sample of a load that is on and drawing current, in constant power
  // mode with reported low bits 0x5.
  Quel_DataStore loadOn() {
    Quel_DataStore r = h.next();
    // Voltages, currents, powers and the temperature are in millionths of their unit, resistances
    // in thousandths: 12345678 is 12.345678 V and 12500 is 12.5 ohms.
    RailData_t& x = r.rail[0];
    x.enable = 1;
    // The upper four bits hold 2, constant power, and the lower four hold 5. The nonzero low part
    // lets the request tests notice when it gets lost.
    x.operationalMode = 0x25;
    x.operationalState = 2;
    x.currentLimit = 2000000;
    x.voltageMaxLimit = 30000000;
    x.voltageMinLimit = -500000;
    x.powerLimit = 100000000;
    x.voltage = 12345678;
    x.current = 1500000;
    x.power = 18518517;
    x.resistance = 12500;
    x.temperature = 31250000;
    x.voltageSetpoint = 10000000;
    x.currentSetpoint = 1000000;
    x.powerSetpoint = 20000000;
    x.resistanceSetpoint = 8000;
    return r;
  }
  FormHarness h{23};
  qint64 nowMs = kStartMs;
};

// Amounts are scaled and cut, not rounded: 1.005 has no exact double and lies just below, so it
// goes out as 1004999. The mode joins the chosen index, shifted up four bits, to the reported low
// bits: index 0 with 0x25 gives 0x05. The order of the last two cases matters, since "after clear"
// shows that the clear flag does not stick to the next request.
TEST_F(LoadForm, EachControlRequestsItsFieldAndNothingElse) {
  const struct {
    const char* name;
    std::function<void(LoadForm&)> act;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"on/off", [](LoadForm& f) { f.w<QCheckBox>("onOff_Rail0")->click(); },
       [](Quel_DataStore& r) { r.rail[0].enable = 0; }},
      {"current limit", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_CurrentLimit", 2.5); },
       [](Quel_DataStore& r) { r.rail[0].currentLimit = 2500000; }},
      {"current set, truncated", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_CurrentSet", 1.005); },
       [](Quel_DataStore& r) { r.rail[0].currentSetpoint = 1004999; }},
      {"voltage max", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_VoltageMaxLimit", 34); },
       [](Quel_DataStore& r) { r.rail[0].voltageMaxLimit = 34000000; }},
      {"voltage min, negative", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_VoltageMinLimit", -0.7); },
       [](Quel_DataStore& r) { r.rail[0].voltageMinLimit = -700000; }},
      {"voltage set (hidden)", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_VoltageSet", 12); },
       [](Quel_DataStore& r) { r.rail[0].voltageSetpoint = 12000000; }},
      {"power limit", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_PowerLimit", 75.5); },
       [](Quel_DataStore& r) { r.rail[0].powerLimit = 75500000; }},
      {"power set (hidden)", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_PowerSet", 5); },
       [](Quel_DataStore& r) { r.rail[0].powerSetpoint = 5000000; }},
      {"resistance set in milliohms", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_ResistanceSet", 12.5); },
       [](Quel_DataStore& r) { r.rail[0].resistanceSetpoint = 12500; }},
      // Reported 0x25 (constant power); choosing constant current keeps bits 0-3.
      {"mode", [](LoadForm& f) { f.w<QComboBox>("comboBox_Rail0_Mode")->setCurrentIndex(0); },
       [](Quel_DataStore& r) { r.rail[0].operationalMode = 0x05; }},
      {"clear faults", [](LoadForm& f) { f.w<QPushButton>("pushButton_Rail0_ClearFaults")->click(); },
       [](Quel_DataStore& r) { r.rail[0].clearFaultsRequest = 1; }},
      // The next request after a clear carries the sample's 0 again.
      {"after clear", [](LoadForm& f) { f.h.editSpin("dSpinBox_Rail0_PowerLimit", 10); },
       [](Quel_DataStore& r) { r.rail[0].powerLimit = 10000000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Showing the full sample again gives the next action a known record; the edits pick values
    // that differ from it, so an ignored edit cannot pass.
    const Quel_DataStore base = h.show(loadOn());
    c.act(*this);
    h.expectEditedCopy(base, c.edit);
  }
}

// No sample is shown in this test, so it pins down what the user sees before the device first
// reports.
TEST_F(LoadForm, StartsWithItsDefaults) {
  const std::pair<const char*, const char*> labels[] = {
      {"text_Rail0_GetVoltage", "0.0 VDC"},   {"text_Rail0_GetVoltageSet", "0.0 VDC"},
      {"text_Rail0_GetCurrent", "0.0 Amps"},  {"text_Rail0_GetPower", "0.0 Watts"},
      {"text_Rail0_GetState", "#value"},      {"text_Rail0_Faults2", "Faults: #value"},
      {"text_Rail0_GetTemp", "#value"},
  };
  for (const auto& [name, text] : labels) EXPECT_EQ(w<QLabel>(name)->text(), text) << name;
  const std::pair<const char*, double> spins[] = {
      {"dSpinBox_Rail0_CurrentLimit", 12},  {"dSpinBox_Rail0_CurrentSet", 0},     {"dSpinBox_Rail0_VoltageSet", 30},
      {"dSpinBox_Rail0_VoltageMaxLimit", 35}, {"dSpinBox_Rail0_VoltageMinLimit", -0.7},
      {"dSpinBox_Rail0_PowerLimit", 150},   {"dSpinBox_Rail0_PowerSet", 0},
      {"dSpinBox_Rail0_ResistanceSet", 1000000},
  };
  for (const auto& [name, value] : spins) EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>(name)->value(), value) << name;
  EXPECT_EQ(w<QComboBox>("comboBox_Rail0_Mode")->currentText(), "Constant Current");
  EXPECT_FALSE(w<QCheckBox>("onOff_Rail0")->isChecked());
  // The plot window exists from the start and is merely hidden, which lets it collect points
  // before anyone opens it.
  EXPECT_FALSE(form()->plotWindow()->isVisible());
}

// Labels show the reported value even when the matching spin box cannot hold it: a power limit of
// 200 W reads "200.000 Watts" while the box stops at its maximum of 150. Labels round, so 12345678
// becomes 12.3457 and 18518517 becomes 18.519.
TEST_F(LoadForm, ReadoutsShowTheRail) {
  Quel_DataStore r = loadOn();
  // Bits 1 and 2 make the state "Enabled Faults", and bit 21 is the flag named OT.
  r.rail[0].operationalState = (1u << 1) | (1u << 2) | (1u << 21);
  r.rail[0].powerLimit = 200000000;  // beyond the spin box
  h.show(r);
  const std::pair<const char*, const char*> labels[] = {
      {"text_Rail0_GetVoltage", "12.3457 VDC"},        {"text_Rail0_GetVoltageSet", "10.0000 VDC"},
      {"text_Rail0_GetVoltageMaxLimit", "30.0000 VDC"}, {"text_Rail0_GetVoltageMinLimit", "-0.5000 VDC"},
      {"text_Rail0_GetCurrent", "1.5000 Amps"},        {"text_Rail0_GetCurrentSet", "1.0000 Amps"},
      {"text_Rail0_GetCurrentLimit", "2.0000 Amps"},   {"text_Rail0_GetPower", "18.519 Watts"},
      {"text_Rail0_GetPowerSet", "20.000 Watts"},      {"text_Rail0_GetPowerLimit", "200.000 Watts"},
      {"text_Rail0_GetResistance", "12.500 Ohms"},     {"text_Rail0_GetResistanceSet", "8.000 Ohms"},
      {"text_Rail0_GetTemp", "31.25 C"},               {"text_Rail0_GetState", "Enabled Faults"},
      {"text_Rail0_Faults2", "Faults: OT"},
  };
  for (const auto& [name, text] : labels) EXPECT_EQ(w<QLabel>(name)->text(), text) << name;
  const std::pair<const char*, double> spins[] = {
      {"dSpinBox_Rail0_CurrentLimit", 2},       {"dSpinBox_Rail0_CurrentSet", 1},
      {"dSpinBox_Rail0_VoltageMaxLimit", 30},   {"dSpinBox_Rail0_VoltageMinLimit", -0.5},
      {"dSpinBox_Rail0_VoltageSet", 10},        {"dSpinBox_Rail0_PowerLimit", 150},  // clamped
      {"dSpinBox_Rail0_PowerSet", 20},          {"dSpinBox_Rail0_ResistanceSet", 8},
  };
  for (const auto& [name, value] : spins) EXPECT_DOUBLE_EQ(w<QDoubleSpinBox>(name)->value(), value) << name;
  EXPECT_TRUE(w<QCheckBox>("onOff_Rail0")->isChecked());
  // The fixed hardware-mode text is never touched.
  EXPECT_EQ(w<QLabel>("text_Rail0_linear")->text(), "Linear");
  // Filling the boxes must stay silent; otherwise the clamped 150 W would go back to the device as
  // a new limit.
  EXPECT_TRUE(h.takeRequests().empty());
}

// The mode is the upper four bits: 0x1A selects item 1 and 0x3F item 3, whatever the low bits are.
// The order of the cases matters, because 0x40 and 0xF0 are expected to keep the enabled box that
// 0x3F left. The closing checks use isHidden, which reports a widget's own hidden flag and so does
// not depend on the form being on screen.
TEST_F(LoadForm, ModeBitsSelectTheModeAndItsSetpoint) {
  // Ordered by mode number, so the position in this array is the item index and the upper half of
  // the mode byte.
  const char* const setpoints[] = {"dSpinBox_Rail0_CurrentSet", "dSpinBox_Rail0_VoltageSet", "dSpinBox_Rail0_PowerSet",
                                   "dSpinBox_Rail0_ResistanceSet"};
  auto* combo = w<QComboBox>("comboBox_Rail0_Mode");
  const struct {
    uint8_t mode;
    int index;
    int enabled;  // the one set-point box that takes input
  } cases[] = {
      {0x00, 0, 0}, {0x0F, 0, 0}, {0x21, 2, 2}, {0x1A, 1, 1}, {0x3F, 3, 3},
      // No such mode: no item, and the boxes keep their states (resistance's).
      {0x40, -1, 3}, {0xF0, -1, 3},
      {0x10, 1, 1},
  };
  for (const auto& c : cases) {
    Quel_DataStore r = loadOn();
    r.rail[0].operationalMode = c.mode;
    h.show(r);
    EXPECT_EQ(combo->currentIndex(), c.index) << std::hex << int(c.mode);
    // Checks all four boxes, so a box left enabled from the previous mode fails as well as one not
    // enabled.
    for (int m = 0; m < 4; ++m)
      EXPECT_EQ(w<QDoubleSpinBox>(setpoints[m])->isEnabled(), m == c.enabled) << std::hex << int(c.mode) << " " << m;
  }
  EXPECT_TRUE(h.takeRequests().empty());

  // The set-point rows of modes 1-3 stay hidden whatever the device reports.
  for (const char* name : {"dSpinBox_Rail0_VoltageSet", "text_Rail0_VoltageSetPoint", "text_Rail0_GetVoltageSet",
                           "dSpinBox_Rail0_PowerSet", "text_Rail0_PowerSetPoint", "text_Rail0_GetPowerSet",
                           "dSpinBox_Rail0_ResistanceSet", "text_Rail0_ResistanceSetPoint",
                           "text_Rail0_GetResistanceSet"})
    EXPECT_TRUE(h.form()->findChild<QWidget*>(name)->isHidden()) << name;
}

// A hidden row only leaves the popup; keys and the wheel step through a combo box's items without
// opening it, so they are tried separately.
TEST_F(LoadForm, OnlyConstantCurrentCanBePicked) {
  auto* combo = w<QComboBox>("comboBox_Rail0_Mode");
  ASSERT_EQ(combo->count(), 4);
  auto* view = qobject_cast<QListView*>(combo->view());
  // Row hiding belongs to QListView. With another kind of view the cast gives null, and the test
  // has to stop before the rows are asked.
  ASSERT_NE(view, nullptr);
  for (int row = 1; row <= 3; ++row) EXPECT_TRUE(view->isRowHidden(row)) << row;
  EXPECT_FALSE(view->isRowHidden(0));
  Quel_DataStore r = loadOn();
  // The upper bits are 0, so the combo box starts at item 0, the one item the user may pick.
  r.rail[0].operationalMode = 0x03;
  h.show(r);
  // The wheel over a control without the focus is left to scroll the page, so without this step
  // the wheel check below would pass without testing the combo box.
  h.focus(combo);
  // In a plain QComboBox these keys would move the selection away from item 0.
  for (int key : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown}) {
    QTest::keyClick(combo, static_cast<Qt::Key>(key));
    EXPECT_EQ(combo->currentIndex(), 0) << key;
  }
  // An angle delta of -120 is one notch downward, which normally selects the next item.
  QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns, so the event can live on the stack and the index can be
  // checked at once.
  QApplication::sendEvent(combo, &wheel);
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_TRUE(h.takeRequests().empty());
  h.form()->hide();
}

// The caption blinks while the load is on and its current limit is 0, one step per changed rail
// block. The phase belongs to all load forms together, so two forms that take turns each see every
// second step.
TEST_F(LoadForm, LimitCaptionBlinkSharedByEveryLoadForm) {
  // A second form of the same model with its own serial number, alive at the same time as the
  // fixture's.
  FormHarness other(23, 0x5555);
  auto* mine = w<QLabel>("text_Rail0_CurrentLimit");
  auto* theirs = other.widget<QLabel>("text_Rail0_CurrentLimit");
  auto bold = [](QLabel* l) { return l->font().weight() == QFont::Bold; };
  Quel_DataStore r = loadOn();
  r.rail[0].currentLimit = 0;
  Quel_DataStore o = r;
  o.serialNumber = other.serial;
  // The current is changed before each step just to make the rail block differ, as an equal block
  // would not be redrawn.
  r.rail[0].current = 1;
  h.show(r);
  // The starting weight is read rather than assumed, because the shared phase may have been moved
  // by forms in earlier tests.
  const bool first = bold(mine);
  o.rail[0].current = 2;
  other.show(o);
  EXPECT_NE(bold(theirs), first);
  // The other form's step moved the shared phase: this form repeats its weight.
  r.rail[0].current = 3;
  h.show(r);
  // Two steps have passed since the first reading, the other form's and this one's, so the weight
  // is back where it was.
  EXPECT_EQ(bold(mine), first);
  r.rail[0].current = 4;
  h.show(r);
  EXPECT_NE(bold(mine), first);
  // An unchanged rail block takes no step.
  const bool last = bold(mine);
  // The same record again: time or repeated samples alone do not drive the blinking.
  h.show(r);
  EXPECT_EQ(bold(mine), last);
  // Off, or with a limit, the caption is normal.
  r.rail[0].currentLimit = 1;
  h.show(r);
  EXPECT_FALSE(bold(mine));
  r.rail[0].currentLimit = 0;
  // The limit is 0 again, so it is the load being off that keeps the caption normal here.
  r.rail[0].enable = 0;
  h.show(r);
  EXPECT_FALSE(bold(mine));
}

// Points are added for every sample, including those whose record did not change, so a steady
// reading still draws a continuous line. The sparklines drop what is older than 32 seconds, while
// the plot window keeps everything.
TEST_F(LoadForm, SparklinesKeep32SecondsAndThePlotWindowEveryPoint) {
  auto* voltage = w<QCustomPlot>("sparkLine_railVoltage");
  auto* current = w<QCustomPlot>("sparkLine_railCurrent");
  auto* power = w<QCustomPlot>("sparkLine_railPower");
  EXPECT_DOUBLE_EQ(voltage->yAxis->range().upper, 35);
  EXPECT_DOUBLE_EQ(current->yAxis->range().upper, 12);
  EXPECT_DOUBLE_EQ(power->yAxis->range().upper, 160);
  // 41 samples a second apart, every other one with an unchanged record.
  Quel_DataStore r = loadOn();
  for (int s = 0; s <= 40; ++s) {
    nowMs = kStartMs + s * 1000;
    // Odd seconds repeat the previous record. The last change, at second 40, sets 40 V, above the
    // sparkline's axis limit of 35; the point is stored unclipped.
    if (s % 2 == 0) r.rail[0].voltage = 1000000 * s;
    h.show(r);
  }
  // Keys are in seconds while the clock counts milliseconds. The times are whole seconds, so the
  // exact comparison of the last key below holds.
  const double now = (kStartMs + 40000) / 1000.0;
  for (QCustomPlot* p : {voltage, current, power}) {
    auto data = p->graph(0)->data();
    ASSERT_FALSE(data->isEmpty());
    EXPECT_GE(data->constBegin()->key, now - 32) << p->objectName().toStdString();
    EXPECT_EQ((data->constEnd() - 1)->key, now);
    // Both ends of the window count: the points of seconds 8 to 40 remain, which makes 33 rather
    // than 32.
    EXPECT_EQ(data->size(), 33);
    EXPECT_DOUBLE_EQ(p->xAxis->range().lower, now - 32);
    EXPECT_DOUBLE_EQ(p->xAxis->range().upper, now);
  }
  EXPECT_DOUBLE_EQ((voltage->graph(0)->data()->constEnd() - 1)->value, 40);
  EXPECT_DOUBLE_EQ((current->graph(0)->data()->constEnd() - 1)->value, 1.5);
  // The plot gets the full value, not the 18.519 that the label rounds to.
  EXPECT_DOUBLE_EQ((power->graph(0)->data()->constEnd() - 1)->value, 18.518517);

  // The plot window, hidden so far, holds all 41 points of each channel.
  MultiVoltage_PlotWindow* win = form()->plotWindow();
  EXPECT_FALSE(win->isVisible());
  EXPECT_EQ(win->windowTitle(), "Zor-Bel-1 Data");
  auto* plot = win->findChild<QCustomPlot*>("plotWidget");
  // Stops the test here if a graph is absent, since the loop below uses graphs 0 to 2 without
  // checking.
  ASSERT_EQ(plot->graphCount(), 3);
  const char* const names[] = {"Load Voltage", "Load Current", "Load Power"};
  const QColor colours[] = {Qt::blue, Qt::red, Qt::darkGreen};
  // Finds a channel's check box by its caption and returns null when there is none, which the loop
  // reports together with the channel's name.
  auto selector = [&](const char* text) -> QCheckBox* {
    for (QCheckBox* box : win->findChildren<QCheckBox*>())
      if (box->text() == text) return box;
    return nullptr;
  };
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(selector(names[k]), nullptr) << names[k];
    EXPECT_EQ(plot->graph(k)->pen().color(), colours[k]);
    EXPECT_EQ(plot->graph(k)->data()->size(), 41) << k;
  }
  // Power has the right-hand axis to itself, as watts would not fit the scale that voltage and
  // current share.
  EXPECT_EQ(plot->graph(2)->valueAxis(), plot->yAxis2);
  EXPECT_EQ(plot->yAxis->label(), "Voltage / Current");
  EXPECT_EQ(plot->yAxis2->label(), "Watts");

  // A press on any sparkline brings up the one window.
  h.form()->show();
  QTest::mousePress(power, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(win->isVisible());
  // Hiding it first makes the next check meaningful: the press on another sparkline has to show
  // the same window again.
  win->hide();
  QTest::mousePress(voltage, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(win->isVisible());
  win->hide();
  h.form()->hide();
  EXPECT_TRUE(h.takeRequests().empty());
}

}  // namespace
