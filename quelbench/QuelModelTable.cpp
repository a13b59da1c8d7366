#include "QuelModelTable.h"

#include <iterator>

#include "Korvane-models.h"

using Tessivar::Korvane::Module;

namespace {

template <typename M>
Module* makeModel(uint8_t address) {
  return new M(address, true);  // each class's own model number
}

// The fixture's module matches any model; only this table files it under 247.
Module* makeFixture(uint8_t address) { return new aVsk9Fennick(address, true); }

const QuelModelInfo kModels[] = {
    {4, 2, USB, true, makeModel<aPirrel>},     {5, 2, TCPIP, true, makeModel<aWirrel>},
    {13, 8, USB, true, makeModel<aZorlan>},    {14, 6, USB, true, makeModel<aZorpa1>},
    {15, 4, TCPIP, true, makeModel<aZorwe>},   {16, 4, USB, true, makeModel<aZorvu>},
    {18, 12, USB, true, makeModel<aZorkal>},   {20, 10, USB, true, makeModel<aZordi1>},
    {21, 6, USB, false, makeModel<aTravo>},    {22, 10, USB, true, makeModel<aZordi2>},
    {23, 14, USB, true, makeModel<aZorbel1>},  {24, 6, USB, false, makeModel<aOvra9>},
    {247, 2, USB, false, makeFixture},
};

}  // namespace

const QuelModelInfo* quelModelInfo(int model) {
  for (const QuelModelInfo& info : kModels) {
    if (info.model == model) return &info;
  }
  return nullptr;
}
