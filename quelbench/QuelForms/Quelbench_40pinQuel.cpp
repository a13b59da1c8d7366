/*
 * Shows the digital, analog and clock sections of a sample and passes the user's edits on as
 * requests. A sample enters through updateGUI, which redraws just the sections that differ from
 * the record core hands back. The slots hand their edits to `analog` or `core`, and logging starts
 * once the folder chooser has a path.
 */
#include "Quelbench_40pinQuel.h"

#include <QDebug>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "FileDialog.h"
#include "MainWindow.h"
#include "ui_Quelbench_40pinQuel.h"

Quelbench_40pinQuel::Quelbench_40pinQuel(QWidget* parent)
    : QWidget(parent), ui(new Ui::Quelbench_40pinQuel) {
  ui->setupUi(this);
  qDebug() << "Quelbench_40pinQuel Created";
  core.installPanel(this, &Quelbench_40pinQuel::_slot_sigForwarder);
  setupDigitals();
  analog.bind(this);
  setupButtons();
  folderChooser = std::make_unique<FileDialog>(ui->lineEdit_fileName);
  connect(ui->lineEdit_fileName, &QLineEdit::returnPressed, folderChooser.get(),
          &FileDialog::slot_launchDialog_returnPressed);
}

// Frees just the struct of pointers; the widgets are the form's children and go with it.
Quelbench_40pinQuel::~Quelbench_40pinQuel() { delete ui; }

void Quelbench_40pinQuel::setupButtons() {
  const QSignalBlocker blocker(this);
  pins.setupItems();
  analog.setup();
  for (int k = 0; k < QuelControllerAnalog::kChannels; ++k) {
    QPushButton* button = analog.button(k);
    button->setText(QStringLiteral("Input"));
    button->setChecked(false);
    // Just the last channel's direction can be changed. The sliders and the spin box start
    // disabled, and updateGUI enables those of channel 3 once a sample reports it as an output.
    button->setEnabled(k == QuelControllerAnalog::kChannels - 1);
    analog.slider(k)->setEnabled(false);
  }
  analog.spinBox()->setEnabled(false);
  ui->lineEdit_fileName->setText(MainWindow::DEFAULT_FILE_NAME);
}

void Quelbench_40pinQuel::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!record.sameAnalog(shown)) {
      for (int k = 0; k < QuelControllerAnalog::kChannels; ++k) analog.showChannel(record, k);
      const bool output = record.analog[3].configuration != 0;
      ui->pushButton_Analog3->setChecked(output);
      ui->pushButton_Analog3->setText(output ? QStringLiteral("Output") : QStringLiteral("Input"));
      ui->hSlider3->setEnabled(output);
      ui->ADC3_doubleSpinBox->setEnabled(output);
      analog.showSpinBox(record.analog[3]);
    }
    if (!record.sameClock(shown)) analog.showClock(record);
  });
}

void Quelbench_40pinQuel::on_pushButton_Analog3_clicked(bool checked) { analog.requestDirection(core, checked); }

void Quelbench_40pinQuel::on_adc3_volt_raw_clicked(bool checked) {
  analog.switchSpinBoxMode(core.cache().analog[3], checked);
}

void Quelbench_40pinQuel::on_hSlider3_sliderReleased() { analog.requestSliderValue(core); }

void Quelbench_40pinQuel::on_ADC3_doubleSpinBox_editingFinished() {
  // The direction comes from the button as it stands, not from the cached sample.
  analog.requestSpinBoxValue(core, ui->pushButton_Analog3->isChecked());
}

void Quelbench_40pinQuel::on_updateClock_clicked() { QuelControllerAnalog::requestHostClock(core); }

void Quelbench_40pinQuel::on_pushButton_startLogging_clicked(bool checked) {
  // The dialog may be closed without a choice, so the path is tested again after it. Switching
  // logging off skips both tests.
  if (checked && !folderChooser->isPathReady()) folderChooser->slot_launchDialog_returnPressed();
  if (checked && !folderChooser->isPathReady()) {
    // No folder chosen: logging stays off.
    ui->pushButton_startLogging->setChecked(false);
    ui->pushButton_startLogging->setText(QStringLiteral("Start Logging"));
    return;
  }
  QString path;
  folderChooser->getPath(path);
  // The chosen path has no extension yet: /tmp/run becomes /tmp/run.csv.
  core.setLogging(ui->pushButton_startLogging, checked, path + QStringLiteral(".csv"));
}
