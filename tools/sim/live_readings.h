// Readings that move: with live=1 a device's analog inputs read a slow wave
// around the value they hold, never beyond their full scale (the
// data-acquisition modules' channels 0-15 on their range, the controllers'
// channels configured as inputs on 0 to 3.3 V; outputs hold still); its
// rails' measured voltage and current, the USB-C switch's VBUS, CC and mux
// channel readings and the USB-C hub's port VBUS and VCONN readings a wave
// of a tenth of theirs, each at its own pace, so that plots of simulated
// devices change as a bench's do. A rail's power reads its voltage times
// its current. A value written meanwhile becomes the new centre; every
// other value stays as set.
#pragma once

#include <memory>

#include "sim/model_behaviour.h"

namespace korvsim {

std::unique_ptr<ModelBehaviour> makeLiveReadings(std::unique_ptr<ModelBehaviour> inner);

}  // namespace korvsim
