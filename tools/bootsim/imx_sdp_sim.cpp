/*
 * Plays the device end of the i.MX serial download protocol over two links, a pseudo-terminal
 * served by peer_ and HID reports. Bytes from either link go to Handle, which takes them as data
 * while a write is open and otherwise gathers them into 16-byte commands for Command. Answers
 * leave through Reply and Deliver by the link that last brought input, at once or later from Tick.
 * The public calls hold peer_'s mutex while they touch this state; the private methods take no
 * lock themselves.
 */
#include "imx_sdp_sim.h"

#include <chrono>

namespace bootsim {

namespace {

// Command fields travel high byte first, unlike reply words: 40 1F 44 10 gives 0x401F4410.
uint32_t BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

ImxSdpSim::ImxSdpSim(const ImxFaults& faults) : faults_(faults) {
  peer_.Start(
      [this](uint8_t byte) {
        // A terminal byte turns the reply route back from HID to the terminal.
        hid_ = false;
        Handle(byte);
      },
      [this] { Tick(); });
}

// The callbacks use this object, so the peer is stopped before the members go.
ImxSdpSim::~ImxSdpSim() { peer_.Stop(); }

void ImxSdpSim::SetFingerprint(uint64_t fingerprint) {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  fingerprint_ = fingerprint;
}

std::map<uint32_t, std::vector<uint8_t>> ImxSdpSim::Written() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return written_;
}

uint32_t ImxSdpSim::JumpedTo() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return jumpedTo_;
}

unsigned ImxSdpSim::WriteCommands() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return writeCommands_;
}

bool ImxSdpSim::HidOutput(const uint8_t* report, size_t n) {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  if (hidGone_) return false;
  if (n == 0 || (report[0] != 1 && report[0] != 2)) return true;  // not a report of this protocol: ignored
  hid_ = true;
  // A command report carries the 16 command bytes; its padding is not data.
  size_t end = report[0] == 1 && n > 17 ? 17 : n;
  // hidGone_ is tested again for each byte because a write command inside this report can set it.
  for (size_t i = 1; i < end && !hidGone_; i++) Handle(report[i]);
  return true;
}

std::vector<uint8_t> ImxSdpSim::HidReportDescriptor() {
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF,  // usage page: vendor defined
                            0x09, 0x01, 0xA1, 0x01,  // application collection
                            0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};  // bytes
  const struct {
    uint8_t id;
    uint16_t count;
    uint8_t main;  // 0x91 output, 0x81 input
  } reports[] = {{1, 16, 0x91}, {2, 1024, 0x91}, {3, 4, 0x81}, {4, 64, 0x81}};
  for (const auto& r : reports) {
    // Counts go low byte first: 1024 is 0x0400, sent as 00 04.
    d.insert(d.end(), {0x85, r.id, 0x09, 0x01, 0x96, static_cast<uint8_t>(r.count),
                       static_cast<uint8_t>(r.count >> 8), r.main, 0x02});
  }
  d.push_back(0xC0);
  return d;
}

std::vector<uint8_t> ImxSdpSim::HidInput(unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(peer_.mutex());
  // The wait gives up the mutex, so replies can be queued meanwhile; a timeout yields an empty
  // report.
  inputReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !inputReports_.empty(); });
  if (inputReports_.empty()) return {};
  std::vector<uint8_t> report = std::move(inputReports_.front());
  inputReports_.pop_front();
  return report;
}

// Words travel low byte first.
void ImxSdpSim::Reply(uint32_t first, const uint32_t* second) {
  std::vector<std::vector<uint8_t>> parts;
  // HID sends the words as separate reports, 3 and 4, the second being an id plus 64 bytes; the
  // terminal gets one run of 4 or 8 bytes.
  if (hid_) {
    std::vector<uint8_t> security = {3};
    for (int i = 0; i < 4; i++) security.push_back(static_cast<uint8_t>(first >> (8 * i)));
    parts.push_back(security);
    if (second) {
      std::vector<uint8_t> status(65, 0);
      status[0] = 4;
      for (int i = 0; i < 4; i++) status[1 + i] = static_cast<uint8_t>(*second >> (8 * i));
      parts.push_back(status);
    }
  } else {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(first >> (8 * i)));
    for (int i = 0; second && i < 4; i++) out.push_back(static_cast<uint8_t>(*second >> (8 * i)));
    parts.push_back(out);
  }
  // With older replies still queued, a new one must queue too, or it would overtake them.
  if (faults_.replyDelayMs == 0 && delayed_.empty()) return Deliver(hid_, std::move(parts));
  delayed_.push_back(
      {std::chrono::steady_clock::now() + std::chrono::milliseconds(faults_.replyDelayMs), hid_, std::move(parts)});
}

void ImxSdpSim::Deliver(bool hid, std::vector<std::vector<uint8_t>> parts) {
  for (auto& part : parts) {
    if (hid) {
      inputReports_.push_back(std::move(part));
    } else {
      peer_.Write(part.data(), part.size());
    }
  }
  if (hid) inputReady_.notify_all();
}

void ImxSdpSim::Tick() {
  const auto now = std::chrono::steady_clock::now();
  while (!delayed_.empty() && delayed_.front().due <= now) {
    Delayed next = std::move(delayed_.front());
    delayed_.pop_front();
    Deliver(next.hid, std::move(next.parts));
  }
}

void ImxSdpSim::Handle(uint8_t byte) {
  if (writeLeft_ > 0) {
    // Empty only before the first byte stored at this address, so the early reply goes out once.
    if (faults_.earlyReply && written_[writeAddress_].empty()) Reply(kHabOpen, nullptr);
    written_[writeAddress_].push_back(byte);
    if (--writeLeft_ == 0) Reply(kHabOpen, &faults_.writeStatus);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // A pause longer than kCommandGap drops a partial command, so the next byte starts a fresh one.
  if (!command_.empty() && now - lastCommandByte_ > kCommandGap) command_.clear();
  lastCommandByte_ = now;
  command_.push_back(byte);
  if (command_.size() == 16) {
    Command();
    command_.clear();
  }
}

void ImxSdpSim::Command() {
  if (faults_.silent) return;
  uint16_t type = static_cast<uint16_t>((command_[0] << 8) | command_[1]);
  // Type is bytes 0-1, address 2-5 and count 7-10; byte 6 and those after 10 are not read.
  uint32_t address = BigEndian(&command_[2]);
  uint32_t count = BigEndian(&command_[7]);
  switch (type) {
    case 0x0505: {
      const uint32_t ok = 0xF0F0F0F0;
      Reply(kHabOpen, &ok);
      return;
    }
    case 0x0101: {
      if (faults_.silentRegisters) return Reply(kHabOpen, nullptr);
      uint32_t value = 0;
      if (address == 0x401F4410) value = static_cast<uint32_t>(fingerprint_);
      if (address == 0x401F4420) value = static_cast<uint32_t>(fingerprint_ >> 32);
      return Reply(kHabOpen, &value);
    }
    case 0x0404:
      writeCommands_++;
      if (faults_.vanishOnWrite) {
        if (hid_) hidGone_ = true;
        else peer_.Vanish();
        return;
      }
      writeAddress_ = address;
      writeLeft_ = count;
      // Creates the entry, so even a write of zero bytes shows up in Written().
      written_[address];
      // With no data to come, Handle would never send the closing status.
      if (count == 0) Reply(kHabOpen, &faults_.writeStatus);
      return;
    case 0x0B0B:
      jumpedTo_ = address;
      Reply(kHabOpen, nullptr);
      return;
    default: {
      const uint32_t bad = 0x33333333;
      Reply(kHabOpen, &bad);
    }
  }
}

}  // namespace bootsim
