/*
 * Shows pin and relay states from device records and turns clicks into requests on core. setupUi
 * has to run first, since setupRelays copies the widget pointers it creates, and updateGUI then
 * relies on relays being filled.
 */
#include "Zorkal_Form.h"

#include <QCheckBox>
#include <QDebug>
#include <QLineEdit>
#include <QPushButton>

#include "ui_Zorkal_Form.h"

Zorkal_Form::Zorkal_Form(QWidget* parent) : QWidget(parent), ui(new Ui::Zorkal_Form) {
  ui->setupUi(this);
  qDebug() << "Zorkal form created";
  core.installPanel(this, &Zorkal_Form::_slot_sigForwarder);
  setupDigitals();
  setupRelays();
  setupButtons();
}

Zorkal_Form::~Zorkal_Form() { delete ui; }

void Zorkal_Form::setupRelays() {
  relays = {ui->onOff_Relay0, ui->onOff_Relay1, ui->onOff_Relay2, ui->onOff_Relay3};
}

void Zorkal_Form::setupButtons() {
  const QSignalBlocker blocker(this);
  pins.setupItems();
}

void Zorkal_Form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (record.relayState != shown.relayState) {
      // One changed relay rewrites all four boxes; setChecked emits no clicked, so this does not
      // call set_Relay.
      for (int n = 0; n < kRelays; ++n) relays[n]->setChecked(record.relayState[n] != 0);
    }
  });
}

void Zorkal_Form::set_Relay(int relay, bool state) {
  qDebug() << "ID: " << relay << " state: " << (state ? "true" : "false");
  // at throws on a number outside relayState, where [] would write out of bounds.
  core.request([=](Quel_DataStore& r) { r.relayState.at(relay) = state ? 1 : 0; });
}

void Zorkal_Form::on_pushButton_startLogging_clicked(bool checked) {
  core.setLogging(ui->pushButton_startLogging, checked, ui->lineEdit_fileName->text() + QStringLiteral(".csv"));
}
