#pragma once
// Device discovery shared by vqnQuel and aLink: the USB device nodes
// "korvane.<hex>" in /dev, and the UDP multicast probe to 232.2.2.2:9888
// whose 16-byte replies come back to port 9889.

#include <functional>

#include "aKorvane2/aIO.h"
#include "aKorvane2/aUtil.h"

constexpr size_t kDiscoveryReplySize = 16;

// Calls found with the serial number of every node until it returns false.
// The listing's error (aErrNone when found stopped it).
aErr sListUSBNodes(aIOLibRef lib, const std::function<bool(uint32_t serial)>& found);

// Sends the probe (a sender of the given UDP mode) and calls found for every
// 16-byte reply until it returns false (aErrNone) or 2000 ms pass without a
// reply (aErrTimeout); another failure ends it with its code.
aErr sProbeTCPIP(aIOLibRef lib, uint32_t receiveAddress, uint32_t senderMode,
                 const std::function<bool(const uint8_t* reply, uint32_t from)>& found);

// A discovery reply's big-endian serial number (bytes 4..7) and TCP port
// (bytes 2..3).
inline uint32_t sReplySerial(const uint8_t* reply) { return static_cast<uint32_t>(aUtil_RetrieveInt(reply + 4)); }
inline uint16_t sReplyPort(const uint8_t* reply) { return aUtil_RetrieveUShort(reply + 2); }
