#pragma once
// The power-rule editor: a window of its own in which the user edits one rule
// list (one rule type of one port: seven rule words and their enables). It
// never talks to the device: edits change only the row's word; the owner
// sends a row when its Set button is pressed, and enables and resets at once.

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "models/PDTypes.h"
#include "models/PowerRuleEditor_Model.h"

class QComboBox;
class QShowEvent;
class QTableView;
class ComboBox_Delegate;
class HexSpinBox_Delegate;
class SpinBox_Delegate;

class PowerRuleEditor_Widget : public QWidget {
  Q_OBJECT

 public:
  // The hub's ports, offered in the port choice.
  static constexpr int kPorts = 7;

  PowerRuleEditor_Widget(PDTypes::PowerRuleType type, uint8_t port, std::vector<uint32_t> rules,
                         std::vector<uint8_t> enables, QWidget* parent = nullptr);
  ~PowerRuleEditor_Widget() override;

  // Shows the first seven words as rules 1-7 (fewer leave the other rows).
  void setRules(std::vector<uint32_t> rules);
  // Shows the first seven flags in the rows' check boxes likewise.
  void setEnables(std::vector<uint8_t> enables);
  uint8_t getPortIndex() const { return port; }
  PDTypes::PowerRuleType getRuleType() const { return type; }

 signals:
  void sig_PowerRuleEditor_Closed();
  void sig_RequestNewPowerRules(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& port);
  void sig_SetRuleEnable(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex, const uint8_t& ruleIndex,
                         const bool& enable);
  void sig_SetNewRule(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex, const uint8_t& ruleIndex,
                      const uint32_t& rule);
  void sig_SetDefaultRule(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                          const uint8_t& ruleIndex);

 protected:
  // Reports the close; the owner deletes the window.
  void closeEvent(QCloseEvent* event) override;
  // The first showing grows the window to its table (_fitToContents).
  void showEvent(QShowEvent* event) override;

 private slots:
  void _slot_singleClick(QPoint index);
  void _slot_doneEditing(int pdoIndex);
  void _slot_checkbox_clicked(int row, uint8_t enable);
  void _slot_updateRule(uint8_t ruleNumber, uint32_t rule, PowerRuleEditor_Model::COLUMNS col, QVariant newValue);
  void _slot_SetRule(uint8_t ruleIndex);
  void _slot_ResetRule(uint8_t ruleIndex);
  void on_comboBox_port_currentIndexChanged(int index);
  void on_comboBox_powerType_currentIndexChanged(int index);

 private:
  void _buildLayout();
  // Rule numbers are 1-based; numbers outside 1-7 are ignored.
  void _setupRule(uint8_t ruleNumber, uint32_t rule);
  void _setupEnables(uint8_t ruleNumber, uint8_t enable);
  void _setupPushButtons();
  void _setupComboBox_Port();
  void _setupComboBox_PowerType();
  void _updateView();
  void _resizeTable();
  // Grows the window from its starting size to show every column and the
  // Set and Reset buttons, within the screen (less the window's frame).
  void _fitToContents();

  PDTypes::PowerRuleType type;
  uint8_t port;
  std::vector<uint32_t> rules;
  std::vector<uint8_t> enables;
  QPersistentModelIndex lastClicked;
  bool fitted = false;  // grown to the table at the first showing

  PowerRuleEditor_Model* model = nullptr;
  ComboBox_Delegate* kindDelegate = nullptr;
  SpinBox_Delegate* voltageMinDelegate = nullptr;
  SpinBox_Delegate* voltageMaxDelegate = nullptr;
  SpinBox_Delegate* powerDelegate = nullptr;
  SpinBox_Delegate* currentDelegate = nullptr;
  HexSpinBox_Delegate* rawDelegate = nullptr;

  QComboBox* comboBox_port = nullptr;
  QComboBox* comboBox_powerType = nullptr;
  QTableView* tableView = nullptr;
};
