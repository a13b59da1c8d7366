// Streams over the device nodes korvane.%08X that the kernel driver of USB
// devices publishes. The node is opened without blocking: the link thread
// that reads it must never wait on it.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "../aStreamInternal.h"
#include "aKorvane2/aStreamDevice.h"
#include "unix_aNet.h"

// The shipped library looks only in /dev; its test build names a directory
// of the build tree here.
#ifndef KORVANE2_USB_NODE_DIR
#define KORVANE2_USB_NODE_DIR "/dev"
#endif

namespace {

struct USBStream {
  uint32_t identifier;
  int descriptor;  // -1 when none
  uint32_t check;
};

const int kPartialWriteLimit = 1000;

USBStream* sUSB(void* reference) {
  USBStream* state = static_cast<USBStream*>(reference);
  return state && state->check == aCHECK_USBNODE ? state : nullptr;
}

// Writes the whole block. A write that takes nothing because the node is
// full counts like a partial one: pause and go on, up to the limit.
aErr sWriteAll(USBStream* state, const unsigned char* data, size_t length) {
  int partials = 0;
  while (length > 0) {
    ssize_t n = sRetryEINTR([&] { return write(state->descriptor, data, length); });
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return aErrIO;
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      if (length == 0) break;
    }
    if (++partials >= kPartialWriteLimit) return aErrIO;
    usleep(100);
  }
  return aErrNone;
}

}  // namespace

aErr sUSBStreamGet(unsigned char* byte, void* reference) {
  USBStream* state = sUSB(reference);
  if (!state) return aErrParam;
  ssize_t n = sRetryEINTR([&] { return read(state->descriptor, byte, 1); });
  if (n == 1) return aErrNone;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return aErrNotReady;
  if (n == 0 && !sHungUp(state->descriptor)) return aErrNotReady;
  printf("sUSBStreamGet DEBUG error, nRead = %d\n", static_cast<int>(n));
  return aErrIO;
}

aErr sUSBStreamPut(const unsigned char* byte, void* reference) {
  USBStream* state = sUSB(reference);
  return state ? sWriteAll(state, byte, 1) : aErrParam;
}

aErr sUSBStreamWrite(const unsigned char* data, size_t length, void* reference) {
  USBStream* state = sUSB(reference);
  return state ? sWriteAll(state, data, length) : aErrParam;
}

aErr sUSBStreamDelete(void* reference) {
  USBStream* state = sUSB(reference);
  if (!state) return aErrParam;
  aErr err = aErrNone;
  if (state->descriptor >= 0 && close(state->descriptor) != 0) err = aErrIO;
  state->check = 0;
  free(state);
  return err;
}

extern "C" int aStream_CreateUSB(aIOLibRef ref, uint32_t identifier, aStreamRef* pStream, aErr* pErr) {
  if (!sLibValid(ref) || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  USBStream* state = static_cast<USBStream*>(calloc(1, sizeof(USBStream)));
  if (!state) return sResult(aErrMemory, pErr);
  state->identifier = identifier;
  state->descriptor = -1;
  state->check = aCHECK_USBNODE;
  char path[sizeof KORVANE2_USB_NODE_DIR + 32];
  snprintf(path, sizeof path, "%s/korvane.%08X", KORVANE2_USB_NODE_DIR, static_cast<unsigned>(identifier));

  aStreamRef stream = nullptr;
  aErr err = aErrNone;
  if (aStream_Create(ref, sUSBStreamGet, sUSBStreamPut, sUSBStreamWrite, sUSBStreamDelete, state, &stream, &err)) {
    sUSBStreamDelete(state);
    return sResult(err, pErr);
  }
  // O_NOCTTY: a node that is a terminal never becomes ours to control.
  state->descriptor = sRetryEINTR([&] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (state->descriptor < 0) {
    err = errno == EBUSY ? aErrBusy : aErrIO;
    aStream_Destroy(ref, stream, nullptr);
    return sResult(err, pErr);
  }
  *pStream = stream;
  return sResult(aErrNone, pErr);
}
