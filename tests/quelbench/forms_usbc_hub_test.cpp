// The USB-C hub's form (model 24): what a sample shows in tiles, rule lists
// and an open rule editor; every edit in them leaves as exactly one edited
// copy of the shown record (rule numbers shown 1-based, sent 0-based); the
// editor is one parentless window per form that never keeps the program up.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "QuelForms/Ovra9_Form.h"
#include "QuelForms/PowerRuleEditor_Widget.h"
#include "QuelForms/PowerRule_Widget.h"
#include "QuelForms/USBPort_Widget.h"
#include "form_harness.h"
#include "qcustomplot.h"

namespace {

using formtest::FormHarness;
using M = PowerRuleEditor_Model;

constexpr uint32_t kFixed5V3A = 0x0001912C;
constexpr uint32_t kFixed9V3A = 0x0002D12C;

class HubForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  Ovra9_Form* form() const { return qobject_cast<Ovra9_Form*>(h.form()); }
  QStandardItemModel* listModel(int port, const char* view) {
    return qobject_cast<QStandardItemModel*>(
        h.widget<PowerRule_Widget>(("ruleList_" + std::to_string(port)).c_str())
            ->findChild<QTableView*>(QLatin1String(view))
            ->model());
  }
  USBPort_Widget* tile(const char* kind, int port) {
    return h.widget<USBPort_Widget>((std::string(kind) + "_" + std::to_string(port)).c_str());
  }
  // A sample with rules, enables, ports and readings on every port.
  Quel_DataStore richSample() {
    Quel_DataStore r = h.next();
    for (int p = 0; p < 8; ++p) {
      for (int t = 0; t < 4; ++t) {
        r.pdRules[p][t].fill(kFixed5V3A);
        r.pdRuleEnable[p][t].fill(1);
      }
      r.hubPort[p] = {0xCC, 0x10 | 5, 1};
      r.usbPortVoltage[p] = 5000000 + p;
      r.usbPortCurrent[p] = 100000 * p;
    }
    return r;
  }
  PowerRuleEditor_Widget* openEditor(int port, const char* button) {
    h.widget<PowerRule_Widget>(("ruleList_" + std::to_string(port)).c_str())
        ->findChild<QPushButton*>(QLatin1String(button))
        ->click();
    return form()->ruleEditor();
  }
  void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  FormHarness h{24};
};

TEST_F(HubForm, TheFirstSampleShowsEverySectionAndNoSampleMakesARequest) {
  // A sample equal to a new record still fills every tile.
  h.show(h.next());
  for (int p = 0; p < 7; ++p) {
    EXPECT_EQ(tile("summaryTile", p)->findChild<QLabel*>("label_EnumerationSpeed_Value")->text(), "NA") << p;
    EXPECT_EQ(tile("portTile", p)->findChild<QLabel*>("label_EnumerationSpeed_Value")->text(), "Not Attached") << p;
    EXPECT_EQ(tile("portTile", p)->findChild<QLabel*>("label_PortNumber")->text(), QString(" Port: %1 ").arg(p));
    ASSERT_NE(listModel(p, "tableView_LocalSink_Data"), nullptr);
    ASSERT_NE(listModel(p, "tableView_LocalSource_Data"), nullptr);
  }
  Quel_DataStore r = richSample();
  r.pdRules[3][PDTypes::HUB_SINK][1] = kFixed9V3A;
  r.pdRuleEnable[3][PDTypes::HUB_SOURCE][2] = 0;
  r.hubPort[6] = {0x40, 0x08 | 1, 0};
  h.show(r);
  r = h.next();
  r.pdRuleEnable[4][PDTypes::HUB_SINK][5] = 0;
  r.hubPort[2].powerEnable = 0;
  h.show(r);
  EXPECT_TRUE(h.takeRequests().empty());

  EXPECT_EQ(listModel(3, "tableView_LocalSink_Data")->item(1, 3)->text(), "9.00");
  EXPECT_EQ(listModel(3, "tableView_LocalSource_Data")->item(2, 0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(listModel(3, "tableView_LocalSource_Data")->item(3, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(listModel(4, "tableView_LocalSink_Data")->item(5, 0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(tile("summaryTile", 6)->findChild<QLabel*>("label_EnumerationSpeed_Value")->text(), "USB2");
  EXPECT_EQ(tile("portTile", 5)->findChild<QLabel*>("label_EnumerationSpeed_Value")->text(),
            "USB2 Hi-Speed USB3 SuperSpeed");
  EXPECT_EQ(tile("portTile", 5)->findChild<QComboBox*>("comboBox_PortDataRole")->currentText(), "Downstream");
  EXPECT_EQ(tile("summaryTile", 6)->findChild<QComboBox*>("comboBox_PortDataRole")->currentText(), "Up");
  EXPECT_TRUE(tile("summaryTile", 1)->findChild<QCheckBox*>("checkbox_Power")->isChecked());
  EXPECT_FALSE(tile("portTile", 2)->findChild<QCheckBox*>("checkbox_Power")->isChecked());
}

TEST_F(HubForm, SparklinesGetAPointOnlyWhenAReadingChanges) {
  Quel_DataStore r = richSample();
  h.show(r);
  auto points = [&](const char* kind, int p, const char* plot) {
    return tile(kind, p)->findChild<QCustomPlot*>(QLatin1String(plot))->graph(0)->data()->size();
  };
  // The VCONN lines show the VBUS readings.
  for (const char* plot : {"sparkline_Voltage", "sparkline_Current", "sparkline_VCONN_Voltage", "sparkline_VCONN_Current"}) {
    EXPECT_EQ(points("summaryTile", 2, plot), 1) << plot;
    EXPECT_EQ(points("portTile", 2, plot), 1) << plot;
  }
  h.show(h.next());  // same readings
  EXPECT_EQ(points("portTile", 2, "sparkline_Voltage"), 1);
  r = h.next();
  r.usbPortVoltage[2] = 9000000;
  h.show(r);
  EXPECT_EQ(points("portTile", 2, "sparkline_Voltage"), 2);
  EXPECT_EQ(points("summaryTile", 2, "sparkline_VCONN_Voltage"), 2);
  EXPECT_EQ(points("portTile", 2, "sparkline_Current"), 1);
  EXPECT_EQ(points("portTile", 3, "sparkline_Voltage"), 1);
}

TEST_F(HubForm, EachEditLeavesAsOneEditedCopy) {
  const Quel_DataStore base = h.show(richSample());
  const struct {
    const char* what;
    std::function<void()> act;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"summary tile power off",
       [&] { tile("summaryTile", 4)->findChild<QCheckBox*>("checkbox_Power")->click(); },
       [](Quel_DataStore& r) { r.hubPort[4].powerEnable = 0; }},
      {"port tile data role",
       [&] { tile("portTile", 2)->findChild<QComboBox*>("comboBox_PortDataRole")->setCurrentIndex(1); },
       [](Quel_DataStore& r) { r.hubPort[2].mode = 0x08 | 5; }},
      {"list enable of rule 4",
       [&] {
         auto* m = listModel(1, "tableView_LocalSource_Data");
         m->setData(m->index(3, 0), Qt::Unchecked, Qt::CheckStateRole);
       },
       [](Quel_DataStore& r) { r.pdRuleEnable[1][PDTypes::HUB_SOURCE][3] = 0; }},
      {"list enable of rule 7 (sink)",
       [&] {
         auto* m = listModel(6, "tableView_LocalSink_Data");
         m->setData(m->index(6, 0), Qt::Unchecked, Qt::CheckStateRole);
       },
       [](Quel_DataStore& r) { r.pdRuleEnable[6][PDTypes::HUB_SINK][6] = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    h.expectEditedCopy(base, c.edit);
  }
  // The large tile of port 4 follows only the next sample.
  EXPECT_TRUE(tile("portTile", 4)->findChild<QCheckBox*>("checkbox_Power")->isChecked());
  Quel_DataStore r = h.next();
  r.hubPort[4].powerEnable = 0;
  h.show(r);
  EXPECT_FALSE(tile("portTile", 4)->findChild<QCheckBox*>("checkbox_Power")->isChecked());

  // The list's own requests to the partner, and the active rule, are only logged.
  for (const char* button : {"pushButton_LocalSink_SetRule", "pushButton_LocalSource_SetRule",
                             "pushButton_PartnerSink_Update", "pushButton_PartnerSink_Minimum",
                             "pushButton_PartnerSource_Update", "pushButton_PartnerSource_RequestRule"})
    h.widget<PowerRule_Widget>("ruleList_0")->findChild<QPushButton*>(QLatin1String(button))->click();
  EXPECT_TRUE(h.takeRequests().empty());

  // Arguments outside the record are dropped, never written.
  form()->_slot_SetNewRule(PDTypes::HUB_SINK, 8, 0, 1);
  form()->_slot_SetNewRule(PDTypes::ALL_TYPES, 0, 0, 1);
  form()->_slot_SetDefaultRule(PDTypes::HUB_SINK, 0, 7);
  form()->_slot_SetRuleEnable(PDTypes::HUB_SINK, 200, 0, true);
  form()->_slot_USBPortWidget_setPowerEnable(8, 1);
  form()->_slot_USBPortWidget_setPortMode(255, 1);
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST_F(HubForm, EditorRequestsCarryTheRowsIndexAndWord) {
  Quel_DataStore r = richSample();
  r.pdRules[2][PDTypes::HUB_SINK][2] = kFixed9V3A;
  const Quel_DataStore base = h.show(r);
  PowerRuleEditor_Widget* editor = openEditor(2, "pushButton_LocalSink_EditRule");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(h.takeRequests().empty());
  EXPECT_EQ(editor->getPortIndex(), 2);
  EXPECT_EQ(editor->getRuleType(), PDTypes::HUB_SINK);
  auto* table = editor->findChild<QTableView*>("tableView");
  auto* model = table->model();
  // Rule 3 is table row 2 and record slot 2.
  EXPECT_EQ(model->index(2, M::COLUMN_RULE).data().toString(), "3");
  EXPECT_EQ(model->index(2, M::COLUMN_RAW).data().toString(), "0x0002D12C");
  auto button = [&](int row, int col) { return qobject_cast<QPushButton*>(table->indexWidget(model->index(row, col))); };

  const struct {
    const char* what;
    std::function<void()> act;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"Set of rule 3", [&] { QTest::mouseClick(button(2, M::COLUMN_SET_RULE), Qt::LeftButton); },
       [](Quel_DataStore& q) { q.pdRules[2][PDTypes::HUB_SINK][2] = kFixed9V3A; }},
      {"Reset of rule 5", [&] { QTest::mouseClick(button(4, M::COLUMN_SET_DEFAULT), Qt::LeftButton); },
       [](Quel_DataStore& q) { q.pdRuleResetRequest[2][PDTypes::HUB_SINK][4] = 1; }},
      {"enable of rule 6 off", [&] { model->setData(model->index(5, 0), Qt::Unchecked, Qt::CheckStateRole); },
       [](Quel_DataStore& q) { q.pdRuleEnable[2][PDTypes::HUB_SINK][5] = 0; }},
      {"an edited value, then Set of rule 2",
       [&] {
         model->setData(model->index(1, M::COLUMN_CURRENT), 1500, Qt::EditRole);
         EXPECT_TRUE(h.takeRequests().empty());  // the edit alone sends nothing
         QTest::mouseClick(button(1, M::COLUMN_SET_RULE), Qt::LeftButton);
       },
       [](Quel_DataStore& q) { q.pdRules[2][PDTypes::HUB_SINK][1] = 0x00019096; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    h.expectEditedCopy(base, c.edit);
  }
}

TEST_F(HubForm, OneEditorPerFormRefreshedFromSamplesAndItsOwnChoices) {
  Quel_DataStore r = richSample();
  r.pdRules[5][PDTypes::PARTNER_SOURCE][0] = 0x9A4109F4;
  h.show(r);
  PowerRuleEditor_Widget* editor = openEditor(3, "pushButton_LocalSink_EditRule");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isWindow());
  EXPECT_EQ(editor->parent(), nullptr);
  EXPECT_TRUE(editor->isVisible());
  auto raw = [&](int row) { return editor->findChild<QTableView*>("tableView")->model()->index(row, M::COLUMN_RAW).data().toString(); };

  // Opening from another port shows the same editor, still on its own list.
  EXPECT_EQ(openEditor(5, "pushButton_LocalSource_EditRule"), editor);
  EXPECT_EQ(editor->getPortIndex(), 3);
  EXPECT_EQ(form()->findChildren<PowerRuleEditor_Widget*>().size(), 0);

  // A sample refreshes it with its own port's sink words.
  r = h.next();
  r.pdRules[3][PDTypes::HUB_SINK][4] = kFixed9V3A;
  r.pdRules[3][PDTypes::HUB_SOURCE][4] = 0x9A4109F4;
  h.show(r);
  EXPECT_EQ(raw(4), "0x0002D12C");
  r = h.next();
  r.pdRuleEnable[3][PDTypes::HUB_SINK][6] = 0;
  h.show(r);
  EXPECT_EQ(editor->findChild<QTableView*>("tableView")->model()->index(6, 0).data(Qt::CheckStateRole), Qt::Unchecked);

  // Its own port or type choice reloads it from the last sample.
  editor->findChild<QComboBox*>("comboBox_port")->setCurrentIndex(5);
  editor->findChild<QComboBox*>("comboBox_powerType")->setCurrentIndex(PDTypes::PARTNER_SOURCE);
  EXPECT_EQ(raw(0), "0x9A4109F4");
  EXPECT_TRUE(h.takeRequests().empty());
  // An editor of a partner list is not refreshed by samples.
  r = h.next();
  r.pdRules[5][PDTypes::PARTNER_SOURCE][0] = kFixed9V3A;
  r.pdRules[5][PDTypes::HUB_SINK][0] = kFixed9V3A;
  h.show(r);
  EXPECT_EQ(raw(0), "0x9A4109F4");

  // Closing it deletes it; the next open makes a new one.
  QPointer<PowerRuleEditor_Widget> watched(editor);
  editor->close();
  EXPECT_EQ(form()->ruleEditor(), nullptr);
  flushDeletes();
  EXPECT_TRUE(watched.isNull());
  PowerRuleEditor_Widget* second = openEditor(1, "pushButton_LocalSource_EditRule");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getPortIndex(), 1);
  EXPECT_EQ(second->getRuleType(), PDTypes::HUB_SOURCE);
}

TEST_F(HubForm, KeysAndTheWheelNeverReachAHiddenChoice) {
  Quel_DataStore r = richSample();
  r.hubPort[1].mode = 0x08 | 1;  // upstream
  r.hubPort[6].mode = 0x18 | 1;  // the control port: only "Control" is offered
  h.show(r);
  PowerRuleEditor_Widget* editor = openEditor(0, "pushButton_LocalSource_EditRule");
  ASSERT_NE(editor, nullptr);
  auto* types = editor->findChild<QComboBox*>("comboBox_powerType");
  auto* downstream = tile("portTile", 2)->findChild<QComboBox*>("comboBox_PortDataRole");
  auto* control = tile("summaryTile", 6)->findChild<QComboBox*>("comboBox_PortDataRole");
  auto* upstream = tile("portTile", 1)->findChild<QComboBox*>("comboBox_PortDataRole");
  QSignalSpy reloads(editor, &PowerRuleEditor_Widget::sig_RequestNewPowerRules);
  // The wheel reaches a box that has the focus (without, it scrolls the page).
  const auto wheel = [](int delta) {
    return [delta](QComboBox* box) {
      QWidget* window = box->window();
      window->show();
      window->activateWindow();
      QApplication::setActiveWindow(window);
      ASSERT_TRUE(QTest::qWaitForWindowActive(window));
      box->setFocus(Qt::TabFocusReason);
      QWheelEvent event(QPointF(5, 5), box->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(box, &event);
    };
  };
  const auto key = [](Qt::Key k) { return [k](QComboBox* box) { QTest::keyClick(box, k); }; };
  const auto text = [](const char* t) { return [t](QComboBox* box) { QTest::keyClicks(box, t); }; };
  const struct {
    const char* what;
    QComboBox* box;
    int from;
    std::function<void(QComboBox*)> input;
    int to;
  } cases[] = {
      // Rule types 1 and 3 (the partner lists) are hidden.
      {"type: Down from local source", types, 0, key(Qt::Key_Down), 2},
      {"type: Down from local sink", types, 2, key(Qt::Key_Down), 2},
      {"type: Up from local sink", types, 2, key(Qt::Key_Up), 0},
      {"type: PageDown", types, 0, key(Qt::Key_PageDown), 2},
      {"type: End", types, 0, key(Qt::Key_End), 2},
      {"type: Home", types, 2, key(Qt::Key_Home), 0},
      {"type: wheel down", types, 0, wheel(-120), 2},
      {"type: wheel down from local sink", types, 2, wheel(-120), 2},
      {"type: wheel up", types, 2, wheel(120), 0},
      {"type: typed P", types, 0, text("P"), 0},
      // A downstream port's role: "Control" (row 3) is hidden.
      {"role: Down from Downstream", downstream, 2, key(Qt::Key_Down), 2},
      {"role: End", downstream, 0, key(Qt::Key_End), 2},
      {"role: PageDown", downstream, 2, key(Qt::Key_PageDown), 2},
      {"role: wheel down", downstream, 2, wheel(-120), 2},
      {"role: typed C", downstream, 2, text("C"), 2},
      {"role: Down from Upstream", upstream, 1, key(Qt::Key_Down), 2},
      // The control port: rows 0-2 are hidden.
      {"control: Up", control, 3, key(Qt::Key_Up), 3},
      {"control: Home", control, 3, key(Qt::Key_Home), 3},
      {"control: PageUp", control, 3, key(Qt::Key_PageUp), 3},
      {"control: wheel up", control, 3, wheel(120), 3},
      {"control: typed U", control, 3, text("U"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      const QSignalBlocker blocker(c.box);
      c.box->setCurrentIndex(c.from);
    }
    c.input(c.box);
    EXPECT_EQ(c.box->currentIndex(), c.to);
    EXPECT_FALSE(qobject_cast<QListView*>(c.box->view())->isRowHidden(c.box->currentIndex()));
  }
  // Only the moves to a shown row left the form.
  for (const auto& reload : reloads) {
    const auto type = reload[0].value<PDTypes::PowerRuleType_t>();
    EXPECT_TRUE(type == PDTypes::HUB_SOURCE || type == PDTypes::HUB_SINK) << type;
  }
  for (const Quel_DataStore& request : h.takeRequests()) {
    for (int p = 0; p < 7; ++p) {
      const uint32_t role = (request.hubPort[p].mode >> 3) & 7;
      EXPECT_EQ(role == 3, p == 6) << p;
    }
  }
}

TEST_F(HubForm, AChangeTheHubRefusedGoesBackWhenAnyRuleOrEnableChanges) {
  const Quel_DataStore base = h.show(richSample());
  // The user unticks rule 3 of port 5's source list; the hub will refuse it.
  auto* list = listModel(5, "tableView_LocalSource_Data");
  list->setData(list->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);
  h.expectEditedCopy(base, [](Quel_DataStore& r) { r.pdRuleEnable[5][PDTypes::HUB_SOURCE][2] = 0; });
  // An editor of port 5's sink list with a refused enable and an unsent edit.
  PowerRuleEditor_Widget* editor = openEditor(5, "pushButton_LocalSink_EditRule");
  ASSERT_NE(editor, nullptr);
  auto* table = editor->findChild<QTableView*>("tableView")->model();
  table->setData(table->index(3, 0), Qt::Unchecked, Qt::CheckStateRole);
  table->setData(table->index(1, M::COLUMN_CURRENT), 1500, Qt::EditRole);
  ASSERT_EQ(table->index(1, M::COLUMN_RAW).data().toString(), "0x00019096");
  h.takeRequests();

  // The hub kept port 5 as it was. A sample whose only change is an enable
  // on port 3 puts every enable back as the hub has it, in the lists and the
  // editor; the editor's unsent word stays until rule words change.
  Quel_DataStore r = h.next();
  r.pdRuleEnable[3][PDTypes::HUB_SINK][4] = 0;
  h.show(r);
  EXPECT_EQ(listModel(5, "tableView_LocalSource_Data")->item(2, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(table->index(3, 0).data(Qt::CheckStateRole), Qt::Checked);
  EXPECT_EQ(table->index(1, M::COLUMN_RAW).data().toString(), "0x00019096");
  // A word changed on port 3 reloads the editor of port 5 too.
  r = h.next();
  r.pdRules[3][PDTypes::HUB_SOURCE][4] = kFixed9V3A;
  h.show(r);
  EXPECT_EQ(table->index(1, M::COLUMN_RAW).data().toString(), "0x0001912C");
  EXPECT_EQ(listModel(3, "tableView_LocalSource_Data")->item(4, 3)->text(), "9.00");
  EXPECT_TRUE(h.takeRequests().empty());
}

TEST(HubFormEditor, NeitherOutlivesTheFormNorKeepsTheProgramUp) {
  formtest::ensureApplication();
  auto* form = new Ovra9_Form(nullptr);  // stands for the main window too
  Quel_DataStore r = formtest::sample(0x77, 24);
  form->updateGUI(&r);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  auto open = [form] {
    form->findChild<PowerRule_Widget*>("ruleList_0")->findChild<QPushButton*>("pushButton_LocalSink_EditRule")->click();
    return QPointer<PowerRuleEditor_Widget>(form->ruleEditor());
  };
  QPointer<PowerRuleEditor_Widget> editor = open();
  ASSERT_FALSE(editor.isNull());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data()));

  // With the editor open, closing the last main window ends the event loop
  // (were the quit refused, the back-stop timer would end it instead).
  QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
  QTimer::singleShot(0, form, [form] { form->close(); });
  QTimer backstop;
  backstop.setSingleShot(true);
  QObject::connect(&backstop, &QTimer::timeout, qApp, &QCoreApplication::quit);
  backstop.start(60000);
  QApplication::exec();
  EXPECT_EQ(lastClosed.count(), 1);
  EXPECT_TRUE(backstop.isActive()) << "the open editor kept the program running";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editor.isNull());

  // Removing the device deletes the form through its interface, and an open
  // editor with it.
  editor = open();
  ASSERT_FALSE(editor.isNull());
  delete static_cast<QuelForm_Interface*>(form);
  EXPECT_TRUE(editor.isNull());
}

}  // namespace
