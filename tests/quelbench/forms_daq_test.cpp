// The two data-acquisition forms (models 20 and 22, one design): each
// control's request as one table, what a sample shows in the rows and the
// plot window, and the sparkline that brings the plot window up.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "QuelForms/AnalogInput_Form.h"
#include "QuelForms/AnalogOutput_Form.h"
#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelForms/QuelDataAcquisition_Form.h"
#include "form_harness.h"
#include "qcustomplot.h"

namespace {

using formtest::FormHarness;

// Searches all descendants by type and object name. EXPECT is used because ASSERT cannot stand in
// a function that returns a value, so a missing widget is recorded under its name and null is
// still returned.
template <class W>
W* child(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// The parameter is the model number. GoogleTest builds a new fixture for each test and model, so
// no form state passes from one test to another, while cases looped inside one test share a form.
class DaqForm : public ::testing::TestWithParam<int> {
 public:
  static void SetUpTestSuite() { formtest::ensureApplication(); }

  // One cast serves both models because their forms share this base class.
  QuelDataAcquisition_Form* form() { return qobject_cast<QuelDataAcquisition_Form*>(h.form()); }
  AnalogInput_Form* input(int c) { return form()->inputRow(c); }
  AnalogOutput_Form* output(int c) { return form()->outputRow(c); }
  QComboBox* rangeCombo(QWidget* row) { return child<QComboBox>(row, "combo_rangeSelect"); }
  // Output rows are addressed by analog channel, 16 or 17, not by a row number counted from 0.
  QDoubleSpinBox* spin(int c) { return child<QDoubleSpinBox>(output(c), "spin_outputVoltage"); }
  int sparkPoints(int c) { return child<QCustomPlot>(input(c), "voltageSparkline")->graph(0)->dataCount(); }
  // The plot window keeps one graph per input, so the channel is the graph index; a sparkline has
  // its own plot and uses graph 0.
  int plotPoints(int c) {
    return child<QCustomPlot>(form()->plotWindow(), "plotWidget")->graph(c)->dataCount();
  }
  // setValue alone does not emit editingFinished, so the signal is emitted by hand, as if the user
  // had pressed Enter or left the box.
  void finishSpin(int c, double v) {
    spin(c)->setValue(v);
    emit spin(c)->editingFinished();
  }

  // A sample as the device reports it: every input on a range, outputs on
  // "+4.096V" and "±10.24V", pin 0 an output, fresh voltages.
  Quel_DataStore deviceSample() {
    Quel_DataStore r = h.next();
    for (int c = 0; c < 16; ++c) {
      // Inputs 0 to 13 and inputs 14 and 15 offer different ranges: 9 is offered by both groups,
      // 11 only by the last two.
      r.analog[c].range = c < 14 ? 9 : 11;
      // Voltages are in microvolts, so channel 9 gets 900000, which is 0.9 V.
      r.analog[c].voltage = 100000 * c;
      // Milliseconds become seconds here. The time marks a successful read and must not be 0,
      // which stands for a failed one.
      r.analog[c].voltageTime = r.sampleTime.toMSecsSinceEpoch() / 1000.0;
    }
    // Output range codes are not combo indexes: 12 is index 0, 15 is index 1 and 14 is index 2.
    r.analog[16].range = 15;
    r.analog[17].range = 12;
    r.analog[16].voltage = 1000000;
    r.analog[17].voltage = -500000;
    // The state box of pin 0 can be clicked only while the pin is an output.
    r.digitalConfig[0] = 1;
    return r;
  }

  FormHarness h{GetParam()};
};

// GoogleTest accepts only letters, digits and underscores in this suffix, which gives names such
// as Model20.
std::string modelName(const ::testing::TestParamInfo<int>& info) { return "Model" + std::to_string(info.param); }

// Each case acts on the form and compares the request with the shown sample plus one edit, so a
// stray change to another field fails too. Volts are cut toward zero, not rounded: -1.0000009 V is
// -1000000.9 microvolts and must be requested as -1000000.
TEST_P(DaqForm, EachControlRequestsItsFieldAndNothingElse) {
  const struct {
    const char* name;
    std::function<void(DaqForm&)> act;
    std::function<void(Quel_DataStore&)> edit;  // null: no request at all
  } cases[] = {
      {"input 14 range ±0.064V", [](DaqForm& f) { f.rangeCombo(f.input(14))->setCurrentIndex(0); },
       [](Quel_DataStore& r) { r.analog[14].range = 0; }},
      {"input 3 range ±10.24V", [](DaqForm& f) { f.rangeCombo(f.input(3))->setCurrentIndex(12); },
       [](Quel_DataStore& r) { r.analog[3].range = 12; }},
      {"output 16 +2.048V", [](DaqForm& f) { f.rangeCombo(f.output(16))->setCurrentIndex(2); },
       [](Quel_DataStore& r) { r.analog[16].range = 14; }},
      {"output 17 +4.096V", [](DaqForm& f) { f.rangeCombo(f.output(17))->setCurrentIndex(1); },
       [](Quel_DataStore& r) { r.analog[17].range = 15; }},
      {"output range index 3", [](DaqForm& f) { f.form()->handleOutputRangeChanged(16, 3); }, nullptr},
      {"output range index -1", [](DaqForm& f) { f.form()->handleOutputRangeChanged(16, -1); }, nullptr},
      {"output 17 -2.5 V", [](DaqForm& f) { f.finishSpin(17, -2.5); },
       [](Quel_DataStore& r) { r.analog[17].voltage = -2500000; }},
      {"output 16 4.096 V", [](DaqForm& f) { f.finishSpin(16, 4.096); },
       [](Quel_DataStore& r) { r.analog[16].voltage = 4096000; }},
      {"output 17 truncated", [](DaqForm& f) { f.form()->handleOutputVoltageChanged(17, -1.0000009); },
       [](Quel_DataStore& r) { r.analog[17].voltage = -1000000; }},
      {"output 16 enable", [](DaqForm& f) { child<QCheckBox>(f.output(16), "checkBox_enable")->click(); },
       [](Quel_DataStore& r) { r.analog[16].enable = 1; }},
      {"pin 1 output", [](DaqForm& f) { f.h.widget<QComboBox>("digitalConfig_1")->setCurrentIndex(1); },
       [](Quel_DataStore& r) { r.digitalConfig[1] = 1; }},
      {"pin 0 on", [](DaqForm& f) { f.h.widget<QCheckBox>("digitalState_0")->click(); },
       [](Quel_DataStore& r) { r.digitalState[0] = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sample is shown before each action, so the expected request is built from what the
    // form last received and not from an earlier case.
    const Quel_DataStore base = h.show(deviceSample());
    c.act(*this);
    // An empty std::function converts to false; those cases pass an output index outside 0 to 2
    // straight to the handler, which must send nothing.
    if (c.edit)
      h.expectEditedCopy(base, c.edit);
    else
      EXPECT_TRUE(h.takeRequests().empty());
  }
}

TEST_P(DaqForm, FirstSampleShowsEveryRangeAndTheOutputs) {
  EXPECT_EQ(h.form()->objectName(), GetParam() == 20 ? "Zordi1_Form" : "Zordi2_Form");
  // Before any sample: no output range, entry limits 0 to 3.3 V.
  EXPECT_EQ(rangeCombo(output(16))->currentIndex(), -1);
  // These limits hold only until a range is applied; the sample below raises the maximum to 4.096.
  EXPECT_DOUBLE_EQ(spin(16)->maximum(), 3.3);

  Quel_DataStore r = deviceSample();
  r.analog[16].enable = 1;
  h.show(r);
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(input(c)->appliedRange(), r.analog[c].range) << c;
    EXPECT_EQ(rangeCombo(input(c))->currentIndex(), r.analog[c].range) << c;
  }
  // Input 15 has range 11. The axis reaches slightly past the range limit, to -1.03 for -1.024,
  // and the comparison is made in float precision.
  const QCPRange axis = child<QCustomPlot>(input(15), "voltageSparkline")->yAxis->range();
  EXPECT_FLOAT_EQ(axis.lower, -1.03f);  // "±1.024V"
  EXPECT_EQ(rangeCombo(output(16))->currentIndex(), 1);
  EXPECT_DOUBLE_EQ(spin(16)->maximum(), 4.096);
  EXPECT_DOUBLE_EQ(spin(16)->value(), 1.0);
  EXPECT_EQ(rangeCombo(output(17))->currentIndex(), 0);
  // -500000 microvolts divided by 1,000,000 is -0.5 V; the negative value also needs the lower
  // limit of the "±10.24V" range.
  EXPECT_DOUBLE_EQ(spin(17)->value(), -0.5);
  EXPECT_TRUE(child<QCheckBox>(output(16), "checkBox_enable")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(output(17), "checkBox_enable")->isChecked());
  EXPECT_TRUE(h.widget<QCheckBox>("digitalState_0")->isEnabled());
  // Filling the combos, spin boxes and check boxes from a sample must not be taken for user edits,
  // or each report would be sent back as a request.
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_P(DaqForm, VoltagesAddOnePointPerReadAndOnlyWhenTheChannelsChanged) {
  Quel_DataStore r = deviceSample();
  r.analog[9].voltage = 1234567;
  h.show(r);
  EXPECT_EQ(child<QLabel>(input(9), "text_measurement")->text(), "1.234567");
  EXPECT_EQ(sparkPoints(9), 1);
  EXPECT_EQ(plotPoints(9), 1);

  // Only the pins changed: the channels' slots are equal, nothing is added.
  Quel_DataStore same = h.next();
  same.digitalState[0] = 1;
  h.show(same);
  EXPECT_EQ(sparkPoints(9), 1);
  EXPECT_EQ(plotPoints(9), 1);

  // A failed read (time 0) adds no point and keeps the value text.
  r = h.next();
  r.analog[9].voltage = 2000000;
  r.analog[9].voltageTime = 0;
  // Channel 10 gets a later read time in the same sample, showing that the failed read of channel
  // 9 does not hold back the other channels.
  r.analog[10].voltageTime += 0.1;
  h.show(r);
  EXPECT_EQ(child<QLabel>(input(9), "text_measurement")->text(), "1.234567");
  EXPECT_EQ(sparkPoints(9), 1);
  EXPECT_EQ(sparkPoints(10), 2);
  EXPECT_EQ(plotPoints(10), 2);
}

TEST_P(DaqForm, RangesWithoutATableRowLeaveTheRowAsShown) {
  h.show(deviceSample());
  Quel_DataStore r = h.next();
  // Code 13 is a real range for inputs 0 to 13, but the output table has only 12, 15 and 14.
  r.analog[16].range = 13;  // not an output range
  r.analog[5].range = 200;  // no such range
  h.show(r);
  EXPECT_EQ(rangeCombo(output(16))->currentIndex(), 1);
  EXPECT_DOUBLE_EQ(spin(16)->maximum(), 4.096);
  // The row keeps range 9 from the first sample; 200 is neither applied nor cut to a valid code.
  EXPECT_EQ(input(5)->appliedRange(), 9);
  // The device's next report of a real range applies it.
  r = h.next();
  r.analog[16].range = 14;
  h.show(r);
  EXPECT_EQ(rangeCombo(output(16))->currentIndex(), 2);
  EXPECT_DOUBLE_EQ(spin(16)->maximum(), 2.048);
}

TEST_P(DaqForm, InputRowsOfferTheirFormsRanges) {
  // Collects the enabled combo items. Item k stands for range code k, so ranges a row does not
  // offer are disabled, not removed; removing one would shift the codes after it.
  auto usable = [&](int c) {
    std::vector<int> keys;
    auto* model = qobject_cast<QStandardItemModel*>(rangeCombo(input(c))->model());
    for (int k = 0; k < 16; ++k)
      if (model->item(k)->isEnabled()) keys.push_back(k);
    return keys;
  };
  EXPECT_EQ(usable(0), (std::vector<int>{1, 3, 4, 6, 7, 9, 10, 12, 13}));
  // Channels 13 and 14 are the two sides of the border between the input groups.
  EXPECT_EQ(usable(13), usable(0));
  EXPECT_EQ(usable(14), (std::vector<int>{0, 1, 2, 3, 5, 6, 8, 9, 11, 12}));
  EXPECT_EQ(usable(15), usable(14));
}

TEST_P(DaqForm, ASparklineClickBringsUpThePlotWindowOfAllInputs) {
  MultiVoltage_PlotWindow* window = form()->plotWindow();
  EXPECT_EQ(window->channels(), 16);
  EXPECT_FALSE(window->isVisible());
  // Emitting the row's signal tests the connection to the form without a mouse event on the plot.
  emit input(9)->sparklineClicked(9);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  window->hide();
  ASSERT_NE(form()->replotTimer(), nullptr);
  // Checked after the window is hidden: hiding it does not stop the timer, which fires every 250
  // ms, four times a second.
  EXPECT_TRUE(form()->replotTimer()->isActive());
  EXPECT_EQ(form()->replotTimer()->interval(), 250);
}

// Runs every test above once per model; a form of the same design joins by adding its number here.
INSTANTIATE_TEST_SUITE_P(Models, DaqForm, ::testing::Values(20, 22), modelName);

}  // namespace
