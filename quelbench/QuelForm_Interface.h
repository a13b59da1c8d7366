#pragma once
// What every device form offers the main window besides being a QWidget. The
// window handles forms only through this interface.

#include "Quel_DataStore.h"

class QWidget;

class QuelForm_Interface {
 public:
  // Shows one sample of the form's device; the record is valid only during
  // the call.
  virtual void updateGUI(Quel_DataStore* data) = 0;
  // The window deletes forms through the interface.
  virtual ~QuelForm_Interface() = default;
  // The form itself, to find its page in the window's form stack.
  virtual QWidget* getWidget() = 0;
};
