#pragma once
// Byte stream over a serial port (a terminal device node), raw and
// non-waiting: a read without a byte gives aErrNotReady at once. Built into
// the updater alone.

#include <stdint.h>

#include "aStream.h"

// Speed table index: 0 = 2400, 1 = 4800, 2 = 9600, 3 = 19200, 4 = 38400,
// 5 = 57600, 6 = 115200, 7 = 230400 bit/s; any other index applies speed 0.
// parity: bit 0 enables parity, bit 1 makes it odd. dataBitsSelector: 0 = 8,
// 1 = 7 data bits; stopBitsSelector: 0 = one, 1 = two stop bits.
// aErrResource for a bad selector, a null or too long path or a null out;
// aErrNotFound, aErrPermission or aErrIO when the port does not open or
// cannot be set up. *out is null after every failure past the argument check.
aErr aStream_CreateSerial(const char* portPath, int32_t baudIndex, uint8_t parity,
                          uint32_t dataBitsSelector, uint32_t stopBitsSelector, aStreamRef* out);
