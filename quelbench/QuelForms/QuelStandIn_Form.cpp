/*
 * Keeps a copy of each sample, counts them, and follows the start and stop requests meant for its
 * own device.
 */
#include "QuelStandIn_Form.h"

QuelStandIn_Form::QuelStandIn_Form(uint32_t serialNumber, int model, QWidget* parent)
    : QWidget(parent), serial(serialNumber), modelNumber(model) {
  // The serial is written in hex: 0x1A2B gives standInForm_1a2b.
  setObjectName(QStringLiteral("standInForm_%1").arg(serialNumber, 0, 16));
}

QuelStandIn_Form::~QuelStandIn_Form() = default;

void QuelStandIn_Form::updateGUI(Quel_DataStore* data) {
  cached = *data;
  ++shown;
}

void QuelStandIn_Form::slot_startSamplingDevice(uint32_t serialNumber) {
  if (serialNumber == serial) hubWindowOpen = true;
}

void QuelStandIn_Form::slot_stopSamplingDevice(uint32_t serialNumber) {
  if (serialNumber == serial) hubWindowOpen = false;
}
