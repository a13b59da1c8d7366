// Wire constants of the device packet protocol as the device sees them.
#pragma once

#include <cstdint>

#include "sim/bytes.h"

namespace korvsim {

// Control addresses the host sends to besides the module address.
constexpr uint8_t kQueryAddress = 0xAD;  // address query and sync probe (length 0)
constexpr uint8_t kLinkAddress = 0xAF;   // link start (data 1) and stop (data 0)

constexpr uint8_t kMaxDataLength = 28;

// Option byte bits of entity requests and replies.
constexpr uint8_t kOptionGet = 0x40;
constexpr uint8_t kOptionSet = 0x80;
constexpr uint8_t kOptionMask = 0x3F;
constexpr uint8_t kReplySetBits = 0xC0;  // a set's reply echoes option | 0xC0

// Index byte: bits 0-4 the entity index; bit 7 marks an error reply.
constexpr uint8_t kIndexMask = 0x1F;
constexpr uint8_t kIndexErrorBit = 0x80;

// Heartbeats use command byte 0: device sends [A][2][0][v], host answers
// [A][2][0][v + 2].
constexpr uint8_t kHeartbeatCommand = 0x00;
constexpr uint8_t kHeartbeatAnswerOffset = 2;

// Command bytes of the module's own services (not entities).
constexpr uint8_t kStoreSlotCommand = 0x04;   // store-slot transfers
constexpr uint8_t kEchoCommand = 0x17;        // echo test
constexpr uint8_t kIntrospectCommand = 0x49;  // what entities the module has
constexpr uint8_t kFactoryCommand = 0x5E;     // factory data transfers

// Error codes the device puts into error replies and refusals.
enum ErrorCode : uint8_t {
  kErrParam = 2,
  kErrBusy = 5,
  kErrIO = 6,
  kErrEOF = 10,
  kErrNotReady = 11,
  kErrSize = 14,
  kErrOverrun = 15,
  kErrUnimplemented = 21,
  kErrIndexRange = 26,
  kErrShortCommand = 27,
  kErrInvalidEntity = 28,
  kErrInvalidOption = 29,
};

// One frame on the wire: [address][length][data...].
struct Frame {
  uint8_t address = 0;
  Bytes data;

  Bytes encode() const {
    Bytes out;
    out.reserve(data.size() + 2);
    out.push_back(address);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

}  // namespace korvsim
