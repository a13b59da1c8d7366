// Serial port streams: a raw 8N1 terminal below /dev, read without waiting.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "../aStreamInternal.h"
#include "aKorvane2/aStreamDevice.h"
#include "unix_aNet.h"

namespace {

// Runs a serial port as a stream: creation checks the arguments, allocates this state, registers
// the callbacks and only then opens and configures the port. The callbacks get the state back as
// an untyped reference and accept it only while check holds its mark. Reads return at once, while
// writes may wait for the driver. Deletion puts back the terminal settings found at opening,
// closes the descriptor and frees the state, so a failed opening is undone by destroying the
// stream.
struct SerialStream {
  int baudRate;
  char portName[aSERIAL_MAX_PORTNAME + 1];
  int descriptor;            // -1 when none
  bool haveSaved;            // saved holds the settings found at opening
  struct termios saved;
  struct termios applied;
  uint32_t check;
};

struct BaudRate {
  int rate;
  speed_t speed;
};

const BaudRate kBaudRates[] = {{2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
                               {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

SerialStream* sSerial(void* reference) {
  SerialStream* state = static_cast<SerialStream*>(reference);
  return state && state->check == aCHECK_SERIAL ? state : nullptr;
}

// Makes one write and does not resume a short one: if 10 bytes are asked for and 6 are taken, the
// result is aErrIO although those 6 are on their way.
aErr sWriteAll(SerialStream* state, const unsigned char* data, size_t length) {
  ssize_t n = sRetryEINTR([&] { return write(state->descriptor, data, length); });
  return n == static_cast<ssize_t>(length) ? aErrNone : aErrIO;
}

aErr sOpenPort(SerialStream* state) {
  // The sizeof of the literal counts its terminating zero, so a name of the full
  // aSERIAL_MAX_PORTNAME characters just fits.
  char path[sizeof "/dev/" + aSERIAL_MAX_PORTNAME];
  strcpy(path, "/dev/");
  strcat(path, state->portName);
  // O_NONBLOCK keeps the open itself from waiting for a carrier signal. It is cleared again below,
  // so that writes wait for room instead of failing with EAGAIN.
  int fd = sRetryEINTR([&] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return errno == EACCES ? aErrPermission : errno == ENOENT ? aErrNotFound : aErrIO;
  state->descriptor = fd;

  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return aErrIO;
  if (tcgetattr(fd, &state->saved) != 0) return aErrIO;
  // Set only once saved is filled; otherwise deletion would apply zeroed settings to the port.
  state->haveSaved = true;

  struct termios& t = state->applied;
  t = state->saved;
  // The four flag words are set outright, so no echo, line editing, flow control or character
  // translation is inherited from the previous user of the port. CLOCAL makes the port ignore the
  // modem control lines.
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL;
  t.c_lflag = 0;
  // With VMIN and VTIME both 0 a read returns at once, giving 0 when no byte is waiting, even
  // though the descriptor is in blocking mode.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  speed_t speed = B9600;
  for (const BaudRate& b : kBaudRates)
    if (b.rate == state->baudRate) speed = b.speed;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return aErrIO;
  if (tcsetattr(fd, TCSANOW, &t) != 0 || tcflush(fd, TCIOFLUSH) != 0) return aErrIO;

  // Let the line settle, then drop whatever arrived meanwhile.
  osMSSleep(200);
  unsigned char byte;
  while (sRetryEINTR([&] { return read(fd, &byte, 1); }) == 1) {
  }
  return aErrNone;
}

}  // namespace

aErr sSerialStreamGet(unsigned char* byte, void* reference) {
  SerialStream* state = sSerial(reference);
  if (!state) return aErrParam;
  ssize_t n = sRetryEINTR([&] { return read(state->descriptor, byte, 1); });
  if (n == 1) return aErrNone;
  // A read of 0 bytes can mean an idle line or a vanished port, and only the poll in sHungUp tells
  // them apart.
  if (n == 0) return sHungUp(state->descriptor) ? aErrIO : aErrNotReady;
  return aErrIO;
}

aErr sSerialStreamPut(const unsigned char* byte, void* reference) {
  SerialStream* state = sSerial(reference);
  return state ? sWriteAll(state, byte, 1) : aErrParam;
}

aErr sSerialStreamWrite(const unsigned char* data, size_t length, void* reference) {
  SerialStream* state = sSerial(reference);
  return state ? sWriteAll(state, data, length) : aErrParam;
}

aErr sSerialStreamDelete(void* reference) {
  SerialStream* state = sSerial(reference);
  if (!state) return aErrParam;
  aErr err = aErrNone;
  if (state->descriptor >= 0) {
    if (state->haveSaved) tcsetattr(state->descriptor, TCSANOW, &state->saved);
    if (close(state->descriptor) != 0) err = aErrIO;
  }
  state->check = 0;
  free(state);
  return err;
}

extern "C" int aStream_CreateSerial(aIOLibRef ref, const char* portName, int baudRate, aStreamRef* pStream,
                                    aErr* pErr) {
  if (!sLibValid(ref) || !portName || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  bool known = false;
  // An unlisted rate such as 14400 is refused here, before anything is allocated; sOpenPort would
  // otherwise fall back to 9600 without a word.
  for (const BaudRate& b : kBaudRates) known = known || b.rate == baudRate;
  if (!known) return sResult(aErrRange, pErr);
  if (strlen(portName) > aSERIAL_MAX_PORTNAME) return sResult(aErrFileNameLength, pErr);

  SerialStream* state = static_cast<SerialStream*>(calloc(1, sizeof(SerialStream)));
  if (!state) return sResult(aErrMemory, pErr);
  state->baudRate = baudRate;
  strcpy(state->portName, portName);
  state->descriptor = -1;
  // The mark must be in place before the stream is created, because sSerialStreamDelete refuses a
  // state without it and the failure path below would then free nothing.
  state->check = aCHECK_SERIAL;
  aStreamRef stream = nullptr;
  aErr err = aErrNone;
  if (aStream_Create(ref, sSerialStreamGet, sSerialStreamPut, sSerialStreamWrite, sSerialStreamDelete, state,
                     &stream, &err)) {
    sSerialStreamDelete(state);
    return sResult(err, pErr);
  }
  err = sOpenPort(state);
  if (err != aErrNone) {
    aStream_Destroy(ref, stream, nullptr);  // restores and closes what was opened
    return sResult(err, pErr);
  }
  *pStream = stream;
  return sResult(aErrNone, pErr);
}
