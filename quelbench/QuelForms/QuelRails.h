#pragma once
// What the forms of the power-rail modules share: the state and fault texts
// decoded from a rail's operational-state word, the blinking current-limit
// caption, and list rows the user cannot pick.

#include <QString>

#include <cstdint>

class QComboBox;
class QFont;
class QLabel;

namespace quelrail {

// "Enabled: <mode>" (bit 1, mode byte in bits 8-15), "Initializing" (bit 0)
// or "Disabled".
QString stateText(uint32_t state);
// "Fault: " and a text per set bit 16-22 while bit 2 is set; else empty.
QString faultText(uint32_t state);

// The electronic load's shorter texts: "Enabled" (bit 1), "Initializing"
// (bit 0) or "Disabled", with " Faults" while bit 2 is set; and "Faults:"
// with " OV", " UV", " OC", " OP", " RV", " OT", " RC" per set bit 16-22
// when any of bits 16-23 is set, else "Faults: None".
QString loadStateText(uint32_t state);
QString loadFaultText(uint32_t state);

// One step of the current-limit caption: normal while the rail is off or
// has a limit; otherwise bold when `flag` is set, normal when clear, and the
// flag flips. Only the weight of the label's font changes (through `font`).
void blinkLimit(QLabel* label, QFont& font, bool railOn, int32_t currentLimit, bool& flag);

// Hides `row` in the combo box's list and disables it, so neither the list,
// the keyboard nor the mouse wheel picks it; setCurrentIndex still shows it.
void hideRow(QComboBox* combo, int row);

}  // namespace quelrail
