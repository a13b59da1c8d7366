#pragma once
// USB half of discovery: enumerates the maker's USB devices through libusb
// and hands each to the callback (see aDiscovery_EnumerateModules).

#include "aDiscover.h"

uint8_t aDiscovery_EnumerateUSB(aDiscoveryModuleFoundProc callback, void* ref);
