#include "ClickToEditLabel.h"

#include <QDebug>
#include <QSignalBlocker>

#include "ui_ClickToEditLabel.h"

ClickToEditLabel::ClickToEditLabel(QWidget* parent) : QWidget(parent), ui(new Ui::clickToEditLabel) {
  ui->setupUi(this);
  connect(ui->clickToEdit_icon, &ClickableLabel::clicked, this, &ClickToEditLabel::labelEditIntent);
  connect(ui->clickToEdit_label, &ClickableLabel::doubleClicked, this, &ClickToEditLabel::labelEditIntent);
  connect(ui->clickToEdit_lineEdit, &QLineEdit::editingFinished, this, &ClickToEditLabel::labelEditFinished);
}

ClickToEditLabel::~ClickToEditLabel() { delete ui; }

void ClickToEditLabel::setText(QString text) { ui->clickToEdit_label->setText(text); }

void ClickToEditLabel::setFontSize(int size) {
  ui->clickToEdit_label->setStyleSheet(QString("font-size: %1;").arg(size));
}

void ClickToEditLabel::labelEditIntent() {
  qDebug() << "Label " << index << " got edit intent.";
  ui->stackedWidget->setCurrentIndex(1);
  ui->clickToEdit_lineEdit->setText(ui->clickToEdit_label->text());
  ui->clickToEdit_lineEdit->setFocus(Qt::OtherFocusReason);
  ui->clickToEdit_lineEdit->selectAll();
}

void ClickToEditLabel::labelEditFinished() {
  qDebug() << "Label " << index << " edit finished.";
  // Return (the editor still has the focus) reports the name as it stands;
  // the focus leaving reports only a name the user touched.
  const bool returned = ui->clickToEdit_lineEdit->hasFocus();
  // Hiding the focused editor makes it lose the focus, which would end the
  // edit a second time: every edit ends exactly once.
  {
    const QSignalBlocker blocker(ui->clickToEdit_lineEdit);
    ui->stackedWidget->setCurrentIndex(0);
  }
  if (!returned && !ui->clickToEdit_lineEdit->isModified()) return;
  ui->clickToEdit_label->setText(ui->clickToEdit_lineEdit->text());
  emit clickToEditLabel_Changed(ui->clickToEdit_label->text(), index);
}
