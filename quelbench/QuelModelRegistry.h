#pragma once
// Every device model Quelbench knows, one row each: its model class (which
// also picks its sampler), its form, its default module address, the
// transport of a direct connection, whether indirect discovery probes through
// it, and its flags. The engine and the main window each read the columns
// they need (QuelModelTable.h, QuelForms/QuelFormTable.h); a new model or form
// changes only its row here.
//
// The classes are only named here, never used: the engine's view needs no
// widgets and the window's view no device classes beyond their names.

#include <array>
#include <cstdint>
#include <tuple>

#include "aDiscover.h"

class aPirrel;
class aWirrel;
class aZorlan;
class aZorpa1;
class aZorwe;
class aZorvu;
class aZorkal;
class aZordi1;
class aTravo;
class aZordi2;
class aZorbel1;
class aOvra9;
class aVsk9Fennick;
class Quelbench_40pinQuel;
class ZorQuel_Form;
class Vsk9Fennick_Form;
class Zorkal_Form;
class Zorpa_Form;
class Zorbel_Form;
class Zorlan_form;
class Zordi1_Form;
class Zordi2_Form;
class Ovra9_Form;
class Plexbench_Interface_Form;
class Travo_form;

// The model class of the two USB hubs: none, their window does their device work.
struct QuelNoModelClass;

enum QuelModelFlag : unsigned {
  kQuelForwardsMessages = 1u << 0,  // the form's sig_messageForwarder reaches the log view
  kQuelHub = 1u << 1,               // listed only; the form opens the hub window itself
};

template <class Model, class Form>
struct QuelModelRow {
  using ModelClass = Model;
  using FormClass = Form;
  int model;
  uint8_t defaultAddress;
  linkType transport;  // of a direct connection
  bool probedThrough;  // indirect discovery probes through a direct module of this model
  unsigned flags;      // QuelModelFlag bits
};

inline const auto& quelModelRegistry() {
  constexpr unsigned F = kQuelForwardsMessages;
  static const auto rows = std::make_tuple(
      //           model class        form                  model addr transport probed flags
      QuelModelRow<aPirrel,          Quelbench_40pinQuel>{4,   2,  USB,   true,  F},
      QuelModelRow<aWirrel,          Quelbench_40pinQuel>{5,   2,  TCPIP, true,  F},
      QuelModelRow<aZorlan,          Zorlan_form>        {13,  8,  USB,   true,  F},
      QuelModelRow<aZorpa1,          Zorpa_Form>         {14,  6,  USB,   true,  F},
      QuelModelRow<aZorwe,           ZorQuel_Form>       {15,  4,  TCPIP, true,  F},
      QuelModelRow<aZorvu,           ZorQuel_Form>       {16,  4,  USB,   true,  F},
      QuelModelRow<QuelNoModelClass, Plexbench_Interface_Form>{17,  0,  USB,   false, kQuelHub},
      QuelModelRow<aZorkal,          Zorkal_Form>        {18,  12, USB,   true,  F},
      QuelModelRow<QuelNoModelClass, Plexbench_Interface_Form>{19,  0,  USB,   false, kQuelHub},
      QuelModelRow<aZordi1,          Zordi1_Form>        {20,  10, USB,   true,  F},
      QuelModelRow<aTravo,           Travo_form>         {21,  6,  USB,   false, F},
      QuelModelRow<aZordi2,          Zordi2_Form>        {22,  10, USB,   true,  F},
      QuelModelRow<aZorbel1,         Zorbel_Form>        {23,  14, USB,   true,  F},
      QuelModelRow<aOvra9,           Ovra9_Form>         {24,  6,  USB,   false, F},
      QuelModelRow<aVsk9Fennick,     Vsk9Fennick_Form>   {247, 2,  USB,   false, 0});
  return rows;
}

// One view of the registry: `view(row)` for every row, in row order, as an array.
template <class View>
auto quelRegistryColumns(View view) {
  return std::apply([&](const auto&... row) { return std::array{view(row)...}; },
                    quelModelRegistry());
}
