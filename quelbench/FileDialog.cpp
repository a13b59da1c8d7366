/*
 * Keeps the last chosen folder joined with the edit's text in one string, which is also where the
 * next dialog starts.
 */
#include "FileDialog.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

FileDialog::FileDialog(QLineEdit* edit, QWidget* parent) : QWidget(parent), fileNameEdit(edit) {}

bool FileDialog::isPathReady() const { return path.compare(QString(), Qt::CaseSensitive) != 0; }

void FileDialog::getPath(QString& out) const { out = path; }

void FileDialog::slot_launchDialog_returnPressed() {
  const QString start = path.isEmpty() ? QDir::homePath() : path;
  path = QFileDialog::getExistingDirectory(
      this, tr("Open Directory"), start,
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  // A cancelled dialog returns an empty string; leaving it empty keeps isPathReady() false.
  if (!path.isEmpty()) path += QStringLiteral("/") + fileNameEdit->text();
  qDebug() << path;
}
