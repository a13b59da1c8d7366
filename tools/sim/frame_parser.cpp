/*
 * Cuts a byte stream into frames of address, length and data, and finds its way back after noise
 * by dropping one byte at a time. Bytes wait in a buffer until the frame at its head is complete.
 * The caller has to call expire() once deadline() has passed, or a false start could hold up the
 * frames behind it.
 */
#include "sim/frame_parser.h"

namespace korvsim {

FrameParser::FrameParser(uint8_t moduleAddress, std::chrono::milliseconds frameTimeout)
    : module_(moduleAddress), timeout_(frameTimeout) {}

bool FrameParser::plausibleAddress(uint8_t address) const {
  if (address == module_ || address == kQueryAddress || address == kLinkAddress) return true;
  for (uint8_t other : others_)
    if (address == other) return true;
  return false;
}

// The fixed lengths for the query and link addresses let a chance match be thrown out at once,
// without waiting for data that may not come.
bool FrameParser::plausibleHeader(uint8_t address, uint8_t length) const {
  if (address == kQueryAddress) return length == 0;
  if (address == kLinkAddress) return length == 1;
  return length <= kMaxDataLength;
}

void FrameParser::feed(const uint8_t* data, size_t size, TimePoint now, std::vector<Frame>& out) {
  if (size == 0) return;
  // Bytes added to a partial frame do not restart its clock, so a slow trickle cannot put off the
  // deadline.
  if (buffer_.empty()) pendingSince_ = now;
  buffer_.insert(buffer_.end(), data, data + size);
  parse(now, out);
}

void FrameParser::parse(TimePoint now, std::vector<Frame>& out) {
  size_t pos = 0;
  bool consumed = false;
  while (pos < buffer_.size()) {
    const uint8_t address = buffer_[pos];
    if (!plausibleAddress(address)) {
      ++pos;
      ++skipped_;
      consumed = true;
      continue;
    }
    if (pos + 1 >= buffer_.size()) break;  // length byte still to come
    const uint8_t length = buffer_[pos + 1];
    if (!plausibleHeader(address, length)) {
      ++pos;
      ++skipped_;
      consumed = true;
      continue;
    }
    if (pos + 2 + length > buffer_.size()) break;  // data still to come
    Frame frame;
    frame.address = address;
    frame.data.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
    out.push_back(std::move(frame));
    pos += 2 + length;
    consumed = true;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  // A partial frame's clock starts when its first byte became the head.
  if (consumed) pendingSince_ = now;
}

void FrameParser::expire(TimePoint now, std::vector<Frame>& out) {
  const auto due = deadline();
  if (!due || now < *due) return;
  // Only the first byte goes, as a real frame may start inside the stalled one; the parse that
  // follows looks for it.
  buffer_.erase(buffer_.begin());
  ++skipped_;
  pendingSince_ = now;
  parse(now, out);
}

std::optional<TimePoint> FrameParser::deadline() const {
  if (buffer_.empty()) return std::nullopt;
  return pendingSince_ + timeout_;
}

void FrameParser::reset() { buffer_.clear(); }

}  // namespace korvsim
