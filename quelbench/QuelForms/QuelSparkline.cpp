/*
 * Keeps a plot's stored points and its time axis in step: a point goes into graph 0 first, then
 * the window moves to end at its time.
 */
#include "QuelSparkline.h"

#include <QColor>
#include <QDateTime>
#include <QPalette>

#include "qcustomplot.h"

namespace quelspark {

qint64 wallClock() { return QDateTime::currentMSecsSinceEpoch(); }

void setup(QCustomPlot* plot, double min, double max, const QColor& colour, bool boxed) {
  plot->legend->setVisible(false);
  // With automatic margins on, the layout would recompute the zero margins set next.
  plot->axisRect()->setAutoMargins(QCP::msNone);
  plot->axisRect()->setMargins(QMargins(0, 0, 0, 0));
  plot->setBackground(QBrush(plot->palette().color(QPalette::Window)));
  if (boxed) plot->axisRect()->setupFullAxesBox(true);
  plot->xAxis->setVisible(false);
  plot->yAxis->setVisible(false);
  plot->yAxis->setRange(min, max);
  plot->addGraph()->setPen(QPen(colour, 1));
  plot->setVisible(true);
}

void addPoint(QCustomPlot* plot, double t, double value, double windowSeconds) {
  plot->graph(0)->addData(t, value);
  scroll(plot, t, windowSeconds);
}

void scroll(QCustomPlot* plot, double t, double windowSeconds) {
  const double from = t - windowSeconds;
  // With t 100 and a window of 10, points before 90 go, so the data stays bounded.
  for (int i = 0; i < plot->graphCount(); ++i) plot->graph(i)->data()->removeBefore(from);
  plot->xAxis->setRange(from, t);
  plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace quelspark
