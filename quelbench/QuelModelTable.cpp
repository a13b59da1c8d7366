/*
 * Turns the registry's rows into a constant array that pairs each model number with functions to
 * create and sample its class. Both public lookups search it by number and differ in which rows
 * they accept: models with a class, or hubs.
 */
#include "QuelModelTable.h"

#include <type_traits>

#include "Korvane-models.h"
#include "QuelEngine.h"
#include "QuelModelRegistry.h"

using Tessivar::Korvane::Module;

namespace {

template <typename M>
Module* makeModel(uint8_t address) {
  // QuelNoModelClass is only declared, so `new M` must not even be compiled for it.
  if constexpr (std::is_same_v<M, QuelNoModelClass>) {
    return nullptr;
  } else {
    // Each class's own model number; the fixture's module matches any model
    // and only the registry files it under 247.
    return new M(address, true);
  }
}

const auto kModels = quelRegistryColumns([](const auto& row) {
  using M = typename std::decay_t<decltype(row)>::ModelClass;
  return QuelModelInfo{row.model,         row.defaultAddress,         row.transport,
                       row.probedThrough, (row.flags & kQuelHub) != 0, makeModel<M>,
                       &QuelEngine::sampleAs<M>};
});

const QuelModelInfo* findRow(int model) {
  for (const QuelModelInfo& info : kModels) {
    if (info.model == model) return &info;
  }
  return nullptr;
}

}  // namespace

const QuelModelInfo* quelModelInfo(int model) {
  const QuelModelInfo* info = findRow(model);
  return info && !info->hub ? info : nullptr;
}

bool quelIsListedOnly(int model) {
  const QuelModelInfo* info = findRow(model);
  return info && info->hub;
}
