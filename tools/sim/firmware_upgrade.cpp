/*
 * Plays the device's side of a firmware upgrade as a state machine around one shared buffer. DATA
 * fills the buffer and SUM reports its byte sum; then SUM itself moves it to RAM while no loader
 * runs, or WRITE moves it to flash once one does. Both moves need a PREPARE for the address, and
 * LOAD cancels an earlier one. Counters in the configuration disturb chosen requests and count
 * down as they are used. Link drops and restarts are left in the effects for the caller to take.
 */
#include "sim/firmware_upgrade.h"

#include <algorithm>
#include <iterator>

#include "sim/protocol.h"

namespace korvsim {
namespace {

enum Step : uint8_t { kInit = 0, kData = 1, kLoad = 2, kPrepare = 3, kSum = 4, kWrite = 5, kReboot = 6 };
constexpr uint8_t kStatusReply = 7;
constexpr uint8_t kErrorReply = 0x80;
constexpr size_t kMaxDataBytes = 26;

// Status codes of the upgrade replies.
constexpr uint8_t kOk = 0;
constexpr uint8_t kNotReady = 1;  // out of order: no INIT, no PREPARE, no LOAD
constexpr uint8_t kBadLength = 2;

}  // namespace

// --- SparseMemory ---

void SparseMemory::write(uint32_t address, const Bytes& bytes) {
  if (bytes.empty()) return;
  // Everything read back over the new span, then overwritten, merged with
  // the runs it touches.
  uint32_t start = address;
  // Kept in 64 bits, so a span that ends at the top of the address space does not wrap to 0.
  uint64_t end = static_cast<uint64_t>(address) + bytes.size();
  auto first = bytes_.upper_bound(address);
  // A run that ends exactly at the address counts as touching: with 4 bytes at 0x100, writing 2 at
  // 0x104 leaves one run of 6 at 0x100.
  if (first != bytes_.begin() && std::prev(first)->first + std::prev(first)->second.size() >= address) --first;
  auto last = first;
  while (last != bytes_.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max<uint64_t>(end, last->first + last->second.size());
    ++last;
  }
  Bytes merged(static_cast<size_t>(end - start), 0xFF);
  for (auto it = first; it != last; ++it) std::copy(it->second.begin(), it->second.end(), merged.begin() + (it->first - start));
  std::copy(bytes.begin(), bytes.end(), merged.begin() + (address - start));
  bytes_.erase(first, last);
  bytes_.emplace(start, std::move(merged));
}

Bytes SparseMemory::read(uint32_t address, size_t size) const {
  Bytes out(size, 0xFF);
  const uint64_t end = static_cast<uint64_t>(address) + size;
  auto it = bytes_.upper_bound(address);
  // The run that starts at or before the address may reach into the range, and since runs never
  // overlap, no earlier one can. If it ends too soon, the copy loop does not run.
  if (it != bytes_.begin()) --it;
  for (; it != bytes_.end() && it->first < end; ++it) {
    const uint64_t runEnd = it->first + it->second.size();
    const uint64_t from = std::max<uint64_t>(it->first, address);
    const uint64_t to = std::min<uint64_t>(runEnd, end);
    for (uint64_t a = from; a < to; ++a) out[a - address] = it->second[a - it->first];
  }
  return out;
}

size_t SparseMemory::bytesWritten() const {
  size_t n = 0;
  for (const auto& run : bytes_) n += run.second.size();
  return n;
}

// --- FirmwareUpgrade ---

Bytes FirmwareUpgrade::refusal(const Bytes& request, uint8_t code) const {
  const uint8_t step = request.size() > 1 ? request[1] : 0;
  return {kErrorReply, kUpgradeCommand, step, code};
}

Bytes FirmwareUpgrade::status(uint8_t code) { return {kUpgradeCommand, kStatusReply, code}; }

// An owed LOAD reply is kept, because it is due on the next link.
void FirmwareUpgrade::reset() {
  buffer_.clear();
  prepared_ = false;
}

RequestHandler::Effects FirmwareUpgrade::takeEffects() {
  Effects out = effects_;
  effects_ = {};
  return out;
}

std::vector<Bytes> FirmwareUpgrade::linkStarted() {
  if (!loadReplyOwed_) return {};
  loadReplyOwed_ = false;
  return {{kUpgradeCommand, kLoad}};
}

Bytes FirmwareUpgrade::handle(const Bytes& request) {
  if (request.size() < 2) return refusal(request, kErrShortCommand);
  Bytes reply = step(request);
  const uint8_t s = request[1];
  // The step has already acted, so a host that repeats the request after a lost reply makes the
  // device carry it out twice. Refusals from the step can be lost too.
  if (s < sizeof(config_.lostReplies) / sizeof(config_.lostReplies[0]) && config_.lostReplies[s] > 0) {
    --config_.lostReplies[s];
    reply.clear();
  }
  return reply;
}

Bytes FirmwareUpgrade::step(const Bytes& request) {
  switch (request[1]) {
    case kInit: {
      ++stats_.inits;
      buffer_.clear();
      Bytes reply{kUpgradeCommand, kInit};
      appendBigEndian(reply, config_.loadBase, 4);
      return reply;
    }
    case kData:
      return data(request);
    case kLoad:
      return load();
    case kPrepare:
      return prepare(request);
    case kSum:
      return sum();
    case kWrite:
      return write(request);
    case kReboot:
      return reboot();
    default:
      return refusal(request, kErrInvalidOption);
  }
}

Bytes FirmwareUpgrade::data(const Bytes& request) {
  ++stats_.dataRequests;
  const size_t n = request.size() - 2;
  if (n == 0 || n > kMaxDataBytes) return refusal(request, kErrSize);
  if (config_.shortData > 0) {  // the device lost part of it: nothing taken
    --config_.shortData;
    return {kUpgradeCommand, kData, static_cast<uint8_t>(n / 2)};
  }
  if (buffer_.size() + n > config_.bufferCapacity) return refusal(request, kErrOverrun);
  const size_t at = buffer_.size();
  buffer_.insert(buffer_.end(), request.begin() + 2, request.end());
  // Counts down over the chunks that are stored, so 3 spoils the third from now. Flipping the
  // lowest bit changes the byte by one, which puts the next sum off by one.
  if (config_.corruptData > 0 && --config_.corruptData == 0) buffer_[at] ^= 0x01;  // a bit changed on the line
  if (config_.overData > 0) {
    --config_.overData;
    return {kUpgradeCommand, kData, static_cast<uint8_t>(n + 1)};
  }
  return {kUpgradeCommand, kData, static_cast<uint8_t>(n)};
}

Bytes FirmwareUpgrade::load() {
  ++stats_.loads;
  stats_.loaderRunning = true;
  written_ = false;
  buffer_.clear();
  prepared_ = false;
  if (config_.loadRestart == LoadRestart::None) return {kUpgradeCommand, kLoad};
  // The device restarts into its loader and drops the link.
  effects_.closeConnection = true;
  loadReplyOwed_ = config_.loadRestart == LoadRestart::ReplyOnNewLink;
  // Used once: a LOAD repeated after the drop is answered at once.
  config_.loadRestart = LoadRestart::None;
  return {};
}

Bytes FirmwareUpgrade::prepare(const Bytes& request) {
  ++stats_.prepares;
  // Two bytes for command and step, one for the flags, which are not looked at, and four for the
  // address.
  if (request.size() != 7) return refusal(request, kErrShortCommand);
  if (config_.refusedPrepares > 0) {
    --config_.refusedPrepares;
    return refusal(request, kErrInvalidOption);
  }
  if (stats_.inits == 0) {
    Bytes reply = status(kNotReady);
    appendBigEndian(reply, 0, 2);
    return reply;
  }
  address_ = readBigEndian(&request[3], 4);
  prepared_ = true;
  buffer_.clear();
  Bytes reply = status(kOk);
  appendBigEndian(reply, stats_.loaderRunning ? config_.blockSize : 0, 2);
  return reply;
}

Bytes FirmwareUpgrade::sum() {
  ++stats_.sums;
  uint32_t total = 0;
  for (uint8_t b : buffer_) total += b;
  if (config_.badSums > 0) {
    --config_.badSums;
    ++total;
  }
  if (config_.refusedSums > 0) {
    --config_.refusedSums;
    // The prepared address does not move, so the block can be sent again and still land in the
    // same place.
    buffer_.clear();
    Bytes reply = status(kNotReady);
    appendBigEndian(reply, total, 4);
    return reply;
  }
  // Before the loader runs, a checked block goes to RAM.
  if (!stats_.loaderRunning && prepared_) {
    ram_.write(address_, buffer_);
    // Moving the address on lets the next block follow without another PREPARE. With the loader
    // running this branch is skipped and the buffer stays, since WRITE needs it.
    address_ += static_cast<uint32_t>(buffer_.size());
    buffer_.clear();
  }
  Bytes reply = status(kOk);
  appendBigEndian(reply, total, 4);
  return reply;
}

Bytes FirmwareUpgrade::write(const Bytes& request) {
  ++stats_.writes;
  if (request.size() != 4) return refusal(request, kErrShortCommand);
  if (!stats_.loaderRunning || !prepared_) return status(kNotReady);
  const size_t n = readBigEndian(&request[2], 2);
  // A mismatch drops the whole block but keeps the address, so the host can send that block again
  // from its first byte.
  if (n != buffer_.size()) {
    buffer_.clear();
    return status(kBadLength);
  }
  flash_.write(address_, buffer_);
  address_ += static_cast<uint32_t>(n);
  buffer_.clear();
  written_ = true;
  return status(kOk);
}

Bytes FirmwareUpgrade::reboot() {
  // Leaves before any state changes. Neither a lost reboot nor a real one has a reply; only the
  // real one closes the connection.
  if (config_.lostReboots > 0) {
    --config_.lostReboots;
    return {};
  }
  ++stats_.reboots;
  effects_.closeConnection = true;
  effects_.restarted = true;
  // The new version shows only if a WRITE succeeded since the last LOAD, so this test has to come
  // before written_ is cleared.
  if (written_ && config_.versionAfterReboot) effects_.newVersion = config_.versionAfterReboot;
  stats_.loaderRunning = false;
  written_ = false;
  buffer_.clear();
  prepared_ = false;
  return {};
}

}  // namespace korvsim
