// A change the device refuses, on every form whose controls write to a
// device: the user changes a control, the form sends the request, and the
// sample after it carries the values the device kept (the same as before).
// That sample shows the device's value again in the control, also where no
// other value of its section changed.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QStandardItemModel>
#include <QTableView>

#include <functional>
#include <ostream>
#include <string>

#include "QuelForms/PowerRule_Widget.h"
#include "QuelForms/USBPort_Widget.h"
#include "form_harness.h"
#include "models/PDTypes.h"

namespace {

using formtest::FormHarness;

// The check box of rule `rule` of the hub's own source list of `port`.
QStandardItem* sourceRuleBox(FormHarness& h, int port, int rule) {
  auto* list = h.widget<PowerRule_Widget>(("ruleList_" + std::to_string(port)).c_str());
  auto* model = qobject_cast<QStandardItemModel*>(
      list->findChild<QTableView*>(QStringLiteral("tableView_LocalSource_Data"))->model());
  return model->item(rule, 0);
}

template <class W>
W* inTile(FormHarness& h, const char* tile, const char* name) {
  return h.widget<USBPort_Widget>(tile)->findChild<W*>(QLatin1String(name));
}

struct Refusal {
  int model;
  const char* what;
  std::function<void(Quel_DataStore&)> device;  // what the device has, before and after
  std::function<void(FormHarness&)> change;     // the user's change, which sends one request
  std::function<bool(FormHarness&)> showsDevice;
};

const Refusal kRefusals[] = {
    // The USB-C hub: a rule enable, a port's data role and power.
    {24, "hub: source rule 1 of port 0 unticked",
     [](Quel_DataStore& r) { r.pdRuleEnable[0][PDTypes::HUB_SOURCE][0] = 1; },
     [](FormHarness& h) {
       QStandardItem* box = sourceRuleBox(h, 0, 0);
       box->model()->setData(box->index(), Qt::Unchecked, Qt::CheckStateRole);
     },
     [](FormHarness& h) { return sourceRuleBox(h, 0, 0)->checkState() == Qt::Checked; }},
    {24, "hub: port 0's data role",
     [](Quel_DataStore& r) { r.hubPort[0].mode = 0x10 | 5; },  // downstream
     [](FormHarness& h) { inTile<QComboBox>(h, "portTile_0", "comboBox_PortDataRole")->setCurrentIndex(1); },
     [](FormHarness& h) {
       return inTile<QComboBox>(h, "portTile_0", "comboBox_PortDataRole")->currentText() == "Downstream";
     }},
    {24, "hub: port 0's power off",
     [](Quel_DataStore& r) { r.hubPort[0].powerEnable = 1; },
     [](FormHarness& h) { inTile<QAbstractButton>(h, "summaryTile_0", "checkbox_Power")->click(); },
     [](FormHarness& h) { return inTile<QAbstractButton>(h, "summaryTile_0", "checkbox_Power")->isChecked(); }},
    // The power module: rail 0's set-point, enable and mode.
    {14, "power: rail 0's voltage set-point",
     [](Quel_DataStore& r) { r.rail[0].voltageSetpoint = 5000000; },
     [](FormHarness& h) { h.editSpin("dSpinBox_Rail0_SetVoltage", 2.0); },
     [](FormHarness& h) { return h.widget<QDoubleSpinBox>("dSpinBox_Rail0_SetVoltage")->value() == 5.0; }},
    {14, "power: rail 0 on",
     [](Quel_DataStore& r) { r.rail[0].enable = 0; },
     [](FormHarness& h) { h.widget<QAbstractButton>("onOff_Rail0")->click(); },
     [](FormHarness& h) { return !h.widget<QAbstractButton>("onOff_Rail0")->isChecked(); }},
    {14, "power: rail 0's mode",
     [](Quel_DataStore& r) { r.rail[0].operationalMode = 0; },
     [](FormHarness& h) { h.widget<QComboBox>("comboBox_Rail0_Mode")->setCurrentIndex(1); },
     [](FormHarness& h) { return h.widget<QComboBox>("comboBox_Rail0_Mode")->currentIndex() == 0; }},
    {14, "power: the panel's LED off",
     [](Quel_DataStore& r) { r.userLed = 1; },
     [](FormHarness& h) { h.widget<QAbstractButton>("LED")->click(); },
     [](FormHarness& h) { return h.widget<QAbstractButton>("LED")->isChecked(); }},
    // The electronic load: the current set-point and the enable.
    {23, "load: current set-point",
     [](Quel_DataStore& r) { r.rail[0].currentSetpoint = 500000; },
     [](FormHarness& h) { h.editSpin("dSpinBox_Rail0_CurrentSet", 0.8); },
     [](FormHarness& h) { return h.widget<QDoubleSpinBox>("dSpinBox_Rail0_CurrentSet")->value() == 0.5; }},
    {23, "load: on",
     [](Quel_DataStore& r) { r.rail[0].enable = 0; },
     [](FormHarness& h) { h.widget<QAbstractButton>("onOff_Rail0")->click(); },
     [](FormHarness& h) { return !h.widget<QAbstractButton>("onOff_Rail0")->isChecked(); }},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class RefusedChange : public ::testing::TestWithParam<Refusal> {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
};

TEST_P(RefusedChange, TheSampleAfterTheRequestShowsTheDevicesValueAgain) {
  const Refusal& c = GetParam();
  FormHarness h(c.model);
  Quel_DataStore device = h.next();
  c.device(device);
  h.show(device);
  h.show(h.next());  // a second sample: the first one draws every section
  ASSERT_TRUE(c.showsDevice(h));

  c.change(h);
  ASSERT_EQ(h.takeRequests().size(), 1u);
  EXPECT_FALSE(c.showsDevice(h)) << "the control shows the user's change until the next sample";

  // The device refused: its values are those of the sample before.
  h.show(h.next());
  EXPECT_TRUE(c.showsDevice(h));
  EXPECT_TRUE(h.takeRequests().empty());
}

std::string rowName(const ::testing::TestParamInfo<Refusal>& info) {
  return "Model" + std::to_string(info.param.model) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(WritingControls, RefusedChange, ::testing::ValuesIn(kRefusals), rowName);

}  // namespace
