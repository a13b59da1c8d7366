#pragma once
// The form of the programmable USB-C hub (model 24): system panel, a summary
// page of seven small port tiles, and a page per port with its large tile
// and its power-rule lists. From a list the user opens the rule editor, a
// window of its own of which at most one exists. Every edit in tiles, lists
// and editor leaves as one edited copy of the last sample.

#include <QPointer>
#include <QWidget>

#include <QtGlobal>
#include <cstdint>
#include <string>
#include <vector>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "Quel_DataStore.h"
#include "models/PDTypes.h"

class PowerRuleEditor_Widget;
class PowerRule_Widget;
class QTimer;
class USBPort_Widget;

namespace Ui {
class Ovra9_Form;
}

class Ovra9_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  static constexpr int kPorts = 7;
  static constexpr int kRules = 7;

  explicit Ovra9_Form(QWidget* parent = nullptr);
  ~Ovra9_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

  // The open rule editor, or null.
  PowerRuleEditor_Widget* ruleEditor() const;

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 public slots:
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }

  void _slot_SetNewRule(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex, const uint8_t& ruleIndex,
                        const uint32_t& rule);
  void _slot_SetDefaultRule(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                            const uint8_t& ruleIndex);
  void _slot_SetRuleEnable(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                           const uint8_t& ruleIndex, const bool& enable);
  void _slot_USBPortWidget_setPortMode(const uint8_t& portNumber, const uint32_t& portMode);
  void _slot_USBPortWidget_setPowerEnable(const uint8_t& portNumber, const uint8_t& powerEnable);

  // Log only.
  void _slot_SetRuleIndex(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                          const uint8_t& ruleIndex);
  void _slot_PowerRuleWidget_RequestMinimum(const uint8_t& portIndex);
  void _slot_PowerRuleWidget_RequestUpdate(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex);
  void _slot_PowerRuleWidget_RequestRuleIndex(const PDTypes::PowerRuleType_t& ruleType, const int& requestedIndex,
                                              const uint8_t& portIndex);

  void _slot_PowerRuleEditor_Open(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex);
  void _slot_PowerRuleEditor_NewRules(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex);
  void _slot_PowerRuleEditor_Closed();

 private:
  void _buildSummaryPage();
  void _buildPortPage(int port);
  void _connectTile(USBPort_Widget* tile);
  // The rule words, or enable flags, of `record` in the rule lists of every
  // port and in an open editor of a hub list.
  void _showRules(const Quel_DataStore& record);
  void _showEnables(const Quel_DataStore& record);
  // The seven words or flags of one list of the cache.
  std::vector<uint32_t> _cachedRules(PDTypes::PowerRuleType type, uint8_t port) const;
  std::vector<uint8_t> _cachedEnables(PDTypes::PowerRuleType type, uint8_t port) const;

  Ui::Ovra9_Form* ui;
  QuelFormCore core{this};
  QList<USBPort_Widget*> summaryTiles;
  QList<USBPort_Widget*> portTiles;
  QList<PowerRule_Widget*> ruleLists;
  qint64 createdMs;
  QPointer<PowerRuleEditor_Widget> editor;
  QTimer* sparklineTimer;  // a Qt child of the form
  bool firstUpdateDone = false;
};
