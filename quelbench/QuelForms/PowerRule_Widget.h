#pragma once
// The power-rule lists of one port of the USB-C hub: a tool box with one page
// per rule list (local sink, local source, partner sink, partner source), each
// a table of the list's seven rules with the buttons that ask the form for an
// action. It holds no device state: the form pushes words and enables in and
// turns its signals into requests.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

#include "models/PDTypes.h"

class QComboBox;
class QStandardItemModel;
class QTableView;
class QToolBox;

class PowerRule_Widget : public QWidget {
  Q_OBJECT

 public:
  static const QString HUB_SINK_RULES_HEADER;
  static const QString HUB_SOURCE_RULES_HEADER;
  static const QString PARTNER_SINK_RULES_HEADER;
  static const QString PARTNER_SOURCE_RULES_HEADER;
  static const QStringList LIST_HEADER_LABELS;
  static constexpr int kRules = 7;

  explicit PowerRule_Widget(uint8_t port, QWidget* parent = nullptr);

  // Shows a list: the words cut or padded with zero words to seven. Types
  // above 3 are ignored.
  void setRules(PDTypes::PowerRuleType type, std::vector<uint32_t> rules);
  // Sets the check box of one rule of the local source or sink list.
  void setEnable(PDTypes::PowerRuleType type, uint8_t ruleIndex, bool enable);
  uint8_t portIndex() const { return port; }

 signals:
  void sig_PowerRuleEditor_Open(const PDTypes::PowerRuleType_t& type, const uint8_t& portIndex);
  void sig_SetRuleIndex(const PDTypes::PowerRuleType_t& type, const uint8_t& portIndex, const uint8_t& ruleIndex);
  void sig_SetRuleEnable(const PDTypes::PowerRuleType_t& type, const uint8_t& portIndex, const uint8_t& ruleIndex,
                         const bool& enable);
  void sig_RequestUpdate(const PDTypes::PowerRuleType_t& type, const uint8_t& portIndex);
  void sig_RequestMinimum(const uint8_t& portIndex);
  void sig_RequestRuleIndex(const PDTypes::PowerRuleType_t& ruleType, const int& requestedIndex,
                            const uint8_t& portIndex);

 private:
  // One tool-box page: its two table views and its rule combo (if any).
  struct Page {
    QTableView* header = nullptr;
    QTableView* data = nullptr;
    QComboBox* combo = nullptr;
  };
  void _buildPages();
  QStandardItemModel* _buildModel(PDTypes::PowerRuleType type, const std::vector<uint32_t>& words,
                                  QStandardItemModel* previous);
  void _putModel(Page& page, QStandardItemModel* model);
  // The page of a rule type's list.
  static int _pageOf(PDTypes::PowerRuleType type);

  uint8_t port;
  std::array<std::vector<uint32_t>, 4> rules;  // by rule type
  QToolBox* toolBox = nullptr;
  std::array<Page, 4> pages;  // by page
};
