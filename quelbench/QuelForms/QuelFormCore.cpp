/*
 * Places the module panel in a form and carries out the logging button's switch. The panel must be
 * in place before the first show(), which uses it unchecked.
 */
#include "QuelFormCore.h"

#include <QDebug>
#include <QLayout>
#include <QPushButton>
#include <QWidget>

QuelFormCore::~QuelFormCore() = default;

void QuelFormCore::_placePanel(QLayout* into) {
  panel_ = new ModuleInfo_Form(form_);
  if (into) {
    into->addWidget(panel_);
    return;
  }
  QWidget* placeholder = form_->findChild<QWidget*>(QStringLiteral("moduleInfoPlaceholder"));
  QLayout* top = form_->layout();
  QLayoutItem* replaced =
      placeholder && top ? top->replaceWidget(placeholder, panel_, Qt::FindChildrenRecursively) : nullptr;
  if (!replaced) {
    qDebug() << "moduleInfoPlaceholder not found in the form's layouts";
    return;
  }
  // replaceWidget() hands the old layout item to the caller, who must delete it. The placeholder
  // widget is a separate object and goes later, from the event loop.
  delete replaced;
  placeholder->hide();
  placeholder->deleteLater();
}

void QuelFormCore::setLogging(QPushButton* button, bool checked, const QString& fileName) {
  if (checked) {
    button->setText(QStringLiteral("Stop Logging"));
    emitStart_(cache(), fileName.toStdString());
  } else {
    button->setText(QStringLiteral("Start Logging"));
    emitStop_(cache());
  }
}
