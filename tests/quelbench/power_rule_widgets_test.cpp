// The power-rule list of a port and the rule editor with its delegates: what
// they show for the words and enables pushed in, and the signal each user
// action gives (0-based rule indexes, 1-based rule numbers shown).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolBox>

#include "QuelForms/PowerRuleDelegates.h"
#include "QuelForms/PowerRuleEditor_Widget.h"
#include "QuelForms/PowerRule_Widget.h"
#include "form_harness.h"

namespace {

using M = PowerRuleEditor_Model;

// A Fixed rule of 5 V and 3 A. Bits 10 to 19 hold the voltage in 50 mV steps (0x64 = 100, so 5000
// mV), the low ten bits the current in 10 mA steps (0x12C = 300, so 3000 mA), and the top two
// bits, 0 here, select the kind.
constexpr uint32_t kFixed5V3A = 0x0001912C;

// Signal arguments arrive as QVariants. value<T>() gives a default-constructed value when it
// cannot convert, so a wrong argument position may read as 0 instead of stopping the test.
PDTypes::PowerRuleType typeArg(const QList<QVariant>& args, int i) { return args.at(i).value<PDTypes::PowerRuleType_t>(); }
int u8Arg(const QList<QVariant>& args, int i) { return args.at(i).value<uint8_t>(); }

// Gives each test a fresh list for port 5. SetUpTestSuite runs before the first fixture object is
// built, so the application exists by the time the list member, a QWidget, is constructed.
class RuleList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  // Finds a child by its object name. The check is EXPECT because ASSERT cannot be used in a
  // function that returns a value; a failure is recorded with the name and the null pointer still
  // goes back to the caller.
  template <class W>
  W* child(const char* name) {
    W* w = list.findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Null until setRules has filled the view, as qobject_cast of a null model gives null. Tests
  // also compare the pointer itself to see whether a page was rebuilt.
  QStandardItemModel* dataModel(const char* view) {
    return qobject_cast<QStandardItemModel*>(child<QTableView>(view)->model());
  }
  // Reads rule number, kind, voltage and limit. Column 0 is the check box, whose state the tests
  // take from the item.
  QStringList rowTexts(const char* view, int row) {
    QStringList texts;
    for (int c = 1; c < 5; ++c) texts << dataModel(view)->item(row, c)->text();
    return texts;
  }
  PowerRule_Widget list{5};
};

TEST_F(RuleList, StartsWithTitledEmptyPagesAndTheSourcePageOpen) {
  auto* box = child<QToolBox>("toolBox");
  ASSERT_EQ(box->count(), 4);
  const char* titles[] = {"Local Sink Rules: ", "Local Source Rules: ", "Partner Sink Rules: ", "Partner Source Rules: "};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(box->itemText(p), titles[p]);
  EXPECT_EQ(box->currentIndex(), 1);
  // None of these views has a model before the first words arrive, so a reader of the model has to
  // wait for setRules.
  for (const char* view : {"tableView_LocalSink_Data", "tableView_LocalSource_Data", "tableView_PartnerSink_Data",
                           "tableView_PartnerSource_Data", "tableView_LocalSink_Header", "tableView_HubSource_Header"})
    EXPECT_EQ(child<QTableView>(view)->model(), nullptr) << view;
}

TEST_F(RuleList, ShowsEachKindPaddedToSevenRules) {
  // One word still gives seven rows; the six padding rows read like the word 0, which is Fixed
  // with no voltage and no current.
  list.setRules(PDTypes::HUB_SINK, {kFixed5V3A});
  QStandardItemModel* sink = dataModel("tableView_LocalSink_Data");
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(sink->rowCount(), 7);
  EXPECT_EQ(rowTexts("tableView_LocalSink_Data", 0), QStringList({"1", "Fixed", "5.00", "3.00A"}));
  // The first sink rule keeps its check box, but the user cannot switch it. setEnable from code
  // still can, as the test of the enables relies on.
  EXPECT_FALSE(sink->item(0, 0)->isEnabled());
  EXPECT_TRUE(sink->item(0, 0)->isCheckable());
  for (int r = 1; r < 7; ++r) {
    EXPECT_EQ(rowTexts("tableView_LocalSink_Data", r), QStringList({QString::number(r + 1), "Fixed", "0.00", "0.00A"}));
    EXPECT_TRUE(sink->item(r, 0)->isEnabled());
  }
  // The header view shares the model and shows no rows.
  auto* header = child<QTableView>("tableView_LocalSink_Header");
  EXPECT_EQ(header->model(), sink);
  for (int r = 0; r < 7; ++r) EXPECT_TRUE(header->isRowHidden(r));

  // The texts follow from the bit fields. In 0x5A410990 the top bits give kind 1, bits 10 to 19
  // hold 66 steps of 50 mV (3.30 V), bits 20 to 29 hold 420 steps (21.00 V), and the low ten bits
  // hold 400 units of 250 mW (100 W).
  const struct {
    uint32_t word;
    QStringList texts;
  } kinds[] = {
      {0x5A410990, {"Battery", "3.30 - 21.00", "100.00W"}},
      {0x9A4109F4, {"Variable", "3.30 - 21.00", "5.00A"}},
      {0xC1A42164, {"ADPO", "3.30 - 21.00", "5.00A"}},
      {0x0002D0FA, {"Fixed", "9.00", "2.50A"}},
  };
  // Four kinds and five fillers make nine words, two more than the page has rows.
  std::vector<uint32_t> words;
  for (const auto& k : kinds) words.push_back(k.word);
  words.resize(9, 0x0001912C);  // beyond seven words are dropped
  list.setRules(PDTypes::HUB_SOURCE, words);
  QStandardItemModel* source = dataModel("tableView_LocalSource_Data");
  ASSERT_EQ(source->rowCount(), 7);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(rowTexts("tableView_LocalSource_Data", r).mid(1), kinds[r].texts) << r;
  EXPECT_EQ(dataModel("tableView_LocalSink_Data"), sink);  // the other page is untouched

  // ALL_TYPES names no single list, so the source page keeps the very same model object.
  list.setRules(PDTypes::ALL_TYPES, {0x5A410990});
  EXPECT_EQ(dataModel("tableView_LocalSource_Data"), source);
}

TEST_F(RuleList, EnablesAreReportedAndSurviveNewWords) {
  // A report carries type, port, 0-based rule index and new state, in that order.
  QSignalSpy enables(&list, &PowerRule_Widget::sig_SetRuleEnable);
  // Before any words there is no rule to switch.
  list.setEnable(PDTypes::HUB_SOURCE, 3, true);
  EXPECT_EQ(enables.count(), 0);

  list.setRules(PDTypes::HUB_SOURCE, std::vector<uint32_t>(7, kFixed5V3A));
  list.setRules(PDTypes::HUB_SINK, std::vector<uint32_t>(7, kFixed5V3A));
  EXPECT_EQ(enables.count(), 0);  // building a table reports nothing
  // Of these five calls two count: source rule 3 and sink rule 0. Valid rule indexes run from 0 to
  // 6, so 7 is the first one outside.
  list.setEnable(PDTypes::HUB_SOURCE, 3, true);
  list.setEnable(PDTypes::HUB_SOURCE, 3, true);  // no change, no report
  list.setEnable(PDTypes::HUB_SINK, 0, true);
  list.setEnable(PDTypes::HUB_SINK, 7, true);           // beyond the rules
  list.setEnable(PDTypes::PARTNER_SINK, 1, true);       // not a local list
  ASSERT_EQ(enables.count(), 2);
  EXPECT_EQ(typeArg(enables[0], 0), PDTypes::HUB_SOURCE);
  EXPECT_EQ(u8Arg(enables[0], 1), 5);
  EXPECT_EQ(u8Arg(enables[0], 2), 3);
  EXPECT_TRUE(enables[0][3].toBool());
  EXPECT_EQ(typeArg(enables[1], 0), PDTypes::HUB_SINK);
  EXPECT_EQ(u8Arg(enables[1], 2), 0);

  // The user's click on a check box.
  dataModel("tableView_LocalSource_Data")->setData(dataModel("tableView_LocalSource_Data")->index(3, 0), Qt::Unchecked,
                                                    Qt::CheckStateRole);
  ASSERT_EQ(enables.count(), 3);
  EXPECT_FALSE(enables[2][3].toBool());
  dataModel("tableView_LocalSource_Data")->item(5, 2)->setText("x");  // other columns report nothing
  EXPECT_EQ(enables.count(), 3);

  // With rule 3 off again, switching rule 6 on leaves one checked source row to recognise after
  // the rebuild below.
  list.setEnable(PDTypes::HUB_SOURCE, 6, true);
  enables.clear();
  // New words must carry the check states over silently. A report here would make a plain refresh
  // look like a user's action.
  list.setRules(PDTypes::HUB_SOURCE, std::vector<uint32_t>(7, 0x9A4109F4));
  EXPECT_EQ(enables.count(), 0);
  QStandardItemModel* source = dataModel("tableView_LocalSource_Data");
  for (int r = 0; r < 7; ++r) EXPECT_EQ(source->item(r, 0)->checkState() == Qt::Checked, r == 6) << r;
  // The sink page keeps its own states: rule 0 was switched on above and the new source words do
  // not reach it.
  EXPECT_EQ(dataModel("tableView_LocalSink_Data")->item(0, 0)->checkState(), Qt::Checked);
}

TEST_F(RuleList, EachButtonAsksForItsAction) {
  QSignalSpy open(&list, &PowerRule_Widget::sig_PowerRuleEditor_Open);
  QSignalSpy active(&list, &PowerRule_Widget::sig_SetRuleIndex);
  QSignalSpy update(&list, &PowerRule_Widget::sig_RequestUpdate);
  QSignalSpy minimum(&list, &PowerRule_Widget::sig_RequestMinimum);
  QSignalSpy request(&list, &PowerRule_Widget::sig_RequestRuleIndex);
  // One row per button press. Where a combo box belongs to the button, item is the 0-based entry
  // to choose first, and the signal carries that index, not the 1-based number shown.
  const struct {
    const char* button;
    const char* combo;
    int item;
    QSignalSpy* spy;
    // The order differs between signals: sig_SetRuleIndex gives type, port, rule, while
    // sig_RequestRuleIndex gives type, rule, port. sig_RequestMinimum carries the port alone.
    QList<int> args;  // numbers in signal order; the port is 5
  } cases[] = {
      {"pushButton_LocalSink_EditRule", nullptr, 0, &open, {PDTypes::HUB_SINK, 5}},
      {"pushButton_LocalSource_EditRule", nullptr, 0, &open, {PDTypes::HUB_SOURCE, 5}},
      {"pushButton_LocalSource_SetRule", "comboBox_LocalSource_SetRule", 3, &active, {PDTypes::HUB_SOURCE, 5, 3}},
      {"pushButton_LocalSink_SetRule", "comboBox_LocalSink_SetRule", 6, &active, {PDTypes::HUB_SINK, 5, 6}},
      {"pushButton_PartnerSink_Update", nullptr, 0, &update, {PDTypes::PARTNER_SINK, 5}},
      {"pushButton_PartnerSource_Update", nullptr, 0, &update, {PDTypes::PARTNER_SOURCE, 5}},
      {"pushButton_PartnerSink_Minimum", nullptr, 0, &minimum, {5}},
      {"pushButton_PartnerSource_RequestRule", "comboBox_PartnerSource_RequestRule", 0, &request,
       {PDTypes::PARTNER_SOURCE, 0, 5}},
      {"pushButton_PartnerSource_RequestRule", "comboBox_PartnerSource_RequestRule", 4, &request,
       {PDTypes::PARTNER_SOURCE, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // The list and its spies live through all cases, so counts from the previous press must go
    // before the next one.
    for (QSignalSpy* s : {&open, &active, &update, &minimum, &request}) s->clear();
    if (c.combo) {
      EXPECT_EQ(child<QComboBox>(c.combo)->count(), 7);
      EXPECT_EQ(child<QComboBox>(c.combo)->itemText(c.item), QString::number(c.item + 1));
      child<QComboBox>(c.combo)->setCurrentIndex(c.item);
    }
    child<QPushButton>(c.button)->click();
    // ASSERT, because the loop below reads the first recorded signal and there has to be one.
    ASSERT_EQ(c.spy->count(), 1);
    for (int i = 0; i < c.args.size(); ++i) {
      const QVariant& v = c.spy->at(0).at(i);
      // Arguments may be the rule type, a uint8_t or a plain integer. Unpacking by registered type
      // turns them into int, so that a case can list simple numbers.
      const int got = v.userType() == qMetaTypeId<PDTypes::PowerRuleType_t>() ? int(v.value<PDTypes::PowerRuleType_t>())
                      : v.userType() == qMetaTypeId<uint8_t>()                  ? int(v.value<uint8_t>())
                                                                                : v.toInt();
      EXPECT_EQ(got, c.args[i]) << "argument " << i;
    }
    // Counts the signals of the other four spies: a button must not trigger a second action next
    // to its own.
    int others = 0;
    for (QSignalSpy* s : {&open, &active, &update, &minimum, &request})
      if (s != c.spy) others += s->count();
    EXPECT_EQ(others, 0);
  }
}

// Opens an editor on the local sink rules of port 3 with one real word and six zero words. The
// window is shown and exposed because the tests send mouse events to cell positions, which need a
// finished layout.
class RuleEditor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  RuleEditor() {
    std::vector<uint32_t> words(7, 0);
    words[0] = kFixed5V3A;
    // The flags are deliberately uneven, so that a shifted or reversed row order would show in the
    // check states.
    editor = std::make_unique<PowerRuleEditor_Widget>(PDTypes::HUB_SINK, 3, words, std::vector<uint8_t>{1, 1, 0, 1, 1, 0, 0});
    table = editor->findChild<QTableView*>("tableView");
    model = qobject_cast<M*>(table->model());
    editor->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
  }
  QString text(int row, int col) const { return model->data(model->index(row, col), Qt::DisplayRole).toString(); }
  // Columns 1 to 7, from the rule number to the raw word. The check box in column 0 and the two
  // button columns after the raw word are tested separately.
  QStringList rowTexts(int row) const {
    QStringList t;
    for (int c = 1; c <= 7; ++c) t << text(row, c);
    return t;
  }
  // One press on a cell, as the user gives it.
  void press(int row, int col) {
    // Closed editors go first, so that only the one this press opens is found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // visualRect is in viewport coordinates, so the events go to the viewport and not to the table
    // itself.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(row, col)).center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(row, col)).center());
  }
  // The view creates cell editors as children of its viewport, so a search there by widget type
  // finds the open one, or gives null when no such editor is open.
  template <class W>
  W* openEditor() const {
    return table->viewport()->findChild<W*>();
  }
  // The Set and Reset buttons are index widgets placed on the cells; a cell without one gives
  // null.
  QPushButton* button(int row, int col) const {
    return qobject_cast<QPushButton*>(table->indexWidget(model->index(row, col)));
  }
  // Owns the window. table and model below point into it and are valid only while it lives.
  std::unique_ptr<PowerRuleEditor_Widget> editor;
  QTableView* table = nullptr;
  M* model = nullptr;
};

TEST_F(RuleEditor, ShowsTheRulesOfItsTypeAndPortInAWindowOfItsOwn) {
  EXPECT_TRUE(editor->isWindow());
  EXPECT_EQ(editor->windowTitle(), "Power Rule Editor");
  EXPECT_EQ(editor->getPortIndex(), 3);
  EXPECT_EQ(editor->getRuleType(), PDTypes::HUB_SINK);
  EXPECT_EQ(rowTexts(0), QStringList({"1", "Fixed", "5000", "5000", "", "3000", "0x0001912C"}));
  // Rule 1 is locked in this table: its cells have no flags, although its word is shown like the
  // others.
  EXPECT_EQ(model->flags(model->index(0, M::COLUMN_POWER)), Qt::NoItemFlags);
  // A zero word decodes as Fixed, which has a current but no power. The power cell is therefore
  // blank and disabled, while the current cell shows 0 and can be edited.
  for (int r = 1; r < 7; ++r) {
    EXPECT_EQ(rowTexts(r), QStringList({QString::number(r + 1), "Fixed", "0", "0", "", "0", "0x00000000"})) << r;
    EXPECT_EQ(model->flags(model->index(r, M::COLUMN_POWER)), Qt::NoItemFlags);
    EXPECT_TRUE(model->flags(model->index(r, M::COLUMN_CURRENT)) & Qt::ItemIsEditable);
  }
  const int checked[] = {1, 1, 0, 1, 1, 0, 0};
  for (int r = 0; r < 7; ++r)
    EXPECT_EQ(model->data(model->index(r, 0), Qt::CheckStateRole), checked[r] ? Qt::Checked : Qt::Unchecked) << r;
  // Row 0 is included: its cells are locked, but it has both buttons too.
  for (int r = 0; r < 7; ++r) {
    ASSERT_NE(button(r, M::COLUMN_SET_RULE), nullptr);
    EXPECT_EQ(button(r, M::COLUMN_SET_RULE)->text(), "Set");
    EXPECT_EQ(button(r, M::COLUMN_SET_DEFAULT)->text(), "Reset");
  }

  // The hub's seven ports; of the types only the local lists are offered.
  auto* ports = editor->findChild<QComboBox*>("comboBox_port");
  ASSERT_EQ(ports->count(), 7);
  for (int p = 0; p < 7; ++p) EXPECT_EQ(ports->itemText(p), QString::number(p));
  EXPECT_EQ(ports->currentIndex(), 3);
  auto* types = editor->findChild<QComboBox*>("comboBox_powerType");
  ASSERT_EQ(types->count(), 4);
  EXPECT_EQ(types->itemText(0), "Local Source Rules");
  EXPECT_EQ(types->itemText(2), "Local Sink Rules");
  EXPECT_EQ(types->currentIndex(), 2);
  // The partner types stay in the combo box as hidden rows of its popup list. That keeps the
  // indexes stable, with local source at 0 and local sink at 2; removing the entries would shift
  // them.
  auto* list = qobject_cast<QListView*>(types->view());
  EXPECT_FALSE(list->isRowHidden(0));
  EXPECT_TRUE(list->isRowHidden(1));
  EXPECT_FALSE(list->isRowHidden(2));
  EXPECT_TRUE(list->isRowHidden(3));
}

// The editor opens at the size of its table, within the screen. The offscreen
// screen is 800 x 600: with a small font the table fits and every column and
// every row's Set and Reset buttons are in view; with the platform's own
// 12-point font it does not, and the window takes the screen's width.
TEST(RuleEditorWindow, OpensLargeEnoughForEveryColumnWithinTheScreen) {
  // This test uses no fixture, so it has to create the application itself before touching fonts or
  // widgets.
  formtest::ensureApplication();
  // The application font is process-wide, so it is kept here and put back at the end for the tests
  // that follow.
  const QFont appFont = QApplication::font();
  const struct {
    int points;
    bool fits;
  } cases[] = {{7, true}, {12, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    QFont font = appFont;
    font.setPointSize(c.points);
    // Set before the editor is built, as the window takes its opening size from the table laid out
    // in this font.
    QApplication::setFont(font);
    std::vector<uint32_t> words(7, kFixed5V3A);
    PowerRuleEditor_Widget editor(PDTypes::HUB_SOURCE, 1, words, std::vector<uint8_t>(7, 1), nullptr);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    const QRect screen = editor.screen()->availableGeometry();
    // frameGeometry includes the window frame, so the limit holds for the whole window and not
    // just its contents.
    EXPECT_LE(editor.frameGeometry().width(), screen.width());
    EXPECT_LE(editor.frameGeometry().height(), screen.height());
    auto* table = editor.findChild<QTableView*>("tableView");
    QWidget* view = table->viewport();
    const QAbstractItemModel* model = table->model();
    // Becomes false at the first column or button that sticks out. A column at 700 with width 120
    // ends at 820 and would not fit a viewport 780 wide.
    bool allInView = true;
    for (int col = 0; col < model->columnCount(); ++col) {
      allInView = allInView && table->columnViewportPosition(col) >= 0 &&
                  table->columnViewportPosition(col) + table->columnWidth(col) <= view->width();
    }
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int col : {M::COLUMN_SET_RULE, M::COLUMN_SET_DEFAULT}) {
        QWidget* b = table->indexWidget(model->index(row, col));
        ASSERT_NE(b, nullptr);
        // The button's rectangle is moved into viewport coordinates first; contains then demands
        // that the whole button is visible, not just a part.
        allInView = allInView && view->rect().contains(QRect(b->mapTo(view, QPoint(0, 0)), b->size()));
      }
    }
    EXPECT_EQ(allInView, c.fits);
    if (!c.fits) {
      EXPECT_EQ(editor.frameGeometry().width(), screen.width());
    }
  }
  QApplication::setFont(appFont);
}

TEST_F(RuleEditor, AnEditChangesTheRowAndSetSendsIt) {
  // Both spies must stay empty during the edits: changing a cell is local to the table until Set
  // is pressed.
  QSignalSpy sets(editor.get(), &PowerRuleEditor_Widget::sig_SetNewRule);
  QSignalSpy enables(editor.get(), &PowerRuleEditor_Widget::sig_SetRuleEnable);
  // Three words fill rows 0 to 2, so row 2, which is not locked, starts as 5 V and 3 A.
  editor->setRules({kFixed5V3A, kFixed5V3A, kFixed5V3A});
  press(2, M::COLUMN_MIN_VOLTAGE);
  auto* box = openEditor<QSpinBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->value(), 5000);
  // 5049 / 50 is 100 whole steps, so the cell falls back to 5000 and the raw word stays the same.
  box->setValue(5049);
  table->setCurrentIndex(QModelIndex());  // another cell: commits
  EXPECT_EQ(rowTexts(2), QStringList({"3", "Fixed", "5000", "5000", "", "3000", "0x0001912C"}));
  press(2, M::COLUMN_MAX_VOLTAGE);
  box = openEditor<QSpinBox>();
  ASSERT_NE(box, nullptr);
  // 9010 / 50 is 180 whole steps, or 9000 mV. 180 shifted left by ten bits is 0x2D000, and with
  // the untouched current 0x12C the word becomes 0x0002D12C.
  box->setValue(9010);
  table->setCurrentIndex(QModelIndex());
  // Both voltage columns show the one field, and the raw word follows.
  EXPECT_EQ(rowTexts(2), QStringList({"3", "Fixed", "9000", "9000", "", "3000", "0x0002D12C"}));
  EXPECT_EQ(sets.count(), 0);
  EXPECT_EQ(enables.count(), 0);

  // Set sends type, port 3, 0-based rule 2 and the edited word.
  QTest::mouseClick(button(2, M::COLUMN_SET_RULE), Qt::LeftButton);
  ASSERT_EQ(sets.count(), 1);
  EXPECT_EQ(typeArg(sets[0], 0), PDTypes::HUB_SINK);
  EXPECT_EQ(u8Arg(sets[0], 1), 3);
  EXPECT_EQ(u8Arg(sets[0], 2), 2);
  EXPECT_EQ(sets[0][3].value<uint32_t>(), 0x0002D12Cu);
}

TEST_F(RuleEditor, SpinBoxesStopAtWhatTheRowsKindHoldsAndCommitWholeSteps) {
  // Two things limit a typed value. The spin box clamps it to the maximum (60000 becomes 51150,
  // which is 1023 steps of 50 mV), and encoding then drops what is less than a unit (1509 mA
  // becomes 1500).
  const struct {
    uint32_t word;
    int col;
    // ADPO voltages step by 50 here although the word stores them in units of 100 mV, so 5050 is
    // accepted by the box and committed as 5000.
    int step, maximum;
    int typed;
    const char* committed;
    const char* raw;
  } cases[] = {
      {0x0001912C, M::COLUMN_MIN_VOLTAGE, 50, 51150, 5049, "5000", "0x0001912C"},
      {0x0001912C, M::COLUMN_MIN_VOLTAGE, 50, 51150, 60000, "51150", "0x000FFD2C"},
      {0x0001912C, M::COLUMN_CURRENT, 10, 10230, 1509, "1500", "0x00019096"},
      {0x0001912C, M::COLUMN_CURRENT, 10, 10230, 10240, "10230", "0x000193FF"},
      {0x5A410990, M::COLUMN_POWER, 250, 255750, 100100, "100000", "0x5A410990"},
      {0x5A410990, M::COLUMN_POWER, 250, 255750, 256000, "255750", "0x5A410BFF"},
      {0x9A4109F4, M::COLUMN_MAX_VOLTAGE, 50, 51150, 51200, "51150", "0xBFF109F4"},
      {0xC1A42164, M::COLUMN_MIN_VOLTAGE, 50, 25500, 30000, "25500", "0xC1A4FF64"},
      {0xC1A42164, M::COLUMN_MAX_VOLTAGE, 50, 25500, 5050, "5000", "0xC0642164"},
      {0xC1A42164, M::COLUMN_CURRENT, 10, 6350, 6400, "6350", "0xC1A4217F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << std::dec << " col " << c.col << " typed " << c.typed);
    // The word under test goes into row 1, since the cells of row 0 cannot be edited.
    editor->setRules({kFixed5V3A, c.word});
    const QModelIndex cell = model->index(1, c.col);
    auto* delegate = qobject_cast<SpinBox_Delegate*>(table->itemDelegateForColumn(c.col));
    ASSERT_NE(delegate, nullptr);
    // Calls the delegate directly, without the view opening an editor. The caller owns the widget
    // here; deleting it also detaches it from the viewport, its parent.
    std::unique_ptr<QWidget> widget(delegate->createEditor(table->viewport(), QStyleOptionViewItem(), cell));
    auto* box = qobject_cast<QSpinBox*>(widget.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->singleStep(), c.step);
    EXPECT_EQ(box->minimum(), 0);
    EXPECT_EQ(box->maximum(), c.maximum);
    EXPECT_FALSE(box->hasFrame());
    delegate->setEditorData(box, cell);
    EXPECT_EQ(box->value(), text(1, c.col).toInt());
    // setValue clamps to the range set by createEditor, so the range has to match the kind of the
    // row at the time the editor is made.
    box->setValue(c.typed);
    // Writing back sets the cell and also re-encodes the row, so the displayed value and the raw
    // word are both checked below.
    delegate->setModelData(box, model, cell);
    EXPECT_EQ(text(1, c.col), c.committed);
    EXPECT_EQ(text(1, M::COLUMN_RAW), c.raw);
  }
}

TEST_F(RuleEditor, PickingAKindWritesThatKindsDefaultRule) {
  // kind is the index in the combo box and equals the top two bits of the resulting word: entry 2
  // gives 0x9A4109F4, whose top bits are binary 10. Fixed comes last, so it is a real change back
  // from ADPO.
  const struct {
    int kind;
    QStringList texts;
    bool currentEnabled;
  } cases[] = {
      {1, {"3", "Battery", "3300", "21000", "100000", "", "0x5A410990"}, false},
      {2, {"3", "Variable", "3300", "21000", "", "5000", "0x9A4109F4"}, true},
      {3, {"3", "ADPO", "3300", "21000", "", "5000", "0xC1A42164"}, true},
      {0, {"3", "Fixed", "5000", "5000", "", "3000", "0x0001912C"}, true},
  };
  QSignalSpy sets(editor.get(), &PowerRuleEditor_Widget::sig_SetNewRule);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    press(2, M::COLUMN_PDO_TYPE);
    auto* combo = openEditor<QComboBox>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 4);
    combo->setCurrentIndex(c.kind);
    // Qt emits activated for user choices only, not for setCurrentIndex, so the test emits it to
    // stand for the user's pick.
    emit combo->activated(c.kind);
    EXPECT_EQ(rowTexts(2), c.texts);
    // One of current and power is editable at a time: power for Battery, current for the other
    // three kinds.
    EXPECT_EQ(bool(model->flags(model->index(2, M::COLUMN_CURRENT)) & Qt::ItemIsEditable), c.currentEnabled);
    EXPECT_EQ(bool(model->flags(model->index(2, M::COLUMN_POWER)) & Qt::ItemIsEditable), !c.currentEnabled);
    press(3, M::COLUMN_RAW);  // another cell in between, so that the next press opens the kind again
  }
  // Picking a kind rewrites the row in the table and sends nothing.
  EXPECT_EQ(sets.count(), 0);
}

TEST_F(RuleEditor, EnablesResetsPortAndTypeAreReportedAtOnce) {
  QSignalSpy enables(editor.get(), &PowerRuleEditor_Widget::sig_SetRuleEnable);
  QSignalSpy resets(editor.get(), &PowerRuleEditor_Widget::sig_SetDefaultRule);
  QSignalSpy sets(editor.get(), &PowerRuleEditor_Widget::sig_SetNewRule);
  QSignalSpy reloads(editor.get(), &PowerRuleEditor_Widget::sig_RequestNewPowerRules);

  // Row 4 starts checked, so this switches the rule off; the report goes out without any press of
  // Set.
  model->setData(model->index(4, 0), Qt::Unchecked, Qt::CheckStateRole);
  ASSERT_EQ(enables.count(), 1);
  EXPECT_EQ(typeArg(enables[0], 0), PDTypes::HUB_SINK);
  EXPECT_EQ(u8Arg(enables[0], 1), 3);
  EXPECT_EQ(u8Arg(enables[0], 2), 4);
  EXPECT_FALSE(enables[0][3].toBool());

  // Rule 1 cannot be edited, but its buttons work.
  QTest::mouseClick(button(0, M::COLUMN_SET_DEFAULT), Qt::LeftButton);
  QTest::mouseClick(button(0, M::COLUMN_SET_RULE), Qt::LeftButton);
  ASSERT_EQ(resets.count(), 1);
  EXPECT_EQ(u8Arg(resets[0], 2), 0);
  ASSERT_EQ(sets.count(), 1);
  EXPECT_EQ(u8Arg(sets[0], 2), 0);
  EXPECT_EQ(sets[0][3].value<uint32_t>(), kFixed5V3A);
  // A press on a locked cell must not open an editor, in contrast to the buttons of the same row.
  press(0, M::COLUMN_CURRENT);
  EXPECT_EQ(openEditor<QSpinBox>(), nullptr);

  // Changing the port asks for that port's words at once, with the type still at local sink.
  editor->findChild<QComboBox*>("comboBox_port")->setCurrentIndex(6);
  ASSERT_EQ(reloads.count(), 1);
  EXPECT_EQ(typeArg(reloads[0], 0), PDTypes::HUB_SINK);
  EXPECT_EQ(u8Arg(reloads[0], 1), 6);
  EXPECT_EQ(text(0, M::COLUMN_RAW), "0x0001912C");  // the old table stays until new words come
  // The second request combines the new type with port 6 chosen just before, so both combo boxes
  // feed each request.
  editor->findChild<QComboBox*>("comboBox_powerType")->setCurrentIndex(0);
  ASSERT_EQ(reloads.count(), 2);
  EXPECT_EQ(typeArg(reloads[1], 0), PDTypes::HUB_SOURCE);
  EXPECT_EQ(u8Arg(reloads[1], 1), 6);
  EXPECT_EQ(editor->getPortIndex(), 6);
  EXPECT_EQ(editor->getRuleType(), PDTypes::HUB_SOURCE);

  // Words and flags beyond seven are dropped; fewer leave the other rows.
  editor->setRules({0x9A4109F4});
  // Nine flags for seven rows: the two ones at the end fall outside, which leaves the seven rows
  // unchecked.
  editor->setEnables({0, 0, 0, 0, 0, 0, 0, 1, 1});
  EXPECT_EQ(text(0, M::COLUMN_RAW), "0x9A4109F4");
  EXPECT_EQ(text(1, M::COLUMN_RAW), "0x00000000");
  for (int r = 0; r < 7; ++r) EXPECT_EQ(model->data(model->index(r, 0), Qt::CheckStateRole), Qt::Unchecked) << r;
}

TEST_F(RuleEditor, ClosingReportsAndLeavesTheWindowToItsOwner) {
  QSignalSpy closed(editor.get(), &PowerRuleEditor_Widget::sig_PowerRuleEditor_Closed);
  // QPointer turns null when its object is destroyed, so it can tell a closed window from a
  // deleted one.
  QPointer<PowerRuleEditor_Widget> watched(editor.get());
  EXPECT_TRUE(editor->close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(editor->isVisible());
  // Closed, not deleted: that is the owner's part.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A deleteLater caused by the close would have run in the line above. The fixture's unique_ptr
  // still owns the editor, so a window that deleted itself would be freed twice.
  EXPECT_FALSE(watched.isNull());
}

}  // namespace
