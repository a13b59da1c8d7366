/*
 * Shows one channel's range, readings and plot, and sends the user's range picks and plot clicks
 * out as signals tagged with the channel number. The range list starts with its items disabled,
 * and enableRange then opens single ones. Readings go into the plot's data as they arrive, while
 * updatePlot moves the time axis by the clock, so both must use the same time base.
 */
#include "AnalogInput_Form.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <utility>

#include "QuelForms/QuelSparkline.h"
#include "QuelTables.h"
#include "ui_AnalogInput_Form.h"

namespace {
// A range item's look: usable items read at 14 points, the others shrink to 1.
void setItemUsable(QComboBox* combo, int row, bool usable) {
  auto* model = qobject_cast<QStandardItemModel*>(combo->model());
  QStandardItem* item = model ? model->item(row) : nullptr;
  if (!item) return;
  item->setEnabled(usable);
  QFont font = item->font();
  font.setPointSize(usable ? 14 : 1);
  item->setFont(font);
}
}  // namespace

AnalogInput_Form::AnalogInput_Form(QWidget* parent, int ch)
    : QWidget(parent), ui(new Ui::AnalogInput_Form), clock(quelspark::wallClock) {
  ui->setupUi(this);
  setChannel(ch);
  ui->text_measurement->clear();
  setupSparkline();
  setupRanges();
}

AnalogInput_Form::~AnalogInput_Form() { delete ui; }

void AnalogInput_Form::setChannel(int ch) {
  channel = ch;
  ui->text_channelIndex->setText(QStringLiteral("%1:").arg(ch));
}

void AnalogInput_Form::setupSparkline() { quelspark::setup(ui->voltageSparkline, 0, 3.3, Qt::blue, true); }

// Item index = range key, so every range keeps its place; none is usable
// until the form enables it.
void AnalogInput_Form::setupRanges() {
  // The key doubles as the row, so keys must run 0, 1, 2 and on in iteration order; after a gap
  // setItemUsable would find no such row and leave the item enabled.
  for (auto it = ANALOG_RANGES.cbegin(); it != ANALOG_RANGES.cend(); ++it) {
    ui->combo_rangeSelect->addItem(it.value().name);
    setItemUsable(ui->combo_rangeSelect, it.key(), false);
  }
}

void AnalogInput_Form::enableRange(unsigned short index) {
  // The index is unsigned, so a -1 passed in arrives as 65535 and is refused here too.
  if (index >= ANALOG_RANGES.size()) {
    qDebug() << "AnalogInput_Form::enableRange -> Index out of range: " << index;
    return;
  }
  setItemUsable(ui->combo_rangeSelect, index, true);
}

void AnalogInput_Form::setInputRange(int index, float min, float max) {
  if (index == rangeIndex) return;
  rangeIndex = index;
  {
    // Unblocked, this change would run the combo box slot and emit rangeChanged as if the user had
    // picked the range.
    const QSignalBlocker blocker(ui->combo_rangeSelect);
    ui->combo_rangeSelect->setCurrentIndex(index);
  }
  ui->voltageSparkline->yAxis->setRange(min, max);
  ui->voltageSparkline->replot(QCustomPlot::rpQueuedReplot);
}

void AnalogInput_Form::addMeasurement(double time, float value) {
  // Adding data does not redraw; the point appears at the plot's next replot.
  ui->voltageSparkline->graph(0)->addData(time, value);
  ui->text_measurement->setText(QString::asprintf("%.6f", value));
}

void AnalogInput_Form::updatePlot() {
  // Milliseconds to seconds, the unit of the points: 1500 becomes 1.5.
  quelspark::scroll(ui->voltageSparkline, static_cast<double>(clock()) / 1000.0, xAxisRange);
}

void AnalogInput_Form::setClock(quelspark::Clock c) { clock = std::move(c); }

void AnalogInput_Form::on_combo_rangeSelect_currentIndexChanged(int index) { emit rangeChanged(channel, index); }

void AnalogInput_Form::on_voltageSparkline_mousePress(QMouseEvent*) { emit sparklineClicked(channel); }
