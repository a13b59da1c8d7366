/*
 * Builds the standard table from lambdas that each block in a modal Qt dialog until the user
 * answers, and keeps one process-wide table that callers use and may alter in place.
 */
#include "HubDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStandardPaths>

HubDialogs HubDialogs::standard() {
  HubDialogs d;
  d.chooseHub = [](QWidget* parent, const QStringList& serialNumbers) {
    bool ok = false;
    const QString choice = QInputDialog::getItem(parent, "Select a Korvane", "More than one device found. Please select one:",
                                                 serialNumbers, 0, false, &ok);
    // On cancel getItem still returns an item, so only ok tells a choice from a cancel.
    return ok ? choice : QString();
  };
  d.warn = [](const QString& message) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.exec();
  };
  d.saveFileName = [](QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, "Save file as:",
                                        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                                        "Comma Separated Value (*.csv);;All files (*.*)");
  };
  d.inform = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
  };
  return d;
}

HubDialogs& HubDialogs::current() {
  // Built on the first call; a replaced entry stays until it is put back.
  static HubDialogs dialogs = standard();
  return dialogs;
}
