// The device models the simulator knows: model number, name, default module
// address and the entity tables each model offers.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/entity_table.h"

namespace korvsim {

struct ModelInfo {
  uint8_t model;
  const char* name;
  uint8_t defaultModule;
  std::vector<EntityTable> entities;
};

const std::vector<ModelInfo>& modelTable();

// The model's row, or null for a model number the simulator does not know.
const ModelInfo* findModel(uint8_t model);

}  // namespace korvsim
