#pragma once
// Lets the user pick the folder of a CSV sample log and joins it with the
// file name typed into a line edit.

#include <QString>
#include <QWidget>

class QLineEdit;

class FileDialog : public QWidget {
  Q_OBJECT

 public:
  // `edit` holds the file name; it is not owned.
  FileDialog(QLineEdit* edit, QWidget* parent = nullptr);

  bool isPathReady() const;
  void getPath(QString& path) const;

 public slots:
  // Runs the folder dialog; the kept path becomes the chosen folder, "/" and
  // the edit's text, or empty when the dialog was cancelled.
  void slot_launchDialog_returnPressed();

 private:
  QString path;
  QLineEdit* fileNameEdit;
};
