#pragma once
// A name shown as text behind a small edit icon. A click on the icon or a
// double click on the text turns it into a one-line editor; finishing the
// edit turns it back and reports the new text with the widget's index.
// The text is neither checked nor changed here: the owner does that.

#include <QString>
#include <QWidget>

namespace Ui {
class clickToEditLabel;
}

class ClickToEditLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ClickToEditLabel(QWidget* parent = nullptr);
  ~ClickToEditLabel() override;

  // Shows text without reporting anything.
  void setText(QString text);
  void setFontSize(int size);

  int index = 0;  // which name this widget edits, set by its owner

 signals:
  void clickToEditLabel_Changed(QString text, int index);

 public slots:
  void labelEditIntent();
  void labelEditFinished();

 private:
  Ui::clickToEditLabel* ui;
};
