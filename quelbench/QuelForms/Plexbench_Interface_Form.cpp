#include "QuelForms/Plexbench_Interface_Form.h"

#include <QDebug>
#include <QLabel>

#include "Plexbench.h"
#include "ui_Plexbench_Interface_Form.h"

namespace {

linkSpec* findOnUSB(uint32_t serialNumber) { return aDiscovery_FindModule(USB, serialNumber); }

}  // namespace

Plexbench_Interface_Form::Plexbench_Interface_Form(uint32_t serialNumber_, uint8_t model_, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::Plexbench_Interface_Form),
      serialNumber(serialNumber_),
      model(model_),
      hubLookup(findOnUSB) {
  ui->setupUi(this);
  ui->label_hubStatus->hide();
}

Plexbench_Interface_Form::~Plexbench_Interface_Form() {
  _removeHubWindow();
  delete ui;
}

void Plexbench_Interface_Form::slot_startSamplingDevice(uint32_t sn) {
  if (hubWindow || sn != serialNumber) return;
  // A USB discovery, on the GUI thread, just before the window is made.
  linkSpec* spec = hubLookup(serialNumber);
  if (!spec) {
    // Never a window on another hub or on demo data.
    const QString serial =
        QStringLiteral("0x") + QStringLiteral("%1").arg(serialNumber, 8, 16, QLatin1Char('0')).toUpper();
    ui->label_hubStatus->setText(QStringLiteral("Hub %1 was not found on USB. Click its row to look again.").arg(serial));
    ui->label_hubStatus->show();
    qDebug() << "Hub not found on USB:" << serial;
    return;
  }
  ui->label_hubStatus->hide();
  hubWindow = new Plexbench(spec, nullptr);
  ui->gridLayout->addWidget(hubWindow, 0, 0);
  // The window keeps its own copy of the specifier.
  aLinkSpec_Destroy(&spec);
}

void Plexbench_Interface_Form::slot_stopSamplingDevice(uint32_t sn) {
  if (!hubWindow || sn != serialNumber) return;
  _removeHubWindow();
}

void Plexbench_Interface_Form::_removeHubWindow() {
  if (!hubWindow) return;
  ui->gridLayout->removeWidget(hubWindow);
  // Joins the window's worker thread.
  delete hubWindow;
  hubWindow = nullptr;
}
