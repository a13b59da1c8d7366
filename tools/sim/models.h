// The device models the simulator knows: model number, name, default module
// address, the entity tables each model offers, its own starting values and
// its I2C buses.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/entity_table.h"
#include "sim/model_behaviour.h"

namespace korvsim {

struct ModelInfo {
  uint8_t model;
  const char* name;
  uint8_t defaultModule;
  std::vector<EntityTable> entities;
  std::vector<InitialValue> values;  // readings and settings of this model
  uint8_t i2cBuses = 0;              // buses answering I2C transactions (command 0x08)
  BehaviourFactory behaviour = nullptr;  // the model's logic beyond its tables, if any
};

const std::vector<ModelInfo>& modelTable();

// The model's row, or null for a model number the simulator does not know.
const ModelInfo* findModel(uint8_t model);

}  // namespace korvsim
