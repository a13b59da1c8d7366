/*
 * Keeps a combo box and a check box per digital pin in step with a record and turns their changes
 * into requests. bind() fills two parallel vectors indexed by pin. setupItems() appends items, so
 * it belongs once after bind() and before show().
 */
#include "QuelPinRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QWidget>

#include <algorithm>

void QuelPinRows::bind(QWidget* form, int count, Kind kind) {
  kind_ = kind;
  configs.clear();
  states.clear();
  for (int i = 0; i < count; ++i) {
    configs.push_back(form->findChild<QComboBox*>(QStringLiteral("digitalConfig_%1").arg(i)));
    states.push_back(form->findChild<QCheckBox*>(QStringLiteral("digitalState_%1").arg(i)));
    Q_ASSERT(configs.back() && states.back());
  }
}

void QuelPinRows::setupItems() {
  for (QComboBox* combo : configs) {
    combo->setCurrentIndex(0);
    if (kind_ == InputOutput) continue;
    // The blanks take indexes 2 and 3, which puts "HighZ" at 4 and keeps the index equal to the
    // configuration value.
    combo->addItem(QString());
    combo->addItem(QString());
    combo->addItem(QStringLiteral("HighZ"));
  }
}

void QuelPinRows::show(const Quel_DataStore& record) {
  const int n = std::min<int>(count(), static_cast<int>(record.digitalConfig.size()));
  for (int i = 0; i < n; ++i) {
    const int config = record.digitalConfig[i];
    // With five items, a configuration of 7 selects -1, which shows an empty box instead of a
    // wrong name.
    configs[i]->setCurrentIndex(config < configs[i]->count() ? config : -1);
    states[i]->setChecked(record.digitalState[i] != 0);
    // Input (and high impedance, where offered) only read the pin.
    states[i]->setEnabled(config != 0 && (config != 4 || kind_ == InputOutput));
  }
}

void QuelPinRows::requestConfig(QuelFormCore& core, int pin, int index, const char* prefix) const {
  qDebug() << prefix << pin << " index: " << index;
  core.request([=](Quel_DataStore& r) { r.digitalConfig.at(pin) = static_cast<uint8_t>(index); });
}

void QuelPinRows::requestState(QuelFormCore& core, int pin, bool checked, const char* prefix) const {
  qDebug() << prefix << pin << " state: " << (checked ? "true" : "false");
  core.request([=](Quel_DataStore& r) { r.digitalState.at(pin) = checked ? 1 : 0; });
}
