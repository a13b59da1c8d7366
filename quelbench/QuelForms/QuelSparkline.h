#pragma once
// Sparklines: small plots without axes, legend or margins that show one
// value over the last seconds, scrolling with the wall clock. A point is
// added with the time it is shown at; points older than the window go.

#include <QtGlobal>

#include <functional>

class QColor;
class QCustomPlot;

namespace quelspark {

// Milliseconds since the Unix epoch; tests put a manual clock in its place.
using Clock = std::function<qint64()>;
// The host's wall clock, as a Clock.
qint64 wallClock();

// Sets up `plot` as a sparkline over the value range [min, max], drawn with
// one graph in `colour` on the palette's window colour; `boxed` frames it
// with the full axes box (top and right axes following the hidden ones).
void setup(QCustomPlot* plot, double min, double max, const QColor& colour, bool boxed = false);
// Adds the point (t, value) to the sparkline's graph, then scrolls it.
void addPoint(QCustomPlot* plot, double t, double value, double windowSeconds);
// Shows the `windowSeconds` ending at `t`, drops older points and asks for a
// queued replot.
void scroll(QCustomPlot* plot, double t, double windowSeconds);

}  // namespace quelspark
