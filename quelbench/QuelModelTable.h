#pragma once
// The engine's view of the model registry (QuelModelRegistry.h): each
// model's class, sampler, default module address, the transport of a direct
// connection and whether its I2C bus is probed for modules behind it.

#include <cstdint>

#include "Korvane-core.h"
#include "aDiscover.h"

class QuelEngine;
struct Quel_DataStore;

struct QuelModelInfo {
  int model;
  uint8_t defaultAddress;
  linkType transport;  // of a direct connection
  bool probedThrough;  // indirect discovery probes through a direct module of this model
  bool hub;            // listed only: the hub window does the device work
  // A new model object at `address` with auto-networking on; null for a hub.
  Tessivar::Korvane::Module* (*create)(uint8_t address);
  // The model's sampler (QuelEngine::sampleAs).
  void (*sample)(QuelEngine& engine, Tessivar::Korvane::Module* module, Quel_DataStore* current,
                 Quel_DataStore* requested, const Quel_DataStore* base);
};

// The entry of a model with a class, or null (the two hubs and unknown models).
const QuelModelInfo* quelModelInfo(int model);

// The two USB hubs: their window does the device work, the engine only lists them.
bool quelIsListedOnly(int model);
