#pragma once
// The spin-box rules of the device forms and the hub window: a spin box
// takes the keyboard focus only when clicked, a sample never overwrites one
// that has it, a finished edit gives the focus back so that samples show the
// device's value again, and an edit sends only what the user changed. Values
// travel as micro-units (uV, uA); forms show them in units.

#include <QString>

#include <cstdint>

class QAbstractSpinBox;
class QDoubleSpinBox;

namespace quelspin {

// Focus only by a click.
void takeFocusOnClick(QAbstractSpinBox* box);
// True while the user edits the box: samples leave it alone.
bool isEditing(const QAbstractSpinBox* box);
// Ends an edit: clears the box's focus with its signals blocked.
void finishEdit(QAbstractSpinBox* box);
// Sets the value unless the user is editing the box.
void showValue(QDoubleSpinBox* box, double value);

// An edit ended by Return sends the value; one ended by the focus leaving
// the box sends it only when the user changed it since it was last shown
// from the device or sent. The value shown is noted as the focus comes in
// (the wheel rule's filter does it for every page, quelwheel::guard), and
// where a report sets a focused box.
void noteShownValue(QAbstractSpinBox* box);
// Whether the finished edit is to be sent: Return (the box still has the
// focus), or a value the user changed since it was last noted (true when it
// never was); the value is then noted as sent.
bool takeUserChange(QAbstractSpinBox* box);
// Ends an edit (finishEdit) and tells whether it holds a change of the
// user's to send.
bool finishUserEdit(QAbstractSpinBox* box);

// A value in units times `factor`, truncated toward zero and held to the
// 32-bit range.
int32_t toScaled(double units, double factor);
// A value in units as micro-units, truncated toward zero.
inline int32_t toMicro(double units) { return toScaled(units, 1000000.0); }
// Micro-units in units, single precision.
inline float fromMicro(int64_t micro) { return static_cast<float>(micro) / 1000000.0f; }
// Micro-units in units with `decimals` fixed decimals, no unit.
QString microText(int64_t micro, int decimals);

}  // namespace quelspin
