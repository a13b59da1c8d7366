#include "QuelFormTable.h"

#include <type_traits>

#include "QuelForms/Ovra9_Form.h"
#include "QuelForms/Plexbench_Interface_Form.h"
#include "QuelForms/Quelbench_40pinQuel.h"
#include "QuelForms/Travo_form.h"
#include "QuelForms/Vsk9Fennick_Form.h"
#include "QuelForms/ZorQuel_Form.h"
#include "QuelForms/Zorbel_Form.h"
#include "QuelForms/Zorkal_Form.h"
#include "QuelForms/Zorlan_form.h"
#include "QuelForms/Zordi1_Form.h"
#include "QuelForms/Zordi2_Form.h"
#include "QuelForms/Zorpa_Form.h"
#include "QuelModelRegistry.h"
#include "QuelWheelFocus.h"

namespace {

// Each form's own constructor: most take the parent only; the fixture's form
// also takes the serial number, the hub page the serial number and model.
template <class F>
F* construct(uint32_t serialNumber, int model, QWidget* parent) {
  if constexpr (std::is_constructible_v<F, uint32_t, int, QWidget*>)
    return new F(serialNumber, model, parent);
  else if constexpr (std::is_constructible_v<F, QWidget*, uint32_t>)
    return new F(parent, serialNumber);
  else
    return new F(parent);
}

// Every form, as it is made, gets the wheel rule of the device pages.
template <class F>
QuelForm_Interface* makeForm(uint32_t serialNumber, int model, QWidget* parent) {
  F* form = construct<F>(serialNumber, model, parent);
  quelwheel::guard(form);
  return form;
}

const auto kForms = quelRegistryColumns([](const auto& row) {
  using F = typename std::decay_t<decltype(row)>::FormClass;
  return QuelFormInfo{row.model, (row.flags & kQuelForwardsMessages) != 0,
                      (row.flags & kQuelHub) != 0, makeForm<F>};
});

}  // namespace

const QuelFormInfo* quelFormInfo(int model) {
  for (const QuelFormInfo& info : kForms) {
    if (info.model == model) return &info;
  }
  return nullptr;
}
