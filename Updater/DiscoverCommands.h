#pragma once
// -D: discovery of devices directly over USB or TCP/IP, or behind a routing
// device on its I2C network. One line per device; what is learnt goes into
// the device's store entry (direct discovery only).

#include <stdint.h>

#include <string>

#include "KorvaneNetwork.h"
#include "Parameters.h"
#include "UpdaterClass.h"

struct DEVICE_INFO {
  uint32_t serialNumber = 0;
  uint8_t module = 0;
  uint8_t router = 0;
  uint8_t model = 0;
  uint32_t build = 0;
  uint32_t version = 0;  // packed version word
  uint8_t major = 0;
  uint8_t minor = 0;
  uint32_t patch = 0;
  std::string modelName;
};

// Asks a connected device (at the connection's module address) for its
// version, build, model, router address, module address and serial number.
// The error of the last request that failed, 0 when all answered. A device
// that does not answer the first request is taken as absent: the rest are
// not asked and the result is aErrTimeout.
aErr DiscoverDeviceInfo(DEVICE_INFO* info, NetworkClass* net);

// Connects one device, prints its line and records it in the entry (when
// given and holding a directory). The connection's last error.
aErr DiscoverDevice(Parameters* p, uint32_t serial, UpdaterItemClass* entry);

// Discovery over p.transport: of p.serialNumber, or of every device present.
void Discover(Parameters p, UpdaterClass& store);

// Discovery of the modules behind the router p.routerSerialNumber.
void DiscoverIndirect(Parameters p);

// The -D command: through the router, one transport, or USB then TCP/IP.
void DiscoverCommand(const Parameters& p, UpdaterClass& store);
