/*
 * Shows an output channel's range, voltage and enable state, and emits a signal when the user
 * changes one of them. The range, voltage and enable setters block the widgets' signals, so that
 * showing a device value does not come back as a user's change. Ranges have to be added before
 * setOutputRange can select them.
 */
#include "AnalogOutput_Form.h"

#include <QSignalBlocker>

#include "QuelSpinBox.h"
#include "ui_AnalogOutput_Form.h"

AnalogOutput_Form::AnalogOutput_Form(QWidget* parent, int ch) : QWidget(parent), ui(new Ui::AnalogOutput_Form) {
  ui->setupUi(this);
  quelspin::takeFocusOnClick(ui->spin_outputVoltage);
  setChannel(ch);
}

AnalogOutput_Form::~AnalogOutput_Form() { delete ui; }

void AnalogOutput_Form::setChannel(int ch) {
  channel = ch;
  ui->text_channelIndex->setText(QStringLiteral("%1:").arg(ch));
}

void AnalogOutput_Form::addRange(QString name) { ui->combo_rangeSelect->addItem(name); }

void AnalogOutput_Form::setOutputRange(int index, float min, float max) {
  // The empty optional equals no int, so a first call with -1 still gets through and clears the
  // selection.
  if (rangeIndex == index) return;
  {
    const QSignalBlocker blocker(ui->combo_rangeSelect);
    ui->combo_rangeSelect->setCurrentIndex(index);
  }
  // Qt clamps the shown value; the spin box sends nothing for it.
  const QSignalBlocker blocker(ui->spin_outputVoltage);
  // If min lies above the old maximum, Qt lifts the maximum to it, and the next line then sets the
  // real one.
  ui->spin_outputVoltage->setMinimum(min);
  ui->spin_outputVoltage->setMaximum(max);
  rangeIndex = index;
}

void AnalogOutput_Form::setVoltage(float volts) {
  if (quelspin::isEditing(ui->spin_outputVoltage)) return;
  if (ui->spin_outputVoltage->value() == static_cast<double>(volts)) return;
  const QSignalBlocker blocker(ui->spin_outputVoltage);
  ui->spin_outputVoltage->setValue(volts);
}

void AnalogOutput_Form::setEnableBox(bool enabled) {
  const QSignalBlocker blocker(ui->checkBox_enable);
  ui->checkBox_enable->setChecked(enabled);
}

void AnalogOutput_Form::on_combo_rangeSelect_currentIndexChanged(int index) { emit rangeChanged(channel, index); }

void AnalogOutput_Form::on_spin_outputVoltage_editingFinished() {
  // Qt also sends editingFinished when the box merely loses focus, so a voltage goes out only if
  // this check confirms a user's edit.
  if (!quelspin::finishUserEdit(ui->spin_outputVoltage)) return;
  const double value = ui->spin_outputVoltage->value();
  emit voltageChanged(channel, value);
}

void AnalogOutput_Form::on_checkBox_enable_stateChanged() {
  // A partially checked box counts as enabled.
  emit enableStateChanged(channel, ui->checkBox_enable->checkState() != Qt::Unchecked);
}
