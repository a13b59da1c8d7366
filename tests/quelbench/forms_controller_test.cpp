// The two controller forms, the 40-pin form (models 4, 5) and its
// module-to-module twin (models 15, 16): their table of controls and the
// requests they build, the display of the analog channels and the clock, the
// focus rule of the channel-3 spin box, and each form's logging file name.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "form_harness.h"

namespace {

using formtest::FormHarness;

class ControllerForms : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  void SetUp() override { h = std::make_unique<FormHarness>(GetParam()); }
  bool is40pin() const { return GetParam() == 4 || GetParam() == 5; }

  // A sample with channel 3 reported as an output (or input).
  Quel_DataStore withChannel3(uint8_t configuration) {
    Quel_DataStore r = h->next();
    r.analog[3].configuration = configuration;
    r.analog[3].voltage = 1000000;
    r.analog[3].rawValue = 20000;
    r.digitalConfig[3] = 1;
    return r;
  }
  QDoubleSpinBox* spin() { return h->widget<QDoubleSpinBox>("ADC3_doubleSpinBox"); }
  QSlider* slider(int k) { return h->widget<QSlider>(("hSlider" + std::to_string(k)).c_str()); }
  QPushButton* button(int k) { return h->widget<QPushButton>(("pushButton_Analog" + std::to_string(k)).c_str()); }

  std::unique_ptr<FormHarness> h;
};

std::string modelName(const ::testing::TestParamInfo<int>& info) { return "Model" + std::to_string(info.param); }

// One control, what the user does to it and the fields its request sets; a
// null edit means a request that restates the cache unchanged.
struct ControlCase {
  const char* name;
  uint8_t channel3;  // configuration of channel 3 in the sample shown first
  bool rawMode;      // "Volts/Raw" of channel 3 checked first
  std::function<void(FormHarness&)> act;
  std::function<void(Quel_DataStore&)> edit;
  bool only40pin = false;
};

void finishSpinEdit(FormHarness& h, double value) {
  auto* box = h.widget<QDoubleSpinBox>("ADC3_doubleSpinBox");
  box->setValue(value);
  emit box->editingFinished();
}
void releaseSlider(FormHarness& h, int value) {
  auto* s = h.widget<QSlider>("hSlider3");
  s->setValue(value);
  emit s->sliderReleased();
}

TEST_P(ControllerForms, EachControlRequestsItsFieldAndNothingElse) {
  const ControlCase cases[] = {
      {"digitalState_3", 1, false, [](FormHarness& f) { f.widget<QCheckBox>("digitalState_3")->click(); },
       [](Quel_DataStore& r) { r.digitalState[3] = 1; }},
      {"digitalConfig_14", 1, false, [](FormHarness& f) { f.widget<QComboBox>("digitalConfig_14")->setCurrentIndex(4); },
       [](Quel_DataStore& r) { r.digitalConfig[14] = 4; }},
      {"ADC3 volts", 1, false, [](FormHarness& f) { finishSpinEdit(f, 1.23); },
       [](Quel_DataStore& r) {
         r.analog[3].voltage = 1230000;
         r.analog[3].voltageChanged = 1;
       }},
      {"ADC3 raw", 1, true, [](FormHarness& f) { finishSpinEdit(f, 1000); },
       [](Quel_DataStore& r) {
         r.analog[3].rawValue = 1000;
         r.analog[3].rawValueChanged = 1;
       }},
      {"ADC3 of an input", 0, false, [](FormHarness& f) { finishSpinEdit(f, 1.5); }, nullptr},
      {"hSlider3", 1, false, [](FormHarness& f) { releaseSlider(f, 12000); },
       [](Quel_DataStore& r) {
         r.analog[3].voltage = 1200000;
         r.analog[3].voltageChanged = 1;
       }},
      {"hSlider3 of an input", 0, false, [](FormHarness& f) { releaseSlider(f, 12000); }, nullptr},
      {"pushButton_Analog3 on", 0, false, [](FormHarness& f) { f.widget<QPushButton>("pushButton_Analog3")->click(); },
       [](Quel_DataStore& r) {
         r.analog[3].configuration = 1;
         r.analog[3].configurationChanged = 1;
       },
       true},
      {"pushButton_Analog3 off", 1, false, [](FormHarness& f) { f.widget<QPushButton>("pushButton_Analog3")->click(); },
       [](Quel_DataStore& r) {
         r.analog[3].configuration = 0;
         r.analog[3].configurationChanged = 1;
       },
       true},
  };
  for (const ControlCase& c : cases) {
    if (c.only40pin && !is40pin()) continue;
    SCOPED_TRACE(c.name);
    const Quel_DataStore base = h->show(withChannel3(c.channel3));
    auto* rawBox = h->widget<QCheckBox>("adc3_volt_raw");
    if (rawBox->isChecked() != c.rawMode) rawBox->click();
    c.act(*h);
    h->expectEditedCopy(base, c.edit);
  }
}

TEST_P(ControllerForms, ChannelButtonIsTheFormsOwn) {
  // On the module-to-module form the direction cannot be changed.
  EXPECT_EQ(button(3)->isEnabled(), is40pin());
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(button(k)->isEnabled()) << k;
  EXPECT_EQ(button(3)->text(), is40pin() ? "Input" : "Output");
  EXPECT_EQ(button(3)->isChecked(), !is40pin());
  // Before any sample: the 40-pin form's channel-3 controls wait for an output.
  EXPECT_EQ(slider(3)->isEnabled(), !is40pin());
  EXPECT_EQ(spin()->isEnabled(), !is40pin());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(slider(k)->isEnabled(), !is40pin()) << k;
}

TEST_P(ControllerForms, ClockButtonSendsTheHostTime) {
  const Quel_DataStore base = h->show(withChannel3(1));
  const QDateTime before = QDateTime::currentDateTime();
  h->widget<QPushButton>("updateClock")->click();
  const QDateTime after = QDateTime::currentDateTime();
  const auto requests = h->takeRequests();
  ASSERT_EQ(requests.size(), 1u);
  const ClockData_t& c = requests[0].clock;
  const QDateTime sent(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second));
  EXPECT_GE(sent, before.addMSecs(-before.time().msec()));
  EXPECT_LE(sent, after);
  Quel_DataStore expected = base;
  expected.clock = c;
  EXPECT_TRUE(requests[0] == expected);
}

TEST_P(ControllerForms, SamplesShowChannelsAndClock) {
  Quel_DataStore r = h->next();
  r.clock = {8, 7, 5, 3, 9, 2024};  // minute, hour, day, month, second, year
  r.analog[0].voltage = 1234567;
  r.analog[0].rawValue = 4321;
  r.analog[1].configuration = 1;
  r.analog[1].voltage = -500;
  r.analog[2].voltage = 3300000;
  h->show(r);
  EXPECT_EQ(h->widget<QLabel>("label_Time")->text(), "2024.03.05  07:08:09");
  EXPECT_EQ(slider(0)->value(), 12345);
  EXPECT_EQ(h->widget<QLabel>("text_Value0")->text(), "1.23 VDC");
  EXPECT_EQ(h->widget<QLabel>("text_Value1")->text(), "-0.00 VDC");
  EXPECT_EQ(slider(1)->value(), 0);  // below the slider's range
  EXPECT_EQ(h->widget<QLabel>("text_Value2")->text(), "3.30 VDC");
  EXPECT_EQ(slider(2)->value(), 33000);

  // The 40-pin form keeps channels 0-2 as disabled inputs; its twin follows
  // the reported configuration.
  for (int k = 0; k < 3; ++k) {
    const bool output = k == 1;
    EXPECT_EQ(slider(k)->isEnabled(), output && !is40pin()) << k;
    EXPECT_EQ(button(k)->isChecked(), output && !is40pin()) << k;
    EXPECT_EQ(button(k)->text(), "Input");
  }

  // "Volts/Raw" changes the label at the next analog change only.
  h->widget<QCheckBox>("adc0_volt_raw")->click();
  Quel_DataStore same = h->next();
  same.clock.second = 10;
  h->show(same);
  EXPECT_EQ(h->widget<QLabel>("text_Value0")->text(), "1.23 VDC");
  EXPECT_EQ(h->widget<QLabel>("label_Time")->text(), "2024.03.05  07:08:10");
  Quel_DataStore changed = h->next();
  changed.analog[0].voltage = 1234568;
  h->show(changed);
  EXPECT_EQ(h->widget<QLabel>("text_Value0")->text(), "4321");
  EXPECT_TRUE(h->takeRequests().empty());
}

TEST_P(ControllerForms, ChannelThreeFollowsTheReportedDirection) {
  const struct {
    uint8_t configuration;
    bool checked;
  } cases[] = {{1, true}, {0, false}, {2, true}};
  for (const auto& c : cases) {
    h->show(withChannel3(c.configuration));
    EXPECT_EQ(button(3)->isChecked(), c.checked) << int(c.configuration);
    // The 40-pin button names the direction; the twin's always reads "Output".
    EXPECT_EQ(button(3)->text(), is40pin() ? (c.checked ? "Output" : "Input") : "Output");
    EXPECT_EQ(slider(3)->isEnabled(), c.checked);
    EXPECT_EQ(spin()->isEnabled(), is40pin() ? c.checked : true);
    EXPECT_EQ(slider(3)->value(), 10000);
    EXPECT_DOUBLE_EQ(spin()->value(), 1.0);
  }
}

TEST_P(ControllerForms, SpinBoxModeAndFocusRule) {
  h->show(withChannel3(1));
  EXPECT_EQ(spin()->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(spin()->decimals(), 2);

  // Raw mode: at once from the cached record, with the step at the next sample.
  h->widget<QCheckBox>("adc3_volt_raw")->click();
  EXPECT_EQ(spin()->decimals(), 0);
  EXPECT_DOUBLE_EQ(spin()->maximum(), 65535);
  EXPECT_DOUBLE_EQ(spin()->value(), 20000);
  Quel_DataStore r = withChannel3(1);
  r.analog[3].rawValue = 30000;
  h->show(r);
  EXPECT_DOUBLE_EQ(spin()->singleStep(), 64);
  EXPECT_DOUBLE_EQ(spin()->value(), 30000);

  // While the user edits, samples leave value, decimals, range and step alone.
  h->focus(spin());
  spin()->setValue(1234);
  h->widget<QCheckBox>("adc3_volt_raw")->setChecked(false);
  Quel_DataStore during = withChannel3(1);
  during.analog[3].rawValue = 100;
  h->show(during);
  EXPECT_DOUBLE_EQ(spin()->value(), 1234);
  EXPECT_EQ(spin()->decimals(), 0);
  EXPECT_DOUBLE_EQ(spin()->singleStep(), 64);

  // Finishing the edit gives the focus back; the next changed sample shows
  // the device in volts mode again.
  h->widget<QCheckBox>("adc3_volt_raw")->setChecked(true);
  emit spin()->editingFinished();
  EXPECT_FALSE(spin()->hasFocus());
  h->takeRequests();
  h->widget<QCheckBox>("adc3_volt_raw")->setChecked(false);
  Quel_DataStore after = withChannel3(1);
  after.analog[3].voltage = 2500000;
  h->show(after);
  EXPECT_EQ(spin()->decimals(), 2);
  EXPECT_DOUBLE_EQ(spin()->singleStep(), 0.01);
  EXPECT_DOUBLE_EQ(spin()->value(), 2.5);
  EXPECT_TRUE(h->takeRequests().empty());
  h->form()->hide();
}

TEST_P(ControllerForms, LogFileName) {
  auto* edit = h->widget<QLineEdit>("lineEdit_fileName");
  auto* logButton = h->widget<QPushButton>("pushButton_startLogging");
  EXPECT_EQ(edit->text(), "Enter File Name");
  h->show(h->next());
  if (!is40pin()) {
    // The typed name as it stands; Return opens nothing.
    logButton->click();
    EXPECT_EQ(h->startedFile(0), "Enter File Name.csv");
    logButton->click();
    edit->setText("bench/run 7");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    logButton->click();
    EXPECT_EQ(h->startedFile(1), "bench/run 7.csv");
    EXPECT_TRUE(h->takeRequests().empty());
    return;
  }
  // A cancelled folder choice leaves logging off.
  formtest::answerFolderDialog(QString());
  logButton->click();
  EXPECT_FALSE(logButton->isChecked());
  EXPECT_EQ(logButton->text(), "Start Logging");
  EXPECT_EQ(h->startCount(), 0u);

  // A chosen folder serves every later start; Return in the edit chooses anew.
  QTemporaryDir dir;
  const QString folder = QDir(dir.path()).canonicalPath();
  edit->setText("run 1");
  formtest::answerFolderDialog(folder);
  logButton->click();
  ASSERT_EQ(h->startCount(), 1u);
  EXPECT_EQ(QString::fromStdString(h->startedFile(0)), folder + "/run 1.csv");
  logButton->click();
  edit->setText("run 2");
  logButton->click();
  EXPECT_EQ(QString::fromStdString(h->startedFile(1)), folder + "/run 1.csv");
  logButton->click();
  formtest::answerFolderDialog(folder);
  QTest::keyClick(edit, Qt::Key_Return);
  logButton->click();
  EXPECT_EQ(QString::fromStdString(h->startedFile(2)), folder + "/run 2.csv");
  EXPECT_EQ(h->stopCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Controllers, ControllerForms, ::testing::Values(4, 5, 15, 16), modelName);

}  // namespace
