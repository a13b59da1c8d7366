#pragma once
// One entry of the engine's device table, keyed by the device's serial number.

#include <cstdint>
#include <deque>

#include "Korvane-core.h"
#include "Quel_DataStore.h"

struct KV_Struct_t {
  bool sampling = false;        // the user samples the device
  uint16_t samplePeriodMs = 100;
  uint16_t elapsedMs = 0;       // counted towards the next sample, in steps of one pass
  Quel_DataStore data;          // the device's current record
  uint32_t parentSerialNumber = 0;       // routing parent; 0 for a device found directly
  bool seenByIndirectDiscovery = false;  // the parent's probe answered for it in this pass
  Tessivar::Korvane::Module* module = nullptr;  // owned model object, null for a model without a class

  // The last samples emitted, oldest first: a form's request is compared with
  // the one it was copied from, so fields that moved since are not written back.
  std::deque<Quel_DataStore> recentSamples;
};
