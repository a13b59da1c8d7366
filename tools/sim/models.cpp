#include "sim/models.h"

namespace korvsim {

const std::vector<ModelInfo>& modelTable() {
  static const std::vector<ModelInfo> table = [] {
    const EntityTable& system = systemEntityTable();
    return std::vector<ModelInfo>{
        {4, "Pirrel", 2, {system}},
        {5, "Wirrel", 2, {system}},
        {13, "Zorlan", 8, {system}},
        {14, "Zorpa1", 6, {system}},
        {15, "Zorwe", 4, {system}},
        {16, "Zorvu", 4, {system}},
        {17, "Ovra4", 6, {system}},
        {18, "Zorkal", 12, {system}},
        {19, "Ovra8", 6, {system}},
        {20, "Zordi1", 10, {system}},
        {21, "Travo", 6, {system}},
        {22, "Zordi2", 10, {system}},
        {23, "Zorbel1", 14, {system}},
        {24, "Ovra9", 6, {system}},
        {247, "VoskelFennick", 2, {system}},
    };
  }();
  return table;
}

const ModelInfo* findModel(uint8_t model) {
  for (const auto& info : modelTable())
    if (info.model == model) return &info;
  return nullptr;
}

}  // namespace korvsim
