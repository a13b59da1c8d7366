// USB transport: device records, the libusb path (finding, claiming, chunked
// writes, buffered reads) and the recognition of the maker's devices.

#include "kvusb_driver.h"

#include <libusb.h>
#include <stdio.h>
#include <string.h>

#include <new>

#ifndef KORVANE_USB_VENDOR_ID
#error "KORVANE_USB_VENDOR_ID comes from the build setting of the same name"
#endif

namespace {

const size_t kSerialBufferSize = 50;
// Bounds the write loop of a device node: calls that take few or no bytes count too, so a node
// that stops accepting data ends in an error instead of an endless loop.
const int kNodeWriteCalls = 1000;

int sLibusbBulk(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                unsigned int timeoutMs, void*) {
  return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeoutMs);
}

int sLibusbClearHalt(libusb_device_handle* handle, uint8_t endpoint, void*) {
  return libusb_clear_halt(handle, endpoint);
}

const kvusb_transfer_procs kLibusbTransfer = {sLibusbBulk, sLibusbClearHalt};

// Reads and writes of a libusb record that is not ready.
aErr sStateError(int state) {
  switch (state) {
    case KVUSB_STATE_CREATED:
    case KVUSB_STATE_OPENED:
      return aErrNotReady;
    case KVUSB_STATE_CLOSED:
      return aErrConnection;
    default:
      return aErrIO;
  }
}

// One transfer through the record's replaceable procedures. The count is forced into 0 to length
// because callers add it to their offsets and use it as the fill level of the receive buffer,
// whatever the procedure reported.
int sBulk(kvusb_device* usb, uint8_t endpoint, uint8_t* data, int length, int* transferred,
          unsigned int timeoutMs) {
  *transferred = 0;
  const int result = usb->transfer->bulk(usb->handle, endpoint, data, length, transferred, timeoutMs,
                                         usb->transferRef);
  if (*transferred < 0) *transferred = 0;
  if (*transferred > length) *transferred = length;
  return result;
}

// Closes the handle of a device that was never claimed or failed to claim.
void sCloseUnclaimed(kvusb_device* usb) {
  // No interface is released here because none was claimed; kvusb_close_korvane_device is the
  // counterpart for a claimed one.
  libusb_close(usb->handle);
  usb->handle = nullptr;
  usb->state.store(KVUSB_STATE_CLOSED);
}

// Carries the search through kvusb_walk_devices: the number to look for going in, the open handle
// coming out, still null when no device matched.
struct Wanted {
  uint32_t serialNumber;
  libusb_device_handle* handle;
};

// Answering KVUSB_WALK_KEEP makes the walk leave the handle open, so from then on the record has
// to close it.
kvusb_walk_step sKeepWanted(libusb_device_handle* handle, uint32_t serialNumber, uint8_t, void* ref) {
  Wanted* wanted = static_cast<Wanted*>(ref);
  if (serialNumber != wanted->serialNumber) return KVUSB_WALK_NEXT;
  wanted->handle = handle;
  return KVUSB_WALK_KEEP;
}

aErr sOpenLibusb(kvusb_device* usb, const char* serialText) {
  if (usb->context == nullptr) return aErrResource;
  Wanted wanted = {0, nullptr};
  // Serial numbers compare as numbers: the text's case does not matter.
  if (!kvusb_parse_serial(serialText, strlen(serialText), &wanted.serialNumber)) return aErrNotFound;
  const aErr walked = kvusb_walk_devices(usb->context, sKeepWanted, &wanted);
  if (walked != aErrNone) return walked;
  // The walk also succeeds when no device matched, so only the handle tells whether the wanted one
  // was found.
  if (wanted.handle == nullptr) return aErrNotFound;

  snprintf(usb->serial, sizeof usb->serial, "%08X", static_cast<unsigned>(wanted.serialNumber));
  usb->handle = wanted.handle;
  usb->state.store(KVUSB_STATE_OPENED);

  libusb_config_descriptor* config = nullptr;
  // The descriptor is needed just long enough to copy the interface number and endpoint addresses
  // out of it, and is freed before the result is judged so that both outcomes release it.
  if (libusb_get_config_descriptor(libusb_get_device(usb->handle), 0, &config) != LIBUSB_SUCCESS) {
    sCloseUnclaimed(usb);
    return aErrConfiguration;
  }
  int interfaceNumber = 0;
  uint8_t in = 0, out = 0;
  const bool found = kvusb_find_interface(config, &interfaceNumber, &in, &out);
  libusb_free_config_descriptor(config);
  if (!found) {
    sCloseUnclaimed(usb);
    return aErrConfiguration;
  }

  const int claimed = libusb_claim_interface(usb->handle, interfaceNumber);
  if (claimed != LIBUSB_SUCCESS) {
    sCloseUnclaimed(usb);
    return kvusb_claim_error(claimed);
  }
  usb->interface = interfaceNumber;
  usb->inEndpoint = in;
  usb->outEndpoint = out;
  usb->unread = 0;
  usb->readPosition = 0;
  // Ready is stored last: reads and writes test the state before they touch the endpoints, which
  // must be filled in by then, and bytes left from an earlier opening must already be discarded.
  usb->state.store(KVUSB_STATE_READY);
  return aErrNone;
}

// The passes of one write: each sends at most one chunk, a stalled endpoint
// is cleared, and a chunk that fails part-way goes on from the first byte not
// yet transferred.
aErr sWriteLibusb(kvusb_device* usb, const uint8_t* data, size_t length) {
  size_t sent = 0;
  for (int pass = 0; pass < KVUSB_WRITE_PASSES && sent < length; ++pass) {
    uint8_t chunk[KVUSB_CHUNK_SIZE];
    // The last chunk is shorter than the others. The copy is needed because the transfer procedure
    // takes a pointer to writable bytes, while the caller's data is const.
    const int size = static_cast<int>(length - sent < KVUSB_CHUNK_SIZE ? length - sent : KVUSB_CHUNK_SIZE);
    memcpy(chunk, data + sent, static_cast<size_t>(size));

    int done = 0;
    int result = sBulk(usb, usb->outEndpoint, chunk, size, &done, KVUSB_WRITE_TIMEOUT_MS);
    // Counted before the result is looked at: a failed transfer may still have delivered some
    // bytes, and sending those again would duplicate them on the device.
    sent += static_cast<size_t>(done);
    if (result == LIBUSB_SUCCESS) continue;
    if (result == LIBUSB_ERROR_PIPE) {
      // With the stall cleared, the next pass builds a new chunk from the first unsent byte. The
      // stall has used up a pass, so an endpoint that keeps stalling cannot hold the loop forever.
      if (usb->transfer->clear_halt(usb->handle, usb->outEndpoint, usb->transferRef) == LIBUSB_SUCCESS) continue;
      usb->state.store(KVUSB_STATE_FAILED);
      return aErrIO;
    }
    // A time-out or another failure: one more try for the rest of the chunk.
    int more = 0;
    // If 20 bytes went out before the failure, this starts at chunk + 20 with size - 20 bytes.
    result = sBulk(usb, usb->outEndpoint, chunk + done, size - done, &more, KVUSB_WRITE_TIMEOUT_MS);
    sent += static_cast<size_t>(more);
    if (result != LIBUSB_SUCCESS) {
      // The second failure in a row condemns the record: reads and further writes then give aErrIO
      // without trying a transfer.
      usb->state.store(KVUSB_STATE_FAILED);
      return aErrIO;
    }
  }
  // aErrWrite means that the passes ran out before the data did; the record stays ready, and part
  // of the data may already be with the device.
  return sent < length ? aErrWrite : aErrNone;
}

aErr sReadLibusb(kvusb_device* usb, uint8_t* byte) {
  const int state = usb->state.load();
  // Tested ahead of the buffer, so bytes still unread are not handed out once a transfer has
  // failed for good.
  if (state == KVUSB_STATE_FAILED) return aErrIO;
  if (usb->unread == 0) {
    if (state != KVUSB_STATE_READY) return sStateError(state);
    int received = 0;
    const int result = sBulk(usb, usb->inEndpoint, usb->receive, KVUSB_RECEIVE_SIZE, &received,
                             KVUSB_READ_TIMEOUT_MS);
    // A time-out can still bring bytes, so the count decides and not the result; no bytes at all
    // means that the reader may try again.
    if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT) {
      if (received == 0) return aErrNotReady;
      usb->unread = static_cast<size_t>(received);
      usb->readPosition = 0;
    } else if (result == LIBUSB_ERROR_PIPE) {
      // The result is not examined: the caller is told to try again, and an endpoint that is still
      // stalled shows it on the next read.
      usb->transfer->clear_halt(usb->handle, usb->inEndpoint, usb->transferRef);
      return aErrNotReady;
    } else {
      usb->state.store(KVUSB_STATE_FAILED);
      return aErrIO;
    }
  }
  *byte = usb->receive[usb->readPosition++];
  // Position and count move together: after 3 received bytes, positions 0, 1 and 2 are handed out
  // while unread falls to 0, and the following call asks the endpoint again.
  usb->unread--;
  return aErrNone;
}

int sHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- Records ---

kvusb_device* kvusb_create_usb(int kind) {
  kvusb_device* usb = new (std::nothrow) kvusb_device;
  if (usb == nullptr) return nullptr;
  usb->kind = kind;
  usb->transfer = &kLibusbTransfer;
  // Just the libusb kind gets a context. A node record keeps none, which is why kvusb_destroy
  // tests for one before it calls libusb_exit.
  if (kind == KVUSB_KIND_LIBUSB && libusb_init(&usb->context) != LIBUSB_SUCCESS) {
    delete usb;
    return nullptr;
  }
  return usb;
}

aErr kvusb_destroy(kvusb_device** usb) {
  if (usb == nullptr || *usb == nullptr) return aErrParam;
  kvusb_device* record = *usb;
  // The device must be closed before its context is ended, since the handle belongs to that
  // context. The result of closing is ignored: the record is deleted either way.
  if (record->handle != nullptr || record->descriptor >= 0) kvusb_close_korvane_device(record);
  if (record->context != nullptr) libusb_exit(record->context);
  delete record;
  *usb = nullptr;
  return aErrNone;
}

aErr kvusb_open_korvane_device(kvusb_device* usb, const char* serialText) {
  if (usb == nullptr || serialText == nullptr) return aErrParam;
  switch (usb->kind) {
    case KVUSB_KIND_NODE: {
      // The node path keeps the text as given, cut to the field's size; the libusb path rewrites
      // it as upper-case hexadecimal digits with leading zeros.
      snprintf(usb->serial, sizeof usb->serial, "%s", serialText);
      const aErr err = kvusb_node_open(usb->serial, &usb->descriptor);
      usb->state.store(err == aErrNone ? KVUSB_STATE_READY : KVUSB_STATE_CLOSED);
      return err;
    }
    case KVUSB_KIND_LIBUSB:
      return sOpenLibusb(usb, serialText);
    default:
      return aErrMode;
  }
}

aErr kvusb_close_korvane_device(kvusb_device* usb) {
  if (usb == nullptr) return aErrParam;
  switch (usb->kind) {
    case KVUSB_KIND_LIBUSB: {
      if (usb->handle == nullptr) return aErrMode;
      // A failed release is only printed, because the handle still has to be closed; returning
      // here would leak it.
      const int released = libusb_release_interface(usb->handle, usb->interface);
      if (released != LIBUSB_SUCCESS) printf("error release %d\n", released);
      libusb_close(usb->handle);
      usb->handle = nullptr;
      usb->state.store(KVUSB_STATE_CLOSED);
      usb->interface = 0;
      usb->inEndpoint = 0;
      usb->outEndpoint = 0;
      usb->unread = 0;
      return aErrNone;
    }
    case KVUSB_KIND_NODE: {
      aErr err = aErrNone;
      // Closing a node record twice is harmless and succeeds, whereas a second close of a libusb
      // record gives aErrMode.
      if (usb->descriptor >= 0) {
        err = kvusb_node_close(usb->descriptor);
        // The descriptor is gone even when close reports an error.
        usb->descriptor = -1;
      }
      if (err == aErrNone) usb->state.store(KVUSB_STATE_CLOSED);
      return err;
    }
    default:
      return aErrMode;
  }
}

aErr kvusb_write_to_device(kvusb_device* usb, const uint8_t* data, size_t length) {
  if (usb == nullptr) return aErrParam;
  if (usb->kind == KVUSB_KIND_NODE) return kvusb_write_to_kernel_device(usb, data, length);
  if (usb->kind != KVUSB_KIND_LIBUSB) return aErrMode;
  // An empty write succeeds before the data pointer and the state are looked at, so null data is
  // accepted with length 0.
  if (length == 0) return aErrNone;
  if (data == nullptr) return aErrParam;
  const int state = usb->state.load();
  if (state != KVUSB_STATE_READY) return sStateError(state);
  return sWriteLibusb(usb, data, length);
}

aErr kvusb_write_to_kernel_device(kvusb_device* usb, const uint8_t* data, size_t length) {
  if (usb == nullptr) return aErrParam;
  if (usb->kind != KVUSB_KIND_NODE || usb->descriptor < 0) return aErrMode;
  if (length == 0) return aErrNone;
  if (data == nullptr) return aErrParam;
  size_t sent = 0;
  // A node may take part of the data per call; the next call goes on behind it. If 10 bytes are
  // offered and 4 taken, the next call offers 6 from data + 4.
  for (int call = 0; call < kNodeWriteCalls && sent < length; ++call) {
    size_t written = 0;
    if (kvusb_node_write(usb->descriptor, data + sent, length - sent, &written) != aErrNone) return aErrIO;
    sent += written;
  }
  return sent < length ? aErrIO : aErrNone;
}

// Delivers a single byte per call. A node is read directly through its descriptor, while libusb
// bytes come from the receive buffer, which is refilled when empty.
aErr kvusb_get_from_device(kvusb_device* usb, uint8_t* byte) {
  if (usb == nullptr || byte == nullptr) return aErrParam;
  switch (usb->kind) {
    case KVUSB_KIND_NODE:
      if (usb->descriptor < 0) return aErrMode;
      return kvusb_node_read(usb->descriptor, byte);
    case KVUSB_KIND_LIBUSB:
      return sReadLibusb(usb, byte);
    default:
      return aErrMode;
  }
}

aErr kvusb_wait_readable(kvusb_device* usb, uint32_t timeoutMs) {
  if (usb == nullptr) return aErrParam;
  if (usb->kind == KVUSB_KIND_NODE && usb->descriptor >= 0) return kvusb_node_wait(usb->descriptor, timeoutMs);
  // A libusb record does not wait here, because its read already waits up to KVUSB_READ_TIMEOUT_MS
  // inside the transfer. aErrNone therefore does not promise a byte.
  return aErrNone;
}

void kvusb_set_transfer_procs(kvusb_device* usb, const kvusb_transfer_procs* procs, void* ref) {
  if (usb == nullptr) return;
  // Only the pointer is kept, so the table must outlive its use by the record. Null restores the
  // libusb procedures and drops the reference along with the replaced table.
  usb->transfer = procs != nullptr ? procs : &kLibusbTransfer;
  usb->transferRef = procs != nullptr ? ref : nullptr;
}

// --- Recognising the maker's devices ---

bool kvusb_match_product(uint16_t vendorId, uint16_t productId, uint8_t* model) {
  if (vendorId != (KORVANE_USB_VENDOR_ID) || productId >= 0x8000) return false;
  // The model is the low byte of the product number: 0x0112 gives 0x12.
  if (model != nullptr) *model = static_cast<uint8_t>(productId & 0xFF);
  return true;
}

// The text needs no terminator, since exactly length characters are read. Each digit shifts the
// value by four bits, so leading zeros followed by 1A give 1 * 16 + 10 = 26. The output is
// untouched when the text is refused.
bool kvusb_parse_serial(const char* text, size_t length, uint32_t* serialNumber) {
  if (text == nullptr || length != KVUSB_SERIAL_LENGTH) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const int digit = sHexDigit(text[i]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  if (serialNumber != nullptr) *serialNumber = value;
  return true;
}

// Looks through every alternate setting for the expected class, subclass and protocol with an
// endpoint in each direction. The search does not stop at a match, so the last one wins, as does
// the last endpoint of each direction. Outputs are written only for a match, and each may be null.
bool kvusb_find_interface(const libusb_config_descriptor* config, int* interfaceNumber, uint8_t* inEndpoint,
                          uint8_t* outEndpoint) {
  if (config == nullptr || config->interface == nullptr) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; interface.altsetting != nullptr && a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      if (alt.bInterfaceClass != KVUSB_INTERFACE_CLASS || alt.bInterfaceSubClass != KVUSB_INTERFACE_SUBCLASS ||
          alt.bInterfaceProtocol != KVUSB_INTERFACE_PROTOCOL)
        continue;
      bool hasIn = false, hasOut = false;
      uint8_t in = 0, out = 0;
      for (int e = 0; alt.endpoint != nullptr && e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = alt.endpoint[e];
        if ((endpoint.bmAttributes & 0x02) == 0) continue;  // neither bulk nor interrupt
        if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
          in = endpoint.bEndpointAddress;
          hasIn = true;
        } else {
          out = endpoint.bEndpointAddress;
          hasOut = true;
        }
      }
      if (!hasIn || !hasOut) continue;
      found = true;
      // The number comes from the descriptor and not from the loop index, because claiming goes by
      // the declared number, which need not equal the position in the list.
      if (interfaceNumber != nullptr) *interfaceNumber = alt.bInterfaceNumber;
      if (inEndpoint != nullptr) *inEndpoint = in;
      if (outEndpoint != nullptr) *outEndpoint = out;
    }
  }
  return found;
}

aErr kvusb_claim_error(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS:
      return aErrNone;
    case LIBUSB_ERROR_BUSY:
    case LIBUSB_ERROR_NO_DEVICE:
      return aErrBusy;  // the interface belongs to another program
    case LIBUSB_ERROR_ACCESS:
      return aErrPermission;
    default:
      return aErrUnknown;
  }
}

// Opens each recognised device in turn and shows it to visit with its parsed serial number. The
// handle is the visitor's only during the call, unless it answers KVUSB_WALK_KEEP. Success says
// that the list was walked, not that a device was visited.
aErr kvusb_walk_devices(libusb_context* context, kvusb_visit_proc visit, void* ref) {
  if (visit == nullptr) return aErrParam;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count <= 0) {
    if (list != nullptr) libusb_free_device_list(list, 1);
    return aErrNotFound;
  }
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
    uint8_t model = 0;
    if (!kvusb_match_product(descriptor.idVendor, descriptor.idProduct, &model)) continue;
    libusb_device_handle* handle = nullptr;
    // A device that cannot be opened is passed over like a foreign one, so one inaccessible device
    // does not end the search for the others.
    if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS) continue;
    unsigned char text[kSerialBufferSize];
    // Index 0 means that the device has no serial number string; -1 sends it down the same path as
    // a failed request.
    const int length = descriptor.iSerialNumber == 0
                           ? -1
                           : libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
    uint32_t serialNumber = 0;
    // The sign is tested first, since a negative length cast to size_t would become a huge one.
    if (length < 0 || !kvusb_parse_serial(reinterpret_cast<const char*>(text), static_cast<size_t>(length),
                                          &serialNumber)) {
      libusb_close(handle);
      continue;
    }
    const kvusb_walk_step step = visit(handle, serialNumber, model, ref);
    // Leaves before the close below, which would otherwise invalidate the handle that the visitor
    // has just stored.
    if (step == KVUSB_WALK_KEEP) break;
    libusb_close(handle);
    if (step == KVUSB_WALK_STOP) break;
  }
  // Drops the list's references to the devices; a kept handle holds its own reference and stays
  // usable.
  libusb_free_device_list(list, 1);
  return aErrNone;
}
