#pragma once
// Byte stream over the USB transport to one device, named by its serial
// number: through the kernel's device node korvane.%08X when it exists,
// otherwise through libusb.

#include <stdbool.h>
#include <stdint.h>

#include "aStream.h"

// aErrParam for serial number 0 or a null stream pointer; aErrBusy when
// another program holds the device; *stream is null on every failure.
aErr aStream_CreateUSB(uint32_t serialNumber, aStreamRef* stream);

// True when the device node of the serial number exists and is not a
// directory; the device is then reached through it and never through libusb.
bool kvusb_is_kernel_driver_installed(uint32_t serialNumber);

// Directory of the device nodes: /dev, except in the core's test build.
const char* kvusb_node_directory(void);
