// The debug lines of the power module's form (model 14) and the two
// data-acquisition forms (models 20 and 22), character for character as the
// Qt debug output receives them: items separated by one blank, texts
// unquoted, a spin box's value times 1,000,000 as the stream writes a double.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelForms/QuelDataAcquisition_Form.h"
#include "form_harness.h"

namespace {

using formtest::FormHarness;

// Global because a Qt message handler is a plain function pointer and cannot capture a local
// vector.
std::vector<std::string> gLines;

// Keeps debug messages only. Warnings and other types that arrive while this handler is installed
// are dropped, so they cannot upset the exact comparison.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg) gLines.push_back(text.toStdString());
}

// Debug lines written while `act` runs.
std::vector<std::string> linesOf(const std::function<void()>& act) {
  // Lines from an earlier call are removed first, so the result belongs to this action alone.
  gLines.clear();
  // The handler is global to the process, so the previous one is kept and put back after the
  // action; otherwise later output would still end up in gLines.
  const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
  act();
  qInstallMessageHandler(previous);
  return gLines;
}

// Holds no form: each case builds its own harness, so widget states and earlier samples cannot
// change the lines of the next case.
class DebugTexts : public ::testing::Test {
 public:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
};

// A sample with both rails on, so a click on an on/off box switches it off.
Quel_DataStore railsOn(FormHarness& h) {
  // Both rails start enabled, so one click turns the box off and the expected line ends in
  // "false".
  Quel_DataStore r = h.next();
  for (int k = 0; k < 2; ++k) r.rail[k].enable = 1;
  return r;
}

// Doubles are printed with six significant digits: 0.5 gives 500000, while 1.005 gives 1.005e+06
// because a seven-digit value switches to exponent form. The double blanks in the expected lines
// are a blank at the end of the text plus the separator the stream adds.
TEST_F(DebugTexts, PowerFormLines) {
  const struct {
    const char* what;
    std::function<void(FormHarness&)> act;
    std::vector<std::string> lines;
  } cases[] = {
      {"rail 0 off", [](FormHarness& h) { h.widget<QCheckBox>("onOff_Rail0")->click(); },
       {"Rail 0: Enable External:  false"}},
      {"rail 1 off", [](FormHarness& h) { h.widget<QCheckBox>("onOff_Rail1")->click(); },
       {"Rail 1: Enable External:  false"}},
      {"clear 0", [](FormHarness& h) { h.widget<QPushButton>("pushButton_Rail0_ClearFaults")->click(); },
       {"Rail 0: Clear Faults"}},
      {"clear 1", [](FormHarness& h) { h.widget<QPushButton>("pushButton_Rail1_ClearFaults")->click(); },
       {"Rail 1: Clear Faults"}},
      // The product is printed, not the truncated request (1,004,999).
      {"limit 0", [](FormHarness& h) { h.editSpin("dSpinBox_Rail0_CurrentLimit", 1.005); },
       {"Rail 0: Current Limit:  1.005e+06"}},
      {"limit 1", [](FormHarness& h) { h.editSpin("dSpinBox_Rail1_CurrentLimit", 0.5); },
       {"Rail 1: Current Limit:  500000"}},
      {"set voltage", [](FormHarness& h) { h.editSpin("dSpinBox_Rail0_SetVoltage", 3.3); },
       {"Rail 0: Set Voltage:  3.3e+06"}},
      {"mode", [](FormHarness& h) { h.widget<QComboBox>("comboBox_Rail0_Mode")->setCurrentIndex(3); },
       {"Rail 0: Operational Mode:  3"}},
      {"kelvin", [](FormHarness& h) { h.widget<QCheckBox>("Rail0_Kelvin")->click(); },
       {"Rail 0: Kelvin Sensing:  true"}},
      {"pin config", [](FormHarness& h) { h.widget<QComboBox>("digitalConfig_1")->setCurrentIndex(1); },
       {"Digital Config: ID:  1  index:  1"}},
      {"pin state", [](FormHarness& h) { h.widget<QCheckBox>("digitalState_0")->click(); },
       {"Digital State: ID:  0  state:  true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FormHarness h(14);
    Quel_DataStore r = railsOn(h);
    r.digitalConfig[0] = 1;  // an output: its state box can be clicked
    // The sample is shown before capturing starts, so lines written while the form fills itself
    // are not counted.
    h.show(r);
    // Whole vectors are compared, so an extra line, a missing line or a different order fails as
    // well.
    EXPECT_EQ(linesOf([&] { c.act(h); }), c.lines);
  }
}

// The form's name is part of some lines, so the table is built again for each model. The output
// voltage is printed here as a whole number, -2500000 without an exponent, unlike the products on
// the power form, and the enable state is printed as 1, not "true".
TEST_F(DebugTexts, DataAcquisitionFormLines) {
  for (const auto& [model, name] : {std::pair<int, std::string>{20, "Zordi1_Form"}, {22, "Zordi2_Form"}}) {
    const struct {
      const char* what;
      std::function<void(FormHarness&, QuelDataAcquisition_Form*)> act;
      std::vector<std::string> lines;
    } cases[] = {
        {"output range the form does not know",
         [](FormHarness& h, QuelDataAcquisition_Form*) {
           Quel_DataStore r = h.next();
           // Code 13 is not an output range, so channel 16 must be reported.
           r.analog[16].range = 13;
           // Channel 17 gets a valid output range, so the expected list holds the line of channel
           // 16 alone.
           r.analog[17].range = 12;
           // Here showing the sample is itself the action, so it runs inside the capture.
           h.show(r);
         },
         {name + "::updateGUI ch 16  invalid output range  13"}},
        {"output combo index out of range",
         [](FormHarness&, QuelDataAcquisition_Form* f) { f->handleOutputRangeChanged(17, 3); },
         {name + "::handleOutputRangeChanged() Invalid output range 3"}},
        {"output voltage",
         [](FormHarness&, QuelDataAcquisition_Form* f) { f->handleOutputVoltageChanged(17, -2.5); },
         {"Analog output voltage changed 17 -2500000"}},
        {"output enable", [](FormHarness&, QuelDataAcquisition_Form* f) { f->handleOutputEnableChanged(16, true); },
         {"Analog output enable state changed 16 1"}},
        {"sparkline", [](FormHarness&, QuelDataAcquisition_Form* f) { f->handleSparkLineClicked(9); },
         {"got click from ch 9"}},
        {"pin config", [](FormHarness& h, QuelDataAcquisition_Form*) {
           // Pin 0 is used because the setup makes only pin 1 an output; moving the combo to index
           // 1 is then a real change and emits its signal.
           h.widget<QComboBox>("digitalConfig_0")->setCurrentIndex(1);
         },
         {"ID:  0  index:  1"}},
        {"pin state", [](FormHarness& h, QuelDataAcquisition_Form*) { h.widget<QCheckBox>("digitalState_1")->click(); },
         {"Digital:  1  state:  true"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      FormHarness h(model);
      Quel_DataStore r = h.next();
      r.digitalConfig[1] = 1;  // an output: its state box can be clicked
      // Shown outside the capture, so only the lines of the action itself are compared.
      h.show(r);
      auto* form = qobject_cast<QuelDataAcquisition_Form*>(h.form());
      // The actions call handlers through this pointer, so a failed cast must end the test here.
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(linesOf([&] { c.act(h, form); }), c.lines);
      // A sparkline click brings up the plot window, so it is hidden before the harness goes out
      // of scope; for a window that is not showing, the call changes nothing.
      form->plotWindow()->hide();
    }
  }
}

}  // namespace
