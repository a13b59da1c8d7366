/*
 * Plots measured values as coloured lines over time, with a check box for each line. A check box
 * and its graph are created together and share one index, which addMeasurement() and updatePlot()
 * rely on. Callers push samples with absolute times, which are stored relative to startTime, then
 * call updatePlot() to move the time axis, drop old points, apply the check boxes and queue a
 * redraw. Drags and zooms of the left axis pass through a handler that holds it within the voltage
 * limits.
 */
#include "MultiVoltage_PlotWindow.h"

#include <QCheckBox>
#include <QDebug>
#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>
#include <utility>

#include "QuelForms/QuelSparkline.h"
#include "ui_MultiVoltage_PlotWindow.h"

MultiVoltage_PlotWindow::MultiVoltage_PlotWindow(QWidget* parent)
    : QDialog(parent), ui(new Ui::MultiVoltage_PlotWindow), clock(quelspark::wallClock) {
  ui->setupUi(this);
  setupPlot();
  // Zero of the time axis. It is read through the clock, so the clock has to be set by this point.
  startTime = seconds();
  ui->plotWidget->setNotAntialiasedElements(QCP::aeAll);
}

MultiVoltage_PlotWindow::MultiVoltage_PlotWindow(double minV, double maxV, double minA, double maxA,
                                                 QWidget* parent)
    : QDialog(parent),
      ui(new Ui::MultiVoltage_PlotWindow),
      minVolts(minV),
      maxVolts(maxV),
      minAmps(minA),
      maxAmps(maxA),
      clock(quelspark::wallClock) {
  ui->setupUi(this);
  setupPlot(minV, maxV, minA, maxA);
  startTime = seconds();
  ui->plotWidget->setNotAntialiasedElements(QCP::aeAll);
}

MultiVoltage_PlotWindow::~MultiVoltage_PlotWindow() {
  // The layout gave each check box a Qt parent. Deleting it here also takes it off that parent's
  // child list, so it is not deleted again with the rest of the dialog.
  for (QCheckBox*& selector : channelSelectors) {
    delete selector;
    selector = nullptr;
  }
  channelCount = 0;
  delete ui;
}

// Points already stored keep their offsets from the old start, so a new clock belongs before the
// first sample.
void MultiVoltage_PlotWindow::setClock(quelspark::Clock c) {
  clock = std::move(c);
  startTime = seconds();
}

void MultiVoltage_PlotWindow::styleAxis(QCPAxis* axis) {
  const QPen white(Qt::white, 1);
  axis->setBasePen(white);
  axis->setTickPen(white);
  axis->setSubTickPen(white);
  axis->grid()->setPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
  axis->grid()->setSubGridPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
  axis->grid()->setZeroLinePen(Qt::NoPen);
}

void MultiVoltage_PlotWindow::setupCommon() {
  QCustomPlot* plot = ui->plotWidget;
  setWindowTitle(QStringLiteral("Quelbench: Voltage Plot"));
  ui->titleText->hide();
  styleAxis(plot->xAxis);
  styleAxis(plot->yAxis);
  plot->setBackground(QBrush(palette().color(QPalette::Window)));
  QLinearGradient gradient(0, 0, 0, 350);
  gradient.setColorAt(0, QColor(80, 80, 80));
  gradient.setColorAt(1, QColor(30, 30, 30));
  plot->axisRect()->setBackground(QBrush(gradient));
  // Set before the connection below, so this first range does not run through the clamping
  // handler.
  plot->yAxis->setRange(minVolts, maxVolts);
  plot->yAxis->setNumberFormat(QStringLiteral("f"));
  plot->yAxis->setNumberPrecision(3);
  plot->yAxis->setLabel(QStringLiteral("Volts"));
  plot->yAxis->setLabelPadding(22);
  plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot->axisRect()->setRangeDrag(Qt::Vertical);
  plot->axisRect()->setRangeZoom(Qt::Vertical);
  // With no horizontal axis given and just the left one named, the mouse moves neither the time
  // axis nor the amps axis.
  plot->axisRect()->setRangeDragAxes(nullptr, plot->yAxis);
  plot->axisRect()->setRangeZoomAxes(nullptr, plot->yAxis);
  connect(plot->yAxis, qOverload<const QCPRange&, const QCPRange&>(&QCPAxis::rangeChanged), this,
          &MultiVoltage_PlotWindow::handleVerticalAxisRangeChange);
  // The top side is left out, so it keeps the zero margin set next, while the other three are
  // sized to fit their labels.
  plot->axisRect()->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
  plot->axisRect()->setMargins(QMargins(0, 0, 0, 0));
  QSharedPointer<QCPAxisTickerTime> ticker(new QCPAxisTickerTime);
  ticker->setTimeFormat(QStringLiteral("%h:%m:%s"));
  plot->xAxis->setTicker(ticker);
  plot->xAxis->setLabel(QStringLiteral("Time"));
  // Both layers must exist before anything is put on them by name. The grids go below the main
  // layer, and addChannel() puts the graphs above it.
  plot->addLayer(QStringLiteral("abovemain"), plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
  plot->addLayer(QStringLiteral("belowmain"), plot->layer(QStringLiteral("main")), QCustomPlot::limBelow);
  plot->xAxis->grid()->setLayer(QStringLiteral("belowmain"));
  plot->yAxis->grid()->setLayer(QStringLiteral("belowmain"));
}

void MultiVoltage_PlotWindow::setupPlot() {
  setupCommon();
  ui->plotWidget->xAxis->setLabelPadding(0);
}

// The volt limits are unnamed here because setupCommon() takes them from the members, which the
// constructor fills first.
void MultiVoltage_PlotWindow::setupPlot(double, double, double minA, double maxA) {
  setupCommon();
  QCustomPlot* plot = ui->plotWidget;
  plot->yAxis->setVisible(true);
  QCPAxis* amps = plot->yAxis2;
  styleAxis(amps);
  amps->setRange(minA, maxA);
  amps->setNumberFormat(QStringLiteral("f"));
  amps->setNumberPrecision(3);
  amps->setLabel(QStringLiteral("Amps"));
  amps->setLabelPadding(20);
  amps->setVisible(true);
  amps->grid()->setLayer(QStringLiteral("belowmain"));
  plot->xAxis->setLabelPadding(10);
}

// Spreads the hues by index and makes odd rows paler. Index 10 in row 1 gives 10 / 19 * 224 =
// 117.9, so hue 117, and saturation 255 - 190 = 65. A null output pointer is skipped.
void MultiVoltage_PlotWindow::getHSVfromChan(int index, int row, int* hue, int* saturation, int* value) {
  if (hue) *hue = static_cast<int>((static_cast<float>(index) / 19.0f) * 224.0f) % 360;
  if (saturation) *saturation = 255 - (row % 2) * 190;
  if (value) *value = 255;
}

// Channels are indexed by the order of these calls; `channel` merely supplies the label when the
// name is empty.
void MultiVoltage_PlotWindow::addChannel(int channel, int row, int column, int axis, QString name, QColor colour) {
  if (channelCount >= kMaxChannels) {
    qDebug() << "MultiVoltage_PlotWindow::addChannel: Out of channel selector space";
    return;
  }
  if (name.isEmpty()) name = QString::number(channel);
  auto* selector = new QCheckBox(name);
  selector->setCheckable(true);
  selector->setEnabled(true);
  selector->setChecked(true);
  channelSelectors[channelCount] = selector;
  ui->grid_channelSelectors->addWidget(selector, row, column);
  QCustomPlot* plot = ui->plotWidget;
  // The plot numbers its graphs in the order they are added, so this one gets the index
  // channelCount, the same as its check box. Adding or removing graphs elsewhere would break that
  // match.
  QCPGraph* graph = plot->addGraph(plot->xAxis, axis == 0 ? plot->yAxis : plot->yAxis2);
  if (!colour.isValid()) {
    int hue = 0, saturation = 0;
    getHSVfromChan(channelCount, row, &hue, &saturation, nullptr);
    selector->setStyleSheet(
        QStringLiteral("background-color: hsv(%1, %2, %3); border-radius: 3px;").arg(hue).arg(saturation).arg(255));
    graph->setPen(QPen(QColor::fromHsv(hue, saturation, 255, 255), 1));
  } else {
    selector->setStyleSheet(QStringLiteral("background: rgb(%1, %2, %3); border-radius: 3px;")
                                .arg(colour.red())
                                .arg(colour.green())
                                .arg(colour.blue()));
    graph->setPen(QPen(colour, 1));
  }
  graph->setLineStyle(QCPGraph::lsLine);
  graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
  graph->setLayer(QStringLiteral("abovemain"));
  ++channelCount;
}

// Stores the time as an offset: with startTime 1000, a sample at 1012.5 lands at 12.5. The check
// box test also keeps graph(index) from being asked for a graph that does not exist.
void MultiVoltage_PlotWindow::addMeasurement(int index, double timeSeconds, double value) {
  if (index < 0 || index >= kMaxChannels || !channelSelectors[index]) return;
  ui->plotWidget->graph(index)->addData(timeSeconds - startTime, value);
}

void MultiVoltage_PlotWindow::bringToFront() {
  showNormal();
  activateWindow();
  raise();
}

void MultiVoltage_PlotWindow::updatePlot() {
  QCustomPlot* plot = ui->plotWidget;
  // The same offset as in addMeasurement(). At 70 seconds with auto-scroll on, the view runs from
  // 20 to 70.
  const double now = seconds() - startTime;
  const bool scroll = ui->autoScrollCheckBox->isChecked();
  if (scroll)
    plot->xAxis->setRange(now - kScrollSeconds, now);
  else
    plot->xAxis->rescale(false);  // every graph, shown or not
  for (int i = 0; i < kMaxChannels; ++i) {
    if (!channelSelectors[i]) continue;
    QCPGraph* graph = plot->graph(i);
    // These points are gone for good: switching auto-scroll off later rescales to what is still
    // held.
    if (scroll) graph->data()->removeBefore(now - kScrollSeconds);
    graph->setVisible(channelSelectors[i]->isChecked());
  }
  plot->replot(QCustomPlot::rpQueuedReplot);
}

// Clamps the axis to the voltage limits and keeps it at least 0.01 wide. With limits of ±10.5, a
// drag to -12..8 becomes -10.5..8; a zoom to 1.000..1.004 is widened around 1.002 to 0.997..1.007.
void MultiVoltage_PlotWindow::handleVerticalAxisRangeChange(QCPRange, QCPRange) {
  const QCPRange range = ui->plotWidget->yAxis->range();
  double lower = std::max(minVolts, range.lower);
  double upper = std::min(maxVolts, range.upper);
  if (lower > upper) std::swap(lower, upper);
  if (upper - lower < 0.01) {
    const double centre = (lower + upper) / 2.0;
    lower = centre - 0.005;
    upper = centre + 0.005;
  }
  // This emits rangeChanged and enters the handler again. The chain ends when the range needs no
  // further change, because the axis ignores a range equal to its own.
  ui->plotWidget->yAxis->setRange(lower, upper);
}

// An axis number other than 0 or 1 gives null, and the three setters below then do nothing.
// addChannel() differs: there every non-zero number means the right axis.
QCPAxis* MultiVoltage_PlotWindow::valueAxis(int axis) const {
  if (axis == 0) return ui->plotWidget->yAxis;
  if (axis == 1) return ui->plotWidget->yAxis2;
  return nullptr;
}

void MultiVoltage_PlotWindow::yAxisEnable(int axis, bool visible) {
  if (QCPAxis* a = valueAxis(axis)) a->setVisible(visible);
}

void MultiVoltage_PlotWindow::yAxisSetLabel(int axis, QString label) {
  if (QCPAxis* a = valueAxis(axis)) a->setLabel(label);
}

void MultiVoltage_PlotWindow::yAxisPrecision(int axis, int digits) {
  if (QCPAxis* a = valueAxis(axis)) a->setNumberPrecision(digits);
}

void MultiVoltage_PlotWindow::keyPressEvent(QKeyEvent* event) {
  // QDialog would treat Escape as a rejection and hide the window.
  if (event->key() == Qt::Key_Escape) return;
  if (event->matches(QKeySequence::Close)) {
    hide();
    return;
  }
  QDialog::keyPressEvent(event);
}
