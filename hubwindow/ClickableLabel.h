#pragma once
// A text label that reports mouse clicks and double clicks as signals.

#include <QLabel>

class ClickableLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ClickableLabel(QWidget* parent = nullptr);

 signals:
  void clicked(ClickableLabel* click);
  void doubleClicked(ClickableLabel* click);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
