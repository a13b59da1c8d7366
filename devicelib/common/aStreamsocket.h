#pragma once
// Byte stream over one TCP connection to a device. The stream reconnects by
// itself when the connection breaks while reading or writing; its count of
// connections (aStream_GetConnections) shows each time it did.

#include <stdint.h>

#include "aStream.h"

// address: IPv4 address in network byte order; port: TCP port (16 bits used).
aErr aStream_CreateSocket(uint32_t address, uint32_t port, aStreamRef* stream);
