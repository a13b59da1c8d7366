#pragma once
// The digital pin rows of the forms of models with digital pins: per pin a
// configuration combo box "digitalConfig_<i>" (its index is the pin's
// configuration: 0 Input, 1 Output, 2 and 3 blank, 4 HighZ) and a state
// check box "digitalState_<i>", enabled only for a pin that drives. Rows of
// the InputOutput kind offer only "Input" and "Output" and enable the state
// box for every configuration but input.

#include <vector>

#include "QuelForms/QuelFormCore.h"

class QCheckBox;
class QComboBox;
class QWidget;

class QuelPinRows {
 public:
  enum Kind { WithHighZ, InputOutput };

  // Finds the widgets of pins 0..count-1 under `form` by object name.
  void bind(QWidget* form, int count, Kind kind = WithHighZ);
  // Selects Input; rows WithHighZ also get the items "", "" and "HighZ"
  // after the Designer's "Input" and "Output". Call with the form's signals
  // blocked.
  void setupItems();
  // Shows the digital block of `record`. A configuration the combo box has
  // no item for shows no item.
  void show(const Quel_DataStore& record);

  // The rows' requests; each writes its debug line, then requests the
  // configuration or state of `pin` through `core`.
  void requestConfig(QuelFormCore& core, int pin, int index, const char* prefix = "ID: ") const;
  void requestState(QuelFormCore& core, int pin, bool checked, const char* prefix = "ID: ") const;

  int count() const { return static_cast<int>(configs.size()); }
  QComboBox* config(int pin) const { return configs.at(pin); }
  QCheckBox* state(int pin) const { return states.at(pin); }

 private:
  std::vector<QComboBox*> configs;
  std::vector<QCheckBox*> states;
  Kind kind_ = WithHighZ;
};
