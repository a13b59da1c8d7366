/*
 * Plays the boot loader's half of a serial dialogue as a state machine fed one byte at a time. The
 * peer's thread calls Handle with the lock held; it echoes, gathers a CR LF line and passes it by
 * phase_ to the synchronisation steps, Command or DataLine. W and R fill the transfer fields and
 * switch the phase; DataLine returns to Commands once the count is confirmed. Changing flash takes
 * an order: U unlocks, P prepares sectors, then E or C uses the preparation up. The accessors take
 * the same lock, so other threads may call them.
 */
#include "lpc_isp_sim.h"

#include <stdlib.h>

#include <cstring>

namespace bootsim {

namespace {

// Sector layout: 16 of 4 KB, then 14 of 32 KB.
uint32_t SectorStart(uint32_t sector) {
  // Sector 16 starts at 0x10000 and sector 29 at 0x10000 + 13 * 0x8000 = 0x78000, so the 30
  // sectors end exactly at kFlashSize.
  return sector < 16 ? sector * 0x1000 : 0x10000 + (sector - 16) * 0x8000;
}
uint32_t SectorOf(uint32_t address) {
  return address < 0x10000 ? address / 0x1000 : 16 + (address - 0x10000) / 0x8000;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') j++;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Reads the text as decimal up to its end: "12x" stops strtoul at the x and is refused, and *out
// is then left alone.
bool Number(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long v = strtoul(text.c_str(), &end, 10);
  if (*end != 0) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Six-bit value of a uuencoded character; the backquote stands for 0.
unsigned UuValue(char c) { return static_cast<unsigned>(c - ' ') & 0x3F; }
// Zero becomes a backquote so that no encoded line holds a space; a length of 45 gives ' ' + 45 =
// 'M'.
char UuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(' ' + (v & 0x3F)); }

std::string UuLine(const uint8_t* data, unsigned n) {
  std::string out(1, UuChar(n));
  // A short last group is filled with zero bytes and still gives four characters: 4 bytes make 8,
  // and the length character tells the reader how many bytes to keep.
  for (unsigned i = 0; i < n; i += 3) {
    unsigned group = (data[i] << 16) | ((i + 1 < n ? data[i + 1] : 0) << 8) | (i + 2 < n ? data[i + 2] : 0);
    for (int shift = 18; shift >= 0; shift -= 6) out += UuChar((group >> shift) & 0x3F);
  }
  return out;
}

enum { kSuccess = 0, kInvalidCommand = 1, kSrcAddr = 2, kDstAddr = 3, kCount = 6, kInvalidSector = 7,
       kNotPrepared = 9, kCompareError = 10, kParam = 12, kAddrError = 13, kAddrNotMapped = 14, kLocked = 15,
       kInvalidCode = 16 };

// What the compare command reads in the first 64 bytes from address 0: the
// boot ROM mapped there, never the user's vector table.
const uint32_t kRomMapped = 64;
uint8_t RomByte(uint32_t address) { return static_cast<uint8_t>(0xA5 ^ address); }

}  // namespace

LpcIspSim::LpcIspSim(const LpcFaults& faults)
    : faults_(faults), prepared_(30, false), flash_(kFlashSize, 0xFF), ram_(kRamSize, 0) {
  resendsLeft_ = faults_.resends;
  // Started last: the thread may call Handle at once, and that reads the fields set up above.
  peer_.Start([this](uint8_t byte) { Handle(static_cast<char>(byte)); });
}

LpcIspSim::~LpcIspSim() { Stop(); }

void LpcIspSim::Stop() { peer_.Stop(); }

void LpcIspSim::SetDeviceId(const uint32_t id[4]) {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  memcpy(id_, id, sizeof(id_));
}

std::vector<uint8_t> LpcIspSim::Flash() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return flash_;
}

void LpcIspSim::SetFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  for (size_t i = 0; i < bytes.size() && address + i < flash_.size(); i++) flash_[address + i] = bytes[i];
}

std::vector<std::string> LpcIspSim::Commands() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return commands_;
}

bool LpcIspSim::Jumped() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return phase_ == Phase::Jumped;
}

std::string LpcIspSim::CrystalLine() const {
  std::lock_guard<std::mutex> lock(peer_.mutex());
  return crystal_;
}

void LpcIspSim::Reply(const std::string& text) { peer_.Write(text.data(), text.size()); }

void LpcIspSim::Handle(char byte) {
  switch (phase_) {
    case Phase::WaitQuestion:
      // The question mark comes without a line ending, so this phase looks at single bytes;
      // anything else is dropped without an echo.
      if (byte == '?') {
        if (faults_.silentSync) return;
        Reply(faults_.syncReply.empty() ? "Synchronized\r\n" : faults_.syncReply);
        phase_ = Phase::WaitSyncLine;
      }
      return;
    case Phase::Jumped:
      return;
    default:
      break;
  }
  // Echoed before the line is acted on, so the client reads its own characters ahead of the
  // answer.
  if (echo_) Reply(std::string(1, byte));
  line_ += byte;
  if (line_.size() < 2 || line_.compare(line_.size() - 2, 2, "\r\n") != 0) {
    if (line_.size() > 200) line_.clear();
    return;
  }
  std::string line = line_.substr(0, line_.size() - 2);
  line_.clear();
  switch (phase_) {
    case Phase::WaitSyncLine:
      if (line == "Synchronized") {
        Reply("OK\r\n");
        phase_ = Phase::WaitCrystal;
      }
      return;
    case Phase::WaitCrystal:
      crystal_ = line;
      Reply("OK\r\n");
      phase_ = Phase::Commands;
      return;
    case Phase::WriteData:
    case Phase::ReadData:
      DataLine(line);
      return;
    default:
      Command(line);
      return;
  }
}

bool LpcIspSim::Prepared(uint32_t first, uint32_t last) const {
  for (uint32_t s = first; s <= last; s++) {
    if (s >= prepared_.size() || !prepared_[s]) return false;
  }
  return true;
}

void LpcIspSim::Command(const std::string& line) {
  commands_.push_back(line);
  std::vector<std::string> w = Words(line);
  if (w.empty()) return;
  // A longer first word leaves letter at 0, which matches no case below and ends in
  // kInvalidCommand if its arguments are numbers.
  char letter = w[0].size() == 1 ? w[0][0] : 0;
  if (faults_.vanishOn != 0 && letter == faults_.vanishOn) {
    peer_.Vanish();
    return;
  }
  // With failOccurrence 3 the first two such commands run, the third is refused and the fourth
  // runs again; the count moves only when failOccurrence is set.
  if (faults_.failCommand != 0 && letter == faults_.failCommand &&
      (faults_.failOccurrence == 0 || ++failSeen_ == faults_.failOccurrence)) {
    Reply(std::to_string(faults_.failCode) + "\r\n");
    return;
  }
  std::vector<uint32_t> a;
  for (size_t i = 1; i < w.size(); i++) {
    uint32_t v = 0;
    if (!Number(w[i], &v)) {
      if (letter == 'G' && i == 2) continue;  // the mode letter
      Reply(std::to_string(kParam) + "\r\n");
      return;
    }
    a.push_back(v);
  }
  auto code = [this](int c) { Reply(std::to_string(c) + "\r\n"); };
  switch (letter) {
    case 'U':
      if (a.size() != 1) return code(kParam);
      if (a[0] != 23130) return code(kInvalidCode);
      unlocked_ = true;
      return code(kSuccess);
    case 'A':
      if (a.size() != 1 || a[0] > 1) return code(kParam);
      code(kSuccess);
      echo_ = a[0] == 1;
      return;
    case 'B':
      return code(a.size() == 2 ? kSuccess : kParam);
    case 'N':
      // The count goes up after the comparison: with silentIdAnswers 2 the first two requests see
      // 0 and 1 and stay unanswered, the third sees 2 and is answered.
      if (faults_.silentDeviceId || idAsked_++ < faults_.silentIdAnswers) return;
      code(kSuccess);
      if (!faults_.idLines.empty()) {
        for (const std::string& line : faults_.idLines) Reply(line + "\r\n");
        return;
      }
      for (int i = 0; i < 4; i++) {
        const uint32_t noise = i == 3 && idAnswers_ > 0 ? faults_.laterIdNoise : 0;
        Reply(std::to_string(id_[i] ^ noise) + "\r\n");
      }
      idAnswers_++;
      return;
    case 'K':
      code(kSuccess);
      Reply("4\r\n3\r\n");
      return;
    case 'J':
      code(kSuccess);
      Reply("637615927\r\n");
      return;
    case 'P':
      if (a.size() != 2 || a[0] > a[1] || a[1] > 29) return code(kInvalidSector);
      for (uint32_t s = a[0]; s <= a[1]; s++) prepared_[s] = true;
      return code(kSuccess);
    case 'E':
      if (a.size() != 2 || a[0] > a[1] || a[1] > 29) return code(kInvalidSector);
      if (!unlocked_) return code(kLocked);
      if (!Prepared(a[0], a[1])) return code(kNotPrepared);
      for (uint32_t s = a[0]; s <= a[1]; s++) {
        uint32_t end = s == 29 ? kFlashSize : SectorStart(s + 1);
        std::fill(flash_.begin() + SectorStart(s), flash_.begin() + end, 0xFF);
        // Erasing uses the preparation up: a second E on the sector answers kNotPrepared until a
        // new P.
        prepared_[s] = false;
      }
      return code(kSuccess);
    case 'W':
    case 'R': {
      if (a.size() != 2) return code(kParam);
      // The last word passes: address 0x10007FFC with count 4 gives 0x7FFC + 4 = 0x8000, which
      // equals kRamSize.
      bool inRam = a[0] >= kRamStart && a[0] - kRamStart + a[1] <= kRamSize;
      bool readable = inRam || (letter == 'R' && a[0] + a[1] <= kFlashSize);
      if (a[0] % 4 != 0 || !(letter == 'W' ? inRam : readable)) return code(letter == 'W' ? kDstAddr : kSrcAddr);
      if (a[1] == 0 || a[1] % 4 != 0) return code(kCount);
      address_ = a[0];
      count_ = a[1];
      // received_ counts the bytes moved and confirmed_ those whose checksum was accepted; a
      // resend goes back to confirmed_.
      confirmed_ = received_ = 0;
      lines_ = 0;
      expectChecksum_ = false;
      code(kSuccess);
      if (letter == 'W') {
        phase_ = Phase::WriteData;
      } else {
        phase_ = Phase::ReadData;
        DataLine("");  // sends the first block
      }
      return;
    }
    case 'C': {
      if (a.size() != 3) return code(kParam);
      if (!unlocked_) return code(kLocked);
      if (a[0] % 256 != 0 || a[0] + a[2] > kFlashSize) return code(kDstAddr);
      if (a[1] < kRamStart || a[1] - kRamStart + a[2] > kRamSize) return code(kSrcAddr);
      if (a[2] != 256 && a[2] != 512 && a[2] != 1024 && a[2] != 4096) return code(kCount);
      // A copy can touch two sectors: 4096 bytes to 0x0F00 end at 0x1EFF, so sectors 0 and 1 must
      // both be prepared.
      if (!Prepared(SectorOf(a[0]), SectorOf(a[0] + a[2] - 1))) return code(kNotPrepared);
      // Flash bits only go from 1 to 0 without an erase.
      for (uint32_t i = 0; i < a[2]; i++) flash_[a[0] + i] &= ram_[a[1] - kRamStart + i];
      // One unsigned comparison covers both bounds: a stuck address below a[0] wraps to a huge
      // difference and fails, while 0x1004 against 0x1000 gives 4 and is hit.
      if (faults_.stuckBits != 0 && faults_.stuckAddress - a[0] < a[2]) {
        flash_[faults_.stuckAddress] |= faults_.stuckBits;
      }
      for (uint32_t s = SectorOf(a[0]); s <= SectorOf(a[0] + a[2] - 1); s++) prepared_[s] = false;
      return code(kSuccess);
    }
    case 'M': {
      if (a.size() != 3) return code(kParam);
      if (a[0] % 4 != 0 || a[1] % 4 != 0) return code(kAddrError);
      if (a[2] % 4 != 0) return code(kCount);
      auto mapped = [](uint32_t at, uint32_t n) {
        // Subtracting from the size keeps a large count from wrapping: at 0x7FFFC a count of 4
        // fits and 8 does not.
        return (at < kFlashSize && n <= kFlashSize - at) ||
               (at >= kRamStart && at - kRamStart <= kRamSize && n <= kRamSize - (at - kRamStart));
      };
      if (!mapped(a[0], a[2]) || !mapped(a[1], a[2])) return code(kAddrNotMapped);
      auto byte = [this](uint32_t at) {
        if (at >= kRamStart) return ram_[at - kRamStart];
        return at < kRomMapped ? RomByte(at) : flash_[at];
      };
      for (uint32_t i = 0; i < a[2]; i++) {
        if (byte(a[0] + i) != byte(a[1] + i)) {
          code(kCompareError);
          Reply(std::to_string(i) + "\r\n");
          return;
        }
      }
      return code(kSuccess);
    }
    case 'G':
      if (a.empty()) return code(kParam);
      code(kSuccess);
      // Nothing leaves this phase: Handle swallows every later byte, a new question mark included.
      phase_ = Phase::Jumped;
      return;
    default:
      return code(kInvalidCommand);
  }
}

void LpcIspSim::DataLine(const std::string& line) {
  uint8_t* base = phase_ == Phase::WriteData ? &ram_[address_ - kRamStart] : nullptr;
  if (phase_ == Phase::WriteData) {
    if (!expectChecksum_) {
      unsigned n = line.empty() ? 0 : UuValue(line[0]);
      for (unsigned i = 0, at = 1; i < n && received_ < count_; i += 3, at += 4) {
        unsigned group = 0;
        for (unsigned k = 0; k < 4; k++) group = (group << 6) | (at + k < line.size() ? UuValue(line[at + k]) : 0);
        // Stops at the line's own length, which drops the padding, and at count_, so surplus data
        // never lands behind the requested range.
        for (unsigned k = 0; k < 3 && i + k < n && received_ < count_; k++) {
          base[received_++] = static_cast<uint8_t>(group >> (16 - 8 * k));
        }
      }
      lines_++;
      // A block is 20 lines or the rest: 1000 bytes come as 900 and a checksum, then 100 and
      // another.
      if (lines_ == 20 || received_ >= count_) expectChecksum_ = true;
      return;
    }
    uint32_t sum = 0;
    for (uint32_t i = confirmed_; i < received_; i++) sum += base[i];
    uint32_t got = 0;
    bool ok = Number(line, &got) && got == sum;
    // Only right checksums use up a planned resend, so resends 2 turns down the first two good
    // ones.
    if (ok && resendsLeft_ > 0) {
      resendsLeft_--;
      ok = false;
    }
    lines_ = 0;
    expectChecksum_ = false;
    if (ok) {
      confirmed_ = received_;
      Reply("OK\r\n");
      if (confirmed_ >= count_) phase_ = Phase::Commands;
    } else {
      received_ = confirmed_;
      Reply("RESEND\r\n");
    }
    return;
  }
  // Reading: the host answers each checksum with OK or RESEND.
  if (line == "RESEND") {
    received_ = confirmed_;
  } else if (line == "OK") {
    confirmed_ = received_;
  } else if (!line.empty()) {
    return;
  }
  if (confirmed_ >= count_) {
    phase_ = Phase::Commands;
    return;
  }
  const uint8_t* src = address_ >= kRamStart ? &ram_[address_ - kRamStart] : &flash_[address_];
  uint32_t sum = 0;
  for (unsigned l = 0; l < 20 && received_ < count_; l++) {
    unsigned n = count_ - received_ < 45 ? count_ - received_ : 45;
    Reply(UuLine(src + received_, n) + "\r\n");
    for (unsigned i = 0; i < n; i++) sum += src[received_ + i];
    received_ += n;
  }
  // Covers this block alone; after RESEND the same lines and sum go out again.
  Reply(std::to_string(sum) + "\r\n");
}

}  // namespace bootsim
