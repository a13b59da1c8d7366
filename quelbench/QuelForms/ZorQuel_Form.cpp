/*
 * Links the controller's widgets to the shared helpers: user edits go through pins or analog to
 * core as requests, and device records come back through updateGUI. Each record is compared with
 * the one core passes in as shown, so groups of widgets whose data did not change are left alone.
 * The constructor has to run setupUi first and bind both helpers before setupButtons uses them.
 */
#include "ZorQuel_Form.h"

#include <QDebug>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "ui_ZorQuel_Form.h"

ZorQuel_Form::ZorQuel_Form(QWidget* parent) : QWidget(parent), ui(new Ui::ZorQuel_Form) {
  ui->setupUi(this);
  qDebug() << "ZorQuel_Form Created";
  core.installPanel(this, &ZorQuel_Form::_slot_sigForwarder);
  setupDigitals();
  analog.bind(this);
  setupButtons();
}

ZorQuel_Form::~ZorQuel_Form() { delete ui; }

void ZorQuel_Form::setupButtons() {
  // This silences signals of the form itself, not those of its child widgets, whose slots can
  // still run while the items are filled.
  const QSignalBlocker blocker(this);
  pins.setupItems();
  analog.setup();
  // The direction buttons only show what the device reports; channel 3 is
  // presented as the output.
  for (int k = 0; k < QuelControllerAnalog::kChannels; ++k) {
    const bool output = k == QuelControllerAnalog::kChannels - 1;
    analog.button(k)->setText(output ? QStringLiteral("Output") : QStringLiteral("Input"));
    analog.button(k)->setChecked(output);
    analog.button(k)->setEnabled(false);
  }
}

void ZorQuel_Form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!record.sameAnalog(shown)) {
      for (int k = 0; k < QuelControllerAnalog::kChannels; ++k) {
        // Any nonzero configuration counts as output.
        const bool output = record.analog[k].configuration != 0;
        analog.showChannel(record, k);
        analog.slider(k)->setEnabled(output);
        analog.button(k)->setChecked(output);
      }
      analog.showSpinBox(record.analog[3]);
    }
    if (!record.sameClock(shown)) analog.showClock(record);
  });
}

// The button stays disabled on this form; the handler is the 40-pin form's.
void ZorQuel_Form::on_pushButton_Analog3_clicked(bool checked) { analog.requestDirection(core, checked); }

void ZorQuel_Form::on_adc3_volt_raw_clicked(bool checked) {
  analog.switchSpinBoxMode(core.cache().analog[3], checked);
}

void ZorQuel_Form::on_hSlider3_sliderReleased() { analog.requestSliderValue(core); }

void ZorQuel_Form::on_ADC3_doubleSpinBox_editingFinished() {
  // The button is disabled, so its checked state is the direction last set by setupButtons or
  // updateGUI.
  analog.requestSpinBoxValue(core, ui->pushButton_Analog3->isChecked());
}

void ZorQuel_Form::on_updateClock_clicked() { QuelControllerAnalog::requestHostClock(core); }

void ZorQuel_Form::on_pushButton_startLogging_clicked(bool checked) {
  // The suffix is added to whatever was typed: run1 gives run1.csv, and an empty field gives just
  // .csv.
  core.setLogging(ui->pushButton_startLogging, checked, ui->lineEdit_fileName->text() + QStringLiteral(".csv"));
}
