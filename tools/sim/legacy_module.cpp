/*
 * Simulates a module that speaks address, length and data packets. receive() buffers bytes,
 * parse() cuts packets from them, handle() picks the replies and queue() frames them into the
 * output that takeOutput() hands over. Timeouts and heartbeats advance only in tick(), so it must
 * be called regularly. One non-recursive mutex guards all state: public methods take it and
 * private ones expect it held. Responders, match functions and waitFor() predicates run under it
 * and must not call back into the module.
 */
#include "sim/legacy_module.h"

#include <stdexcept>

namespace korvsim {
namespace {

constexpr uint8_t kProbeAddress = 0xAD;
constexpr size_t kMaxData = 8;
constexpr uint8_t kMemRead = 15;
constexpr uint8_t kMemWrite = 16;
constexpr uint8_t kDebug = 23;
constexpr uint8_t kSlot = 4;
constexpr uint8_t kSerialConfig = 74;
constexpr uint8_t kSerialData = 75;
constexpr uint8_t kSerialAck = 0x80;

}  // namespace

LegacyModule::LegacyModule(const LegacyConfig& config)
    : config_(config), heartbeatInterval_(config.heartbeatInterval), eepromLocked_(config.eepromLocked) {
  // parse() skips address 0 and odd addresses other than the probe's, so such a module could not
  // be reached.
  if (config.address == 0 || (config.address & 1)) throw std::invalid_argument("module address must be even and non-zero");
  nextHeartbeat_ = LegacyClock::now() + heartbeatInterval_;
}

void LegacyModule::receive(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first byte starts the timer; later bytes of a partial packet do not extend it.
  if (input_.empty()) inputSince_ = LegacyClock::now();
  input_.insert(input_.end(), data, data + size);
  parse();
}

// Takes whole packets off the input; a byte that cannot start a packet (an
// odd address other than the probe's, address 0, a length above 8) is
// skipped.
void LegacyModule::parse() {
  for (;;) {
    if (input_.empty()) return;
    const uint8_t address = input_[0];
    const bool plausible = address != 0 && (!(address & 1) || address == kProbeAddress);
    // The length is judged as soon as it arrives. For 02 09, the 02 is dropped for its length of
    // 9, then the 09 as an odd address.
    if (!plausible || (input_.size() >= 2 && input_[1] > kMaxData)) {
      input_.erase(input_.begin());
      ++stats_.skippedBytes;
      inputSince_ = LegacyClock::now();
      continue;
    }
    if (input_.size() < 2 || input_.size() < 2u + input_[1]) return;
    LegacyPacket packet;
    packet.address = address;
    packet.data.assign(input_.begin() + 2, input_.begin() + 2 + input_[1]);
    input_.erase(input_.begin(), input_.begin() + 2 + input_[1]);
    inputSince_ = LegacyClock::now();
    handle(packet);
  }
}

void LegacyModule::handle(const LegacyPacket& packet) {
  if (packet.address == kProbeAddress) {
    // An empty probe is answered with the module's address and length 0; one with data is ignored.
    if (packet.data.empty()) {
      ++stats_.probes;
      queue({});
    }
    return;
  }
  if (packet.address != config_.address) return;
  // Two bytes starting with 0 are a heartbeat answer and are neither recorded nor passed to
  // responders. The expected value is cleared on a match, so a repeated answer counts as wrong.
  if (packet.data.size() == 2 && packet.data[0] == 0) {
    if (expectedAnswer_ && packet.data[1] == *expectedAnswer_) {
      ++stats_.heartbeatsAnswered;
      expectedAnswer_.reset();
    } else {
      ++stats_.heartbeatsWrong;
    }
    changed_.notify_all();
    return;
  }
  received_.push_back(packet);
  changed_.notify_all();
  std::optional<std::vector<LegacyBytes>> replies;
  for (const Responder& responder : responders_) {
    // The first responder to return a value wins. An empty list means handled without a reply and
    // still keeps builtIn() from running.
    replies = responder(packet);
    if (replies) break;
  }
  if (!replies) replies = builtIn(packet);
  if (!replies) return;
  const bool hold = hold_ && hold_(packet);
  // Copies are made for held replies too, so a request matched by both functions puts each reply
  // in held_ twice.
  const int copies = repeat_ && repeat_(packet) ? 2 : 1;
  for (const LegacyBytes& reply : *replies)
    for (int i = 0; i < copies; ++i) {
      if (!hold) {
        queue(reply);
        continue;
      }
      held_.push_back(reply);
    }
}

std::optional<std::vector<LegacyBytes>> LegacyModule::builtIn(const LegacyPacket& packet) {
  const LegacyBytes& d = packet.data;
  if (d.empty()) return std::nullopt;
  switch (d[0]) {
    case kMemRead: {
      if (d.size() < 4) return std::nullopt;
      // The address is high byte first: 01 20 means 0x120.
      const unsigned at = (d[1] << 8) | d[2];
      LegacyBytes reply{kMemRead};
      // The command byte takes one of the 8 data bytes, so at most 7 are returned. Reads past the
      // end of the memory wrap to its start.
      for (unsigned i = 0; i < d[3] && reply.size() < kMaxData; ++i) reply.push_back(eeprom_[(at + i) % eeprom_.size()]);
      return std::vector<LegacyBytes>{reply};
    }
    case kMemWrite: {
      if (d.size() < 3) return std::nullopt;
      const unsigned at = (d[1] << 8) | d[2];
      // A locked write gets no reply, just like a successful one, so the host notices only by
      // reading back.
      if (!eepromLocked_)
        for (size_t i = 3; i < d.size(); ++i) eeprom_[(at + i - 3) % eeprom_.size()] = d[i];
      return std::vector<LegacyBytes>{};
    }
    case kDebug:
      return std::vector<LegacyBytes>{d};
    case kSerialConfig:  // [74][port] -> [74][port][1 when configured][0]
      if (d.size() != 2) return std::nullopt;
      return std::vector<LegacyBytes>{{kSerialConfig, d[1], uint8_t(serialConfigured(d[1]) ? 1 : 0), 0}};
    case kSerialData:  // [75][port | 0x80][count] acknowledges; then echoed
      // Packets with the acknowledge bit get no answer, and neither does data for a port that was
      // not configured.
      if (d.size() < 2 || (d[1] & kSerialAck) || !serialConfigured(d[1])) return std::nullopt;
      // The count covers the bytes after the port: 75 1 10 20 gives 75 0x81 2, then the packet
      // itself.
      return std::vector<LegacyBytes>{{kSerialData, uint8_t(d[1] | kSerialAck), uint8_t(d.size() - 2)}, d};
    case kSlot:
      if (auto reply = slots_.handle(d)) return std::vector<LegacyBytes>{*reply};
      return std::nullopt;
    default:
      return programs_.handle(d);
  }
}

void LegacyModule::queue(const LegacyBytes& data) {
  // Packets queued while silent are lost, not delayed.
  if (silent_) return;
  output_.push_back(config_.address);
  output_.push_back(static_cast<uint8_t>(data.size()));
  output_.insert(output_.end(), data.begin(), data.end());
}

void LegacyModule::tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = LegacyClock::now();
  if (!input_.empty() && now - inputSince_ > config_.frameTimeout) {
    // Drops only one byte, because a whole packet may start right behind it. What remains gets a
    // fresh timeout.
    input_.erase(input_.begin());
    ++stats_.skippedBytes;
    inputSince_ = now;
    parse();
  }
  if (heartbeatInterval_.count() > 0 && now >= nextHeartbeat_) {
    // Scheduled from now rather than from the missed time, so a late tick sends one heartbeat and
    // not a burst.
    nextHeartbeat_ = now + heartbeatInterval_;
    if (!silent_) {
      queue({0, heartbeatValue_});
      // Value 0 expects 2 and value 1 expects 3. A new heartbeat replaces the old expectation, so
      // a late answer to the previous one counts as wrong.
      expectedAnswer_ = static_cast<uint8_t>(heartbeatValue_ + 2);
      heartbeatValue_ ^= 1;
      ++stats_.heartbeatsSent;
    }
  }
}

LegacyBytes LegacyModule::takeOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  LegacyBytes out;
  out.swap(output_);
  stats_.bytesTaken += out.size();
  return out;
}

bool LegacyModule::outputEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_.empty();
}

void LegacyModule::disconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only unparsed input is dropped; queued output and held replies outlive the connection.
  input_.clear();
}

std::vector<LegacyPacket> LegacyModule::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool LegacyModule::waitFor(const std::function<bool(const LegacyPacket&)>& pred,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Searches everything received so far, so a packet that came before the call also satisfies it.
  return changed_.wait_for(lock, timeout, [&] {
    for (const LegacyPacket& p : received_)
      if (pred(p)) return true;
    return false;
  });
}

LegacyStats LegacyModule::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void LegacyModule::addResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_.push_back(std::move(responder));
}

void LegacyModule::setHeartbeatInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An interval of zero or less stops heartbeats, as tick() sends them only for a positive one.
  heartbeatInterval_ = interval;
  nextHeartbeat_ = LegacyClock::now() + interval;
}

void LegacyModule::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
  // Output not yet taken is discarded as well, but held replies stay.
  if (silent) output_.clear();
}

void LegacyModule::injectBytes(const LegacyBytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bypasses queue(), so the bytes go out without a header and even while silent.
  output_.insert(output_.end(), bytes.begin(), bytes.end());
}

void LegacyModule::repeatReplies(RequestMatch match) {
  std::lock_guard<std::mutex> lock(mutex_);
  repeat_ = std::move(match);
}

void LegacyModule::holdReplies(RequestMatch match) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = std::move(match);
}

void LegacyModule::releaseHeldReplies() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Headers are added only now. Releasing while silent loses the replies, since queue() drops them
  // and the list is cleared.
  for (const LegacyBytes& reply : held_) queue(reply);
  held_.clear();
}

void LegacyModule::sendPacket(const LegacyBytes& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue(data);
}

uint8_t LegacyModule::eeprom(uint16_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eeprom_[address % eeprom_.size()];
}

void LegacyModule::setEeprom(uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Works on a locked memory too; the lock applies only to writes by packet.
  eeprom_[address % eeprom_.size()] = value;
}

void LegacyModule::setEepromLocked(bool locked) {
  std::lock_guard<std::mutex> lock(mutex_);
  eepromLocked_ = locked;
}

void LegacyModule::configureSlot(uint8_t store, uint8_t slot, uint16_t capacity, LegacyBytes contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.configure(store, slot, capacity, std::move(contents));
}

std::optional<LegacyBytes> LegacyModule::slotContents(uint8_t store, uint8_t slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.contents(store, slot);
}

size_t LegacyModule::openSlotHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.openHandles();
}

void LegacyModule::setProgram(uint8_t slot, LegacyBytes file) {
  std::lock_guard<std::mutex> lock(mutex_);
  programs_.set(slot, std::move(file));
}

std::optional<LegacyBytes> LegacyModule::program(uint8_t slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return programs_.get(slot);
}

}  // namespace korvsim
