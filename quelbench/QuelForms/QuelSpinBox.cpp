/*
 * Keeps new values out of a spin box while the user edits it, and converts between units and
 * scaled integers.
 */
#include "QuelSpinBox.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>

#include <cmath>
#include <limits>

namespace quelspin {

void takeFocusOnClick(QAbstractSpinBox* box) { box->setFocusPolicy(Qt::ClickFocus); }

bool isEditing(const QAbstractSpinBox* box) { return box->hasFocus(); }

void finishEdit(QAbstractSpinBox* box) {
  // A spin box emits editingFinished when it loses the focus; the blocker silences that.
  const QSignalBlocker blocker(box);
  box->clearFocus();
}

void showValue(QDoubleSpinBox* box, double value) {
  if (!isEditing(box)) box->setValue(value);
}

int32_t toScaled(double units, double factor) {
  const double scaled = std::trunc(units * factor);
  // Clamped before the cast, which is undefined out of range: 3000 times 1000000 gives 2147483647.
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
