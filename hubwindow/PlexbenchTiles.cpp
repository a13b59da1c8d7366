// The hub window's port tiles: the per-port reports, the user's switches
// and limits, the sparklines and the plot dialogs they open.

#include <QCheckBox>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

#include "ClickToEditLabel.h"
#include "HubClock.h"
#include "PlotWindow.h"
#include "Plexbench.h"
#include "QuelSpinBox.h"
#include "QuelWorker.h"
#include "ui_Plexbench.h"

namespace {

// Lights a data speed box in `colour`, or clears it (nullptr). A lit box
// that the 4-port model has disabled keeps its text dark enough to read.
void highlightSpeed(QCheckBox* box, const char* colour) {
  box->setStyleSheet(colour ? QString("QCheckBox { background-color: %1; }").arg(colour)
                            : QString("QCheckBox { background-color: none; }"));
  // A default palette makes the box take its parent's colours again, which undoes the darker text
  // of an earlier lit state.
  QPalette palette;  // inherited
  if (colour) {
    palette = box->palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(80, 80, 80));
  }
  box->setPalette(palette);
}

// Fixes a label's size to fit `widest` in its font.
void fixLabelSize(QLabel* label, const char* widest) {
  // A style sheet's font may not be applied before the widget is polished, and the sizes below
  // would then be measured in another font.
  label->ensurePolished();
  const QMargins m = label->contentsMargins();
  const QFontMetrics metrics = label->fontMetrics();
  // Takes the larger of the present hint and the width of widest with its margins, so that neither
  // text is cut off. The height comes from the present text, which is enough for one line.
  label->setFixedSize(std::max(label->sizeHint().width(), metrics.horizontalAdvance(widest) + 2 * label->margin() +
                                                             m.left() + m.right()),
                      label->sizeHint().height());
}

}  // namespace

// Finds a form widget by its object name with the port appended: "spinBox_USB" and 3 give
// spinBox_USB3. It returns null when there is no such widget of type T, and the results are used
// unchecked, so the form must hold each name for ports 0 to 7.
template <typename T>
T* Plexbench::tileWidget(const char* name, int port) const {
  return findChild<T*>(QString("%1%2").arg(name).arg(port));
}

void Plexbench::init_gui() {
  for (QLabel* value : {ui->labelModel, ui->labelSerialNumber, ui->labelFirmwareVersion, ui->labelUptime,
                        ui->labelInputVoltage, ui->labelSystemTemperature})
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (int i = 0; i < kPorts; ++i) {
    // An empty state keeps its line and takes the tile's spare height, so
    // that the rows of all tiles line up.
    QLabel* state = tileWidget<QLabel>("labelErrorStatusUSB", i);
    state->clear();
    state->setMinimumHeight(state->fontMetrics().height());
    state->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    state->setSizePolicy(state->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    voltageSparklines[i] = tileWidget<QCustomPlot>("voltageSparklinePort", i);
    currentSparklines[i] = tileWidget<QCustomPlot>("currentSparklinePort", i);
    voltageLabels[i] = tileWidget<QLabel>("labelVoltageUSB", i);
    currentLabels[i] = tileWidget<QLabel>("labelCurrentUSB", i);
    nameLabels[i] = tileWidget<ClickToEditLabel>("clickToEdit_p", i);
    // The labels that change at every poll keep one size, wide enough for
    // any reading, so that a new text repaints the label alone instead of
    // laying out the whole window again.
    fixLabelSize(voltageLabels[i], "-00.000 V");
    fixLabelSize(currentLabels[i], "-00.000 A");
    setupVoltageSparkline(voltageSparklines[i]);
    setupCurrentSparkline(currentSparklines[i]);

    QSpinBox* limit = tileWidget<QSpinBox>("spinBox_USB", i);
    // The range comes first because setValue() clamps to the range in force, and a spin box's
    // default maximum is 99.
    limit->setRange(0, 4095);
    limit->setValue(4095);
    tileWidget<QLabel>("saveResetFlag", i)->hide();
  }
  // The slot after the ports holds the hub's own name label, which is not numbered like the others
  // and so is set apart from the loop.
  nameLabels[kPorts] = ui->clickToEdit_hub_system;
  fixLabelSize(ui->labelUpdateRate, "00000.0Hz");
  ui->saveResetFlag->hide();
}

namespace {

// Reduces a plot to a bare curve on the window's background with a fixed vertical range. A reading
// outside low to high is still stored but drawn beyond the edge.
void styleSparkline(QCustomPlot* plot, const QColor& pen, double low, double high) {
  plot->legend->setVisible(false);
  plot->axisRect()->setAutoMargins(QCP::msNone);
  plot->axisRect()->setMargins(QMargins(0, 0, 0, 0));
  plot->setBackground(QBrush(plot->palette().color(QPalette::Window), Qt::SolidPattern));
  plot->xAxis->setVisible(false);
  plot->yAxis->setVisible(false);
  // Becomes graph 0, the index by which handlePortVoltageCurrent() and updatePlots() reach the
  // data, so it must be added before either runs.
  plot->addGraph()->setPen(QPen(pen));
  plot->yAxis->setRange(low, high);
}

}  // namespace

void Plexbench::setupVoltageSparkline(QCustomPlot* plot) { styleSparkline(plot, Qt::blue, 4.5, 5.5); }
// The lower bound lies just under zero, so that the curve of an idle port is not drawn on the
// border itself.
void Plexbench::setupCurrentSparkline(QCustomPlot* plot) { styleSparkline(plot, Qt::red, -0.05, 6.0); }

// The tiles' user slots, alike for every port.
void Plexbench::connectTiles() {
  for (int n = 0; n < kPorts; ++n) {
    // The check boxes use clicked and not toggled: only a user's action emits it, so the
    // setChecked() calls of the report handlers send nothing back to the hub.
    connect(tileWidget<QCheckBox>("checkBoxDataUSB", n), &QCheckBox::clicked, this, [this, n](bool checked) {
      emit userChangedUSBDataState(n, checked);
      // The combined box stands for both speeds, so one click sends the general request and then
      // one for each speed, in this order.
      emit Sig_userChangedUSBDataState_SS(n, checked);
      emit Sig_userChangedUSBDataState_HS(n, checked);
    });
    connect(tileWidget<QCheckBox>("checkBoxDataHS_USB", n), &QCheckBox::clicked, this,
            [this, n](bool checked) { emit Sig_userChangedUSBDataState_HS(n, checked); });
    connect(tileWidget<QCheckBox>("checkBoxDataSS_USB", n), &QCheckBox::clicked, this,
            [this, n](bool checked) { emit Sig_userChangedUSBDataState_SS(n, checked); });
    connect(tileWidget<QCheckBox>("checkBoxPowerUSB", n), &QCheckBox::clicked, this,
            [this, n](bool checked) { emit userChangedUSBPowerState(n, checked); });
    connect(tileWidget<QCheckBox>("checkBoxPortUSB", n), &QCheckBox::clicked, this,
            [this, n](bool checked) { emit userChangedUSBPortEnableState(n, checked); });
    connect(tileWidget<QCheckBox>("checkBoxPortModeUSB", n), &QCheckBox::clicked, this, [this, n](bool checked) {
      // Only the large model raises the tile's flag; Slot_Secondary_GUI_Init() hides it again.
      if (connectedModel() == kLargeHub) tileWidget<QLabel>("saveResetFlag", n)->show();
      emit userChangedPortMode(n, checked);
    });
    // A limit the user did not change since the last report or request
    // stays unsent when its box loses the focus.
    QSpinBox* limit = tileWidget<QSpinBox>("spinBox_USB", n);
    connect(limit, &QSpinBox::editingFinished, this, [this, n, limit] {
      if (quelspin::takeUserChange(limit)) setPortCurrentLimit(n, limit->value());
    });
  }
}

// Anything but the small model counts as eight ports, so an unknown model gets all tiles updated.
int Plexbench::portCount() { return connectedModel() == kSmallHub ? 4 : 8; }

// Fits the tiles to the connected model. On the small one, tiles 4 to 7 are disabled, and so are
// the separate speed boxes of every tile, which leaves the combined box as the only data switch.
void Plexbench::Slot_Secondary_GUI_Init() {
  if (connectedModel() == kSmallHub) {
    for (int n = 4; n < kPorts; ++n) tileWidget<QWidget>("groupBox_USB", n)->setEnabled(false);
    for (int n = 0; n < kPorts; ++n) {
      tileWidget<QCheckBox>("checkBoxDataSS_USB", n)->setEnabled(false);
      QCheckBox* hs = tileWidget<QCheckBox>("checkBoxDataHS_USB", n);
      hs->setEnabled(false);
      hs->setChecked(true);
    }
  }
  for (int n = 0; n < kPorts; ++n) tileWidget<QLabel>("saveResetFlag", n)->hide();
  ui->saveResetFlag->hide();
}

void Plexbench::handlePortVoltageCurrent(int channel, int32_t microVolts, int32_t microAmps) {
  // The channel indexes the arrays below; one out of range is dropped without a log entry, unlike
  // in handleHubState().
  if (channel < 0 || channel >= kPorts) return;
  const double t = static_cast<double>(hubclock::nowMs() - startTimeMs) / 1000.0;
  const double volts = microVolts / 1e6;
  const double amps = microAmps / 1e6;
  QCPGraph* v = voltageSparklines[channel]->graph(0);
  QCPGraph* a = currentSparklines[channel]->graph(0);
  v->addData(t, volts);
  a->addData(t, amps);
  // updatePlots() trims to 16 s, but only for the ports it redraws; this wider bound keeps the
  // data of the others from growing without end. At t = 100, points before 68 go.
  v->data()->removeBefore(t - 32);
  a->data()->removeBefore(t - 32);
  // Passed on in the units received, before any rounding for the labels.
  plotWindows[channel]->handlePortVoltageCurrent(channel, microVolts, microAmps);
  voltageLabels[channel]->setText(QString("%1 V").arg(volts, 0, 'f', 3));
  currentLabels[channel]->setText(QString("%1 A").arg(amps, 0, 'f', 3));
}

void Plexbench::updatePlots() {
  const double t = static_cast<double>(hubclock::nowMs() - startTimeMs) / 1000.0;
  const int ports = portCount();
  for (int i = 0; i < ports; ++i) {
    for (QCustomPlot* plot : {voltageSparklines[i], currentSparklines[i]}) {
      // Shows 16 s ending a quarter second after now: at t = 100 the axis runs from 84.25 to
      // 100.25. Points before 84 are removed below, a little beyond the left edge, so that the
      // curve can still enter from outside the view.
      plot->xAxis->setRange(t - 15.75, t + 0.25);
      plot->graph(0)->data()->removeBefore(t - 16);
      // Queued, so that repeated requests before the event loop runs again cost one drawing.
      plot->replot(QCustomPlot::rpQueuedReplot);
    }
  }
}

// Splits the hub's mode word into the boxes of each tile. Port i has its HS data bit at 2i, its
// power bit at 2i + 1 and its SS data bit at 2i + 16. For port 1 these are bits 2, 3 and 18.
void Plexbench::handleHubMode(uint32_t hubMode) {
  const int ports = portCount();
  const uint8_t model = connectedModel();
  for (int i = 0; i < ports; ++i) {
    const uint32_t w = hubMode >> (2 * i);
    const bool hs = w & 1u, ss = w & (1u << 16);
    // Packs the two data bits into the mode that Slot_HandleDataSpeed() takes: 3 for both, 2 for
    // SS alone, 1 for HS alone, 0 for neither.
    Slot_HandleDataSpeed(i, hs && ss ? 3 : ss ? 2 : hs ? 1 : 0);
  }
  for (int i = 0; i < ports; ++i) Slot_HandlePower(i, (hubMode >> (2 * i + 1)) & 1u);
  // A port shows as on only when all bits of the mask are set. A word of 0x3 turns port 0 on for
  // the small model, but for the others the SS bit is needed too, as in 0x10003.
  const uint32_t mask = model == kSmallHub ? 0x3u : 0x10003u;
  for (int i = 0; i < ports; ++i) Slot_HandlePort(i, ((hubMode >> (2 * i)) & mask) == mask);
}

void Plexbench::Slot_HandleDataSpeed(int channel, int mode) {
  if (channel < 0 || channel >= kPorts || mode < 0 || mode > 3) return;
  const bool four = connectedModel() == kSmallHub;
  // The three tables are indexed by mode. On the small model, mode 1 already ticks the combined
  // box, as HS is all the data it has, and SS is never ticked. On the others the combined box
  // needs mode 3.
  const bool data[4] = {false, four, false, true};
  const bool hs[4] = {false, true, false, true};
  const bool ss[4] = {false, false, !four, !four};
  tileWidget<QCheckBox>("checkBoxDataUSB", channel)->setChecked(data[mode]);
  tileWidget<QCheckBox>("checkBoxDataHS_USB", channel)->setChecked(hs[mode]);
  tileWidget<QCheckBox>("checkBoxDataSS_USB", channel)->setChecked(ss[mode]);
}

void Plexbench::Slot_HandlePower(int channel, bool checked) {
  if (channel >= 0 && channel < kPorts) tileWidget<QCheckBox>("checkBoxPowerUSB", channel)->setChecked(checked);
}

void Plexbench::Slot_HandlePort(int channel, bool checked) {
  if (channel >= 0 && channel < kPorts) tileWidget<QCheckBox>("checkBoxPortUSB", channel)->setChecked(checked);
}

void Plexbench::handleHubState(int channel, QString stateStr, int8_t spd) {
  if (channel < 0 || channel >= kPorts) {
    handleLogString(QString("Uknown channel in handleHubState signal %1").arg(channel));
    return;
  }
  tileWidget<QLabel>("labelErrorStatusUSB", channel)->setText(stateStr);
  // At most one box is lit: HS for 1, SS for 2. Any other speed clears both, so a highlight does
  // not outlast the connection it showed.
  highlightSpeed(tileWidget<QCheckBox>("checkBoxDataHS_USB", channel), spd == 1 ? "#ffff00" : nullptr);
  highlightSpeed(tileWidget<QCheckBox>("checkBoxDataSS_USB", channel), spd == 2 ? "#66ff33" : nullptr);
}

void Plexbench::handleHubErrorStatus(int channel, QString errorStr) {
  // An empty text means there is nothing to report. The channel is not checked because it is only
  // printed, never used as an index.
  if (!errorStr.isEmpty()) handleLogString(QString("Error on port%1: %2").arg(channel).arg(errorStr));
}

void Plexbench::handlePortCurrentLimit(int channel, uint32_t microAmps) {
  if (channel < 0 || channel >= kPorts) {
    handleLogString(QString("Uknown channel in handlePortCurrentLimit signal %1").arg(channel));
    return;
  }
  // Whole milliamps, rounded down: 500999 gives 500.
  const uint32_t milliAmps = microAmps / 1000;
  QSpinBox* limit = tileWidget<QSpinBox>("spinBox_USB", channel);
  // The limit is applied before the cast to int, so 5000000 microamps, or 5000 mA, shows as 4095.
  limit->setValue(milliAmps > 4095 ? 4095 : static_cast<int>(milliAmps));
  // Without this, leaving the box could send the hub's own limit back as if the user had set it.
  quelspin::noteShownValue(limit);
}

void Plexbench::handlePortMode(int channel, uint8_t mode) {
  if (channel < 0 || channel >= kPorts) {
    handleLogString(QString("Uknown channel in handlePortMode signal %1").arg(channel));
    return;
  }
  // Only 1 ticks the box; every other mode clears it.
  tileWidget<QCheckBox>("checkBoxPortModeUSB", channel)->setChecked(mode == 1);
}

// Turns the user's milliamps into microamps and fits them to what is sent for each model. The box
// allows at most 4095, so the product of 4095000 stays well within 32 bits.
void Plexbench::setPortCurrentLimit(int channel, int milliAmps) {
  uint32_t u = static_cast<uint32_t>(milliAmps < 0 ? 0 : milliAmps) * 1000u;
  const uint8_t model = connectedModel();
  if (model == kLargeHub) {
    // Keeps the request within 1000 to 4095000, so an entry of 0 is sent as 1 mA and not as zero.
    u = u <= 1000 ? 1000 : u >= 4095000 ? 4095000 : u;
  } else if (model == kSmallHub) {
    // Must stay in ascending order, since the loop takes the first step that is not below the
    // request: 600 mA is 600000, passes 500000 and is sent as 900000. A request of 2600 mA passes
    // every step and is sent as 0.
    static const uint32_t steps[] = {500000, 900000, 1000000, 1200000, 1500000, 1800000, 2000000, 2500000};
    uint32_t stepped = 0;  // above the last step
    for (uint32_t s : steps) {
      if (u <= s) {
        stepped = s;
        break;
      }
    }
    u = stepped;
  } else {
    // For an unknown model the request is still sent, but as 0.
    u = 0;
  }
  emit userChangedPortCurrentLimit(channel, u);
}

void Plexbench::plotClick() {
  int port = -1;
  for (int i = 0; i < kPorts; ++i) {
    // All sparklines share this slot, so the sender tells which tile was pressed; a call without a
    // matching sender leaves port at -1.
    if (sender() == voltageSparklines[i] || sender() == currentSparklines[i]) port = i;
  }
  // The upper four tiles open their plot only while the large model is connected.
  if (port < 0 || (port >= 4 && connectedModel() != kLargeHub)) return;
  PlotWindow* plot = plotWindows[port];
  // Also brings back a minimised window; the two calls after it give it the focus and put it in
  // front.
  plot->showNormal();
  plot->activateWindow();
  plot->raise();
}

QString Plexbench::defaultName(int index) {
  // Index kPorts means the hub itself. Larger or negative indexes are not caught here, so callers
  // check the range first.
  return index < kPorts ? QString("Port %1").arg(index) : QString("My Tessivar Hub");
}

void Plexbench::handle_clickToEditLabel_Changed(QString name, int index) {
  qDebug() << "name label changed" << index;
  // Names are stored on the hub as lines of key=value text.
  name.replace("=", ":").replace("\n", " ").replace("\r", " ");
  // A name edited to nothing becomes the default both on the label and in the request sent, so the
  // hub is not asked to store an empty one. The range check guards the array access.
  if (name.isEmpty() && index >= 0 && index <= kPorts) {
    name = defaultName(index);
    nameLabels[index]->setText(name);
  }
  // Ports and the hub itself are named through different signals, so index 7 goes out as a port
  // name and index 8 as the system name.
  if (index >= 0 && index < kPorts) emit portNameChanged(name, index);
  else if (index == kPorts) emit systemNameChanged(name);
  else qDebug() << "invalid index in handle_clickToEditLabel_Changed " << index;
}

void Plexbench::slot_handleNameChanged(QString name, int index) {
  // Unlike a user's edit, a name from the hub is only shown: setText() reports nothing, so it is
  // not sent back.
  qDebug() << "GUI handling name data from quel " << index << " " << name;
  // A name the hub does not hold shows the label's default.
  if (index >= 0 && index <= kPorts) nameLabels[index]->setText(name.isEmpty() ? defaultName(index) : name);
}
