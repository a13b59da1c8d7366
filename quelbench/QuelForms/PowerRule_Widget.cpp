/*
 * Builds four tool-box pages from one table of names and types, and shows each rule list as
 * read-out text decoded from its words. setRules stores the words, builds a fresh item model and
 * puts it into the page's two views, a header view with the titles and a data view with the rows.
 * Check-box changes and button clicks leave as signals with the widget's port. Lists are stored by
 * rule type but pages by tool-box position, and _pageOf translates between the two. setRules has
 * to run for a list before setEnable has any effect on it.
 */
#include "QuelForms/PowerRule_Widget.h"

#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolBox>
#include <QVBoxLayout>

#include "models/PowerRuleEditor_Model.h"

const QString PowerRule_Widget::HUB_SINK_RULES_HEADER = QStringLiteral("Local Sink Rules: ");
const QString PowerRule_Widget::HUB_SOURCE_RULES_HEADER = QStringLiteral("Local Source Rules: ");
const QString PowerRule_Widget::PARTNER_SINK_RULES_HEADER = QStringLiteral("Partner Sink Rules: ");
const QString PowerRule_Widget::PARTNER_SOURCE_RULES_HEADER = QStringLiteral("Partner Source Rules: ");
// One title for each of the five model columns in _buildModel, in the same order.
const QStringList PowerRule_Widget::LIST_HEADER_LABELS = {QStringLiteral("En"), QStringLiteral("#"),
                                                          QStringLiteral("PDO"), QStringLiteral("Voltage (DC)"),
                                                          QStringLiteral("Amps/Watts")};

namespace {

using M = PowerRuleEditor_Model;

// A button of a page: its object name and text.
struct ButtonRow {
  const char* name;
  const char* text;
};

// The four pages in tool-box order, with their list's type and controls.
struct PageLayout {
  // These are object names of the created widgets, not visible text.
  const char* name;
  // Points to the static header string, which is read only when the pages are built.
  const QString* title;
  PDTypes::PowerRuleType type;
  const char* headerView;
  const char* dataView;
  ButtonRow row5;
  ButtonRow row6;
  const char* combo;  // null: no rule combo
};

// The position in this table is the page number used for pages and by _pageOf. It differs from the
// rule type's value, so index rules by type and pages by position. The object names do not follow
// one prefix: page 1 uses HubSource for its header view and LocalSource for its data view.
const PageLayout kPages[] = {
    {"page_HubSink", &PowerRule_Widget::HUB_SINK_RULES_HEADER, PDTypes::HUB_SINK, "tableView_LocalSink_Header",
     "tableView_LocalSink_Data", {"pushButton_LocalSink_EditRule", "Edit Sink Rules"},
     {"pushButton_LocalSink_SetRule", "Set Active Rule"}, "comboBox_LocalSink_SetRule"},
    {"page_HubSource", &PowerRule_Widget::HUB_SOURCE_RULES_HEADER, PDTypes::HUB_SOURCE, "tableView_HubSource_Header",
     "tableView_LocalSource_Data", {"pushButton_LocalSource_EditRule", "Edit Source Rules"},
     {"pushButton_LocalSource_SetRule", "Set Active Rule"}, "comboBox_LocalSource_SetRule"},
    {"page_PartnerSink", &PowerRule_Widget::PARTNER_SINK_RULES_HEADER, PDTypes::PARTNER_SINK,
     "tableView_PartnerSink_Header", "tableView_PartnerSink_Data",
     {"pushButton_PartnerSink_Update", "Request Update"}, {"pushButton_PartnerSink_Minimum", "Request Minimum"},
     nullptr},
    {"page_PartnerSource", &PowerRule_Widget::PARTNER_SOURCE_RULES_HEADER, PDTypes::PARTNER_SOURCE,
     "tableView_PartnerSource_Header", "tableView_PartnerSource_Data",
     {"pushButton_PartnerSource_Update", "Request Update"},
     {"pushButton_PartnerSource_RequestRule", "Request Rule"}, "comboBox_PartnerSource_RequestRule"},
};

// Millivolts as volts with two decimals: 3300 gives "3.30" and 21000 gives "21.00".
QString volts(uint millivolts) { return QString::number(millivolts / 1000.0, 'f', 2); }

}  // namespace

PowerRule_Widget::PowerRule_Widget(uint8_t port_, QWidget* parent) : QWidget(parent), port(port_) {
  pd_registerMetaTypes();
  setObjectName(QStringLiteral("PowerRuleForm"));
  resize(336, 471);
  _buildPages();
}

// Returns -1 for a type without a page; callers must check or rule that out before indexing pages.
int PowerRule_Widget::_pageOf(PDTypes::PowerRuleType type) {
  for (int p = 0; p < 4; ++p) {
    if (kPages[p].type == type) return p;
  }
  return -1;
}

void PowerRule_Widget::_buildPages() {
  auto* layout = new QVBoxLayout(this);
  toolBox = new QToolBox(this);
  toolBox->setObjectName(QStringLiteral("toolBox"));
  layout->addWidget(toolBox);
  for (int p = 0; p < 4; ++p) {
    const PageLayout& pageLayout = kPages[p];
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(pageLayout.name));
    auto* grid = new QGridLayout(page);
    grid->setSpacing(2);
    // A reference into the member array, so the views and the combo box created below stay
    // reachable for setRules and setEnable.
    Page& views = pages[p];
    views.header = new QTableView(page);
    views.header->setObjectName(QLatin1String(pageLayout.headerView));
    views.header->setFixedHeight(20);
    views.header->setFrameShape(QFrame::NoFrame);
    views.header->setShowGrid(false);
    grid->addWidget(views.header, 0, 0);
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(10);
    line->setLineWidth(2);
    grid->addWidget(line, 1, 0);
    views.data = new QTableView(page);
    views.data->setObjectName(QLatin1String(pageLayout.dataView));
    views.data->setFrameShape(QFrame::NoFrame);
    views.data->setSelectionMode(QAbstractItemView::NoSelection);
    grid->addWidget(views.data, 3, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    // Adds a right-aligned button, followed by a rule combo box if a name is given. It captures
    // the loop's locals by reference, so it may only be called within this pass of the loop.
    const auto addButtonRow = [&](int row, const ButtonRow& b, const char* comboName) {
      auto* line = new QHBoxLayout;
      line->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
      auto* button = new QPushButton(QLatin1String(b.text), page);
      button->setObjectName(QLatin1String(b.name));
      line->addWidget(button);
      if (comboName) {
        views.combo = new QComboBox(page);
        views.combo->setObjectName(QLatin1String(comboName));
        // The texts run from 1 to 7 while the indexes run from 0 to 6, so the click handlers send
        // a 0-based rule: choosing "3" sends 2.
        for (int n = 1; n <= kRules; ++n) views.combo->addItem(QString::number(n));
        line->addWidget(views.combo);
      }
      grid->addLayout(line, row, 0);
      return button;
    };
    QPushButton* first = addButtonRow(5, pageLayout.row5, nullptr);
    QPushButton* second = addButtonRow(6, pageLayout.row6, pageLayout.combo);
    toolBox->addItem(page, *pageLayout.title);

    // Taken only after the second button row exists, since that call creates the combo box. It
    // stays null for the partner sink page, whose handlers do not use it.
    QComboBox* combo = views.combo;
    const PDTypes::PowerRuleType type = pageLayout.type;
    // The local lists open the editor and set the active rule, while the partner lists send
    // requests. The handlers capture the type and combo pointer by value, because they run long
    // after this loop has ended.
    switch (type) {
      case PDTypes::HUB_SINK:
      case PDTypes::HUB_SOURCE:
        connect(first, &QPushButton::clicked, this, [this, type] { emit sig_PowerRuleEditor_Open(type, port); });
        connect(second, &QPushButton::clicked, this, [this, type, combo] {
          emit sig_SetRuleIndex(type, port, static_cast<uint8_t>(combo->currentIndex()));
        });
        break;
      case PDTypes::PARTNER_SINK:
        connect(first, &QPushButton::clicked, this, [this, type] { emit sig_RequestUpdate(type, port); });
        connect(second, &QPushButton::clicked, this, [this] { emit sig_RequestMinimum(port); });
        break;
      default:
        connect(first, &QPushButton::clicked, this, [this, type] { emit sig_RequestUpdate(type, port); });
        // sig_RequestRuleIndex takes the index before the port, unlike sig_SetRuleIndex.
        connect(second, &QPushButton::clicked, this,
                [this, type, combo] { emit sig_RequestRuleIndex(type, combo->currentIndex(), port); });
        break;
    }
  }
  // Starts on the local source page, the second entry of kPages.
  toolBox->setCurrentIndex(1);
}

// The page check comes first because it also keeps the type within the four entries of rules. The
// model now shown is handed to _buildModel, so that its check boxes can be carried over before
// _putModel replaces it.
void PowerRule_Widget::setRules(PDTypes::PowerRuleType type, std::vector<uint32_t> words) {
  const int p = _pageOf(type);
  if (p < 0) return;
  words.resize(kRules, 0);
  rules[type] = std::move(words);
  Page& page = pages[p];
  auto* previous = qobject_cast<QStandardItemModel*>(page.data->model());
  _putModel(page, _buildModel(type, rules[type], previous));
}

// Makes a new model of seven rows: check box, rule number, kind, voltage and amount. The caller
// passes null for previous when the page has no model yet, and all boxes then start unchecked.
QStandardItemModel* PowerRule_Widget::_buildModel(PDTypes::PowerRuleType type, const std::vector<uint32_t>& words,
                                                  QStandardItemModel* previous) {
  auto* model = new QStandardItemModel(kRules, 5, this);
  model->setHorizontalHeaderLabels(LIST_HEADER_LABELS);
  for (int r = 0; r < static_cast<int>(words.size()); ++r) {
    const uint32_t word = words[r];
    auto* enable = new QStandardItem;
    enable->setCheckable(true);
    // The first rule's box is greyed out for the user; setEnable can still change its state.
    if (r == 0) enable->setEnabled(false);
    // The check boxes survive a refresh of the words.
    if (previous && previous->item(r, 0)) {
      enable->setCheckState(previous->item(r, 0)->checkState() != Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
    }
    model->setItem(r, 0, enable);
    model->setItem(r, 1, new QStandardItem(QString::number(r + 1)));

    const QVariant kind = M::getValueFromRule(type, word, M::COLUMN_PDO_TYPE);
    const QVariant minMv = M::getValueFromRule(type, word, M::COLUMN_MIN_VOLTAGE);
    const QVariant maxMv = M::getValueFromRule(type, word, M::COLUMN_MAX_VOLTAGE);
    const QVariant mw = M::getValueFromRule(type, word, M::COLUMN_POWER);
    const QVariant ma = M::getValueFromRule(type, word, M::COLUMN_CURRENT);
    QString voltage;
    // Equal limits are shown as one value, different ones as a range: 5000 and 5000 give "5.00",
    // 3300 and 21000 give "3.30 - 21.00". If either limit is invalid the cell stays empty.
    if (minMv.isValid() && maxMv.isValid()) {
      voltage = minMv.toUInt() == maxMv.toUInt() ? volts(minMv.toUInt())
                                                 : volts(minMv.toUInt()) + QStringLiteral(" - ") + volts(maxMv.toUInt());
    }
    QString amount;
    // Current takes precedence over power, and with neither the cell stays empty. 3000 mA gives
    // "3.00A"; 100000 mW without a current gives "100.00W".
    if (ma.isValid()) {
      amount = QString::number(ma.toUInt() / 1000.0, 'f', 2) + QStringLiteral("A");
    } else if (mw.isValid()) {
      amount = QString::number(mw.toUInt() / 1000.0, 'f', 2) + QStringLiteral("W");
    }
    const QString texts[] = {kind.isValid() ? kind.toString() : QString(), voltage, amount};
    for (int c = 0; c < 3; ++c) {
      auto* item = new QStandardItem(texts[c]);
      item->setTextAlignment(Qt::AlignCenter);
      model->setItem(r, 2 + c, item);
    }
  }
  // Connected only after the rows are filled, so building the model reports no enables. Changes
  // outside column 0 are ignored. The type is captured because an item does not know which list it
  // belongs to.
  connect(model, &QStandardItemModel::itemChanged, this, [this, type](QStandardItem* item) {
    if (item->column() != 0) return;
    emit sig_SetRuleEnable(type, port, static_cast<uint8_t>(item->row()), static_cast<int>(item->checkState()) != 0);
  });
  return model;
}

// Puts one model into both views and sizes them alike, so that the titles stand above their
// columns.
void PowerRule_Widget::_putModel(Page& page, QStandardItemModel* model) {
  // Fetched before setModel, after which the view no longer knows its old model.
  QAbstractItemModel* old = page.data->model();
  page.data->setShowGrid(false);
  page.data->setModel(model);
  page.data->resizeRowsToContents();
  page.data->resizeColumnsToContents();
  page.data->horizontalHeader()->hide();
  page.data->verticalHeader()->hide();
  page.data->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

  // The header view shows only the column titles, at the data view's widths.
  page.header->setShowGrid(false);
  page.header->setModel(model);
  // Hidden rows do not count when columns are sized to their contents. The rows are therefore
  // shown for the measuring and hidden again below, or the titles would not match the data
  // columns.
  for (int r = 0; r < model->rowCount(); ++r) page.header->setRowHidden(r, false);
  page.header->resizeRowsToContents();
  page.header->resizeColumnsToContents();
  page.header->verticalHeader()->hide();
  page.header->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  for (int r = 0; r < model->rowCount(); ++r) page.header->setRowHidden(r, true);
  // setModel does not delete the model it replaces, and the old one would otherwise stay until
  // this widget is destroyed. It goes only after both views have let go of it.
  if (old) old->deleteLater();
}

// The partner lists are ignored. The size check also covers a call before the first setRules, when
// the list is still empty.
void PowerRule_Widget::setEnable(PDTypes::PowerRuleType type, uint8_t ruleIndex, bool enable) {
  if (type != PDTypes::HUB_SOURCE && type != PDTypes::HUB_SINK) return;
  if (ruleIndex >= rules[type].size()) {
    qDebug() << "Index greater than size: " << ruleIndex;
    return;
  }
  auto* model = qobject_cast<QStandardItemModel*>(pages[_pageOf(type)].data->model());
  if (!model || !model->item(ruleIndex, 0)) return;
  // A changed state passes through the model's itemChanged, so sig_SetRuleEnable goes out for this
  // call as it does for a click; setting the state it already has sends nothing.
  model->item(ruleIndex, 0)->setCheckState(enable ? Qt::Checked : Qt::Unchecked);
}
