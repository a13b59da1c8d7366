#include "QuelSpinBox.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QVariant>

#include <cmath>
#include <limits>

namespace quelspin {

namespace {

// The dynamic property that holds the value last shown or sent.
constexpr char kShownValue[] = "quelShownValue";

// The box's value: spin boxes and double spin boxes have one; any other
// kind is compared by its text.
QVariant valueOf(const QAbstractSpinBox* box) {
  const QVariant value = box->property("value");
  return value.isValid() ? value : QVariant(box->text());
}

}  // namespace

void takeFocusOnClick(QAbstractSpinBox* box) { box->setFocusPolicy(Qt::ClickFocus); }

bool isEditing(const QAbstractSpinBox* box) { return box->hasFocus(); }

void finishEdit(QAbstractSpinBox* box) {
  const QSignalBlocker blocker(box);
  box->clearFocus();
}

void showValue(QDoubleSpinBox* box, double value) {
  if (!isEditing(box)) box->setValue(value);
}

void noteShownValue(QAbstractSpinBox* box) { box->setProperty(kShownValue, valueOf(box)); }

bool takeUserChange(QAbstractSpinBox* box) {
  const QVariant shown = box->property(kShownValue);
  const QVariant value = valueOf(box);
  // Still focused, the edit ended by Return: the user asked for the value.
  if (!box->hasFocus() && shown.isValid() && shown == value) return false;
  box->setProperty(kShownValue, value);
  return true;
}

bool finishUserEdit(QAbstractSpinBox* box) {
  const bool send = takeUserChange(box);
  finishEdit(box);
  return send;
}

int32_t toScaled(double units, double factor) {
  const double scaled = std::trunc(units * factor);
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

QString microText(int64_t micro, int decimals) {
  return QString::number(fromMicro(micro), 'f', decimals);
}

}  // namespace quelspin
