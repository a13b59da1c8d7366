// The analog channel rows of the data-acquisition forms, alone: what the
// form's member calls show, that they never emit, and that the user's own
// edits always carry the row's channel.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

#include "QuelForms/AnalogInput_Form.h"
#include "QuelForms/AnalogOutput_Form.h"
#include "form_harness.h"
#include "qcustomplot.h"

namespace {

template <class W>
W* child(QWidget* row, const char* name) {
  W* w = row->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Every test gets a new row for channel 5. The row is declared ahead of its spies because members
// are constructed in that order and a spy needs a live sender.
class InputRow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  QComboBox* combo() { return child<QComboBox>(&row, "combo_rangeSelect"); }
  QCustomPlot* sparkline() { return child<QCustomPlot>(&row, "voltageSparkline"); }
  // QComboBox fills a QStandardItemModel by default; its items carry the enabled flag and the font
  // that mark a range as usable.
  QStandardItem* item(int i) { return qobject_cast<QStandardItemModel*>(combo()->model())->item(i); }
  QCPRange valueAxis() { return sparkline()->yAxis->range(); }

  AnalogInput_Form row{nullptr, 5};
  QSignalSpy ranges{&row, &AnalogInput_Form::rangeChanged};
  QSignalSpy clicks{&row, &AnalogInput_Form::sparklineClicked};
};

TEST_F(InputRow, StartsWithItsChannelNoValueAndNoUsableRange) {
  EXPECT_EQ(child<QLabel>(&row, "text_channelIndex")->text(), "5:");
  EXPECT_EQ(child<QLabel>(&row, "text_measurement")->text(), "");
  ASSERT_EQ(combo()->count(), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_FALSE(item(i)->isEnabled()) << i;
    EXPECT_EQ(item(i)->font().pointSize(), 1) << i;
  }
  EXPECT_EQ(combo()->itemText(12), "±10.24V");  // item index = range key
  EXPECT_EQ(row.appliedRange(), -1);
}

TEST_F(InputRow, EnableRangeTakesOnlyTheSixteenRanges) {
  // The keys run from 0 to 15, so 16 is one past the end and must change nothing.
  row.enableRange(16);
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(item(i)->isEnabled()) << i;
  row.enableRange(15);
  EXPECT_TRUE(item(15)->isEnabled());
  EXPECT_EQ(item(15)->font().pointSize(), 14);
  EXPECT_FALSE(item(14)->isEnabled());
}

TEST_F(InputRow, SetInputRangeAppliesOnlyANewRangeAndNeverEmits) {
  row.setInputRange(-1, 0, 3.3f);  // a new row's "none": nothing to do
  EXPECT_EQ(row.appliedRange(), -1);
  row.setInputRange(3, -1.3f, 1.3f);
  EXPECT_EQ(combo()->currentIndex(), 3);
  EXPECT_FLOAT_EQ(valueAxis().lower, -1.3f);
  EXPECT_FLOAT_EQ(valueAxis().upper, 1.3f);
  row.setInputRange(3, 0, 5);  // the same range with other bounds: nothing
  EXPECT_FLOAT_EQ(valueAxis().upper, 1.3f);
  EXPECT_EQ(ranges.count(), 0);

  // A user's pick is a signal with the channel, not an applied range.
  combo()->setCurrentIndex(12);
  ASSERT_EQ(ranges.count(), 1);
  EXPECT_EQ(ranges.at(0).at(0).toInt(), 5);
  EXPECT_EQ(ranges.at(0).at(1).toInt(), 12);
  // The combo box now stands at 12 while 3 stays applied, until setInputRange() is called with the
  // new range.
  EXPECT_EQ(row.appliedRange(), 3);
}

TEST_F(InputRow, MeasurementsShowTheirValueAndOldPointsGoAtUpdatePlot) {
  // The row reads its time from this variable, in milliseconds, while measurements are stamped in
  // seconds. Point ages are therefore exact and the test needs no waiting.
  qint64 nowMs = 1700000000000;
  row.setClock([&] { return nowMs; });
  const double now = nowMs / 1000.0;
  row.addMeasurement(now - 40, 0.5f);
  row.addMeasurement(now - 31, 1.0f);
  row.addMeasurement(now, 1.5f);
  EXPECT_EQ(child<QLabel>(&row, "text_measurement")->text(), "1.500000");
  row.updatePlot();
  EXPECT_EQ(sparkline()->graph(0)->dataCount(), 2);  // the point 40 s old went
  EXPECT_DOUBLE_EQ(sparkline()->xAxis->range().upper, now);
  EXPECT_DOUBLE_EQ(sparkline()->xAxis->range().size(), xAxisRange);
  // Two seconds on, the remaining points are 33 s and 2 s old and only the newer stays. The first
  // pass kept the one at 31 s, so the age limit lies between 31 and 33 s.
  nowMs += 2000;
  row.updatePlot();
  EXPECT_EQ(sparkline()->graph(0)->dataCount(), 1);
}

TEST_F(InputRow, AClickOnTheSparklineNamesTheChannel) {
  row.resize(424, 50);
  row.show();
  // Without a position, mouseClick() presses the centre of the widget, so the row is given a real
  // size first.
  QTest::mouseClick(sparkline(), Qt::LeftButton);
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks.at(0).at(0).toInt(), 5);
}

class OutputRow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  // An output row starts without ranges; an item's index is the order of adding, so ±10.24V is 0
  // and +4.096V is 1.
  void SetUp() override {
    row->addRange("±10.24V");
    row->addRange("+4.096V");
    row->addRange("+2.048V");
    // Adding the first item made it current: the one signal before the form connects.
    rangeSpy.clear();
  }
  QComboBox* combo() { return child<QComboBox>(row.get(), "combo_rangeSelect"); }
  QDoubleSpinBox* spin() { return child<QDoubleSpinBox>(row.get(), "spin_outputVoltage"); }
  QCheckBox* enable() { return child<QCheckBox>(row.get(), "checkBox_enable"); }
  int emitted() { return rangeSpy.count() + voltageSpy.count() + enableSpy.count(); }

  std::unique_ptr<AnalogOutput_Form> row = std::make_unique<AnalogOutput_Form>(nullptr, 17);
  QSignalSpy rangeSpy{row.get(), &AnalogOutput_Form::rangeChanged};
  QSignalSpy voltageSpy{row.get(), &AnalogOutput_Form::voltageChanged};
  QSignalSpy enableSpy{row.get(), &AnalogOutput_Form::enableStateChanged};
};

TEST_F(OutputRow, RangesLimitTheEntryOnlyWhenNew) {
  EXPECT_EQ(child<QLabel>(row.get(), "text_channelIndex")->text(), "17:");
  row->setOutputRange(-1, 0, 3.3f);  // a new row applies even "none"
  EXPECT_EQ(combo()->currentIndex(), -1);
  // 3.3f widened to double is about 3.29999995; the spin box rounds its limits to its decimals,
  // which is why the exact 3.3 is expected.
  EXPECT_DOUBLE_EQ(spin()->maximum(), 3.3);
  row->setOutputRange(0, -10.24f, 10.24f);
  EXPECT_EQ(combo()->currentIndex(), 0);
  EXPECT_DOUBLE_EQ(spin()->minimum(), -10.24);
  row->setOutputRange(0, 0, 1);  // the same range again: nothing
  EXPECT_DOUBLE_EQ(spin()->minimum(), -10.24);
  EXPECT_EQ(emitted(), 0);

  // The user picks item 1; the device's report of it then sets the limits.
  combo()->setCurrentIndex(1);
  ASSERT_EQ(rangeSpy.count(), 1);
  EXPECT_EQ(rangeSpy.at(0), (QList<QVariant>{17, 1}));
  EXPECT_DOUBLE_EQ(spin()->minimum(), -10.24);
  // The pick already moved the combo box to 1, so the row has to compare with the range it last
  // applied, not with the current index, or these limits would be skipped.
  row->setOutputRange(1, 0, 4.096f);
  EXPECT_DOUBLE_EQ(spin()->minimum(), 0.0);
  EXPECT_DOUBLE_EQ(spin()->maximum(), 4.096);
}

TEST_F(OutputRow, VoltageAndEnableShowWithoutSignalsAndSpareTheUsersTyping) {
  // The range goes first because a spin box clamps its value: with a minimum of 0, -2.5 would
  // become 0.
  row->setOutputRange(0, -10.24f, 10.24f);
  row->setVoltage(-2.5f);
  EXPECT_DOUBLE_EQ(spin()->value(), -2.5);
  row->setEnableBox(true);
  EXPECT_TRUE(enable()->isChecked());
  EXPECT_EQ(emitted(), 0);

  row->show();
  QApplication::setActiveWindow(row.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(row.get()));
  spin()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spin()->hasFocus());
  spin()->setValue(1.25);
  row->setVoltage(3.0f);  // the user is typing
  EXPECT_DOUBLE_EQ(spin()->value(), 1.25);
  emit spin()->editingFinished();
  EXPECT_FALSE(spin()->hasFocus());
  // Qt also emits editingFinished when a spin box loses focus, and the row gives up the focus as
  // the edit ends; the entry must still be reported just once.
  ASSERT_EQ(voltageSpy.count(), 1);
  EXPECT_EQ(voltageSpy.at(0), (QList<QVariant>{17, 1.25}));

  // setEnableBox(true) had ticked the box, so the click unticks it and false is sent.
  enable()->click();
  ASSERT_EQ(enableSpy.count(), 1);
  EXPECT_EQ(enableSpy.at(0), (QList<QVariant>{17, false}));
}

}  // namespace
