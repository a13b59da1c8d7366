#pragma once
// What the forms of the power-rail modules share: the state and fault texts
// decoded from a rail's operational-state word, and list rows the user
// cannot pick.

#include <QString>

#include <cstdint>

class QComboBox;

namespace quelrail {

// "Enabled: <mode>" (bit 1, mode byte in bits 8-15), "Initializing" (bit 0)
// or "Disabled".
QString stateText(uint32_t state);
// "Fault: " and a text per set bit 16-22 while bit 2 is set; else empty.
QString faultText(uint32_t state);

// Hides `row` in the combo box's list and disables it, so neither the list,
// the keyboard nor the mouse wheel picks it; setCurrentIndex still shows it.
void hideRow(QComboBox* combo, int row);

}  // namespace quelrail
