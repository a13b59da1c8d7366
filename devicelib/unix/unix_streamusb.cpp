// USB streams: the byte stream over one USB device record, and the device
// nodes korvane.%08X that the kernel driver provides.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "aStreamUSB.h"
#include "aWake.h"
#include "kvusb_driver.h"

// The shipped library looks only in /dev; the core's test build names a
// directory of its own here.
#ifndef KORVANE_USB_NODE_DIR
#define KORVANE_USB_NODE_DIR "/dev"
#endif

#define aUSBSTREAM_CHECK 0xDEAD

namespace {

const size_t kNodePathSize = 512;

struct USBStream {
  uint32_t serialNumber = 0;
  kvusb_device* usb = nullptr;
  uint16_t check = aUSBSTREAM_CHECK;
  // The transmit thread writes packets and the receive thread its sync
  // burst: one write at a time, so that a chunk retried after a partial
  // transfer never interleaves with the other's bytes.
  std::mutex writeLock;
  // Ends the reader's wait on a device node early; -1 for libusb records,
  // whose reads wait in the transfer instead.
  int wake = -1;
};

USBStream* sStream(void* ref) {
  USBStream* stream = static_cast<USBStream*>(ref);
  return stream != nullptr && stream->check == aUSBSTREAM_CHECK ? stream : nullptr;
}

aErr sUSBStreamGet(uint8_t* byte, void* ref) {
  USBStream* stream = sStream(ref);
  if (stream == nullptr) return aErrParam;
  return kvusb_get_from_device(stream->usb, byte);
}

aErr sUSBStreamPut(const uint8_t* byte, void* ref) {
  USBStream* stream = sStream(ref);
  if (stream == nullptr) return aErrParam;
  std::lock_guard<std::mutex> guard(stream->writeLock);
  return kvusb_write_to_device(stream->usb, byte, 1);
}

aErr sUSBStreamWrite(const uint8_t* data, size_t length, void* ref) {
  USBStream* stream = sStream(ref);
  if (stream == nullptr) return aErrParam;
  std::lock_guard<std::mutex> guard(stream->writeLock);
  return kvusb_write_to_device(stream->usb, data, length);
}

aErr sUSBStreamWait(uint32_t timeoutMs, void* ref) {
  USBStream* stream = sStream(ref);
  if (stream == nullptr) return aErrParam;
  if (stream->wake >= 0 && stream->usb->descriptor >= 0)
    return aWake_Poll(stream->usb->descriptor, stream->wake, timeoutMs);
  return kvusb_wait_readable(stream->usb, timeoutMs);
}

aErr sUSBStreamWake(void* ref) {
  USBStream* stream = sStream(ref);
  if (stream == nullptr) return aErrParam;
  aWake_Signal(stream->wake);
  return aErrNone;
}

// Closes the device and frees everything; a close error is reported, but
// the record and the reference are freed all the same.
aErr sUSBStreamDelete(void* ref) {
  USBStream* stream = sStream(ref);
  if (stream == nullptr) return aErrParam;
  const aErr err = kvusb_close_korvane_device(stream->usb);
  kvusb_destroy(&stream->usb);
  aWake_Close(&stream->wake);
  stream->check = 0;
  delete stream;
  return err;
}

bool sNodePath(char* path, size_t size, const char* serialText) {
  const int n = snprintf(path, size, "%s/korvane.%s", KORVANE_USB_NODE_DIR, serialText);
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

const char* kvusb_node_directory(void) { return KORVANE_USB_NODE_DIR; }

bool kvusb_is_kernel_driver_installed(uint32_t serialNumber) {
  char serialText[KVUSB_SERIAL_LENGTH + 1];
  snprintf(serialText, sizeof serialText, "%08X", static_cast<unsigned>(serialNumber));
  char path[kNodePathSize];
  struct stat info;
  return sNodePath(path, sizeof path, serialText) && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

aErr aStream_CreateUSB(uint32_t serialNumber, aStreamRef* stream) {
  if (stream != nullptr) *stream = nullptr;
  if (serialNumber == 0 || stream == nullptr) return aErrParam;

  USBStream* ref = new (std::nothrow) USBStream;
  if (ref == nullptr) return aErrMemory;
  ref->serialNumber = serialNumber;
  char serialText[KVUSB_SERIAL_LENGTH + 1];
  snprintf(serialText, sizeof serialText, "%08X", static_cast<unsigned>(serialNumber));

  const int kind = kvusb_is_kernel_driver_installed(serialNumber) ? KVUSB_KIND_NODE : KVUSB_KIND_LIBUSB;
  ref->usb = kvusb_create_usb(kind);
  if (ref->usb == nullptr) {
    delete ref;
    return aErrResource;
  }
  const aErr err = kvusb_open_korvane_device(ref->usb, serialText);
  if (err != aErrNone) {
    kvusb_destroy(&ref->usb);
    delete ref;
    return err;
  }

  aStreamRef created = aStream_Create(sUSBStreamGet, sUSBStreamPut, sUSBStreamWrite, sUSBStreamDelete, ref);
  if (created == nullptr) {
    kvusb_destroy(&ref->usb);
    delete ref;
    return aErrMemory;
  }
  aStream_SetWaitProc(created, sUSBStreamWait);
  if (kind == KVUSB_KIND_NODE) {
    ref->wake = aWake_Create();
    if (ref->wake >= 0) aStream_SetWakeProc(created, sUSBStreamWake);
  }
  *stream = created;
  return aErrNone;
}

// --- Device nodes ---

aErr kvusb_node_open(const char* serialText, int* descriptor) {
  *descriptor = -1;
  char path[kNodePathSize];
  if (!sNodePath(path, sizeof path, serialText)) return aErrIO;
  // O_NOCTTY: a node that is a terminal must never become ours to control.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? aErrBusy : aErrIO;
  *descriptor = fd;
  return aErrNone;
}

aErr kvusb_node_read(int descriptor, uint8_t* byte) {
  const ssize_t n = read(descriptor, byte, 1);
  if (n == 1) return aErrNone;
  if (n == 0 || errno == EFAULT) return aErrNotReady;
  return aErrIO;
}

aErr kvusb_node_write(int descriptor, const uint8_t* data, size_t length, size_t* written) {
  *written = 0;
  const ssize_t n = write(descriptor, data, length);
  if (n < 0) return aErrIO;
  *written = static_cast<size_t>(n);
  return aErrNone;
}

aErr kvusb_node_close(int descriptor) { return close(descriptor) == 0 ? aErrNone : aErrCancel; }

aErr kvusb_node_wait(int descriptor, uint32_t timeoutMs) {
  pollfd fd = {descriptor, POLLIN, 0};
  const int timeout = timeoutMs > 60000 ? 60000 : static_cast<int>(timeoutMs);
  // A hang-up or an error counts as readable: the next read reports it.
  return poll(&fd, 1, timeout) == 0 ? aErrNotReady : aErrNone;
}
