// Answers the folder dialog that the code under test is about to open
// (QFileDialog::getExistingDirectory runs its own event loop): on the next
// turn of that loop, chooses `folder`, or cancels when it is empty.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QTimer>

namespace korvtest {

inline void answerFolderDialog(const QString& folder) {
  QTimer::singleShot(0, [folder] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    if (folder.isEmpty()) {
      dialog->reject();
    } else {
      dialog->setDirectory(folder);
      dialog->selectFile(folder);
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    }
  });
}

}  // namespace korvtest
