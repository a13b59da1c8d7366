#pragma once
// What the engine knows of each device model: its model class, default
// module address, the transport of a direct connection and whether its I2C
// bus is probed for modules behind it.

#include <cstdint>

#include "Korvane-core.h"
#include "aDiscover.h"

struct QuelModelInfo {
  int model;
  uint8_t defaultAddress;
  linkType transport;  // of a direct connection
  bool probedThrough;  // indirect discovery probes through a direct module of this model
  // A new model object at `address` with auto-networking on.
  Tessivar::Korvane::Module* (*create)(uint8_t address);
};

// The entry of a model with a class, or null (the two hubs and unknown models).
const QuelModelInfo* quelModelInfo(int model);

// The two USB hubs: their window does the device work, the engine only lists them.
inline bool quelIsListedOnly(int model) { return model == 17 || model == 19; }
