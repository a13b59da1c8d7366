#include "QuelPageStack.h"

#include <QLayout>

QuelPageStack::QuelPageStack(QWidget* parent) : QStackedWidget(parent) {
  // Another page means other sizes for the layout around the stack.
  connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize QuelPageStack::sizeHint() const {
  const QLayoutItem* page = layout()->itemAt(currentIndex());
  if (!page) return QStackedWidget::sizeHint();
  const int frame = 2 * frameWidth();
  return page->sizeHint() + QSize(frame, frame);
}

QSize QuelPageStack::minimumSizeHint() const {
  const QLayoutItem* page = layout()->itemAt(currentIndex());
  if (!page) return QStackedWidget::minimumSizeHint();
  const int frame = 2 * frameWidth();
  // A page narrows to the scroll area's width but keeps its own height: a
  // page taller than the view scrolls rather than being squeezed.
  return QSize(page->minimumSize().width(), page->sizeHint().height()) + QSize(frame, frame);
}
