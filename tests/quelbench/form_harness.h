// Device forms under test, offscreen: a form made the way the main window
// makes it (from the model registry), its widgets by object name, samples
// built from a base record, and the requests and log commands it emits.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormTable.h"
#include "Quel_DataStore.h"
#include "support/folder_dialog.h"

namespace formtest {

// A QApplication for the whole test program, with Qt's user files
// (file-dialog history) in a private folder.
void ensureApplication();

// A sample of `serial`, stamped now (later samples of a test get later stamps).
Quel_DataStore sample(uint32_t serial, int model);

class FormHarness {
 public:
  explicit FormHarness(int model, uint32_t serial = 0x1234ABCD);
  ~FormHarness();

  QWidget* form() const { return page; }
  QuelForm_Interface* interface() const { return iface; }
  template <class W>
  W* widget(const char* name) const {
    W* w = page->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Shows `record` through updateGUI and returns it (the form's new cache).
  const Quel_DataStore& show(const Quel_DataStore& record);
  // A fresh sample of this form's device on top of the last one shown.
  Quel_DataStore next() const;

  // Requests emitted since the last take; clears them.
  std::vector<Quel_DataStore> takeRequests();
  // Expects exactly one request since the last take, equal to `base` as
  // `edit` changes it; clears them. Forms send an edited copy of the record
  // they last showed, so anything else in the copy changing is a fault.
  void expectEditedCopy(const Quel_DataStore& base, const std::function<void(Quel_DataStore&)>& edit);
  size_t startCount() const { return starts.size(); }
  size_t stopCount() const { return stops.size(); }
  std::string startedFile(int i) const;
  Quel_DataStore startedRecord(int i) const { return starts.at(i).at(0).value<Quel_DataStore>(); }
  Quel_DataStore stoppedRecord(int i) const { return stops.at(i).at(0).value<Quel_DataStore>(); }

  // The user types `value` into the double spin box `name` and finishes the edit.
  void editSpin(const char* name, double value);
  // Shows the form, makes it the active window and gives `w` the focus.
  void focus(QWidget* w);

  const int model;
  const uint32_t serial;
  Quel_DataStore shown;

 private:
  QuelForm_Interface* iface = nullptr;
  QWidget* page = nullptr;
  std::unique_ptr<QSignalSpy> requests;
  QSignalSpy starts;
  QSignalSpy stops;
};

using korvtest::answerFolderDialog;

// The models whose registry form is a real device form with the system
// panel (not the hub models' page).
std::vector<int> modelsWithForms();

}  // namespace formtest
