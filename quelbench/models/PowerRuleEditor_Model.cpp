/*
 * Translates between 32-bit rule words and table values, and keeps the text of a grid of rule
 * cells. The top two bits of a word choose its kind, and one table of bit fields per kind drives
 * decoding, encoding and the upper limit of a value. An edit runs from setData() through
 * sig_updateRule to the receiver, together with the word of the row's raw cell, so that cell has
 * to be filled first. The model changes just the written cell and leaves the new word to the
 * receiver.
 */
#include "models/PowerRuleEditor_Model.h"

#include <QDebug>

const QStringList PDO_KIND_NAMES = {QStringLiteral("Fixed"), QStringLiteral("Battery"), QStringLiteral("Variable"),
                                    QStringLiteral("ADPO")};

namespace {

using COLUMNS = PowerRuleEditor_Model::COLUMNS;

// The values are the top two bits of a word and also the row numbers of kFields and of the
// dispatch tables below, so the order cannot change in one place alone.
enum Kind { kFixed = 0, kBattery = 1, kVariable = 2, kAugmented = 3 };

// One value field of a word: its lowest bit, its width in bits (0: the kind
// has no such field) and the size of one step in mV, mW or mA.
struct Field {
  uint8_t shift;
  uint8_t width;
  uint32_t unit;
  // Ten bits give 1023 and width 0 gives 0. The width has to stay below 32, as a shift by the full
  // word size is undefined.
  uint32_t mask() const { return (1u << width) - 1u; }
};

// The fields of columns 3-6 (minimum voltage, maximum voltage, power,
// current) per kind. A Fixed word has one voltage, shown as both.
constexpr Field kFields[4][4] = {
    /* Fixed     */ {{10, 10, 50}, {10, 10, 50}, {0, 0, 0}, {0, 10, 10}},
    /* Battery   */ {{10, 10, 50}, {20, 10, 50}, {0, 10, 250}, {0, 0, 0}},
    /* Variable  */ {{10, 10, 50}, {20, 10, 50}, {0, 0, 0}, {0, 10, 10}},
    /* augmented */ {{8, 8, 100}, {17, 8, 100}, {0, 0, 0}, {0, 7, 50}},
};

// An unsigned shift leaves 0 to 3, so the result can index the four-entry tables without a check:
// 0xC0DC213C gives 3.
int kindOf(uint32_t rule) { return static_cast<int>(rule >> 30); }

// The field of a column, or null where the kind lacks it.
const Field* fieldOf(int kind, COLUMNS col) {
  // Columns 3 to 6 become table indexes 0 to 3; without this test a column such as Raw would read
  // past the row.
  if (col < PowerRuleEditor_Model::COLUMN_MIN_VOLTAGE || col > PowerRuleEditor_Model::COLUMN_CURRENT) return nullptr;
  const Field& f = kFields[kind][col - PowerRuleEditor_Model::COLUMN_MIN_VOLTAGE];
  return f.width ? &f : nullptr;
}

// Reads the field as steps and multiplies by the step size. In the Fixed word 0x0001912C bits
// 10-19 hold 100, so both voltage columns give 100 * 50 = 5000 mV, and bits 0-9 hold 300, which is
// 3000 mA; the power column has no field and gives an invalid value.
QVariant decode(int kind, uint32_t rule, COLUMNS col) {
  if (col == PowerRuleEditor_Model::COLUMN_PDO_TYPE) return PDO_KIND_NAMES.at(kind);
  if (col == PowerRuleEditor_Model::COLUMN_RAW) return QVariant(static_cast<uint>(rule));
  const Field* f = fieldOf(kind, col);
  if (!f) return QVariant();
  return QVariant(static_cast<uint>(((rule >> f->shift) & f->mask()) * f->unit));
}

QVariant encode(int kind, uint32_t rule, COLUMNS col, const QVariant& value) {
  const Field* f = fieldOf(kind, col);
  if (!f) return QVariant();
  // The division rounds down and the mask wraps rather than limits: in a ten-bit field of 10 mA
  // steps 2995 becomes 299 and reads back as 2990, while 10240 becomes 1024 and then 0. Text that
  // is not a number counts as 0.
  const uint32_t steps = (value.toUInt() / f->unit) & f->mask();
  // Clearing the field first keeps the kind bits and the other fields; 2995 mA put into 0x0001912C
  // gives 0x0001912B.
  const uint32_t word = (rule & ~(f->mask() << f->shift)) | (steps << f->shift);
  return QVariant(static_cast<uint>(word));
}

bool isSource(PDTypes::PowerRuleType type) {
  return type == PDTypes::HUB_SOURCE || type == PDTypes::PARTNER_SOURCE;
}
bool isKnown(PDTypes::PowerRuleType type) { return type <= PDTypes::PARTNER_SINK; }

}  // namespace

PowerRuleEditor_Model::PowerRuleEditor_Model(QObject* parent) : QAbstractTableModel(parent) { pd_registerMetaTypes(); }

// The per-kind functions; a source and a sink function of one kind compute
// the same thing.
QVariant PowerRuleEditor_Model::_getValueFromRule_FixedSink(PDTypes::_pd_sink_pdo r, COLUMNS c) { return decode(kFixed, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRule_FixedSource(PDTypes::_pd_source_pdo r, COLUMNS c) { return decode(kFixed, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRule_BatterySink(PDTypes::_pd_sink_pdo r, COLUMNS c) { return decode(kBattery, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRule_BatterySource(PDTypes::_pd_source_pdo r, COLUMNS c) { return decode(kBattery, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRuleVariableSink(PDTypes::_pd_sink_pdo r, COLUMNS c) { return decode(kVariable, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRuleVariableSource(PDTypes::_pd_source_pdo r, COLUMNS c) { return decode(kVariable, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRule_APDOSink(PDTypes::_pd_sink_pdo r, COLUMNS c) { return decode(kAugmented, r, c); }
QVariant PowerRuleEditor_Model::_getValueFromRule_APDOSource(PDTypes::_pd_source_pdo r, COLUMNS c) { return decode(kAugmented, r, c); }
QVariant PowerRuleEditor_Model::_setValueInRule_FixedSink(PDTypes::_pd_sink_pdo r, COLUMNS c, const QVariant& v) { return encode(kFixed, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_FixedSource(PDTypes::_pd_source_pdo r, COLUMNS c, const QVariant& v) { return encode(kFixed, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_BatterySink(PDTypes::_pd_sink_pdo r, COLUMNS c, const QVariant& v) { return encode(kBattery, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_BatterySource(PDTypes::_pd_source_pdo r, COLUMNS c, const QVariant& v) { return encode(kBattery, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_VariableSink(PDTypes::_pd_sink_pdo r, COLUMNS c, const QVariant& v) { return encode(kVariable, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_VariableSource(PDTypes::_pd_source_pdo r, COLUMNS c, const QVariant& v) { return encode(kVariable, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_APDOSink(PDTypes::_pd_sink_pdo r, COLUMNS c, const QVariant& v) { return encode(kAugmented, r, c, v); }
QVariant PowerRuleEditor_Model::_setValueInRule_APDOSource(PDTypes::_pd_source_pdo r, COLUMNS c, const QVariant& v) { return encode(kAugmented, r, c, v); }

// The type picks the source or sink table, then the top two bits of the word pick the function in
// it. HUB_SINK with 0xC0DC213C runs kSink[3], which reads 33 * 100 = 3300 mV, 110 * 100 = 11000 mV
// and 60 * 50 = 3000 mA.
QVariant PowerRuleEditor_Model::getValueFromRule(PDTypes::PowerRuleType type, uint32_t rule, COLUMNS col) {
  using Decoder = QVariant (*)(uint32_t, COLUMNS);
  static constexpr Decoder kSource[4] = {_getValueFromRule_FixedSource, _getValueFromRule_BatterySource,
                                         _getValueFromRuleVariableSource, _getValueFromRule_APDOSource};
  static constexpr Decoder kSink[4] = {_getValueFromRule_FixedSink, _getValueFromRule_BatterySink,
                                       _getValueFromRuleVariableSink, _getValueFromRule_APDOSink};
  if (!isKnown(type)) {
    qDebug() << "Unknown Type: " << __FILE__ << __LINE__;
    return QVariant();
  }
  return (isSource(type) ? kSource : kSink)[kindOf(rule)](rule, col);
}

QVariant PowerRuleEditor_Model::setValueInRule(PDTypes::PowerRuleType type, uint32_t rule, COLUMNS col,
                                               QVariant value) {
  using Encoder = QVariant (*)(uint32_t, COLUMNS, const QVariant&);
  static constexpr Encoder kSource[4] = {_setValueInRule_FixedSource, _setValueInRule_BatterySource,
                                         _setValueInRule_VariableSource, _setValueInRule_APDOSource};
  static constexpr Encoder kSink[4] = {_setValueInRule_FixedSink, _setValueInRule_BatterySink,
                                       _setValueInRule_VariableSink, _setValueInRule_APDOSink};
  if (!isKnown(type)) {
    qDebug() << "Unknown Type: " << __FILE__ << __LINE__;
    return QVariant();
  }
  return (isSource(type) ? kSource : kSink)[kindOf(rule)](rule, col, value);
}

QVariant PowerRuleEditor_Model::largestValue(uint32_t rule, COLUMNS col) {
  const Field* f = fieldOf(kindOf(rule), col);
  if (!f) return QVariant();
  // All bits set times the step: a Fixed voltage ends at 1023 * 50 = 51150 mV, an augmented one at
  // 255 * 100 = 25500 mV.
  return QVariant(static_cast<uint>(f->mask() * f->unit));
}

QString PowerRuleEditor_Model::rawText(uint32_t rule) {
  // Upper case is applied before the prefix joins, which keeps the x small: 0x1912C becomes
  // 0x0001912C.
  return QStringLiteral("0x") + QStringLiteral("%1").arg(rule, 8, 16, QLatin1Char('0')).toUpper();
}

// A table: cells have no children.
uint32_t PowerRuleEditor_Model::wordFromRawText(const QString& text) {
  QString digits = text.trimmed();
  if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
  return digits.toUInt(nullptr, 16);
}

int PowerRuleEditor_Model::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRows; }
int PowerRuleEditor_Model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

// An invalid index has row and column -1 and fails here, so data() and setData() can index cells
// without further tests.
bool PowerRuleEditor_Model::_inGrid(const QModelIndex& index) const {
  return index.row() >= 0 && index.row() < kRows && index.column() >= 0 && index.column() < kColumns;
}

QVariant PowerRuleEditor_Model::data(const QModelIndex& index, int role) const {
  if (!_inGrid(index)) return QVariant();
  const QString& text = cells[index.row()][index.column()];
  switch (role) {
    case Qt::CheckStateRole:
      if (index.column() != COLUMN_EN) return QVariant();
      // The cell holds the state as text: the number of Qt::Checked is stored as 2, and an empty
      // cell reads as 0, unchecked.
      return text.toInt() > 0 ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignCenter);
    case Qt::DisplayRole:
      if (index.column() == COLUMN_EN) return QVariant();
      return text;
    default:
      return QVariant();
  }
}

bool PowerRuleEditor_Model::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!_inGrid(index)) return true;
  QString& cell = cells[index.row()][index.column()];
  if (role == Qt::CheckStateRole) {
    cell = value.toString();
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit sig_checkbox_clicked(index.row(), value.toBool() ? 1 : 0);
  } else if (role == Qt::EditRole) {
    cell = value.toString();
    const auto col = static_cast<COLUMNS>(index.column());
    // Writes from code pass here as well as edits in a view, so a receiver that writes such cells
    // back gets the signal again.
    if (col != COLUMN_EN && col != COLUMN_RAW) {
      const uint32_t word = wordFromRawText(cells[index.row()][COLUMN_RAW]);
      emit sig_updateRule(static_cast<uint8_t>(index.row()), word, col, QVariant(cell));
    }
    // A null value disables the cell and a later value restores it, so storing the result of
    // getValueFromRule() also marks the columns a kind lacks. This call also sends the only
    // dataChanged of an edit.
    setEnable(index, !value.isNull());
  }
  return true;
}

QVariant PowerRuleEditor_Model::headerData(int section, Qt::Orientation orientation, int role) const {
  static const QStringList kTitles = {
      QStringLiteral("En"),          QStringLiteral("Rule"),         QStringLiteral("PDO Type"),
      QStringLiteral("Min Voltage (mV)"), QStringLiteral("Max Voltage (mV)"), QStringLiteral("Power (mW)"),
      QStringLiteral("Current (mA)"), QStringLiteral("Raw"),          QStringLiteral("Set Rule"),
      QStringLiteral("Set Default")};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  if (section < 0 || section >= kTitles.size()) return QVariant();
  return kTitles.at(section);
}

Qt::ItemFlags PowerRuleEditor_Model::flags(const QModelIndex& index) const {
  if (!_inGrid(index) || disabled.contains(index)) return Qt::NoItemFlags;
  if (index.column() == COLUMN_RAW) return Qt::NoItemFlags;
  // Rule 1 (row 0) can be neither edited nor switched.
  if (index.column() == COLUMN_EN) {
    // Without ItemIsEnabled the box is drawn but cannot be clicked.
    if (index.row() == 0) return Qt::ItemIsUserCheckable;
    return QAbstractTableModel::flags(index) | Qt::ItemIsUserCheckable;
  }
  if (index.row() == 0) return Qt::NoItemFlags;
  return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

void PowerRuleEditor_Model::setEnable(const QModelIndex& index, bool enable) {
  // An index of another model would reach this model's views as its own.
  if (index.row() < 0 || index.column() < 0 || index.model() != this) {
    qDebug() << "Index not valid";
    return;
  }
  // Looking the index up first keeps each cell in the list at most once, so one removal is enough
  // to enable it. Storing plain indexes works because the grid never gains or loses rows.
  const int at = disabled.indexOf(index);
  if (enable && at >= 0) disabled.remove(at);
  if (!enable && at < 0) disabled.append(index);
  // Sent even when the list did not change, because setData() relies on it to show new text; the
  // empty role list stands for all roles.
  emit dataChanged(index, index, {});
}
