/*
 * Shows four analog channels and a clock on a form's widgets, and turns edits of the last channel,
 * and of the clock, into requests. bind() has to run first, since the methods that touch widgets
 * use the stored pointers without a null check. The display methods copy a record into widgets;
 * the request methods hand QuelFormCore an edit for a copy of its cached record. A voltage is
 * whole microvolts in a record, 100 uV steps on a slider and volts in the spin box.
 */
#include "QuelControllerAnalog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include "QuelSpinBox.h"

namespace {

template <class W>
W* child(QWidget* form, const QString& name) {
  W* w = form->findChild<W*>(name);
  Q_ASSERT(w);
  return w;
}

constexpr int kSliderMax = 33000;     // 3.3 V in steps of 100 uV
constexpr int kMicroPerSliderStep = 100;

}  // namespace

void QuelControllerAnalog::bind(QWidget* form) {
  for (int k = 0; k < kChannels; ++k) {
    buttons[k] = child<QPushButton>(form, QStringLiteral("pushButton_Analog%1").arg(k));
    sliders[k] = child<QSlider>(form, QStringLiteral("hSlider%1").arg(k));
    rawBoxes[k] = child<QCheckBox>(form, QStringLiteral("adc%1_volt_raw").arg(k));
    names[k] = child<QLabel>(form, QStringLiteral("text_Analog%1").arg(k));
    // The last channel shows its value in the spin box, so values has one element fewer than the
    // other arrays.
    if (k < kChannels - 1) values[k] = child<QLabel>(form, QStringLiteral("text_Value%1").arg(k));
  }
  spin = child<QDoubleSpinBox>(form, QStringLiteral("ADC3_doubleSpinBox"));
  clockLabel = child<QLabel>(form, QStringLiteral("label_Time"));
}

void QuelControllerAnalog::setup() {
  for (int k = 0; k < kChannels; ++k) {
    names[k]->setText(QStringLiteral("Analog %1:").arg(k));
    sliders[k]->setRange(0, kSliderMax);
    rawBoxes[k]->setChecked(false);
  }
  quelspin::takeFocusOnClick(spin);
  spin->setDecimals(2);
  spin->setRange(0, 3.3);
  spin->setValue(0);
}

bool QuelControllerAnalog::rawMode(int k) const { return rawBoxes[k]->isChecked(); }

void QuelControllerAnalog::showChannel(const Quel_DataStore& record, int k) {
  const ChannelData_t& channel = record.analog[k];
  // Integer division drops what is below one step: 1234567 uV puts the slider at 12345.
  sliders[k]->setValue(channel.voltage / kMicroPerSliderStep);
  if (k == kChannels - 1) return;
  values[k]->setText(rawMode(k) ? QString::number(channel.rawValue)
                                : quelspin::microText(channel.voltage, 2) + QStringLiteral(" VDC"));
}

void QuelControllerAnalog::showSpinBox(const ChannelData_t& channel) {
  // A sample that arrives while the user types must not overwrite the entry.
  if (quelspin::isEditing(spin)) return;
  if (rawMode(kChannels - 1)) {
    // Decimals and range go before the value, because the spin box rounds and clamps what it is
    // given: with the 0..3.3 range still in place, a raw 40000 would end up as 3.3.
    spin->setDecimals(0);
    spin->setRange(0, 65535);
    spin->setSingleStep(64);
    spin->setValue(channel.rawValue);
  } else {
    spin->setDecimals(2);
    spin->setRange(0, 3.3);
    spin->setSingleStep(0.01);
    spin->setValue(quelspin::fromMicro(channel.voltage));
  }
}

void QuelControllerAnalog::switchSpinBoxMode(const ChannelData_t& channel, bool raw) {
  if (raw) {
    spin->setDecimals(0);
    spin->setRange(0, 65535);
    spin->setValue(channel.rawValue);
  } else {
    spin->setDecimals(2);
    spin->setRange(0, 3.3);
    spin->setValue(quelspin::fromMicro(channel.voltage));
  }
}

void QuelControllerAnalog::showClock(const Quel_DataStore& record) {
  const ClockData_t& c = record.clock;
  clockLabel->setText(QString::asprintf("%4d.%02d.%02d  %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                                        c.minute, c.second));
}

void QuelControllerAnalog::requestDirection(QuelFormCore& core, bool output) {
  qDebug() << "Analog 3 Config Changed:" << (output ? "true" : "false");
  core.request([=](Quel_DataStore& r) {
    r.analog[kChannels - 1].configuration = output ? 1 : 0;
    r.analog[kChannels - 1].configurationChanged = 1;
  });
}

void QuelControllerAnalog::requestSpinBoxValue(QuelFormCore& core, bool isOutput) {
  if (!quelspin::finishUserEdit(spin)) return;
  const double value = spin->value();
  const bool raw = rawMode(kChannels - 1);
  core.request([=](Quel_DataStore& r) {
    if (!isOutput) return;
    ChannelData_t& channel = r.analog[kChannels - 1];
    if (raw) {
      // The cast fits because raw mode limits the spin box to 0..65535 with no decimals.
      channel.rawValue = static_cast<uint16_t>(value);
      channel.rawValueChanged = 1;
    } else {
      channel.voltage = quelspin::toMicro(value);
      channel.voltageChanged = 1;
    }
  });
}

void QuelControllerAnalog::requestSliderValue(QuelFormCore& core) {
  const int value = sliders[kChannels - 1]->value();
  core.request([=](Quel_DataStore& r) {
    ChannelData_t& channel = r.analog[kChannels - 1];
    // The direction is taken from the record being edited, not from a button on the form. For an
    // output, slider position 12345 becomes 1234500 uV.
    if (channel.configuration == 0) return;
    channel.voltage = value * kMicroPerSliderStep;
    channel.voltageChanged = 1;
  });
}

void QuelControllerAnalog::requestHostClock(QuelFormCore& core) {
  // The clock is read once, so that all six fields belong to the same instant even around
  // midnight.
  const QDateTime now = QDateTime::currentDateTime();
  core.request([&](Quel_DataStore& r) {
    r.clock.year = static_cast<uint16_t>(now.date().year());
    r.clock.month = static_cast<uint8_t>(now.date().month());
    r.clock.day = static_cast<uint8_t>(now.date().day());
    r.clock.hour = static_cast<uint8_t>(now.time().hour());
    r.clock.minute = static_cast<uint8_t>(now.time().minute());
    r.clock.second = static_cast<uint8_t>(now.time().second());
  });
}
