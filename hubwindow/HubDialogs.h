#pragma once
// The modal dialogs of the hub window and its plot dialogs, behind one
// replaceable table so that tests can answer them without blocking. The
// defaults are Qt's standard dialogs.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct HubDialogs {
  // The hub to connect to among several; empty when cancelled.
  std::function<QString(QWidget* parent, const QStringList& serialNumbers)> chooseHub;
  // A warning the user must acknowledge.
  std::function<void(const QString& message)> warn;
  // The file to save a CSV export to; empty when cancelled.
  std::function<QString(QWidget* parent)> saveFileName;
  // An information box with an OK button.
  std::function<void(QWidget* parent, const QString& title, const QString& text)> inform;

  static HubDialogs standard();
  // The table in use; tests replace entries and put the standard ones back.
  static HubDialogs& current();
};
