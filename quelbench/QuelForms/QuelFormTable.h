#pragma once
// The main window's view of the model registry (QuelModelRegistry.h): which
// form each model gets and how the window wires it.

#include <cstdint>

class QWidget;
class QuelForm_Interface;

struct QuelFormInfo {
  int model;
  bool forwardsMessages;  // the form's sig_messageForwarder goes to the log view
  bool hub;               // the form opens the hub window on the start and stop signals
  // A new form for the device, with `parent` as its Qt parent.
  QuelForm_Interface* (*create)(uint32_t serialNumber, int model, QWidget* parent);
};

// The row of a model with a form, or null for a model the program does not know.
const QuelFormInfo* quelFormInfo(int model);
