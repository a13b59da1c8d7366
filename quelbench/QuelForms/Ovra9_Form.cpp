/*
 * Shows hub samples on port tiles and rule lists, and turns the user's changes into requests. A
 * sample enters through updateGUI(), which compares it with the record shown before and refreshes
 * just the parts that differ, on the summary tile and the large tile of a port alike. Edits run
 * the other way: a slot checks the indexes, then hands core.request() a small function that
 * changes one field. The tile and rule widget lists are filled in port order and indexed by port.
 * The rule editor starts from cached values, and its edits go through the same kind of slots.
 */
#include "QuelForms/Ovra9_Form.h"

#include <QDateTime>
#include <QDebug>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QTimer>

#include "QuelForms/PowerRuleEditor_Widget.h"
#include "QuelForms/PowerRule_Widget.h"
#include "QuelForms/USBPort_Widget.h"
#include "ui_Ovra9_Form.h"

namespace {

constexpr double kHistorySeconds = 10.0;
// Sparklines are redrawn on this timer and not once per sample, so the drawing rate does not
// depend on how fast samples arrive.
constexpr int kSparklineMs = 150;

// Whether a list and rule lie inside the record ([port 0-7][type 0-3][rule 0-6]).
bool inRecord(PDTypes::PowerRuleType type, uint8_t port, uint8_t rule = 0) {
  if (type <= PDTypes::PARTNER_SINK && port < 8 && rule < 7) return true;
  qDebug() << "Rule outside the record - type: " << type << " port: " << port << " rule: " << rule;
  return false;
}

// The port readings of a record and the two graphs of a tile each one feeds.
struct PortReading {
  // A pointer to member, so the same loop can pick this array out of both the new record and the
  // one shown before.
  QuelArray<int32_t, 8> Quel_DataStore::*values;
  USBPort_Widget::GraphType graphs[2];
};
const PortReading kPortReadings[] = {
    {&Quel_DataStore::usbPortCurrent, {USBPort_Widget::VBUS_CURRENT, USBPort_Widget::VCONN_CURRENT}},
    {&Quel_DataStore::usbPortVoltage, {USBPort_Widget::VBUS_VOLTAGE, USBPort_Widget::VCONN_VOLTAGE}},
};

}  // namespace

Ovra9_Form::Ovra9_Form(QWidget* parent)
    : QWidget(parent), ui(new Ui::Ovra9_Form), createdMs(QDateTime::currentMSecsSinceEpoch()) {
  ui->setupUi(this);
  pd_registerMetaTypes();
  // Must exist before the pages are built, because _connectTile() connects each tile to it. It is
  // started by the first sample.
  sparklineTimer = new QTimer(this);
  core.installPanel(this, &Ovra9_Form::_slot_sigForwarder);
  _buildSummaryPage();
  for (int p = 0; p < kPorts; ++p) _buildPortPage(p);
}

Ovra9_Form::~Ovra9_Form() {
  // The editor is created without a parent, so Qt would not delete it along with the form. With no
  // editor open this deletes null, which does nothing.
  delete editor.data();
  delete ui;
}

PowerRuleEditor_Widget* Ovra9_Form::ruleEditor() const { return editor.data(); }

// Used for the summary tile and the large tile of a port, so an edit on either one reaches the
// same slots.
void Ovra9_Form::_connectTile(USBPort_Widget* tile) {
  connect(sparklineTimer, &QTimer::timeout, tile, &USBPort_Widget::slot_replotSparkLines);
  connect(tile, &USBPort_Widget::sig_USBPortWidget_setPortMode, this, &Ovra9_Form::_slot_USBPortWidget_setPortMode);
  connect(tile, &USBPort_Widget::sig_USBPortWidget_setPowerEnable, this,
          &Ovra9_Form::_slot_USBPortWidget_setPowerEnable);
}

void Ovra9_Form::_buildSummaryPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("summaryPage"));
  auto* grid = new QGridLayout(page);
  for (int p = 0; p < kPorts; ++p) {
    auto* tile = new USBPort_Widget(USBPort_Widget_Config{static_cast<uint8_t>(p), true, true, true, true});
    tile->setObjectName(QStringLiteral("summaryTile_%1").arg(p));
    // Four tiles to a row: port 5 goes to row 1, column 1.
    grid->addWidget(tile, p / 4, p % 4);
    _connectTile(tile);
    // updateGUI() looks tiles up by port number, so they have to be appended in port order. The
    // same holds for portTiles and ruleLists.
    summaryTiles.append(tile);
  }
  ui->widgetLayout->addWidget(page);
}

void Ovra9_Form::_buildPortPage(int p) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("portPage_%1").arg(p));
  auto* grid = new QGridLayout(page);
  auto* tile = new USBPort_Widget(USBPort_Widget_Config{static_cast<uint8_t>(p), true, true, true, true});
  tile->setObjectName(QStringLiteral("portTile_%1").arg(p));
  _connectTile(tile);
  portTiles.append(tile);
  tile->setLarge(true);
  // The tile spans four rows of the first column; the rule lists take the first row of the second.
  grid->addWidget(tile, 0, 0, 4, 1);

  auto* rules = new PowerRule_Widget(static_cast<uint8_t>(p));
  rules->setObjectName(QStringLiteral("ruleList_%1").arg(p));
  ruleLists.append(rules);
  connect(rules, &PowerRule_Widget::sig_SetRuleIndex, this, &Ovra9_Form::_slot_SetRuleIndex);
  connect(rules, &PowerRule_Widget::sig_SetRuleEnable, this, &Ovra9_Form::_slot_SetRuleEnable);
  connect(rules, &PowerRule_Widget::sig_PowerRuleEditor_Open, this, &Ovra9_Form::_slot_PowerRuleEditor_Open);
  connect(rules, &PowerRule_Widget::sig_RequestMinimum, this, &Ovra9_Form::_slot_PowerRuleWidget_RequestMinimum);
  connect(rules, &PowerRule_Widget::sig_RequestUpdate, this, &Ovra9_Form::_slot_PowerRuleWidget_RequestUpdate);
  connect(rules, &PowerRule_Widget::sig_RequestRuleIndex, this, &Ovra9_Form::_slot_PowerRuleWidget_RequestRuleIndex);
  grid->addWidget(rules, 0, 1);
  ui->widgetLayout->addWidget(page);
}

// Indexes the cache unchecked, as does _cachedEnables(), so callers run inRecord() first.
std::vector<uint32_t> Ovra9_Form::_cachedRules(PDTypes::PowerRuleType type, uint8_t port) const {
  const auto& list = core.cache().pdRules[port][type];
  return std::vector<uint32_t>(list.begin(), list.end());
}

std::vector<uint8_t> Ovra9_Form::_cachedEnables(PDTypes::PowerRuleType type, uint8_t port) const {
  const auto& list = core.cache().pdRuleEnable[port][type];
  return std::vector<uint8_t>(list.begin(), list.end());
}

// `data` is dereferenced without a test and must not be null.
void Ovra9_Form::updateGUI(Quel_DataStore* data) {
  if (!sparklineTimer->isActive()) sparklineTimer->start(kSparklineMs);
  const Quel_DataStore& record = *data;
  // On the first sample everything is drawn, even values that equal those in the record compared
  // against, since the widgets have shown nothing yet.
  const bool all = !firstUpdateDone;
  // Seconds since the form was built, taken once so that all points added by this call share one
  // time.
  const double t = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - createdMs) / 1000.0;
  core.show(record, [&](const Quel_DataStore& shown) {
    // Rules and enables are one section each: a change anywhere refreshes
    // every port, which also takes back what the hub refused elsewhere.
    if (all || record.pdRules != shown.pdRules) _showRules(record);
    if (all || record.pdRuleEnable != shown.pdRuleEnable) _showEnables(record);
    const auto tiles = [&](int p) { return std::array<USBPort_Widget*, 2>{summaryTiles[p], portTiles[p]}; };
    for (const PortReading& reading : kPortReadings) {
      const auto& values = record.*reading.values;
      const auto& before = shown.*reading.values;
      for (int p = 0; p < kPorts; ++p) {
        // An unchanged reading adds no point. If the current of port 2 goes from 500 to 520, the
        // value 520 is added four times: to two graphs on each of its two tiles.
        if (!all && values[p] == before[p]) continue;
        for (USBPort_Widget* tile : tiles(p)) {
          for (auto type : reading.graphs)
            tile->slot_AddSample(type, static_cast<uint8_t>(p), values[p], t, kHistorySeconds);
        }
      }
    }
    for (int p = 0; p < kPorts; ++p) {
      const HubPortData_t& port = record.hubPort[p];
      // Mode, speed and power are refreshed together as soon as anything in the port's entry
      // differs.
      if (!all && port == shown.hubPort[p]) continue;
      for (USBPort_Widget* tile : tiles(p)) {
        tile->slot_PortMode(port.mode);
        tile->slot_setDataSpeed(port.dataSpeed);
        tile->slot_setPowerEnable(port.powerEnable);
      }
    }
  });
  firstUpdateDone = true;
}

// Hub source and hub sink words go to the port's list widget. An open editor gets them too, but
// just when both its port and its list type match, so that it never shows the words of another
// list.
void Ovra9_Form::_showRules(const Quel_DataStore& record) {
  for (int p = 0; p < kPorts; ++p) {
    const auto& source = record.pdRules[p][PDTypes::HUB_SOURCE];
    const auto& sink = record.pdRules[p][PDTypes::HUB_SINK];
    const std::vector<uint32_t> sourceWords(source.begin(), source.end());
    const std::vector<uint32_t> sinkWords(sink.begin(), sink.end());
    ruleLists[p]->setRules(PDTypes::HUB_SOURCE, sourceWords);
    ruleLists[p]->setRules(PDTypes::HUB_SINK, sinkWords);
    // An editor of a partner list is refreshed only by its own requests.
    if (editor && editor->getPortIndex() == p) {
      if (editor->getRuleType() == PDTypes::HUB_SINK) editor->setRules(sinkWords);
      if (editor->getRuleType() == PDTypes::HUB_SOURCE) editor->setRules(sourceWords);
    }
  }
}

void Ovra9_Form::_showEnables(const Quel_DataStore& record) {
  for (int p = 0; p < kPorts; ++p) {
    const auto& source = record.pdRuleEnable[p][PDTypes::HUB_SOURCE];
    const auto& sink = record.pdRuleEnable[p][PDTypes::HUB_SINK];
    {
      // Without the blocker, setting an enable could make the list emit sig_SetRuleEnable, and
      // _slot_SetRuleEnable() would send the hub's own state back as if the user had changed it.
      // The inner braces end the blocking before the editor is updated.
      const QSignalBlocker blocker(ruleLists[p]);
      for (uint8_t i = 0; i < kRules; ++i) {
        ruleLists[p]->setEnable(PDTypes::HUB_SOURCE, i, source[i] != 0);
        ruleLists[p]->setEnable(PDTypes::HUB_SINK, i, sink[i] != 0);
      }
    }
    if (editor && editor->getPortIndex() == p) {
      if (editor->getRuleType() == PDTypes::HUB_SINK) editor->setEnables({sink.begin(), sink.end()});
      if (editor->getRuleType() == PDTypes::HUB_SOURCE) editor->setEnables({source.begin(), source.end()});
    }
  }
}

// The arguments come as type, port, rule, while the record is indexed port, type, rule.
void Ovra9_Form::_slot_SetNewRule(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                                  const uint8_t& ruleIndex, const uint32_t& rule) {
  qDebug() << "New Rule - ruleType: " << ruleType << " port: " << portIndex << " ruleIndex: " << ruleIndex
           << "Rule: " << rule;
  if (!inRecord(ruleType, portIndex, ruleIndex)) return;
  // The lambda holds references to the slot's arguments, so it must run before this call returns.
  // The same goes for the other requests below.
  core.request([&](Quel_DataStore& r) { r.pdRules[portIndex][ruleType][ruleIndex] = rule; });
}

void Ovra9_Form::_slot_SetDefaultRule(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                                      const uint8_t& ruleIndex) {
  qDebug() << "Set Default New Rule - ruleType: " << ruleType << " port: " << portIndex << " ruleIndex: " << ruleIndex;
  if (!inRecord(ruleType, portIndex, ruleIndex)) return;
  // Raises a flag for this one rule and leaves its rule word as it is in the record.
  core.request([&](Quel_DataStore& r) { r.pdRuleResetRequest[portIndex][ruleType][ruleIndex] = 1; });
}

void Ovra9_Form::_slot_SetRuleEnable(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                                     const uint8_t& ruleIndex, const bool& enable) {
  qDebug() << "Rule Type (Ovra9_Form): RuleType: " << ruleType << " Port: " << portIndex
           << " Rule Index: " << ruleIndex << " Enable: " << (enable ? " Enabled" : " Disabled");
  if (!inRecord(ruleType, portIndex, ruleIndex)) return;
  // Enables are stored as 0 or 1, and _showEnables() reads any non-zero value as on.
  const uint8_t flag = enable ? 1 : 0;
  qDebug() << "Pre: " << core.cache().pdRuleEnable[portIndex][ruleType][ruleIndex];
  core.request([&](Quel_DataStore& r) { r.pdRuleEnable[portIndex][ruleType][ruleIndex] = flag; });
  qDebug() << "Post: " << flag;
}

void Ovra9_Form::_slot_USBPortWidget_setPortMode(const uint8_t& portNumber, const uint32_t& portMode) {
  qDebug() << "_slot_USBPortWidget_setPortMode: " << portMode;
  // No rule is involved, so the port is checked against the size of the array instead of with
  // inRecord().
  if (portNumber >= core.cache().hubPort.size()) return;
  core.request([&](Quel_DataStore& r) { r.hubPort[portNumber].mode = portMode; });
}

void Ovra9_Form::_slot_USBPortWidget_setPowerEnable(const uint8_t& portNumber, const uint8_t& powerEnable) {
  qDebug() << "_slot_USBPortWidget_setPowerEnable: " << powerEnable;
  if (portNumber >= core.cache().hubPort.size()) return;
  // The value is passed on as the tile sent it, not reduced to 0 or 1 as for rule enables.
  core.request([&](Quel_DataStore& r) { r.hubPort[portNumber].powerEnable = powerEnable; });
}

void Ovra9_Form::_slot_SetRuleIndex(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex,
                                    const uint8_t& ruleIndex) {
  qDebug() << "Rule Type (Ovra9_Form): " << ruleType << " Port: " << portIndex << " Rule Index: " << ruleIndex;
}

void Ovra9_Form::_slot_PowerRuleWidget_RequestMinimum(const uint8_t& portIndex) {
  qDebug() << "Request Minimum Rule (Partner Sink) Port: " << portIndex;
}

void Ovra9_Form::_slot_PowerRuleWidget_RequestUpdate(const PDTypes::PowerRuleType_t& ruleType,
                                                     const uint8_t& portIndex) {
  qDebug() << "Request Rules Update: Type: " << ruleType << " Port: " << portIndex;
}

void Ovra9_Form::_slot_PowerRuleWidget_RequestRuleIndex(const PDTypes::PowerRuleType_t& ruleType,
                                                        const int& requestedIndex, const uint8_t& portIndex) {
  qDebug() << "Request Rule (Partner Source): Type: " << ruleType << " Port: " << portIndex
           << " requested Index: " << requestedIndex;
}

// A second request raises the existing window, even when it asks for another port or list. To edit
// a different list the user has to close the editor first.
void Ovra9_Form::_slot_PowerRuleEditor_Open(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex) {
  if (editor) {
    // The open editor goes on showing its own list.
    editor->show();
    editor->raise();
    editor->activateWindow();
    return;
  }
  // Has to come before the cached lists are read, since those reads do not check their indexes.
  if (!inRecord(ruleType, portIndex)) return;
  editor = new PowerRuleEditor_Widget(ruleType, portIndex, _cachedRules(ruleType, portIndex),
                                      _cachedEnables(ruleType, portIndex), nullptr);
  // A window of its own that never keeps the program running.
  editor->setAttribute(Qt::WA_QuitOnClose, false);
  connect(editor, &PowerRuleEditor_Widget::sig_PowerRuleEditor_Closed, this, &Ovra9_Form::_slot_PowerRuleEditor_Closed);
  connect(editor, &PowerRuleEditor_Widget::sig_RequestNewPowerRules, this,
          &Ovra9_Form::_slot_PowerRuleEditor_NewRules);
  // Shares its slot with the rule lists, so an enable changed in either place is requested in the
  // same way.
  connect(editor, &PowerRuleEditor_Widget::sig_SetRuleEnable, this, &Ovra9_Form::_slot_SetRuleEnable);
  connect(editor, &PowerRuleEditor_Widget::sig_SetNewRule, this, &Ovra9_Form::_slot_SetNewRule);
  connect(editor, &PowerRuleEditor_Widget::sig_SetDefaultRule, this, &Ovra9_Form::_slot_SetDefaultRule);
  editor->show();
}

// Answers from the cache at once and sends no request to the hub. The editor therefore gets the
// words and enables of the last record held, for the list named in the signal.
void Ovra9_Form::_slot_PowerRuleEditor_NewRules(const PDTypes::PowerRuleType_t& ruleType, const uint8_t& portIndex) {
  if (!editor) return;
  qDebug() << "New Rules - Port: " << portIndex << " RuleType: " << ruleType;
  if (!inRecord(ruleType, portIndex)) return;
  editor->setRules(_cachedRules(ruleType, portIndex));
  editor->setEnables(_cachedEnables(ruleType, portIndex));
}

void Ovra9_Form::_slot_PowerRuleEditor_Closed() {
  // This slot runs on a signal from the editor itself, so deleting it at once could destroy an
  // object whose code is still running. Clearing the pointer right away lets the next open request
  // build a new editor and keeps updates away from the old one.
  if (editor) editor->deleteLater();
  editor = nullptr;
}
