/*
 * Shows one rule list as a table in which each row's value cells are decoded from a single 32-bit
 * word, and turns edits back into a new word. A cell edit travels from the model's sig_updateRule
 * through setValueInRule to _setupRule, which rewrites the row; picking a kind replaces the word
 * with a default one. The edited word lives in the model's raw column, while the rules member
 * keeps the words last given to setRules. Buttons, check boxes and combo boxes end in signals that
 * carry type and port, and the table waits for setRules and setEnables to show new data.
 */
#include "QuelForms/PowerRuleEditor_Widget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTableView>
#include <QWindow>

#include "QuelForms/PowerRuleDelegates.h"
#include "QuelForms/QuelRails.h"

namespace {

using M = PowerRuleEditor_Model;

// The window's starting size, before it grows to its table.
constexpr int kStartWidth = 429;
constexpr int kStartHeight = 251;

// The word written into a row when the user picks its kind.
uint32_t defaultRule(int kind) {
  // Any index other than 1 to 3 falls back to the Fixed word. That word splits into USB PD fields:
  // bits 19-10 hold 0x64 = 100 steps of 50 mV = 5000 mV, and bits 9-0 hold 0x12C = 300 steps of 10
  // mA = 3000 mA.
  switch (kind) {
    case 1: return 0x5A410990;  // Battery: 3300-21000 mV, 100000 mW
    case 2: return 0x9A4109F4;  // Variable: 3300-21000 mV, 5000 mA
    case 3: return 0xC1A42164;  // augmented: 3300-21000 mV, 5000 mA
    default: return 0x0001912C;  // Fixed: 5000 mV, 3000 mA
  }
}

}  // namespace

// The steps depend on each other: the layout creates the table and combo boxes, the buttons need
// the model already set on the table, and the slots are connected by name last.
PowerRuleEditor_Widget::PowerRuleEditor_Widget(PDTypes::PowerRuleType type_, uint8_t port_,
                                               std::vector<uint32_t> rules_, std::vector<uint8_t> enables_,
                                               QWidget* parent)
    : QWidget(parent), type(type_), port(port_), rules(std::move(rules_)), enables(std::move(enables_)) {
  pd_registerMetaTypes();
  _buildLayout();

  model = new PowerRuleEditor_Model(this);
  connect(model, &M::sig_updateRule, this, &PowerRuleEditor_Widget::_slot_updateRule);
  connect(model, &M::sig_checkbox_clicked, this, &PowerRuleEditor_Widget::_slot_checkbox_clicked);
  tableView->setModel(model);
  tableView->verticalHeader()->hide();
  tableView->setSelectionMode(QAbstractItemView::NoSelection);

  kindDelegate = new ComboBox_Delegate(this);
  // Step, minimum and maximum are in mV, mW or mA. Each maximum is 1024 steps: 1024 * 50 = 51200,
  // 1024 * 250 = 256000 and 1024 * 10 = 10240.
  voltageMinDelegate = new SpinBox_Delegate(50, 0, 51200, this);
  voltageMaxDelegate = new SpinBox_Delegate(50, 0, 51200, this);
  powerDelegate = new SpinBox_Delegate(250, 0, 256000, this);
  currentDelegate = new SpinBox_Delegate(10, 0, 10240, this);
  rawDelegate = new HexSpinBox_Delegate(this);
  const std::pair<int, QuelRuleCellDelegate*> columns[] = {
      {M::COLUMN_PDO_TYPE, kindDelegate}, {M::COLUMN_MIN_VOLTAGE, voltageMinDelegate},
      {M::COLUMN_MAX_VOLTAGE, voltageMaxDelegate}, {M::COLUMN_POWER, powerDelegate},
      {M::COLUMN_CURRENT, currentDelegate}, {M::COLUMN_RAW, rawDelegate}};
  // The view does not take ownership of its delegates; they live as long as this widget, their
  // parent. The enable column is not in the list, so it keeps the default delegate and sends no
  // sig_singleClick.
  for (const auto& [column, delegate] : columns) {
    tableView->setItemDelegateForColumn(column, delegate);
    connect(delegate, &QuelRuleCellDelegate::sig_singleClick, this, &PowerRuleEditor_Widget::_slot_singleClick);
  }
  connect(kindDelegate, &ComboBox_Delegate::sig_doneEditing, this, &PowerRuleEditor_Widget::_slot_doneEditing);

  _setupPushButtons();
  // The argument is a copy of the member, so setRules can move it back into rules without harm.
  // The same holds for setEnables.
  setRules(rules);
  setEnables(enables);
  _setupComboBox_Port();
  _setupComboBox_PowerType();
  // Matches the on_comboBox_..._currentIndexChanged slots to the child widgets' object names, so
  // renaming a combo box or its slot breaks the link without a compile error.
  QMetaObject::connectSlotsByName(this);
}

PowerRuleEditor_Widget::~PowerRuleEditor_Widget() = default;

void PowerRuleEditor_Widget::_buildLayout() {
  setObjectName(QStringLiteral("PowerRuleEditor"));
  setWindowTitle(QStringLiteral("Power Rule Editor"));
  resize(kStartWidth, kStartHeight);
  auto* grid = new QGridLayout(this);
  auto* portLabel = new QLabel(QStringLiteral("Port:"), this);
  portLabel->setObjectName(QStringLiteral("lable_port"));
  comboBox_port = new QComboBox(this);
  comboBox_port->setObjectName(QStringLiteral("comboBox_port"));
  auto* typeLabel = new QLabel(QStringLiteral("Power Type:"), this);
  typeLabel->setObjectName(QStringLiteral("label_powerType"));
  comboBox_powerType = new QComboBox(this);
  comboBox_powerType->setObjectName(QStringLiteral("comboBox_powerType"));
  grid->addWidget(portLabel, 0, 0);
  grid->addWidget(comboBox_port, 0, 1);
  grid->addWidget(typeLabel, 0, 2);
  grid->addWidget(comboBox_powerType, 0, 3);
  grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 4);
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("line"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, 1, 0, 1, 5);
  tableView = new QTableView(this);
  tableView->setObjectName(QStringLiteral("tableView"));
  tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  grid->addWidget(tableView, 2, 0, 1, 5);
}

// Puts a Set and a Reset button into each row. The view takes ownership of index widgets and ties
// them to its current model, so setting another model on the table would lose them.
void PowerRuleEditor_Widget::_setupPushButtons() {
  for (int row = 0; row < M::kRows; ++row) {
    const auto ruleIndex = static_cast<uint8_t>(row);
    auto* set = new QPushButton(QStringLiteral("Set"));
    set->setToolTip(QStringLiteral("Sends the currently defined rule to the Ovra9"));
    set->setFixedHeight(30);
    // The row is captured by value, since the loop variable is gone when the button is pressed.
    // The signal is pressed, so the action runs on the press and not on the release.
    connect(set, &QPushButton::pressed, this, [this, ruleIndex] { _slot_SetRule(ruleIndex); });
    tableView->setIndexWidget(model->index(row, M::COLUMN_SET_RULE), set);
    auto* reset = new QPushButton(QStringLiteral("Reset"));
    reset->setToolTip(QStringLiteral("Resets the fields to the currently defined rule"));
    reset->setFixedHeight(30);
    connect(reset, &QPushButton::pressed, this, [this, ruleIndex] { _slot_ResetRule(ruleIndex); });
    tableView->setIndexWidget(model->index(row, M::COLUMN_SET_DEFAULT), reset);
  }
}

// Item n stands for port n, which lets the change slot use the index as the port. The blocker
// keeps filling the list from looking like a user's choice, which would request new rules. A port
// of 7 or more selects nothing.
void PowerRuleEditor_Widget::_setupComboBox_Port() {
  const QSignalBlocker blocker(comboBox_port);
  comboBox_port->clear();
  for (int p = 0; p < kPorts; ++p) comboBox_port->addItem(QString::number(p));
  comboBox_port->setCurrentIndex(port < kPorts ? port : -1);
}

void PowerRuleEditor_Widget::_setupComboBox_PowerType() {
  const QSignalBlocker blocker(comboBox_powerType);
  comboBox_powerType->clear();
  // In type order; the partner types are not offered.
  comboBox_powerType->addItems({QStringLiteral("Local Source Rules"), QStringLiteral("Partner Source Rules"),
                                QStringLiteral("Local Sink Rules"), QStringLiteral("Partner Sink Rules")});
  // Partner rows are hidden and not left out, because the change slot casts the row index straight
  // to a rule type; removing a row would shift the types after it.
  quelrail::hideRow(comboBox_powerType, PDTypes::PARTNER_SOURCE);
  quelrail::hideRow(comboBox_powerType, PDTypes::PARTNER_SINK);
  comboBox_powerType->setCurrentIndex(type <= PDTypes::PARTNER_SINK ? type : -1);
}

// Word 0 goes to rule 1, word 6 to rule 7; further words stay in the member but are not shown. The
// view is refreshed once at the end, since _setupRule writes with the model's signals blocked.
void PowerRuleEditor_Widget::setRules(std::vector<uint32_t> words) {
  qDebug() << "Setting Rules: " << words.size();
  rules = std::move(words);
  for (size_t i = 0; i < rules.size() && i < M::kRows; ++i) _setupRule(static_cast<uint8_t>(i + 1), rules[i]);
  _updateView();
  _resizeTable();
}

void PowerRuleEditor_Widget::setEnables(std::vector<uint8_t> flags) {
  enables = std::move(flags);
  for (size_t i = 0; i < enables.size() && i < M::kRows; ++i) _setupEnables(static_cast<uint8_t>(i + 1), enables[i]);
  _updateView();
  _resizeTable();
}

// Rewrites every value cell of the row from the one word, so that the decoded columns and the raw
// text agree. The enable cell is left as it is.
void PowerRuleEditor_Widget::_setupRule(uint8_t ruleNumber, uint32_t rule) {
  if (ruleNumber < 1 || ruleNumber > M::kRows) return;
  const int row = ruleNumber - 1;
  // Without the blocker these writes could come back through sig_updateRule as if the user had
  // made them. It also holds back dataChanged, so setRules and _slot_doneEditing call _updateView
  // afterwards.
  const QSignalBlocker blocker(model);
  model->setData(model->index(row, M::COLUMN_RULE), QString::number(ruleNumber), Qt::EditRole);
  // Relies on the columns from COLUMN_PDO_TYPE to COLUMN_CURRENT being consecutive in the enum; a
  // column inserted between them is filled here too.
  for (int col = M::COLUMN_PDO_TYPE; col <= M::COLUMN_CURRENT; ++col) {
    model->setData(model->index(row, col), M::getValueFromRule(type, rule, static_cast<M::COLUMNS>(col)),
                   Qt::EditRole);
  }
  model->setData(model->index(row, M::COLUMN_RAW), M::rawText(rule), Qt::EditRole);
}

void PowerRuleEditor_Widget::_setupEnables(uint8_t ruleNumber, uint8_t enable) {
  if (ruleNumber < 1 || ruleNumber > M::kRows) return;
  model->setData(model->index(ruleNumber - 1, M::COLUMN_EN), QString::number(enable), Qt::EditRole);
}

// Announces the whole table as changed, from the first cell to the last, on the model's behalf.
void PowerRuleEditor_Widget::_updateView() {
  emit model->dataChanged(model->index(0, 0), model->index(M::kRows - 1, M::kColumns - 1));
}

void PowerRuleEditor_Widget::_resizeTable() {
  tableView->resizeRowsToContents();
  tableView->resizeColumnsToContents();
  // Makes the table's size hint follow its contents, which is what _fitToContents reads through
  // sizeHint.
  tableView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
}

void PowerRuleEditor_Widget::showEvent(QShowEvent* event) {
  // Once, when the window exists but is not yet on the screen.
  if (!fitted) {
    fitted = true;
    _fitToContents();
  }
  QWidget::showEvent(event);
}

void PowerRuleEditor_Widget::_fitToContents() {
  // The starting size is a lower bound and the screen an upper one. The screen is applied last and
  // wins: a hint of 700x200 becomes 700x251, and on a screen with room for only 640x480 it ends as
  // 640x251.
  QSize size = sizeHint().expandedTo(QSize(kStartWidth, kStartHeight));
  if (const QScreen* shown = screen()) {
    QSize room = shown->availableGeometry().size();
    if (const QWindow* window = windowHandle()) {
      const QMargins frame = window->frameMargins();
      // resize sets the size without the frame, so the frame's share is taken off the available
      // room first.
      room -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    size = size.boundedTo(room);
  }
  resize(size);
}

// Opens the editor of a newly pressed cell. A further press on the same cell opens nothing here
// and is left to the table's own edit triggers, such as the double click.
void PowerRuleEditor_Widget::_slot_singleClick(QPoint position) {
  qDebug() << "slot Click";
  const QModelIndex index = tableView->indexAt(position);
  if (index.isValid() && index.column() != M::COLUMN_EN && index != QModelIndex(lastClicked)) {
    tableView->setCurrentIndex(index);
    tableView->edit(index);
  }
  lastClicked = index;
}

// Replaces the whole word of the row pressed last by the default of the chosen kind. With
// lastClicked in row 2 and pdoIndex 1, rule 3 becomes 0x5A410990. The write follows the commit, so
// the default word is what remains in the row.
void PowerRuleEditor_Widget::_slot_doneEditing(int pdoIndex) {
  qDebug() << "Done editing - pdoIndex: " << pdoIndex;
  // Commits and closes the open kind editor.
  tableView->setCurrentIndex(QModelIndex());
  if (lastClicked.isValid() && lastClicked.column() == M::COLUMN_PDO_TYPE) {
    const uint32_t rule = defaultRule(pdoIndex);
    qDebug() << " New Rule: " << rule;
    _setupRule(static_cast<uint8_t>(lastClicked.row() + 1), rule);
    _updateView();
    _resizeTable();
  }
}

void PowerRuleEditor_Widget::_slot_checkbox_clicked(int row, uint8_t enable) {
  qDebug() << "Checkbox clicked - row: " << row;
  emit sig_SetRuleEnable(type, port, static_cast<uint8_t>(row), enable != 0);
}

// Builds the new word from the model's old word and the one changed column, then redraws the row
// from it. Here ruleNumber counts from 0 while _setupRule counts from 1, hence the + 1 below.
void PowerRuleEditor_Widget::_slot_updateRule(uint8_t ruleNumber, uint32_t rule, PowerRuleEditor_Model::COLUMNS col,
                                              QVariant newValue) {
  qDebug() << "Updating rule (widget)";
  qDebug() << "Rule Number: " << ruleNumber << " rule: " << rule << " column: " << col << " newVal: " << newValue;
  const QVariant newRule = M::setValueInRule(type, rule, col, newValue);
  // An invalid result means the column cannot be set in this word; the row is then left unchanged.
  if (!newRule.isValid()) {
    qDebug() << "BOOM!  This is a programatic error!";
    return;
  }
  qDebug() << " NewRule: " << newRule.toUInt();
  _setupRule(static_cast<uint8_t>(ruleNumber + 1), newRule.toUInt());
  _resizeTable();
}

void PowerRuleEditor_Widget::_slot_SetRule(uint8_t ruleIndex) {
  // Reads the row's raw text and not the rules member, because edits reach only the model.
  const uint32_t rule =
      M::wordFromRawText(model->data(model->index(ruleIndex, M::COLUMN_RAW), Qt::DisplayRole).toString());
  qDebug() << "Set Rule Clicked - Index:" << ruleIndex << " Rule: " << rule;
  emit sig_SetNewRule(type, port, ruleIndex, rule);
}

// Only asks for the reset; the row keeps its present values until setRules delivers the words
// again.
void PowerRuleEditor_Widget::_slot_ResetRule(uint8_t ruleIndex) {
  qDebug() << "Reset Rule Clicked - Index:" << ruleIndex;
  emit sig_SetDefaultRule(type, port, ruleIndex);
}

void PowerRuleEditor_Widget::on_comboBox_port_currentIndexChanged(int index) {
  // An index of -1 means no selection and must not be cast, as it would turn into port 255.
  if (index < 0) return;
  port = static_cast<uint8_t>(index);
  emit sig_RequestNewPowerRules(type, port);
}

void PowerRuleEditor_Widget::on_comboBox_powerType_currentIndexChanged(int index) {
  if (index < 0) return;
  // The index equals the type's value because _setupComboBox_PowerType keeps all four rows in type
  // order.
  type = static_cast<PDTypes::PowerRuleType>(index);
  emit sig_RequestNewPowerRules(type, port);
}

void PowerRuleEditor_Widget::closeEvent(QCloseEvent* event) {
  emit sig_PowerRuleEditor_Closed();
  // The window closes; the owner deletes it. A refused close would also
  // refuse the program's quit when the main window closes.
  event->accept();
}
