#pragma once
// USB transport: one device record per open device, reached either through
// its kernel device node or through libusb (the maker's vendor-specific
// interface with a bulk IN and a bulk OUT endpoint). The recognition of the
// maker's devices here is shared with USB discovery.
//
// libusb is the portable layer; the device-node half is the platform's and
// lives with the USB stream (unix_streamusb.cpp).

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "aError.h"
#include "aStreamUSB.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_config_descriptor;

enum { KVUSB_KIND_NODE = 0, KVUSB_KIND_LIBUSB = 1 };

enum {
  KVUSB_STATE_CREATED = 1,
  KVUSB_STATE_CLOSED = 2,
  KVUSB_STATE_OPENED = 3,  // device opened, interface not claimed yet
  KVUSB_STATE_READY = 4,   // interface claimed
  KVUSB_STATE_FAILED = 5,  // a transfer failed; stays so until closed
};

#define KVUSB_SERIAL_LENGTH 8
#define KVUSB_CHUNK_SIZE 50
#define KVUSB_RECEIVE_SIZE 800
#define KVUSB_WRITE_TIMEOUT_MS 50
#define KVUSB_READ_TIMEOUT_MS 100
#define KVUSB_WRITE_PASSES 100

// The vendor interface: class, subclass, protocol.
#define KVUSB_INTERFACE_CLASS 0xFF
#define KVUSB_INTERFACE_SUBCLASS 0x88
#define KVUSB_INTERFACE_PROTOCOL 0x10

// Bulk transfers and halt clearing of a libusb record, with libusb's result
// codes. Records use libusb's own; tests put scripted ones in their place.
typedef struct kvusb_transfer_procs {
  int (*bulk)(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
              unsigned int timeoutMs, void* ref);
  int (*clear_halt)(libusb_device_handle* handle, uint8_t endpoint, void* ref);
} kvusb_transfer_procs;

// USB device record.
typedef struct kvusb_device {
  int kind = KVUSB_KIND_NODE;
  char serial[KVUSB_SERIAL_LENGTH + 1] = {};
  int descriptor = -1;  // device node; -1 when closed
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  // The receive thread reads and the transmit thread writes: either may
  // fail the record.
  std::atomic<int> state{KVUSB_STATE_CREATED};
  int interface = 0;
  uint8_t outEndpoint = 0;
  uint8_t inEndpoint = 0;
  // Bytes of the last bulk IN transfer not yet delivered (reader only).
  uint8_t receive[KVUSB_RECEIVE_SIZE] = {};
  size_t unread = 0;
  size_t readPosition = 0;
  const kvusb_transfer_procs* transfer = nullptr;
  void* transferRef = nullptr;
} kvusb_device;

// --- Records ---

// A record of that kind in state created; a libusb record gets its own
// context. Null when that fails.
kvusb_device* kvusb_create_usb(int kind);
// Closes what is still open, leaves the context, frees; *usb = null.
aErr kvusb_destroy(kvusb_device** usb);
aErr kvusb_open_korvane_device(kvusb_device* usb, const char* serialText);
aErr kvusb_close_korvane_device(kvusb_device* usb);
aErr kvusb_write_to_device(kvusb_device* usb, const uint8_t* data, size_t length);
aErr kvusb_write_to_kernel_device(kvusb_device* usb, const uint8_t* data, size_t length);
aErr kvusb_get_from_device(kvusb_device* usb, uint8_t* byte);
// Waits up to timeoutMs for input on a device node; a libusb record returns
// at once, as its reads wait in the transfer.
aErr kvusb_wait_readable(kvusb_device* usb, uint32_t timeoutMs);
// Replaces the transfer procedures of a record; null restores libusb's.
void kvusb_set_transfer_procs(kvusb_device* usb, const kvusb_transfer_procs* procs, void* ref);

// --- Recognising the maker's devices (shared with discovery) ---

// The maker's vendor ID and a product ID below 0x8000; *model = its low byte.
bool kvusb_match_product(uint16_t vendorId, uint16_t productId, uint8_t* model);
// A serial-number string of exactly eight hexadecimal digits, either case.
bool kvusb_parse_serial(const char* text, size_t length, uint32_t* serialNumber);
// In the configuration, the last alternate setting of the vendor interface
// with both a bulk (or interrupt) IN and OUT endpoint; within it the last
// endpoint of each direction. False when there is none.
bool kvusb_find_interface(const libusb_config_descriptor* config, int* interfaceNumber, uint8_t* inEndpoint,
                          uint8_t* outEndpoint);
// What a failed interface claim means to the caller.
aErr kvusb_claim_error(int libusbError);

typedef enum {
  KVUSB_WALK_NEXT,  // the device is closed and the walk goes on
  KVUSB_WALK_STOP,  // the device is closed and the walk ends
  KVUSB_WALK_KEEP,  // the walk ends; the open handle is the visitor's
} kvusb_walk_step;

typedef kvusb_walk_step (*kvusb_visit_proc)(libusb_device_handle* handle, uint32_t serialNumber, uint8_t model,
                                            void* ref);

// Visits, in list order, every device of the maker whose serial-number
// string is valid, each opened. aErrNotFound when the device list is empty
// or cannot be read, else aErrNone.
aErr kvusb_walk_devices(libusb_context* context, kvusb_visit_proc visit, void* ref);

// --- Device nodes: the platform's half ---

aErr kvusb_node_open(const char* serialText, int* descriptor);
aErr kvusb_node_read(int descriptor, uint8_t* byte);
aErr kvusb_node_write(int descriptor, const uint8_t* data, size_t length, size_t* written);
aErr kvusb_node_close(int descriptor);
aErr kvusb_node_wait(int descriptor, uint32_t timeoutMs);
