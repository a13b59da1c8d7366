// USB half of discovery: the maker's devices on USB, each described by a
// link specifier, through a libusb context of this call's own.

#include "unix_discovery_usb.h"

#include <libusb.h>

#include "kvusb_driver.h"

namespace {

struct Enumeration {
  aDiscoveryModuleFoundProc callback;
  void* ref;
  uint8_t count;
};

kvusb_walk_step sReport(libusb_device_handle*, uint32_t serialNumber, uint8_t model, void* ref) {
  Enumeration* e = static_cast<Enumeration*>(ref);
  linkSpec spec = {};
  spec.type = USB;
  spec.serial_num = serialNumber;
  spec.model = model;
  spec.t.usb.usb_id = serialNumber;
  bool success = false;
  const bool goOn = e->callback(&spec, &success, e->ref);
  if (success) e->count++;
  return goOn ? KVUSB_WALK_NEXT : KVUSB_WALK_STOP;
}

}  // namespace

uint8_t aDiscovery_EnumerateUSB(aDiscoveryModuleFoundProc callback, void* ref) {
  if (callback == nullptr) return 0;
  libusb_context* context = nullptr;
  if (libusb_init(&context) != LIBUSB_SUCCESS) return 0;
  Enumeration e = {callback, ref, 0};
  kvusb_walk_devices(context, sReport, &e);
  libusb_exit(context);
  return e.count;
}
