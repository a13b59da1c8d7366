#pragma once
// The seven rule rows of the power-rule editor as a table model, and the
// translation between a rule word and the values the user sees and edits
// (kind name, voltages in mV, power in mW, current in mA, the raw word).
//
// The model keeps every cell as text and knows neither the rule type nor the
// port: the editor that owns it translates and keeps the raw cell in step.

#include <QAbstractTableModel>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <array>
#include <cstdint>

#include "models/PDTypes.h"

// The kind names in kind order (bits 31-30 of a rule word).
extern const QStringList PDO_KIND_NAMES;

class PowerRuleEditor_Model : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum COLUMNS {
    COLUMN_EN = 0,
    COLUMN_RULE = 1,
    COLUMN_PDO_TYPE = 2,
    COLUMN_MIN_VOLTAGE = 3,
    COLUMN_MAX_VOLTAGE = 4,
    COLUMN_POWER = 5,
    COLUMN_CURRENT = 6,
    COLUMN_RAW = 7,
    COLUMN_SET_RULE = 8,
    COLUMN_SET_DEFAULT = 9,
  };
  Q_ENUM(COLUMNS)
  static constexpr int kRows = 7;
  static constexpr int kColumns = 10;

  explicit PowerRuleEditor_Model(QObject* parent = nullptr);

  // One column of a word: the kind name (column 2), an unsigned number
  // (columns 3-7), or an invalid value where the column does not apply.
  static QVariant getValueFromRule(PDTypes::PowerRuleType type, uint32_t rule, COLUMNS col);
  // The word with the column's field replaced by `value` (truncated to the
  // field's unit, cut to its width), or an invalid value where the column does
  // not apply to the word's kind or the type is not 0-3.
  static QVariant setValueInRule(PDTypes::PowerRuleType type, uint32_t rule, COLUMNS col, QVariant value);
  // The largest value the word's kind holds in the column (in the column's
  // unit), or an invalid value where the column does not apply.
  static QVariant largestValue(uint32_t rule, COLUMNS col);
  // The word as "0x" and 8 upper-case hexadecimal digits.
  static QString rawText(uint32_t rule);
  // A raw cell's text read as hexadecimal ("0x" accepted); 0 for an empty cell.
  static uint32_t wordFromRawText(const QString& text);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Takes the cell out of (true) or puts it into (false) the disabled list.
  void setEnable(const QModelIndex& index, bool enable);

 signals:
  // The user switched the check box of a row.
  void sig_checkbox_clicked(int row, uint8_t enable);
  // The user edited a value cell: the 0-based row, the row's word (its raw
  // cell), the column and the new cell text.
  void sig_updateRule(uint8_t ruleNumber, uint32_t rule, PowerRuleEditor_Model::COLUMNS col, QVariant newValue);

 private:
  static QVariant _getValueFromRule_FixedSink(PDTypes::_pd_sink_pdo rule, COLUMNS col);
  static QVariant _getValueFromRule_FixedSource(PDTypes::_pd_source_pdo rule, COLUMNS col);
  static QVariant _getValueFromRule_BatterySink(PDTypes::_pd_sink_pdo rule, COLUMNS col);
  static QVariant _getValueFromRule_BatterySource(PDTypes::_pd_source_pdo rule, COLUMNS col);
  static QVariant _getValueFromRuleVariableSink(PDTypes::_pd_sink_pdo rule, COLUMNS col);
  static QVariant _getValueFromRuleVariableSource(PDTypes::_pd_source_pdo rule, COLUMNS col);
  static QVariant _getValueFromRule_APDOSink(PDTypes::_pd_sink_pdo rule, COLUMNS col);
  static QVariant _getValueFromRule_APDOSource(PDTypes::_pd_source_pdo rule, COLUMNS col);
  static QVariant _setValueInRule_FixedSink(PDTypes::_pd_sink_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_FixedSource(PDTypes::_pd_source_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_BatterySink(PDTypes::_pd_sink_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_BatterySource(PDTypes::_pd_source_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_VariableSink(PDTypes::_pd_sink_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_VariableSource(PDTypes::_pd_source_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_APDOSink(PDTypes::_pd_sink_pdo rule, COLUMNS col, const QVariant& value);
  static QVariant _setValueInRule_APDOSource(PDTypes::_pd_source_pdo rule, COLUMNS col, const QVariant& value);

  bool _inGrid(const QModelIndex& index) const;

  std::array<std::array<QString, kColumns>, kRows> cells;
  QVector<QModelIndex> disabled;
};
