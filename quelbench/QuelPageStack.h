#pragma once
// The main window's stack of device pages, sized by the page it shows. A
// plain stacked widget asks for the room of its largest page, which would
// make every short page as tall as the tallest one in the scroll area.

#include <QStackedWidget>

class QuelPageStack : public QStackedWidget {
  Q_OBJECT

 public:
  explicit QuelPageStack(QWidget* parent = nullptr);

  // The shown page's sizes (as its layout item gives them) plus the frame,
  // its preferred height also as the least; the stacked widget's own sizes
  // when no page is shown.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};
