// The USB-C hub's port tile: the data-speed, port-mode and power texts it
// shows for the values pushed in, the edits it reports, and its sparklines'
// history and redraw.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include "QuelForms/USBPort_Widget.h"
#include "form_harness.h"
#include "qcustomplot.h"

namespace {

// Gives each test a fresh tile for port 5 with all four graphs on. Tests push values in through
// the tile's slots, as its owner would, then read the child widgets found by object name, and
// catch reported edits with signal spies. The application object has to exist before the first
// QWidget is built, so it is made in the suite's set-up, which runs ahead of the fixture's
// members.
class PortTile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  // The tile is a parameter because some tests build a second one with another configuration. The
  // search goes through nested children and matches both type and name, so renaming a widget in
  // the form breaks the lookup here.
  template <class W>
  W* child(USBPort_Widget& t, const char* name) {
    W* w = t.findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString speedShown(USBPort_Widget& t) { return child<QLabel>(t, "label_EnumerationSpeed_Value")->text(); }
  USBPort_Widget tile{USBPort_Widget_Config{5, true, true, true, true}};
};

TEST_F(PortTile, DataSpeedTextsInBothNamings) {
  const struct {
    uint8_t speed;
    const char* large;
    const char* small;
  } cases[] = {
      {0x00, "Not Attached", "NA"},
      {0x07, "Not Attached", "NA"},  // USB 2 speeds without bit 6
      {0x18, "Not Attached", "NA"},  // USB 3 speeds without bit 7
      {0x40, "USB2", "USB2"},
      {0x44, "USB2 Hi-Speed", "USB2 HS"},
      {0x98, "USB3 SuperSpeed SuperSpeed+", "USB3 SS SS+"},
      {0xCC, "USB2 Hi-Speed USB3 SuperSpeed", "USB2 HS USB3 SS"},
      {0xFF, "USB2 Low-Speed Full-Speed Hi-Speed USB3 SuperSpeed SuperSpeed+", "USB2 LS FS HS USB3 SS SS+"},
  };
  for (const auto& c : cases) {
    // The cast makes the trace print a number, as a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(c.speed));
    EXPECT_EQ(USBPort_Widget::dataSpeedText(c.speed, true), c.large);
    EXPECT_EQ(USBPort_Widget::dataSpeedText(c.speed, false), c.small);
  }
  // The first value always shows; a size change re-shows it in its naming.
  EXPECT_EQ(speedShown(tile), "SuperSpeed+");
  // Zero is the telling first value: a tile that skipped values equal to a zero it started with
  // would keep the placeholder text.
  tile.slot_setDataSpeed(0);
  EXPECT_EQ(speedShown(tile), "NA");
  tile.setLarge(true);
  EXPECT_EQ(speedShown(tile), "Not Attached");
  tile.slot_setDataSpeed(0xCC);
  EXPECT_EQ(speedShown(tile), "USB2 Hi-Speed USB3 SuperSpeed");
}

TEST_F(PortTile, PowerBoxShowsOnlyOneAndKeepsTheOtherBits) {
  auto* power = child<QCheckBox>(tile, "checkbox_Power");
  QSignalSpy sent(&tile, &USBPort_Widget::sig_USBPortWidget_setPowerEnable);
  {
    // A box the user left checked before any value came.
    const QSignalBlocker blocker(power);
    // With its signals blocked the box changes without the tile hearing of it, so the first value,
    // 0, has to correct the box even though it may look like no change.
    power->setChecked(true);
  }
  tile.slot_setPowerEnable(0);
  EXPECT_FALSE(power->isChecked());
  tile.slot_setPowerEnable(1);
  EXPECT_TRUE(power->isChecked());
  // Only the exact value 1 checks the box; 3 has bit 0 set and still shows unchecked.
  tile.slot_setPowerEnable(3);
  EXPECT_FALSE(power->isChecked());
  // Values pushed in must not come back as edits, or the tile would send the device its own
  // readings.
  EXPECT_EQ(sent.count(), 0);

  // The last value was 3 with the box unchecked. The first click checks it and sends 3 with bit 0
  // set, which is 3 again; the second clears bit 0 and sends 2. Bit 1 survives both.
  power->click();
  power->click();
  ASSERT_EQ(sent.count(), 2);
  EXPECT_EQ(sent[0][0].value<uint8_t>(), 5);
  EXPECT_EQ(sent[0][1].value<uint8_t>(), 3);
  EXPECT_EQ(sent[1][1].value<uint8_t>(), 2);

  QSignalSpy state(&tile, &USBPort_Widget::sig_PortState);
  // No port state was pushed in before, so the word sent holds just the bit this box sets.
  child<QCheckBox>(tile, "checkbox_Port")->click();
  ASSERT_EQ(state.count(), 1);
  EXPECT_EQ(state[0][1].value<uint32_t>(), 1u);
}

TEST_F(PortTile, PortModeFillsTheRoleAndPowerModeChoices) {
  auto* role = child<QComboBox>(tile, "comboBox_PortDataRole");
  auto* powerMode = child<QComboBox>(tile, "comboBox_PortPowerMode");
  auto* label = child<QLabel>(tile, "label_PortNumber");
  QSignalSpy sent(&tile, &USBPort_Widget::sig_USBPortWidget_setPortMode);

  // Nothing to show yet: only the port label.
  tile.slot_PortMode(0xFFFFFFFF);
  // A mode of all ones fills no role choices.
  EXPECT_EQ(role->count(), 0);
  EXPECT_EQ(label->text(), " Port: 5 ");

  const struct {
    uint32_t mode;
    int role;
    // One flag per role row: a hidden row stays in the list, so indices keep matching the role
    // number.
    std::array<bool, 4> hidden;
    int powerIndex;
    // Bits 0-2 are the power mode and bits 3-5 the role. 0x10 | 5 gives role 2 and power mode 5;
    // 0x38 | 7 gives 7 for both, beyond either list, so nothing is selected. Roles 1 and 2 hide
    // the Ctrl row, and role 3 leaves only that one.
    const char* powerText;
  } cases[] = {
      {0x10 | 5, 2, {false, false, false, true}, 5, "PD"},
      {0x08 | 1, 1, {false, false, false, true}, 1, "SDP"},
      {0x18 | 3, 3, {true, true, true, false}, 3, "DCP"},
      {0x20 | 0, -1, {false, false, false, false}, 0, "NA"},  // roles 4-7 select nothing
      {0x38 | 7, -1, {false, false, false, false}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    tile.slot_PortMode(c.mode);
    // The count stays at 4 however many modes come in, so a refill must not append to the old
    // items.
    ASSERT_EQ(role->count(), 4);
    EXPECT_EQ(role->itemText(0), "NA");
    EXPECT_EQ(role->itemText(3), "Ctrl");
    EXPECT_EQ(role->currentIndex(), c.role);
    auto* list = qobject_cast<QListView*>(role->view());
    for (int r = 0; r < 4; ++r) EXPECT_EQ(list->isRowHidden(r), c.hidden[r]) << r;
    EXPECT_EQ(powerMode->count(), 6);
    EXPECT_EQ(powerMode->currentIndex(), c.powerIndex);
    EXPECT_EQ(powerMode->currentText(), c.powerText);
  }
  EXPECT_EQ(sent.count(), 0);

  // The user's role choice replaces bits 3-5 of the shown mode.
  tile.slot_PortMode(0xFF00000D);
  // The mode just pushed shows role 1, so index 2 is a real change; Qt signals nothing when the
  // index stays the same. 0x0D is role 1 with power mode 5, and role 2 makes it 0x15, with the top
  // byte kept.
  role->setCurrentIndex(2);
  ASSERT_EQ(sent.count(), 1);
  EXPECT_EQ(sent[0][0].value<uint8_t>(), 5);
  EXPECT_EQ(sent[0][1].value<uint32_t>(), 0xFF000015u);

  // The large tile names modes in full.
  USBPort_Widget large{USBPort_Widget_Config{1, true, true, true, true}};
  large.setLarge(true);
  large.slot_PortMode(0x10 | 5);
  EXPECT_EQ(child<QComboBox>(large, "comboBox_PortDataRole")->currentText(), "Downstream");
  EXPECT_EQ(child<QComboBox>(large, "comboBox_PortPowerMode")->currentText(), "Power Delivery");
}

TEST_F(PortTile, SparklinesKeepTheirHistoryAndRedrawOnlyWhenVisible) {
  auto* plot = child<QCustomPlot>(tile, "sparkline_Voltage");
  auto* value = child<QLabel>(tile, "label_Voltage");
  tile.slot_replotSparkLines();  // hidden: nothing changes
  EXPECT_EQ(value->text(), "0.0");

  // With a span of 10 seconds, the sample at 25.0 drops all before 15.0. The one at exactly 15.0
  // stays, so three are left.
  for (double t : {10.0, 14.9, 15.0, 20.0, 25.0})
    tile.slot_AddSample(USBPort_Widget::VBUS_VOLTAGE, 5, 5013000, t, 10.0);
  // Another port's sample, and a type that does not exist, change nothing.
  tile.slot_AddSample(USBPort_Widget::VBUS_VOLTAGE, 4, 1000000, 26.0, 10.0);
  tile.slot_AddSample(static_cast<USBPort_Widget::GraphType>(4), 5, 1000000, 26.0, 10.0);
  tile.slot_AddSample(USBPort_Widget::VBUS_CURRENT, 5, -120000, 25.0, 10.0);
  // This also checks the ignored samples: one taken at 26.0 would have moved the limit to 16.0 and
  // dropped the point at 15.0.
  ASSERT_EQ(plot->graph(0)->data()->size(), 3);
  EXPECT_DOUBLE_EQ(plot->graph(0)->data()->constBegin()->key, 15.0);
  EXPECT_EQ(value->text(), "0.0");

  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
  tile.slot_replotSparkLines();
  // Samples come in millionths, so 5013000 shows as 5.013V and -120000 as -0.120A. The labels take
  // the newest sample at the redraw, not when it arrives.
  EXPECT_EQ(value->text(), "5.013V");
  EXPECT_EQ(child<QLabel>(tile, "label_Current")->text(), "-0.120A");
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 15.0);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 25.0);

  tile.hide();
  // A redraw while hidden would now show 4.000V, so the old text proves it was skipped.
  tile.slot_AddSample(USBPort_Widget::VBUS_VOLTAGE, 5, 4000000, 30.0, 10.0);
  tile.slot_replotSparkLines();
  EXPECT_EQ(value->text(), "5.013V");
}

TEST_F(PortTile, AGraphLeftOutHasNoPlotNoValueAndTakesNoSamples) {
  USBPort_Widget partial{USBPort_Widget_Config{2, true, false, false, false}};
  partial.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&partial));
  // The widgets of a graph left out still exist and can be found; they are only hidden. The shared
  // VCONN caption goes too, as both VCONN graphs are off.
  for (const char* name : {"sparkline_Current", "sparkline_VCONN_Voltage", "sparkline_VCONN_Current", "label_Current",
                           "label_VCONN_Voltage", "label_VCONN_Current", "label_VCONN"})
    EXPECT_TRUE(child<QWidget>(partial, name)->isHidden()) << name;
  EXPECT_FALSE(child<QWidget>(partial, "sparkline_Voltage")->isHidden());
  // The port number matches and the tile is visible, so only the missing graph can be the reason
  // that the sample is dropped and the label keeps 0.0.
  partial.slot_AddSample(USBPort_Widget::VBUS_CURRENT, 2, 1000000, 1.0, 10.0);
  partial.slot_replotSparkLines();
  EXPECT_EQ(child<QCustomPlot>(partial, "sparkline_Current")->graphCount(), 0);
  EXPECT_EQ(child<QLabel>(partial, "label_Current")->text(), "0.0");
}

}  // namespace
