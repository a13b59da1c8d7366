/*
 * Plots one port's voltage and current against the seconds elapsed since a given start time.
 * setupVandIplots has to run first, for the dialog's own port: until then the graph pointers are
 * null, and samples and updates are dropped. Each sample then goes into both graphs under one key,
 * which lets the CSV export pair them by index, while updatePlots trims old points, moves the time
 * axes and asks for a repaint. Zooming or dragging a vertical axis passes through the range
 * handlers, which apply its limits.
 */
#include "PlotWindow.h"

#include <QDebug>
#include <QFile>
#include <QKeyEvent>
#include <QTextStream>

#include <algorithm>
#include <utility>

#include "HubClock.h"
#include "HubDialogs.h"
#include "ui_PlotWindow.h"

namespace {
constexpr double kWindowSeconds = 32.0;
}

PlotWindow::PlotWindow(int port_, long long startMs_, QWidget* parent)
    : QDialog(parent), ui(new Ui::PlotWindow), port(port_), startMs(startMs_) {
  // setupUi also connects on_saveCsvButton_clicked to its button by name, so renaming just one of
  // them breaks the link without a compile error.
  ui->setupUi(this);
}

PlotWindow::~PlotWindow() { delete ui; }

// Subtracts as integers, then scales: a clock 2500 ms past startMs gives 2.5. Samples and time
// axes both use this key, so they share one scale.
double PlotWindow::nowKey() const { return static_cast<double>(hubclock::nowMs() - startMs) / 1000.0; }

void PlotWindow::setupVandIplots(int port_) {
  if (port_ != port) return;
  setWindowTitle(QString("Plexbench: Port %1").arg(port));
  ui->titleText->setText(QString("USB Voltage and Current Port %1").arg(port));
  QFont bold = ui->titleText->font();
  bold.setWeight(QFont::DemiBold);
  ui->titleText->setFont(bold);

  QCustomPlot* plot = ui->plotWidget;
  plot->setToolTip("Scroll to zoom vertical axis.\nDrag to adjust vertical axis.\nDouble click axis to set log/linear scale.");
  // QCustomPlot starts with an axis rect of its own, which has to go before the two stacked ones
  // take its place.
  plot->plotLayout()->clear();
  voltageRect = new QCPAxisRect(plot);
  currentRect = new QCPAxisRect(plot);
  plot->plotLayout()->addElement(0, 0, voltageRect);
  plot->plotLayout()->addElement(1, 0, currentRect);
  plot->plotLayout()->setRowStretchFactors({9, 12});
  auto* margins = new QCPMarginGroup(plot);
  for (QCPAxisRect* rect : {voltageRect, currentRect}) {
    // Grouped side margins give both rects the same left and right edges, so equal times line up
    // even when one axis has wider labels. This works only on sides with auto margins, hence
    // msLeft and msRight in both setAutoMargins calls below.
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    rect->setupFullAxesBox(true);
    for (QCPAxis* axis : rect->axes()) {
      axis->setLayer("axes");
      axis->grid()->setLayer("grid");
    }
  }
  voltageGraph = plot->addGraph(voltageRect->axis(QCPAxis::atBottom), voltageRect->axis(QCPAxis::atLeft));
  voltageGraph->setPen(QPen(Qt::blue));
  currentGraph = plot->addGraph(currentRect->axis(QCPAxis::atBottom), currentRect->axis(QCPAxis::atLeft));
  currentGraph->setPen(QPen(Qt::red));
  plot->setBackground(QBrush(palette().color(QPalette::Window), Qt::SolidPattern));
  plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

  voltageRect->setAutoMargins(QCP::msLeft | QCP::msRight);
  voltageRect->setMargins(QMargins(0, 20, 0, 0));
  // The lower plot's time axis is kept on the same range, so its labels serve both.
  voltageRect->axis(QCPAxis::atBottom)->setTickLabels(false);
  QCPAxis* volts = voltageRect->axis(QCPAxis::atLeft);
  volts->setRange(4.5, 5.55);
  volts->setNumberFormat("f");
  volts->setNumberPrecision(2);
  volts->setLabel("Volts");
  volts->setLabelPadding(0);
  // Vertical only: while the dialog is visible, updatePlots rewrites the time range, so a
  // horizontal drag would not last.
  voltageRect->setRangeZoom(Qt::Vertical);
  voltageRect->setRangeDrag(Qt::Vertical);

  currentRect->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
  currentRect->setMargins(QMargins(0, 0, 0, 0));
  QCPAxis* time = currentRect->axis(QCPAxis::atBottom);
  QSharedPointer<QCPAxisTickerTime> timeTicker(new QCPAxisTickerTime);
  // The ticker reads keys as seconds: 3725 is labelled 01:02:05, elapsed time rather than time of
  // day.
  timeTicker->setTimeFormat("%h:%m:%s");
  time->setTicker(timeTicker);
  time->setLabel("Time");
  time->setLabelPadding(0);
  time->setTickLabelRotation(-45);
  QCPAxis* amps = currentRect->axis(QCPAxis::atLeft);
  amps->setLabel("Amps");
  amps->setLabelPadding(0);
  amps->setRange(0.01, 5.5);
  QSharedPointer<QCPAxisTicker> plain(new QCPAxisTicker);
  plain->setTickCount(4);
  plain->setTickStepStrategy(QCPAxisTicker::tssMeetTickCount);
  amps->setTicker(plain);
  amps->setScaleType(QCPAxis::stLinear);
  amps->grid()->setSubGridVisible(true);
  currentRect->setRangeZoom(Qt::Vertical);
  currentRect->setRangeDrag(Qt::Vertical);

  connect(plot, &QCustomPlot::axisDoubleClick, this, &PlotWindow::handleAxisDoubleClicked);
  connect(amps, QOverload<const QCPRange&, const QCPRange&>::of(&QCPAxis::rangeChanged), this,
          &PlotWindow::handleCurrentAxisRangeChange);
  connect(volts, QOverload<const QCPRange&, const QCPRange&>::of(&QCPAxis::rangeChanged), this,
          &PlotWindow::handleVoltageAxisRangeChange);
}

void PlotWindow::handlePortVoltageCurrent(int channel, int32_t microVolts, int32_t microAmps) {
  // Both graphs are created in the same call, so testing one covers both.
  if (channel != port || !voltageGraph) return;
  const double key = nowKey();
  voltageGraph->addData(key, microVolts / 1000000.0);
  currentGraph->addData(key, microAmps / 1000000.0);
}

void PlotWindow::updatePlots() {
  if (!voltageGraph) return;
  const double t = nowKey();
  QCPAxis* voltageTime = voltageRect->axis(QCPAxis::atBottom);
  QCPAxis* currentTime = currentRect->axis(QCPAxis::atBottom);
  if (!ui->logDataCheckBox->isChecked()) {
    // Trimming runs while hidden too, which keeps the stored points bounded. At t = 100, points
    // before 68 go and the axis shows 68.25 to 100.25, so the cut lies just outside the left edge.
    voltageGraph->data()->removeBefore(t - kWindowSeconds);
    currentGraph->data()->removeBefore(t - kWindowSeconds);
    if (isVisible()) {
      voltageTime->setRange(t + 0.25 - kWindowSeconds, t + 0.25);
      currentTime->setRange(t + 0.25 - kWindowSeconds, t + 0.25);
    }
  } else if (isVisible()) {
    // With logging on, nothing is removed and the axes stretch to the whole recording.
    voltageGraph->rescaleKeyAxis();
    currentGraph->rescaleKeyAxis();
  }
  if (isVisible()) {
    ui->plotWidget->replot(QCustomPlot::rpQueuedReplot);
    ui->sampleCountLabel->setText(QString("%1 samples").arg(voltageGraph->dataCount()));
  }
}

namespace {

// Keeps an axis range inside [floor, ceiling] (the upper bound at least
// `upperFloor`) and at least `minWidth` wide, centred when widened.
QCPRange clampRange(const QCPRange& r, double floor, double upperFloor, double ceiling, double minWidth) {
  double lower = std::max(floor, r.lower);
  double upper = std::max(upperFloor, std::min(ceiling, r.upper));
  // A range dragged wholly above the ceiling leaves the bounds crossed: amps of 7 to 9 give lower
  // 7 and upper 6. The swap orders them before the width is tested.
  if (lower > upper) std::swap(lower, upper);
  // For volts, 5.00 to 5.04 is narrower than 0.1, so it becomes 4.97 to 5.07 around the same
  // middle.
  if (upper - lower < minWidth) {
    const double mid = (upper + lower) / 2.0;
    lower = mid - minWidth / 2.0;
    upper = mid + minWidth / 2.0;
  }
  return QCPRange(lower, upper);
}

// The current axis's limits: its floor depends on the scale (a log scale
// cannot reach 0).
QCPRange clampCurrentRange(const QCPAxis* amps, const QCPRange& range) {
  const double floor = amps->scaleType() == QCPAxis::stLogarithmic ? 0.0005 : -0.0009;
  return clampRange(range, floor, 0.007, 6.0, 0.008);
}

}  // namespace

void PlotWindow::handleCurrentAxisRangeChange(QCPRange, QCPRange) {
  QCPAxis* amps = currentRect->axis(QCPAxis::atLeft);
  // This setRange emits rangeChanged and enters the handler again; the recursion ends once a pass
  // leaves the range unchanged, because setRange then emits nothing.
  amps->setRange(clampCurrentRange(amps, amps->range()));
}

void PlotWindow::handleVoltageAxisRangeChange(QCPRange, QCPRange) {
  QCPAxis* volts = voltageRect->axis(QCPAxis::atLeft);
  // The -1e300 switches off the separate limit on the upper bound, which only the current axis
  // needs.
  volts->setRange(clampRange(volts->range(), -0.01, -1e300, 5.55, 0.1));
}

void PlotWindow::handleAxisDoubleClicked(QCPAxis* axis, QCPAxis::SelectablePart, QMouseEvent*) {
  QCPAxis* amps = currentRect ? currentRect->axis(QCPAxis::atLeft) : nullptr;
  if (!amps || axis != amps) {
    qDebug() << "axis double click ignored";
    return;
  }
  // The range before the switch: the plot would otherwise fit a lower bound
  // of 0 or below to the log scale its own way, before our limits apply.
  const QCPRange before = amps->range();
  QSharedPointer<QCPAxisTicker> ticker;
  if (amps->scaleType() == QCPAxis::stLogarithmic) {
    amps->setScaleType(QCPAxis::stLinear);
    ticker.reset(new QCPAxisTicker);
  } else {
    amps->setScaleType(QCPAxis::stLogarithmic);
    ticker.reset(new QCPAxisTickerLog);
  }
  ticker->setTickCount(4);
  ticker->setTickStepStrategy(QCPAxisTicker::tssMeetTickCount);
  amps->setTicker(ticker);
  // Must follow setScaleType, as the floor is picked by the new scale: going to logarithmic,
  // -0.0009 to 2 becomes 0.0005 to 2.
  amps->setRange(clampCurrentRange(amps, before));
}

void PlotWindow::on_saveCsvButton_clicked() {
  const QString fileName = HubDialogs::current().saveFileName(this);
  QFile file(fileName);
  if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
    HubDialogs::current().inform(this, "Error", QString("Couldn't open %1").arg(fileName));
    return;
  }
  QTextStream out(&file);
  out << "Time (s)," << "Port " << port << " Voltage (V)," << "Port " << port << " Current (A)\n";
  out.setRealNumberNotation(QTextStream::FixedNotation);
  out.setRealNumberPrecision(3);
  if (voltageGraph) {
    auto volts = voltageGraph->data();
    auto amps = currentGraph->data();
    // Index i is the same sample in both graphs, so the voltage point's key serves as the row's
    // time. Without logging, only the points left by the trimming are exported.
    const int n = std::min(volts->size(), amps->size());
    for (int i = 0; i < n; ++i) {
      const auto& v = *(volts->constBegin() + i);
      out << v.key << "," << v.value << "," << (amps->constBegin() + i)->value << "\n";
    }
  }
  // The stream has a buffer of its own, which must reach the file before the file is closed.
  out.flush();
  file.close();
}

void PlotWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;  // Escape does not close the plot
  if (event->matches(QKeySequence::Close)) {
    // Hiding keeps the dialog and its graphs, and samples go on being added.
    hide();
    return;
  }
  QDialog::keyPressEvent(event);
}
