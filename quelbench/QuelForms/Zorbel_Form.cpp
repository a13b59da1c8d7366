/*
 * Runs the load form from two tables that tie widget names to rail fields and scales. A record
 * enters through updateGUI, which refreshes the pins and the rail only where they differ from the
 * record already shown, then adds a point to each plot. Going the other way, user edits become
 * changes to rail 0 made through core.request. The constructor needs setupUi before the other
 * steps, and setupGraphs creates the plot window that updateGUI and setClock rely on.
 */
#include "Zorbel_Form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "QuelForms/QuelRails.h"
#include "QuelForms/QuelSparkline.h"
#include "QuelSpinBox.h"
#include "QuelTables.h"
#include "ui_Zorbel_Form.h"

namespace {

// The blink phase of the current-limit caption, shared by every load form.
bool blinkFlag = false;

// One row serves three uses: setupButtons takes the range and start value, showRail divides the
// field by factor, and requestSpin multiplies by it. The field is an int32_t, so the largest
// scaled value has to fit: 1000000 ohms times 1e3 is 1000000000, below the limit of 2147483647.
struct SpinRow {
  const char* name;  // object name of the spin box
  double min, max, step;
  int decimals;
  double start;
  int32_t RailData_t::*field;
  double factor;  // record units per displayed unit
  const char* debug;
};

// In the order of Zorbel_Form::Spin.
const SpinRow kSpins[] = {
    {"dSpinBox_Rail0_CurrentLimit", 0, 12, 0.1, 4, 12, &RailData_t::currentLimit, 1e6, "Rail 0: Current Limit: "},
    {"dSpinBox_Rail0_CurrentSet", 0, 12, 0.1, 4, 0, &RailData_t::currentSetpoint, 1e6, "Rail 0: Current Set: "},
    {"dSpinBox_Rail0_VoltageMaxLimit", -1, 35, 1, 4, 35, &RailData_t::voltageMaxLimit, 1e6,
     "Rail 0: Voltage Max Limit: "},
    {"dSpinBox_Rail0_VoltageMinLimit", -1, 35, 1, 4, -0.7, &RailData_t::voltageMinLimit, 1e6,
     "Rail 0: Voltage Min Limit: "},
    {"dSpinBox_Rail0_VoltageSet", 0, 35, 1, 4, 30, &RailData_t::voltageSetpoint, 1e6, "Rail 0: Voltage Set: "},
    {"dSpinBox_Rail0_PowerLimit", 0, 150, 1, 3, 150, &RailData_t::powerLimit, 1e6, "Rail 0: Power Limit: "},
    {"dSpinBox_Rail0_PowerSet", 0, 150, 1, 3, 0, &RailData_t::powerSetpoint, 1e6, "Rail 0: Power Set: "},
    {"dSpinBox_Rail0_ResistanceSet", 0, 1000000, 1, 3, 1000000, &RailData_t::resistanceSetpoint, 1e3,
     "Rail 0: Resistance Set: "},
};

// A label showing field / divisor through a printf format, which has to take exactly one double. A
// voltage of 12345600 with divisor 1e6 reads 12.3456 VDC.
struct Readout {
  const char* name;  // object name of the label
  const char* format;
  int32_t RailData_t::*field;
  double divisor;
};

const Readout kReadouts[] = {
    {"text_Rail0_GetVoltage", "%.4f VDC", &RailData_t::voltage, 1e6},
    {"text_Rail0_GetVoltageSet", "%.4f VDC", &RailData_t::voltageSetpoint, 1e6},
    {"text_Rail0_GetVoltageMaxLimit", "%.4f VDC", &RailData_t::voltageMaxLimit, 1e6},
    {"text_Rail0_GetVoltageMinLimit", "%.4f VDC", &RailData_t::voltageMinLimit, 1e6},
    {"text_Rail0_GetCurrent", "%.4f Amps", &RailData_t::current, 1e6},
    {"text_Rail0_GetCurrentSet", "%.4f Amps", &RailData_t::currentSetpoint, 1e6},
    {"text_Rail0_GetCurrentLimit", "%.4f Amps", &RailData_t::currentLimit, 1e6},
    {"text_Rail0_GetPower", "%.3f Watts", &RailData_t::power, 1e6},
    {"text_Rail0_GetPowerSet", "%.3f Watts", &RailData_t::powerSetpoint, 1e6},
    {"text_Rail0_GetPowerLimit", "%.3f Watts", &RailData_t::powerLimit, 1e6},
    {"text_Rail0_GetResistance", "%.3f Ohms", &RailData_t::resistance, 1e3},
    {"text_Rail0_GetResistanceSet", "%.3f Ohms", &RailData_t::resistanceSetpoint, 1e3},
};

}  // namespace

Zorbel_Form::Zorbel_Form(QWidget* parent) : QWidget(parent), ui(new Ui::Zorbel_Form), clock(quelspark::wallClock) {
  ui->setupUi(this);
  qDebug() << "Zorbel1 Form Created";
  core.installPanel(this, &Zorbel_Form::slot_sigForwarder, ui->systemGridLayout);
  setupDigitals();
  setupButtons();
  setupGraphs();
}

// Frees only the struct of widget pointers; the widgets are children of the form and are deleted
// with it.
Zorbel_Form::~Zorbel_Form() { delete ui; }

// Looks the box up by object name on each call, so the names in kSpins have to match the Designer
// form. kSpinCount is not a valid argument, as it has no row.
QDoubleSpinBox* Zorbel_Form::spinBox(Spin spin) const {
  return findChild<QDoubleSpinBox*>(QLatin1String(kSpins[spin].name));
}

void Zorbel_Form::setupButtons() {
  // Blocks the form's own signals, not those of its children: the mode box can still call its slot
  // when addItems selects row 0.
  const QSignalBlocker blocker(this);
  pins.setupItems();
  QComboBox* mode = ui->comboBox_Rail0_Mode;
  mode->clear();
  mode->addItems(LOAD_MODE_NAMES);
  // The rows are hidden and not removed, so row numbers stay equal to the mode numbers used in
  // showRail.
  for (int row = 1; row <= 3; ++row) quelrail::hideRow(mode, row);
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui->text_Rail0_VoltageSetPoint, ui->dSpinBox_Rail0_VoltageSet, ui->text_Rail0_GetVoltageSet,
           ui->text_Rail0_PowerSetPoint, ui->dSpinBox_Rail0_PowerSet, ui->text_Rail0_GetPowerSet,
           ui->text_Rail0_ResistanceSetPoint, ui->dSpinBox_Rail0_ResistanceSet, ui->text_Rail0_GetResistanceSet})
    w->hide();
  ui->onOff_Rail0->setChecked(false);
  ui->text_Rail0_GetVoltage->setText(QStringLiteral("0.0 VDC"));
  ui->text_Rail0_GetVoltageSet->setText(QStringLiteral("0.0 VDC"));
  ui->text_Rail0_GetCurrent->setText(QStringLiteral("0.0 Amps"));
  ui->text_Rail0_GetPower->setText(QStringLiteral("0.0 Watts"));
  for (int s = 0; s < kSpinCount; ++s) {
    const SpinRow& row = kSpins[s];
    QDoubleSpinBox* box = spinBox(static_cast<Spin>(s));
    quelspin::takeFocusOnClick(box);
    box->setSingleStep(row.step);
    // Decimals and range come before the value, since setValue rounds and clamps to those in
    // force: with a minimum of 0, the start value -0.7 would become 0.
    box->setDecimals(row.decimals);
    box->setRange(row.min, row.max);
    box->setValue(row.start);
  }
}

void Zorbel_Form::setupGraphs() {
  const struct {
    QCustomPlot* plot;
    double min, max;
    Qt::GlobalColor colour;
  } sparks[] = {{ui->sparkLine_railVoltage, -1, 35, Qt::blue},
                {ui->sparkLine_railCurrent, -1, 12, Qt::red},
                {ui->sparkLine_railPower, -1, 160, Qt::darkGreen}};
  for (const auto& s : sparks) {
    quelspark::setup(s.plot, s.min, s.max, s.colour);
    // A press on any of the three sparklines raises the same window. With this as context, the
    // connection ends when the form is destroyed.
    connect(s.plot, &QCustomPlot::mousePress, this, [this](QMouseEvent*) { showPlotWindow(); });
  }
  plot = new MultiVoltage_PlotWindow(-1, 35, -1, 160, this);
  plot->addChannel(0, 0, 0, 0, QStringLiteral("Load Voltage"), QColor(Qt::blue));
  plot->addChannel(1, 1, 0, 0, QStringLiteral("Load Current"), QColor(Qt::red));
  plot->addChannel(2, 2, 0, 1, QStringLiteral("Load Power"), QColor(Qt::darkGreen));
  plot->yAxisSetLabel(0, QStringLiteral("Voltage / Current"));
  plot->yAxisSetLabel(1, QStringLiteral("Watts"));
  plot->yAxisPrecision(0, 2);
  plot->yAxisPrecision(1, 2);
  plot->setWindowTitle(QStringLiteral("Zor-Bel-1 Data"));
}

void Zorbel_Form::setClock(quelspark::Clock c) {
  // The copy comes before the move; the other way round the form could keep an emptied clock.
  clock = c;
  plot->setClock(std::move(c));
}

void Zorbel_Form::showPlotWindow() { plot->bringToFront(); }

void Zorbel_Form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!record.sameRails(shown, 1)) showRail(record.rail[0]);
    // Runs even when the rail is unchanged, so a steady value still advances along the time axis.
    plotStep(record.rail[0]);
  });
}

void Zorbel_Form::showRail(const RailData_t& r) {
  // setChecked does not emit clicked, so showing the reported state does not call the on/off slot.
  // The blinkLimit call below reads this box, so it has to be set first.
  ui->onOff_Rail0->setChecked(r.enable != 0);
  for (const Readout& o : kReadouts)
    findChild<QLabel*>(QLatin1String(o.name))->setText(scratch.asprintf(o.format, r.*o.field / o.divisor));
  for (int s = 0; s < kSpinCount; ++s)
    quelspin::showValue(spinBox(static_cast<Spin>(s)), r.*kSpins[s].field / kSpins[s].factor);
  ui->text_Rail0_GetTemp->setText(scratch.asprintf("%.2f C", r.temperature / 1000000.0));

  QComboBox* mode = ui->comboBox_Rail0_Mode;
  // The upper four bits give 0 to 15: 0x23 gives 2, which selects the power set-point below. A
  // number past the last row clears the selection.
  const int index = r.operationalMode >> 4;
  mode->setCurrentIndex(index < mode->count() ? index : -1);
  // Only the set-point of the mode shown takes input; no mode shown leaves them as they are.
  static const Spin kModeSetpoint[] = {kCurrentSet, kVoltageSet, kPowerSet, kResistanceSet};
  const int shownMode = mode->currentIndex();
  if (shownMode >= 0) {
    for (int m = 0; m < 4; ++m) spinBox(kModeSetpoint[m])->setEnabled(m == shownMode);
  }

  ui->text_Rail0_GetState->setText(quelrail::loadStateText(r.operationalState));
  ui->text_Rail0_Faults2->setText(quelrail::loadFaultText(r.operationalState));
  quelrail::blinkLimit(ui->text_Rail0_CurrentLimit, blinkFont, ui->onOff_Rail0->isChecked(), r.currentLimit,
                       blinkFlag);
}

void Zorbel_Form::plotStep(const RailData_t& r) {
  // The time is read once for all six points, so the sparklines and the plot window line up. A
  // clock reading of 5500 becomes 5.5.
  const double t = static_cast<double>(clock()) / 1000.0;
  const double values[] = {r.voltage / 1000000.0, r.current / 1000000.0, r.power / 1000000.0};
  QCustomPlot* const sparks[] = {ui->sparkLine_railVoltage, ui->sparkLine_railCurrent, ui->sparkLine_railPower};
  // Both arrays run voltage, current, power, the same order as channels 0 to 2 in setupGraphs.
  for (int k = 0; k < 3; ++k) quelspark::addPoint(sparks[k], t, values[k], kSparklineSeconds);
  for (int k = 0; k < 3; ++k) plot->addMeasurement(k, t, values[k]);
  plot->updatePlot();
}

void Zorbel_Form::on_onOff_Rail0_clicked(bool checked) {
  qDebug() << "Rail 0: Enable External: " << (checked ? "true" : "false");
  core.request([=](Quel_DataStore& r) { r.rail[0].enable = checked ? 1 : 0; });
}

// Turns one box into a change of its rail field: 2.5 in the current set-point box, times 1e6, asks
// for 2500000. When finishUserEdit returns false, nothing is requested.
void Zorbel_Form::requestSpin(Spin spin) {
  const SpinRow& row = kSpins[spin];
  QDoubleSpinBox* box = spinBox(spin);
  if (!quelspin::finishUserEdit(box)) return;
  qDebug() << row.debug << box->value() * row.factor;
  const int32_t value = quelspin::toScaled(box->value(), row.factor);
  core.request([&](Quel_DataStore& r) { r.rail[0].*row.field = value; });
}

void Zorbel_Form::on_comboBox_Rail0_Mode_currentIndexChanged(int index) {
  qDebug() << "Rail 0: Operational Mode: " << index;
  if (index < 0) return;  // no item: nothing to request
  // The load mode lives in bits 4-7; bits 0-3 go back as the device reported them.
  core.request([=](Quel_DataStore& r) {
    // Index 2 on a reported 0x15 gives 0x05 | 0x20 = 0x25. Without the first mask the old mode
    // bits would mix with the new ones and give 0x35.
    r.rail[0].operationalMode = static_cast<uint8_t>((r.rail[0].operationalMode & 0x0F) | ((index & 0x0F) << 4));
  });
}

void Zorbel_Form::on_pushButton_Rail0_ClearFaults_clicked(bool) {
  qDebug() << "Rail 0: Clear Faults";
  core.request([](Quel_DataStore& r) { r.rail[0].clearFaultsRequest = 1; });
}

void Zorbel_Form::on_pushButton_startLogging_clicked(bool checked) {
  core.setLogging(ui->pushButton_startLogging, checked, ui->lineEdit_fileName->text() + QStringLiteral(".csv"));
}
