// Readings that move: with live=1 a device's analog inputs (channels 0-15)
// read a slow wave around the value they hold, and its rails' measured
// voltage, current and power, and the USB-C switch's VBUS, CC and mux
// channel readings, a wave of a tenth of theirs, each at its own
// pace, so that plots of simulated devices change as a bench's do. A value
// written meanwhile becomes the new centre; every other value stays as set.
#pragma once

#include <memory>

#include "sim/model_behaviour.h"

namespace korvsim {

std::unique_ptr<ModelBehaviour> makeLiveReadings(std::unique_ptr<ModelBehaviour> inner);

}  // namespace korvsim
