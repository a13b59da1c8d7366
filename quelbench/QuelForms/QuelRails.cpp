/*
 * Turns a rail's 32-bit state word into display text and adjusts the widgets of rail rows. Bit 0
 * means initializing, bit 1 enabled and bit 2 fault; bits 8 to 15 hold the mode, and bits 16 to 22
 * name the kinds of fault. Nothing is remembered between calls except the blink phase, which the
 * caller keeps.
 */
#include "QuelRails.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>

namespace quelrail {

QString stateText(uint32_t state) {
  // Enabled wins over initializing when both bits are set. 0x102 has bit 1 and mode 1, so it reads
  // "Enabled: Switcher".
  if (state & (1u << 1)) {
    static const char* const kModes[] = {"Linear", "Switcher", "Switcher->Linear"};
    const unsigned mode = (state >> 8) & 0xFFu;
    QString text = QStringLiteral("Enabled: ");
    if (mode < 3) text += QLatin1String(kModes[mode]);
    return text;
  }
  if (state & 1u) return QStringLiteral("Initializing");
  return QStringLiteral("Disabled");
}

QString faultText(uint32_t state) {
  if (!(state & (1u << 2))) return QString();
  static const char* const kFaults[] = {"Over Voltage ",     "Under Voltage ",    "Over Current ",
                                        "Over Power ",       "Reverse Polarity ", "Over Temperature ",
                                        "Reverse Current "};
  QString text = QStringLiteral("Fault: ");
  for (int bit = 16; bit <= 22; ++bit)
    if (state & (1u << bit)) text += QLatin1String(kFaults[bit - 16]);
  return text;
}

QString loadStateText(uint32_t state) {
  QString text = (state & (1u << 1))   ? QStringLiteral("Enabled")
                 : (state & 1u)        ? QStringLiteral("Initializing")
                                       : QStringLiteral("Disabled");
  if (state & (1u << 2)) text += QStringLiteral(" Faults");
  return text;
}

QString loadFaultText(uint32_t state) {
  // Tests the fault bits themselves, not bit 2 as faultText() does: 0x50000 gives "Faults: OV OC".
  if (!(state & (0xFFu << 16))) return QStringLiteral("Faults: None");
  static const char* const kFaults[] = {" OV", " UV", " OC", " OP", " RV", " OT", " RC"};
  QString text = QStringLiteral("Faults:");
  for (int bit = 16; bit <= 22; ++bit)
    if (state & (1u << bit)) text += QLatin1String(kFaults[bit - 16]);
  return text;
}

void blinkLimit(QLabel* label, QFont& font, bool railOn, int32_t currentLimit, bool& flag) {
  font = label->font();
  if (!railOn || currentLimit != 0) {
    font.setWeight(QFont::Normal);
  } else {
    // A rail that is on with a zero limit changes weight at each call, so the caller's rate sets
    // the blinking.
    font.setWeight(flag ? QFont::Bold : QFont::Normal);
    flag = !flag;
  }
  label->setFont(font);
}

void hideRow(QComboBox* combo, int row) {
  // Hiding removes the row from the popup list, and disabling its item keeps it from being picked
  // by keyboard or wheel. The item stays in the model, so the other indexes do not shift.
  if (auto* view = qobject_cast<QListView*>(combo->view())) view->setRowHidden(row, true);
  if (auto* model = qobject_cast<QStandardItemModel*>(combo->model())) {
    if (QStandardItem* item = model->item(row)) item->setEnabled(false);
  }
}

}  // namespace quelrail
