#include "ClickableLabel.h"

#include <QDebug>

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {}

// Any button counts; the event is not passed on to QLabel.
void ClickableLabel::mouseReleaseEvent(QMouseEvent*) {
  qDebug() << "clickableLabel: single click";
  emit clicked(this);
}

void ClickableLabel::mouseDoubleClickEvent(QMouseEvent*) {
  qDebug() << "clickableLabel: double click";
  emit doubleClicked(this);
}
