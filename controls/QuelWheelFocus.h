#pragma once
// The wheel rule of every device page: a control that holds a value (combo
// box, spin box, slider or dial) takes the mouse wheel only while it has the
// keyboard focus, gained by a click or by tabbing in. Over a control without
// the focus the wheel goes on to the page, so scrolling a long page never
// changes a value nor sends anything to a device. A plot that does not zoom
// with the wheel (a sparkline) passes it on too.
//
// A gesture of the wheel belongs to what its first turn went to: the turns
// of one wheel at a resting pointer, each within kWheelRestMs of the one
// before (by the window system's time stamps). While the page scrolls, a
// focused control that the page carries under the pointer passes the turns
// on as well; a gesture that starts over the focused control changes it.
// The wheel resting, the pointer moving, a click or a key ends a gesture.
//
//   quelwheel::guard(form);  // the form's controls, now and added later

class QWidget;

namespace quelwheel {

// How long the wheel rests before its next turn starts a new gesture.
constexpr unsigned long kWheelRestMs = 500;

// Applies the rule to `root` and everything below it, also to widgets added
// later. The wheel no longer gives the focus to a control (a wheel focus
// policy becomes a strong one; click focus stays as it is). A spin box
// notes the value it shows as its focus comes in: only a change the user
// makes from there is sent (quelspin::takeUserChange).
void guard(QWidget* root);

// Whether `w` is a control the rule applies to.
bool isValueControl(const QWidget* w);
// Whether `w` passes every turn of the wheel on to its parents.
bool passesTheWheel(const QWidget* w);

}  // namespace quelwheel
