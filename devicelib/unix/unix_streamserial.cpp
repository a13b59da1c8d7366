// Serial-port stream on a POSIX terminal device: one system read per byte,
// one system write per buffer, the port's own settings put back on close.

#include "aStreamSerial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "aTime.h"

#define aSERIAL_CHECK 0xBEEF
#define aSERIAL_PATH_SIZE 1024
#define aSERIAL_SETTLE_MS 200

namespace {

struct aSerialStreamState {
  int32_t baudIndex;
  char portPath[aSERIAL_PATH_SIZE];
  int32_t descriptor;  // -1 while no port is open
  struct termios savedSettings;
  struct termios appliedSettings;
  uint16_t check;
};

const speed_t sSpeeds[] = {B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400};

aSerialStreamState* sState(void* ref) {
  aSerialStreamState* state = static_cast<aSerialStreamState*>(ref);
  return (state != nullptr && state->check == aSERIAL_CHECK) ? state : nullptr;
}

// Whether a byte (or the end) can be read at once. A terminal set to return
// at once does so by itself; a node that is not one (a pseudo-terminal's
// master, whose reads no line settings govern) would hold the read until
// its other side writes.
bool sReadable(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  return poll(&wait, 1, 0) > 0;
}

aErr sSerialStreamGet(uint8_t* byte, void* ref) {
  aSerialStreamState* state = sState(ref);
  if (state == nullptr || byte == nullptr) {
    return aErrParam;
  }
  if (!sReadable(state->descriptor)) {
    return aErrNotReady;
  }
  ssize_t got = read(state->descriptor, byte, 1);
  if (got == 1) {
    return aErrNone;
  }
  return (got == 0 || errno == EAGAIN || errno == EINTR) ? aErrNotReady : aErrIO;
}

aErr sSerialStreamPut(const uint8_t* byte, void* ref) {
  aSerialStreamState* state = sState(ref);
  if (state == nullptr || byte == nullptr) {
    return aErrParam;
  }
  return write(state->descriptor, byte, 1) == 1 ? aErrNone : aErrIO;
}

aErr sSerialStreamWrite(const uint8_t* buffer, size_t length, void* ref) {
  aSerialStreamState* state = sState(ref);
  if (state == nullptr || buffer == nullptr) {
    return aErrParam;
  }
  ssize_t written = write(state->descriptor, buffer, length);
  return (written >= 0 && static_cast<size_t>(written) == length) ? aErrNone : aErrIO;
}

aErr sSerialStreamDelete(void* ref) {
  aSerialStreamState* state = sState(ref);
  if (state == nullptr) {
    return aErrParam;
  }
  if (state->descriptor >= 0) {
    tcsetattr(state->descriptor, TCSANOW, &state->savedSettings);
    close(state->descriptor);
    state->descriptor = -1;
    memset(&state->savedSettings, 0, sizeof(state->savedSettings));
  }
  state->check = 0;
  free(state);
  return aErrNone;
}

aErr sOpenError(int error) {
  switch (error) {
    case ENOENT:
      return aErrNotFound;
    case EACCES:
      return aErrPermission;
    default:
      return aErrIO;
  }
}

// Raw line of the given format, built on the port's saved settings.
void sBuildSettings(aSerialStreamState* state, uint8_t parity, uint32_t dataBitsSelector,
                    uint32_t stopBitsSelector) {
  struct termios* t = &state->appliedSettings;
  *t = state->savedSettings;
  t->c_iflag = IGNBRK;
  if (parity & 0x1) {
    t->c_iflag |= IGNPAR;
  }
  if (parity & 0x2) {
    t->c_iflag |= PARMRK;
  }
  t->c_oflag = 0;
  t->c_lflag = 0;
  t->c_cflag = CREAD | CLOCAL | (dataBitsSelector == 0 ? CS8 : CS7);
  if (stopBitsSelector == 1) {
    t->c_cflag |= CSTOPB;
  }
  if (parity & 0x1) {
    t->c_cflag |= PARENB;
  }
  if (parity & 0x2) {
    t->c_cflag |= PARODD;
  }
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  bool known = state->baudIndex >= 0 &&
               static_cast<size_t>(state->baudIndex) < sizeof(sSpeeds) / sizeof(sSpeeds[0]);
  speed_t speed = known ? sSpeeds[state->baudIndex] : B0;
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
}

aErr sOpenPort(aSerialStreamState* state, uint8_t parity, uint32_t dataBitsSelector,
               uint32_t stopBitsSelector) {
  int fd = open(state->portPath, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return sOpenError(errno);
  }
  // Settings are read before the descriptor is recorded: only a port whose
  // settings are known gets them put back on close.
  if (fcntl(fd, F_SETFL, 0) != 0 || tcgetattr(fd, &state->savedSettings) != 0) {
    close(fd);
    return aErrIO;
  }
  state->descriptor = fd;
  sBuildSettings(state, parity, dataBitsSelector, stopBitsSelector);
  if (tcsetattr(fd, TCSANOW, &state->appliedSettings) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
    return aErrIO;
  }
  // Whatever the device sent while the port settled is dropped.
  aTime_MSSleep(aSERIAL_SETTLE_MS);
  uint8_t byte;
  while (sReadable(fd) && read(fd, &byte, 1) == 1) {
  }
  return aErrNone;
}

}  // namespace

aErr aStream_CreateSerial(const char* portPath, int32_t baudIndex, uint8_t parity,
                          uint32_t dataBitsSelector, uint32_t stopBitsSelector, aStreamRef* out) {
  if (dataBitsSelector > 1 || stopBitsSelector > 1 || portPath == nullptr || out == nullptr ||
      strnlen(portPath, aSERIAL_PATH_SIZE) >= aSERIAL_PATH_SIZE) {
    return aErrResource;
  }
  *out = nullptr;
  aSerialStreamState* state = static_cast<aSerialStreamState*>(calloc(1, sizeof(aSerialStreamState)));
  if (state == nullptr) {
    return aErrResource;
  }
  state->baudIndex = baudIndex;
  memcpy(state->portPath, portPath, strlen(portPath) + 1);
  state->descriptor = -1;
  state->check = aSERIAL_CHECK;
  aStreamRef stream = aStream_Create(sSerialStreamGet, sSerialStreamPut, sSerialStreamWrite,
                                     sSerialStreamDelete, state);
  if (stream == nullptr) {
    free(state);
    return aErrResource;
  }
  aErr err = sOpenPort(state, parity, dataBitsSelector, stopBitsSelector);
  if (err != aErrNone) {
    aStream_Destroy(&stream);
    return err;
  }
  *out = stream;
  return aErrNone;
}
