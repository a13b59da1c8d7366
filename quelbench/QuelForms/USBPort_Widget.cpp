/*
 * Shows one hub port as a tile and turns the user's edits into request signals. Samples arrive
 * through slot_AddSample, which keeps the newest value per graph type and appends it to the plot;
 * nothing is painted until slot_replotSparkLines runs. Port mode, speed and power are cached, so a
 * repeated value leaves the controls alone. An edit changes one bit field of its cached word and
 * emits the whole word.
 */
#include "QuelForms/USBPort_Widget.h"

#include <QDebug>
#include <QSignalBlocker>

#include "QuelRails.h"
#include "QuelSparkline.h"
#include "QuelTables.h"
#include "models/PDTypes.h"
#include "qcustomplot.h"
#include "ui_USBPort_Widget.h"

namespace {

// Per graph type: pen, vertical half range and unit letter.
struct GraphLook {
  Qt::GlobalColor pen;
  double range;
  const char* unit;
};
// Indexed by GraphType, so the rows must keep the order of that enum.
constexpr GraphLook kLooks[USBPort_Widget::kGraphs] = {
    {Qt::blue, 20.5, "V"}, {Qt::red, 5.05, "A"}, {Qt::blue, 20.5, "V"}, {Qt::red, 5.05, "A"}};

}  // namespace

USBPort_Widget::USBPort_Widget(const USBPort_Widget_Config& config_, QWidget* parent)
    : QWidget(parent), ui(new Ui::USBPortForm), config(config_) {
  ui->setupUi(this);
  pd_registerMetaTypes();  // the signals' uint8_t
  for (QLabel* label : {ui->label_VCONN_Current, ui->label_VCONN_Voltage, ui->label_Current, ui->label_Voltage})
    label->setText(QStringLiteral("0.0"));
  // Both arrays follow the GraphType order, because t indexes them and is also cast to the type.
  QCustomPlot* const plots[] = {ui->sparkline_Voltage, ui->sparkline_Current, ui->sparkline_VCONN_Voltage,
                                ui->sparkline_VCONN_Current};
  QLabel* const labels[] = {ui->label_Voltage, ui->label_Current, ui->label_VCONN_Voltage, ui->label_VCONN_Current};
  for (int t = 0; t < kGraphs; ++t) {
    if (_plot(t)) {
      _configureGraph(static_cast<GraphType>(t), plots[t]);
      continue;
    }
    plots[t]->hide();
    labels[t]->hide();
    if (t == VCONN_VOLTAGE || t == VCONN_CURRENT) ui->label_VCONN->hide();
  }
  // Runs after the graphs are set up, since it fixes their height for the small tile. No speed is
  // cached yet, so the speed label is not written here.
  setLarge(false);
  resize(minimumSizeHint());
}

USBPort_Widget::~USBPort_Widget() { delete ui; }

// Null doubles as the test for a graph the configuration leaves out; the other methods rely on it
// instead of reading the flags again.
QCustomPlot* USBPort_Widget::_plot(int type) const {
  switch (type) {
    case VBUS_VOLTAGE: return config.vbusVoltageGraph ? ui->sparkline_Voltage : nullptr;
    case VBUS_CURRENT: return config.vbusCurrentGraph ? ui->sparkline_Current : nullptr;
    case VCONN_VOLTAGE: return config.vconnVoltageGraph ? ui->sparkline_VCONN_Voltage : nullptr;
    case VCONN_CURRENT: return config.vconnCurrentGraph ? ui->sparkline_VCONN_Current : nullptr;
    default: return nullptr;
  }
}

// The _plot test also guards the array: a type outside 0 to 3 returns null before it is used as an
// index.
QLabel* USBPort_Widget::_valueLabel(int type) const {
  if (!_plot(type)) return nullptr;
  QLabel* const labels[] = {ui->label_Voltage, ui->label_Current, ui->label_VCONN_Voltage, ui->label_VCONN_Current};
  return labels[type];
}

void USBPort_Widget::_configureGraph(GraphType type, QCustomPlot* plot) {
  quelspark::setup(plot, -kLooks[type].range, kLooks[type].range, QColor(kLooks[type].pen));
}

void USBPort_Widget::setLarge(bool large_) {
  large = large_;
  for (int t = 0; t < kGraphs; ++t) {
    QCustomPlot* plot = _plot(t);
    if (!plot) continue;
    if (large) {
      // setFixedHeight below sets both the minimum and the maximum height, so both limits must be
      // lifted for the plot to grow again.
      plot->setMaximumSize(16777215, 16777215);
      plot->setMinimumSize(0, 0);
    } else {
      plot->setFixedHeight(25);
    }
  }
  if (!large) {
    resize(minimumSizeHint());
    update();
  }
  if (dataSpeed) ui->label_EnumerationSpeed_Value->setText(dataSpeedText(*dataSpeed, large));
}

// Needs a name list of at least eight entries. Example: 0x45 has bits 6, 2 and 0 set and gives
// names 6, 1 and 3; 0x05 lacks both group bits and gives name 0.
QString USBPort_Widget::dataSpeedText(uint8_t speed, bool large) {
  const QStringList& names = large ? DATA_SPEED_NAMES : DATA_SPEED_SHORT_NAMES;
  QStringList parts;
  // USB 2 speeds count only under bit 6, USB 3 speeds only under bit 7.
  if (speed & 0x40) {
    parts << names.at(6);
    for (int bit = 0; bit < 3; ++bit)
      if (speed & (1u << bit)) parts << names.at(bit + 1);
  }
  if (speed & 0x80) {
    parts << names.at(7);
    for (int bit = 3; bit < 5; ++bit)
      if (speed & (1u << bit)) parts << names.at(bit + 1);
  }
  return parts.isEmpty() ? names.at(0) : parts.join(QLatin1Char(' '));
}

// Bits 0 to 2 hold the power mode and bits 3 to 5 the data role: 0x0A means role 1 and power mode
// 2.
void USBPort_Widget::slot_PortMode(const uint32_t& mode) {
  if (mode != portMode) {
    portMode = mode;
    {
      // Refilling the list changes the current index; unblocked, that would run the role handler
      // and send a request nobody made.
      const QSignalBlocker blocker(ui->comboBox_PortDataRole);
      ui->comboBox_PortDataRole->clear();
      ui->comboBox_PortDataRole->addItems(large ? PORT_MODE_NAMES : PORT_MODE_SHORT_NAMES);
      const int role = static_cast<int>((mode >> 3) & 7);
      // "Control" is offered only on a control port, and only there; the
      // rows were just made, so every other row is shown.
      if (role < 3) {
        quelrail::hideRow(ui->comboBox_PortDataRole, 3);
      } else if (role == 3) {
        for (int r = 0; r < 3; ++r) quelrail::hideRow(ui->comboBox_PortDataRole, r);
      }
      // A role beyond the list selects no row instead of a wrong one.
      ui->comboBox_PortDataRole->setCurrentIndex(role < ui->comboBox_PortDataRole->count() ? role : -1);
    }
    // Needs no blocker, because this box's change handler is empty.
    ui->comboBox_PortPowerMode->clear();
    ui->comboBox_PortPowerMode->addItems(large ? CHARGING_MODE_NAMES : CHARGING_MODE_SHORT_NAMES);
    const int power = static_cast<int>(mode & 7);
    ui->comboBox_PortPowerMode->setCurrentIndex(power < ui->comboBox_PortPowerMode->count() ? power : -1);
  }
  ui->label_PortNumber->setText(QStringLiteral(" Port: ") + QString::number(config.portNumber) + QStringLiteral(" "));
}

// Samples for another port number are dropped, so one source can feed several tiles. Values come
// in millionths: 5000000 is stored as 5.0.
void USBPort_Widget::slot_AddSample(const GraphType_t& type, const uint8_t& portNumber, const int32_t& microValue,
                                    const double& timekey, const double& history) {
  if (portNumber != config.portNumber || type >= kGraphs) return;
  sampleTime[type] = timekey;
  historySeconds[type] = history;
  sampleValue[type] = microValue / 1000000.0;
  if (QCustomPlot* plot = _plot(type)) {
    plot->graph(0)->addData(timekey, sampleValue[type]);
    // Drops points older than the history span, which keeps the plot's data from growing without
    // end.
    plot->graph(0)->data()->removeBefore(timekey - history);
  }
}

// A hidden tile skips the work; its samples are still stored, so the next call after it is shown
// draws the current state.
void USBPort_Widget::slot_replotSparkLines() {
  if (!isVisible()) return;
  for (int t = 0; t < kGraphs; ++t) {
    QCustomPlot* plot = _plot(t);
    if (plot && plot->isVisible()) {
      // The axis ends at the newest sample: time 42 with a history of 10 shows 32 to 42.
      plot->xAxis->setRange(sampleTime[t] - historySeconds[t], sampleTime[t]);
      plot->replot(QCustomPlot::rpQueuedReplot);
    }
    if (QLabel* label = _valueLabel(t))
      label->setText(QString::number(sampleValue[t], 'f', 3) + QLatin1String(kLooks[t].unit));
  }
}

// The cache starts empty, not at 0, so a first speed of 0 is still written to the label.
void USBPort_Widget::slot_setDataSpeed(const uint8_t& speed) {
  if (dataSpeed && *dataSpeed == speed) return;
  dataSpeed = speed;
  ui->label_EnumerationSpeed_Value->setText(dataSpeedText(speed, large));
}

void USBPort_Widget::slot_setPowerEnable(const uint8_t& enable) {
  if (powerEnable && *powerEnable == enable) return;
  powerEnable = enable;
  // Without the blocker, showing a reported state would run the checkbox handler and send it back
  // as a request.
  const QSignalBlocker blocker(ui->checkbox_Power);
  ui->checkbox_Power->setChecked(enable == 1);
}

// Changes bit 0 and keeps the others: a cached 2 becomes 3 when checked. Caching the result means
// the same value coming back is ignored by slot_setPowerEnable.
void USBPort_Widget::on_checkbox_Power_stateChanged(int state) {
  uint8_t value = powerEnable.value_or(0);
  value = state ? static_cast<uint8_t>(value | 1u) : static_cast<uint8_t>(value & ~1u);
  powerEnable = value;
  emit sig_USBPortWidget_setPowerEnable(config.portNumber, value);
}

void USBPort_Widget::on_comboBox_PortDataRole_currentIndexChanged(int index) {
  qDebug() << "Port: " << config.portNumber << " Request " << PORT_MODE_NAMES.value(index);
  // Replaces bits 3 to 5 alone: 0x0A with index 3 becomes 0x1A, the power mode staying 2.
  portMode = (portMode & ~(7u << 3)) | ((static_cast<uint32_t>(index) & 7u) << 3);
  emit sig_USBPortWidget_setPortMode(config.portNumber, portMode);
}

// portState starts at 0 and changes nowhere else, so it reflects this checkbox and not a value
// reported to the tile.
void USBPort_Widget::on_checkbox_Port_stateChanged(int state) {
  portState = state ? (portState | 1u) : (portState & ~1u);
  emit sig_PortState(config.portNumber, portState);
}
