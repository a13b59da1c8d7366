/*
 * Splits the second request byte into a block code and transfer flags, then routes the request to
 * a read, a write or the end of a transfer. One transfer is open at a time: a first chunk starts
 * it and abandons the one before, and later chunks must keep the same direction and code. Written
 * bytes gather apart from the stored blocks until the end request confirms their count.
 */
#include "sim/factory_data.h"

#include <algorithm>

#include "sim/protocol.h"

namespace korvsim {
namespace {

constexpr uint8_t kCodeMask = 0x0F;
constexpr uint8_t kWriteBit = 0x10;
constexpr uint8_t kEnd = 0x20;
constexpr uint8_t kFirstBit = 0x40;
constexpr uint8_t kRefused = 0x80;

}  // namespace

bool FactoryData::handles(uint8_t command) const { return command == kFactoryCommand; }

// A request without a second byte is answered as code 0. The mask drops the transfer flags, so
// 0x53 is echoed as 0x83.
Bytes FactoryData::refusal(const Bytes& request, uint8_t code) const {
  const uint8_t second = request.size() > 1 ? request[1] : 0;
  return {kFactoryCommand, static_cast<uint8_t>((second & kCodeMask) | kRefused), code};
}

Bytes FactoryData::handle(const Bytes& request) {
  if (request.size() < 2) return refusal(request, kErrShortCommand);
  const uint8_t second = request[1];
  const uint8_t code = second & kCodeMask;
  switch (second & ~kCodeMask) {
    case 0:
    case kFirstBit:
      return readChunk(request, code, (second & kFirstBit) != 0);
    case kWriteBit:
    case kWriteBit | kFirstBit:
      return writeChunk(request, code, (second & kFirstBit) != 0);
    case kEnd:
      return code == 0 ? endTransfer(request) : refusal(request, kErrInvalidOption);
    default:
      return refusal(request, kErrInvalidOption);
  }
}

Bytes FactoryData::readChunk(const Bytes& request, uint8_t code, bool first) {
  if (first) {
    mode_ = Mode::Reading;
    code_ = code;
    position_ = 0;
  } else if (mode_ != Mode::Reading || code_ != code) {
    return refusal(request, kErrNotReady);
  }
  const Bytes& data = data_[code];
  // Reading on past the end gives an empty chunk, not a refusal: 60 stored bytes come as 26, 26, 8
  // and then 0.
  const size_t n = std::min<size_t>(kChunk, data.size() - position_);
  Bytes reply{kFactoryCommand, code};
  reply.insert(reply.end(), data.begin() + static_cast<std::ptrdiff_t>(position_),
               data.begin() + static_cast<std::ptrdiff_t>(position_ + n));
  position_ += n;
  return reply;
}

Bytes FactoryData::writeChunk(const Bytes& request, uint8_t code, bool first) {
  if (first) {
    mode_ = Mode::Writing;
    code_ = code;
    written_.clear();
  } else if (mode_ != Mode::Writing || code_ != code) {
    return refusal(request, kErrNotReady);
  }
  const size_t n = request.size() - 2;
  // A refused chunk adds nothing and leaves the transfer open, so the host can go on with another
  // one.
  if (n == 0 || n > kChunk) return refusal(request, kErrSize);
  if (written_.size() + n > kCapacity) return refusal(request, kErrOverrun);
  written_.insert(written_.end(), request.begin() + 2, request.end());
  return {kFactoryCommand, code};
}

Bytes FactoryData::endTransfer(const Bytes& request) {
  if (request.size() < 4) return refusal(request, kErrShortCommand);
  const size_t count = readBigEndian(&request[2], 2);
  const Mode mode = mode_;
  // Closed before the count is checked, so a mismatch also ends the transfer; the stored block
  // then keeps its old bytes.
  mode_ = Mode::None;
  if (mode == Mode::Writing) {
    if (count != written_.size()) return refusal(request, kErrSize);
    data_[code_] = std::move(written_);
    written_.clear();
  } else if (count != (mode == Mode::Reading ? position_ : 0)) {
    return refusal(request, kErrSize);
  }
  return {kFactoryCommand, 0x00};
}

void FactoryData::reset() {
  mode_ = Mode::None;
  written_.clear();
}

void FactoryData::set(uint8_t code, Bytes data) {
  if (data.size() > kCapacity) data.resize(kCapacity);
  data_[code & kCodeMask] = std::move(data);
}

Bytes FactoryData::get(uint8_t code) const { return data_[code & kCodeMask]; }

}  // namespace korvsim
