/*
 * Runs a form with digital pins, 16 analog inputs and two analog outputs. build() creates and
 * wires everything, and the later methods rely on it having run. Samples enter through
 * updateGUI(), which redraws only the sections that differ from the record shown before. User
 * edits take the opposite way: a row's signal reaches a handler, which has core emit an edited
 * copy of the cached record. The timer drives the repainting of the plots separately from the
 * samples.
 */
#include "QuelDataAcquisition_Form.h"

#include <QDebug>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <iterator>
#include <utility>

#include "QuelForms/AnalogInput_Form.h"
#include "QuelForms/AnalogOutput_Form.h"
#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelSpinBox.h"
#include "QuelTables.h"

namespace {

// The ranges the input rows offer, in the order they are enabled: rows 14
// and 15 trade the unipolar ranges for the five smaller bipolar ones.
constexpr unsigned short kInputRanges[] = {12, 9, 6, 3, 1, 13, 10, 7, 4};
constexpr unsigned short kFineInputRanges[] = {12, 9, 6, 3, 1, 11, 8, 5, 2, 0};

// The output rows' combo items: range key and the voltage entry's limits.
struct OutputRange {
  uint8_t range;
  float min;
  float max;
};
// The position in this table is also the combo index: setupRows() adds the items in this order,
// outputIndexOf() turns a key into an index and handleOutputRangeChanged() turns it back. Key 15,
// for example, is index 1 with limits 0 to 4.096 V.
constexpr OutputRange kOutputRanges[] = {{12, -10.24f, 10.24f}, {15, 0.0f, 4.096f}, {14, 0.0f, 2.048f}};

// The combo index of an output range key, or -1.
int outputIndexOf(uint8_t range) {
  for (int i = 0; i < static_cast<int>(std::size(kOutputRanges)); ++i)
    if (kOutputRanges[i].range == range) return i;
  return -1;
}

// A range that no sample reports: every row shows its range anew at the first sample.
constexpr uint8_t kNoRange = 255;

}  // namespace

// Only stores the texts. The widgets that build() looks up by name do not exist until the derived
// form has set them up.
QuelDataAcquisition_Form::QuelDataAcquisition_Form(QWidget* parent, Texts t) : QWidget(parent), texts(t) {}

QuelDataAcquisition_Form::~QuelDataAcquisition_Form() {
  // The rows are deleted while the form is still whole. A deleted widget leaves its parent's child
  // list, so the QWidget destructor does not delete it again.
  for (AnalogInput_Form*& row : inputs) delete std::exchange(row, nullptr);
  for (AnalogOutput_Form*& row : outputs) delete std::exchange(row, nullptr);
}

void QuelDataAcquisition_Form::build() {
  qDebug() << texts.created;
  // The panel comes first because core.show() uses it for every record, and the pins are bound
  // before their menus are filled.
  core.installPanel(this, &QuelDataAcquisition_Form::_slot_sigForwarder);
  setupDigitals();
  setupDigitalConfigMenus();
  setupPlotWindow();
  setupRows();
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &QuelDataAcquisition_Form::slot_replotTimer);
  // The timer starts last, as its slot uses the plot and every input row without a null check.
  timer->start(kReplotMs);
}

void QuelDataAcquisition_Form::setupDigitalConfigMenus() {
  // This blocks the form's signals, not those of the combo boxes: a handler may still run when an
  // index changes, but the request it emits through the form reaches nobody.
  const QSignalBlocker blocker(this);
  pins.setupItems();
}

// Channels 0-7 in the first selector column, 8-15 in the second, all on the
// Volts axis, named by number and coloured automatically.
void QuelDataAcquisition_Form::setupPlotWindow() {
  plot = std::make_unique<MultiVoltage_PlotWindow>();
  for (int c = 0; c < kInputs; ++c) plot->addChannel(c, c % 8, c > 7 ? 1 : 0, 0, QString(), QColor());
}

void QuelDataAcquisition_Form::setupRows() {
  auto* inputLayout = findChild<QLayout*>(QStringLiteral("vert_inputs"));
  auto* outputLayout = findChild<QLayout*>(QStringLiteral("hoiz_outputs"));
  Q_ASSERT(inputLayout && outputLayout);
  for (int c = 0; c < kInputs; ++c) {
    // The row is created without a parent; adding it to the layout gives it to the widget that the
    // layout manages.
    inputs[c] = new AnalogInput_Form(nullptr, c);
    inputLayout->addWidget(inputs[c]);
  }
  for (int k = 0; k < 2; ++k) {
    // Outputs are numbered after the inputs, so k = 1 is channel 17, the same kInputs + k that
    // showAnalog() uses.
    outputs[k] = new AnalogOutput_Form(nullptr, kInputs + k);
    outputLayout->addWidget(outputs[k]);
  }
  core.initCache([](Quel_DataStore& cache) {
    for (int c = 0; c < kChannels; ++c) cache.analog[c].range = kNoRange;
  });
  // The rows' items are all added before their signals are connected: the
  // first item of an empty combo becomes current and would be a request.
  for (int c = 0; c < kInputs; ++c) {
    AnalogInput_Form* row = inputs[c];
    if (c < 14) {
      for (unsigned short r : kInputRanges) row->enableRange(r);
    } else {
      for (unsigned short r : kFineInputRanges) row->enableRange(r);
    }
    connect(row, &AnalogInput_Form::rangeChanged, this, &QuelDataAcquisition_Form::handleInputRangeChanged);
    if (c >= 14) qDebug() << "form created";
    connect(row, &AnalogInput_Form::sparklineClicked, this, &QuelDataAcquisition_Form::handleSparkLineClicked);
  }
  for (int k = 0; k < 2; ++k) {
    AnalogOutput_Form* row = outputs[k];
    for (const OutputRange& r : kOutputRanges) row->addRange(ANALOG_RANGE_NAMES[r.range]);
    connect(row, &AnalogOutput_Form::rangeChanged, this, &QuelDataAcquisition_Form::handleOutputRangeChanged);
    connect(row, &AnalogOutput_Form::voltageChanged, this, &QuelDataAcquisition_Form::handleOutputVoltageChanged);
    connect(row, &AnalogOutput_Form::enableStateChanged, this, &QuelDataAcquisition_Form::handleOutputEnableChanged);
    // Index -1 selects no range until a sample brings one. The signals are already connected here;
    // should the row report the -1, handleOutputRangeChanged() rejects it.
    row->setOutputRange(-1, 0.0f, 3.3f);
  }
}

void QuelDataAcquisition_Form::updateGUI(Quel_DataStore* data) {
  // The pointer must not be null. core.show() takes the record over as the new cache once the
  // sections are drawn.
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!record.sameAnalog(shown, kChannels)) showAnalog(record, shown);
  });
}

void QuelDataAcquisition_Form::showAnalog(const Quel_DataStore& record, const Quel_DataStore& shown) {
  for (int c = 0; c < kInputs; ++c) {
    const ChannelData_t& ch = record.analog[c];
    if (ch.range != shown.analog[c].range) {
      // A key that the table lacks leaves the row with the range it had.
      const auto range = ANALOG_RANGES.constFind(ch.range);
      if (range != ANALOG_RANGES.constEnd()) inputs[c]->setInputRange(range->id, range->axisMin, range->axisMax);
    }
    // A zero time adds no point to either plot. Otherwise microvolts become volts, 2500000 giving
    // 2.5, and the same point goes to the row and to the plot window.
    if (ch.voltageTime != 0) {
      const double volts = ch.voltage / 1000000.0;
      inputs[c]->addMeasurement(ch.voltageTime, static_cast<float>(volts));
      plot->addMeasurement(c, ch.voltageTime, volts);
    }
  }
  for (int k = 0; k < 2; ++k) {
    const int c = kInputs + k;
    const ChannelData_t& ch = record.analog[c];
    AnalogOutput_Form* row = outputs[k];
    if (ch.range != shown.analog[c].range) {
      const int index = outputIndexOf(ch.range);
      // Only a key from kOutputRanges changes the row; any other is logged, and the row keeps its
      // previous range and limits.
      if (index >= 0) {
        row->setOutputRange(index, kOutputRanges[index].min, kOutputRanges[index].max);
      } else {
        qDebug().noquote() << (QString::fromLatin1(texts.name) + QStringLiteral("::updateGUI ch")) << c
                 << " invalid output range " << ch.range;
      }
    }
    if (ch.enable != shown.analog[c].enable) row->setEnableBox(ch.enable != 0);
    // Unlike range and enable, the voltage is set on each pass, and after the range, so that the
    // entry already has the new limits.
    row->setVoltage(quelspin::fromMicro(ch.voltage));
  }
}

void QuelDataAcquisition_Form::handleInputRangeChanged(int channelIndex, int rangeIndex) {
  // For inputs the index from the row is stored as the range key itself; for outputs the handler
  // below has to translate it.
  core.request([=](Quel_DataStore& r) { r.analog.at(channelIndex).range = static_cast<uint8_t>(rangeIndex); });
}

void QuelDataAcquisition_Form::handleOutputRangeChanged(int channelIndex, int rangeIndex) {
  // An index of -1, a combo box with nothing selected, is stopped here before it can index the
  // table.
  if (rangeIndex < 0 || rangeIndex >= static_cast<int>(std::size(kOutputRanges))) {
    qDebug().noquote() << (QString::fromLatin1(texts.name) + QStringLiteral("::handleOutputRangeChanged() Invalid output range"))
             << rangeIndex;
    return;
  }
  const uint8_t range = kOutputRanges[rangeIndex].range;
  core.request([=](Quel_DataStore& r) { r.analog.at(channelIndex).range = range; });
}

void QuelDataAcquisition_Form::handleOutputVoltageChanged(int channelIndex, double voltage) {
  // Converted once, so the logged number is the one requested.
  const int32_t micro = quelspin::toMicro(voltage);
  qDebug().noquote() << QString::asprintf("Analog output voltage changed %d %d", channelIndex, micro);
  core.request([=](Quel_DataStore& r) { r.analog.at(channelIndex).voltage = micro; });
}

void QuelDataAcquisition_Form::handleOutputEnableChanged(int channelIndex, bool enableState) {
  qDebug().noquote() << QString::asprintf("Analog output enable state changed %d %d", channelIndex, enableState ? 1 : 0);
  core.request([=](Quel_DataStore& r) { r.analog.at(channelIndex).enable = enableState ? 1 : 0; });
}

void QuelDataAcquisition_Form::handleSparkLineClicked(int channelIndex) {
  qDebug() << "got click from ch" << channelIndex;
  plot->bringToFront();
}

void QuelDataAcquisition_Form::slot_replotTimer() {
  plot->updatePlot();
  for (AnalogInput_Form* row : inputs) row->updatePlot();
}

void QuelDataAcquisition_Form::on_pushButton_startLogging_clicked(bool checked) {
  auto* button = findChild<QPushButton*>(QStringLiteral("pushButton_startLogging"));
  auto* name = findChild<QLineEdit*>(QStringLiteral("lineEdit_fileName"));
  // The suffix is added unconditionally, so an empty entry gives ".csv". When logging stops, core
  // ignores the name.
  core.setLogging(button, checked, name->text() + QStringLiteral(".csv"));
}
