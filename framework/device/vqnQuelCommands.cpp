// The protocol commands of vqnQuel: one request packet per call, and for
// the reading forms the wait for the module's reply and its decoding.

#include <memory>

#include "aKorvane2/aUtil.h"
#include "aKorvane2/vqnQuel.h"
#include "device/aQuelInternal.h"
#include "device/vqnQuelMessages.h"

namespace {

using Reply = std::unique_ptr<vqnPacket>;

// Failure value of several uint32_t reads. Zero-extended 8- and 16-bit replies stay at or below
// 0xFFFF and cannot be mistaken for it.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint8_t kRead = 0x80;  // bit 7 of the channel byte: a read request
constexpr uint8_t kMessage = 128;
constexpr uint8_t kReplyFrom = 4;  // the reply code of the channel reads
constexpr uint8_t kMaxData = aPACKET_MAX_DATA;
constexpr unsigned kCapacityQueryMs = 100;
constexpr unsigned kChunk = 5;

enum : uint8_t {
  kA2D_RD = 25, kDIG_CFG = 26, kDIG_IO = 27, kPTIME_RD = 29, kIR02_RD = 30, kSRV_CFG = 31, kSRV_LMT = 32,
  kSRV_ABS = 33, kSRV_STOP = 36, kIIC_RD = 37, kRAW_INPUT = 38, kTMR_SET = 39, kRFLXE_CHK = 41, kCTR_SET = 42,
  kPAD_IO = 51, kMO_PEEK = 61, kMO_SET = 62, kMO_CFG = 63, kMO_SAV = 64, kMO_ENC32 = 66, kIRP_CFG = 70,
  kIRP_XMIT = 71, kDAC_VAL = 72, kCAP = 73, kA2D = 76, kMAP_CFG = 77, kDIO = 78, kI2C_RD = 81, kPAD = 82,
  kCLOCK = 83, kMEM_RD = 15, kMEM_WR = 16, kVAL_GET = 17, kVAL_SET = 18, kVAL_SAV = 19, kSRV_SAV = 20,
  kVM_RUN = 21, kVM_KILL = 22, kDEBUG = 23, kRESET = 24, kVAL = 130,
};

// Requests carry wider values high byte first: hi(0x1234) is 0x12 and lo(0x1234) is 0x34.
uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t byte(uint32_t v, int n) { return static_cast<uint8_t>(v >> (8 * n)); }

// A reply of length 3, 4 or 6: the 8-, 16- or 32-bit value at data[2].
uint32_t sByLength(vqnPacket* p) {
  const uint8_t* d = p->getData();
  switch (p->getLength()) {
    case 3: return d[2];
    case 4: return aUtil_RetrieveUShort(d + 2);
    case 6: return static_cast<uint32_t>(aUtil_RetrieveInt(d + 2));
    default: return kFail;
  }
}

bool sIsMessage(const uint8_t* data, uint8_t length, uint8_t code) {
  return length == 2 && data[0] == kMessage && data[1] == code;
}

// What a filter for [command][channel ...] of one length looks for.
struct ChannelReply {
  uint8_t command;
  uint8_t channel;
  uint8_t length;   // of the wanted reply
  uint8_t message;  // the module message that also answers
};

// Matches on exact length, command and channel, and also lets one module message through so that
// it ends the wait early. Such a message names no channel, so callers must check data[0] before
// they read a value.
bool sChannelFilter(uint8_t, const uint8_t* data, uint8_t length, const void* reference) {
  const ChannelReply* r = static_cast<const ChannelReply*>(reference);
  if (sIsMessage(data, length, r->message)) return true;
  return length == r->length && data[0] == r->command && data[1] == r->channel;
}

// [command] of a length, or a module message.
struct CommandReply {
  uint8_t command;
  uint8_t length;
  uint8_t message;
};

// The exact length tells the two CLOCK replies apart: 1 byte confirms a setting, 6 bytes carry the
// time.
bool sCommandFilter(uint8_t, const uint8_t* data, uint8_t length, const void* reference) {
  const CommandReply* r = static_cast<const CommandReply*>(reference);
  if (sIsMessage(data, length, r->message)) return true;
  return length == r->length && data[0] == r->command;
}

// Replies [code][echo ...] that repeat the request's channel (or other
// bytes) after the command: only such a reply answers that request.
struct Echo {
  uint8_t code;
  uint8_t count;  // bytes echoed, at most 2
  uint8_t bytes[2];
};

// Checks only the leading bytes and accepts any longer reply, so callers test the length before
// they read past the echo. With count 2, at least 3 bytes are needed.
bool sEchoFilter(uint8_t, const uint8_t* data, uint8_t length, const void* reference) {
  const Echo* e = static_cast<const Echo*>(reference);
  if (length < 1 + e->count || data[0] != e->code) return false;
  for (uint8_t i = 0; i < e->count; ++i)
    if (data[1 + i] != e->bytes[i]) return false;
  return true;
}

// Packs a clock value into five bytes: year 12 bits, month 4, day 5,
// hour 5, minute 6, second 8, high bits first.
void sPackTime(const aTime& t, uint8_t* out) {
  // The masks keep an oversized field from spilling into its neighbour. Day 17, hour 13, minute 45
  // and second 30 give 0x8B6D1E, the last three of the five bytes.
  uint64_t v = (static_cast<uint64_t>(t.year & 0xFFF) << 28) | (static_cast<uint64_t>(t.month & 0xF) << 24) |
               (static_cast<uint64_t>(t.day & 0x1F) << 19) | (static_cast<uint64_t>(t.hour & 0x1F) << 14) |
               (static_cast<uint64_t>(t.minute & 0x3F) << 8) | (t.second & 0xFF);
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(v >> (32 - 8 * i));
}

void sUnpackTime(const uint8_t* in, aTime* t) {
  // Rebuilds the 40-bit value and reads the fields at the shifts of sPackTime(). Five bytes must
  // be readable, which the length of 6 in the CLOCK filter ensures.
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = (v << 8) | in[i];
  t->year = static_cast<uint16_t>((v >> 28) & 0xFFF);
  t->month = static_cast<uint8_t>((v >> 24) & 0xF);
  t->day = static_cast<uint8_t>((v >> 19) & 0x1F);
  t->hour = static_cast<uint8_t>((v >> 14) & 0x1F);
  t->minute = static_cast<uint8_t>((v >> 8) & 0x3F);
  t->second = static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

// Posts a packet and does not wait for an answer. If the packet cannot be created, the null makes
// the message constructor in sendPacket() throw.
void vqnQuel::request(uint8_t m, const uint8_t* data, uint8_t length) { sendPacket(createPacket(m, length, data)); }

void vqnQuel::request(uint8_t m, std::initializer_list<uint8_t> data) {
  request(m, data.begin(), static_cast<uint8_t>(data.size()));
}

float vqnQuel::A2D(uint8_t m, uint8_t ch) {
  // The request has bit 7 set, but the reply is matched against the plain channel: channel 3 goes
  // out as 0x83 and comes back as 3.
  ChannelReply want{kA2D, ch, 4, 10};
  Reply r(exchange({kA2D, static_cast<uint8_t>(ch | kRead)}, {m, kA2D, sChannelFilter, &want}));
  // Rules out the module message, which the filter also accepts and which is too short to hold a
  // value. -1 lies outside the 0 to 1 range of real readings.
  if (!r || r->getData()[0] != kA2D) return -1.0f;
  return static_cast<float>(aUtil_RetrieveUShort(r->getData() + 2) / 65535.0);
}

bool vqnQuel::A2D(uint8_t m, uint8_t ch, uint8_t a, uint16_t b, uint32_t c) {
  ChannelReply want{kA2D, ch, 2, 10};
  // Only the low 24 bits of c are sent: 0x01020304 goes out as 02 03 04.
  Reply r(exchange({kA2D, static_cast<uint8_t>(ch | kRead), a, hi(b), lo(b), byte(c, 2), byte(c, 1), byte(c, 0)},
                   {m, kA2D, sChannelFilter, &want}));
  return r && r->getData()[0] == kA2D;
}

float vqnQuel::A2D_RD(uint8_t m, uint8_t ch) {
  // Replies to this read, DIG_IO, IR02_RD, PTIME_RD and IIC_RD share code 4, so the echoed byte is
  // what ties a reply to its request.
  Echo want{kReplyFrom, 1, {ch}};
  Reply r(exchange({kA2D_RD, static_cast<uint8_t>(ch | kRead)}, {m, kReplyFrom, sEchoFilter, &want}));
  // The echo filter passes replies as short as 2 bytes, and the value needs bytes 2 and 3.
  if (!r || r->getLength() < 4) return -1.0f;
  return static_cast<float>(aUtil_RetrieveUShort(r->getData() + 2) / 65535.0);
}

bool vqnQuel::CAP(uint8_t m) {
  Reply r(exchange({kCAP}, {m, kCAP, nullptr, nullptr}));
  return r && r->getLength() == 1;
}

namespace {

bool sCapacityAllFilter(uint8_t, const uint8_t* data, uint8_t length, const void*) {
  if (length == 2 && data[0] == kMessage && (data[1] == 11 || data[1] == 8)) return true;
  return length == 3 && data[0] == kCAP && data[1] >= 255;
}

}  // namespace

uint32_t vqnQuel::CAP(uint8_t m, uint8_t sub) {
  if (sub == 255) {
    const uint8_t query[2] = {kCAP, sub};
    Reply r(exchange(query, sizeof query, {m, kCAP, sCapacityAllFilter, nullptr}, kCapacityQueryMs));
    // No reply gives 0, a module message gives 1, and a real reply gives its third byte.
    if (!r) return 0;
    return r->getData()[0] == kMessage ? 1 : r->getData()[2];
  }
  Reply r(exchange({kCAP, sub}, {m, kCAP, nullptr, nullptr}));
  return r && r->getLength() == 2 ? r->getData()[1] : 0;
}

uint32_t vqnQuel::CAP(uint8_t m, uint8_t a, uint8_t b) {
  Reply r(exchange({kCAP, a, b}, {m, kCAP, nullptr, nullptr}));
  if (!r) return 0;
  uint32_t v = 0;
  // Joins bytes 3 to 6, as many as came, high byte first: 01 2C gives 300. A reply of 3 bytes or
  // fewer gives 0.
  for (uint8_t i = 3; i < r->getLength() && i <= 6; ++i) v = (v << 8) | r->getData()[i];
  return v;
}

uint32_t vqnQuel::CTR_SET(uint8_t m, uint8_t ch) {
  Echo want{kCTR_SET, 1, {ch}};
  Reply r(exchange({kCTR_SET, ch}, {m, kCTR_SET, sEchoFilter, &want}));
  if (!r || r->getLength() < 4) return kFail;
  // Sign-extended through int32_t: 0xFFFE becomes 0xFFFFFFFE, which a caller can read as -2.
  return static_cast<uint32_t>(static_cast<int32_t>(aUtil_RetrieveShort(r->getData() + 2)));
}

void vqnQuel::DAC_VAL(uint8_t m, uint8_t ch, uint16_t v) { request(m, {kDAC_VAL, ch, hi(v), lo(v)}); }

bool vqnQuel::DEBUG(uint8_t m, uint8_t* buffer, uint8_t count) {
  if (count > kMaxData - 1 || (count > 0 && !buffer)) return false;
  uint8_t data[kMaxData] = {kDEBUG};
  for (uint8_t i = 0; i < count; ++i) data[1 + i] = buffer[i];
  Reply r(exchange(data, static_cast<uint8_t>(count + 1), {m, kDEBUG, nullptr, nullptr},
                   static_cast<unsigned>(m_replyTimeout)));
  if (!r) return false;
  // The reply is written back over the bytes that were sent; where it is shorter, the tail of the
  // buffer keeps them.
  for (uint8_t i = 1; i < r->getLength() && i <= count; ++i) buffer[i - 1] = r->getData()[i];
  return true;
}

uint32_t vqnQuel::DIG_CFG(uint8_t m, uint8_t ch) {
  ChannelReply want{kDIG_CFG, ch, 3, 10};
  Reply r(exchange({kDIG_CFG, ch}, {m, kDIG_CFG, sChannelFilter, &want}));
  // 255, not kFail, stands for a missing reply or a module message.
  return r && r->getData()[0] == kDIG_CFG ? r->getData()[2] : 255;
}

void vqnQuel::DIG_CFG(uint8_t m, uint8_t ch, uint8_t cfg) { request(m, {kDIG_CFG, ch, cfg}); }

uint32_t vqnQuel::DIG_IO(uint8_t m, uint8_t ch) {
  Echo want{kReplyFrom, 1, {ch}};
  Reply r(exchange({kDIG_IO, static_cast<uint8_t>(ch | kRead)}, {m, kReplyFrom, sEchoFilter, &want}));
  return r ? sByLength(r.get()) : kFail;
}

// The value's type picks the form: a uint8_t sends one byte reduced to 0 or 1, so 7 becomes 1,
// while a uint32_t sends all 32 bits in four bytes.
void vqnQuel::DIG_IO(uint8_t m, uint8_t ch, uint8_t state) {
  request(m, {kDIG_IO, ch, static_cast<uint8_t>(state != 0 ? 1 : 0)});
}

void vqnQuel::DIG_IO(uint8_t m, uint8_t ch, uint32_t v) {
  request(m, {kDIG_IO, ch, byte(v, 3), byte(v, 2), byte(v, 1), byte(v, 0)});
}

namespace {

struct DioReply {
  uint8_t module;
  uint8_t channel;
};

bool sDioFilter(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  const DioReply* r = static_cast<const DioReply*>(reference);
  // The address is tested before the message, so an index error from another module does not end
  // this wait.
  if (address != r->module) return false;
  return sIsMessage(data, length, 10) || (length >= 3 && data[0] == kDIO && data[1] == r->channel);
}

}  // namespace

uint32_t vqnQuel::DIO(uint8_t m, uint8_t ch) {
  DioReply want{m, ch};
  Reply r(exchange({kDIO, static_cast<uint8_t>(ch | kRead)}, {m, kDIO, sDioFilter, &want}));
  // The filter sets no upper length, so sByLength() picks the width and returns kFail for lengths
  // other than 3, 4 and 6.
  return r && r->getData()[0] == kDIO ? sByLength(r.get()) : kFail;
}

void vqnQuel::DIO(uint8_t m, uint8_t ch, bool on) { request(m, {kDIO, ch, static_cast<uint8_t>(on ? 1 : 0)}); }

uint32_t vqnQuel::DIO(uint8_t m, uint8_t ch, uint32_t v) {
  request(m, {kDIO, ch, byte(v, 3), byte(v, 2), byte(v, 1), byte(v, 0)});
  // Returns what the module reports after the write, which need not equal v.
  return DIO(m, ch);
}

namespace {

bool sI2CFilter(uint8_t, const uint8_t* data, uint8_t length, const void*) {
  // Takes any module message, since I2C_RD() translates some of its codes into errors.
  return length > 0 && (data[0] == kI2C_RD || data[0] == kMessage);
}

}  // namespace

aErr vqnQuel::I2C_RD(uint8_t m, uint8_t addr, uint8_t count, uint8_t* buffer) {
  // Bit 0 of the address must be set, the I2C mark of a read: 0x41 passes, 0x40 gives aErrMode.
  if (!(addr & 1)) return aErrMode;
  if (count == 0 || !buffer) return aErrParam;
  if (count > kMaxData - 1) return aErrSize;
  Reply r(exchange({kI2C_RD, addr, count}, {m, kI2C_RD, sI2CFilter, nullptr}));
  if (!r) return aErrNone;
  const uint8_t* d = r->getData();
  if (d[0] == kI2C_RD) {
    for (uint8_t i = 1; i < r->getLength() && i <= count; ++i) buffer[i - 1] = d[i];
    return aErrNone;
  }
  if (r->getLength() < 2) return aErrNone;
  switch (d[1]) {
    case 17: return aErrMode;
    case 11: return aErrParam;
    case 0: return aErrTimeout;
    default: return aErrNone;
  }
}

aErr vqnQuel::I2C_RD(uint8_t m, uint8_t addr, uint8_t count, uint16_t v) {
  if (!(addr & 1)) return aErrMode;
  if (count == 0) return aErrParam;
  request(m, {kI2C_RD, addr, count, hi(v), lo(v)});
  return aErrNone;
}

void vqnQuel::IIC_RD(uint8_t m, uint8_t addr, uint8_t count, uint8_t* buffer) {
  if (count > 6) count = 6;
  // Bit 0 is forced on in both the request and the expected echo: 0x40 is sent and matched as
  // 0x41.
  Echo want{kReplyFrom, 1, {static_cast<uint8_t>(addr | 1)}};
  Reply r(exchange({kIIC_RD, 0x80, static_cast<uint8_t>(addr | 1), count}, {m, kReplyFrom, sEchoFilter, &want}));
  if (!r || !buffer) return;
  for (uint8_t i = 0; i < count && 2u + i < r->getLength(); ++i) buffer[i] = r->getData()[2 + i];
}

uint32_t vqnQuel::IR02_RD(uint8_t m, uint8_t ch) {
  Echo want{kReplyFrom, 1, {ch}};
  Reply r(exchange({kIR02_RD, static_cast<uint8_t>(ch | kRead)}, {m, kReplyFrom, sEchoFilter, &want}));
  return r && r->getLength() >= 3 ? r->getData()[2] : kFail;
}

void vqnQuel::IRP_CFG(uint8_t m, uint8_t a, uint8_t b) { request(m, {kIRP_CFG, a, b}); }
void vqnQuel::IRP_XMIT(uint8_t m, uint8_t a, uint16_t v) { request(m, {kIRP_XMIT, a, hi(v), lo(v)}); }
void vqnQuel::MAP_CFG(uint8_t m, uint8_t a, uint8_t b) { request(m, {kMAP_CFG, a, b}); }

// Unlike MEM_RD(), this reports success, which eepromIsLocked() needs to tell a failed read from
// data. The reply must be exactly count + 1 bytes, so the buffer is filled whole or not at all.
bool vqnQuel::memRead(uint8_t m, uint16_t address, uint8_t count, uint8_t* buffer) {
  Reply r(exchange({kMEM_RD, hi(address), lo(address), count}, {m, kMEM_RD, nullptr, nullptr}));
  if (!r || r->getLength() != count + 1u || !buffer) return false;
  for (uint8_t i = 0; i < count; ++i) buffer[i] = r->getData()[1 + i];
  return true;
}

void vqnQuel::MEM_RD(uint8_t m, uint16_t address, uint8_t count, uint8_t* buffer) {
  memRead(m, address, count, buffer);
}

void vqnQuel::MEM_WR(uint8_t m, uint16_t address, const uint8_t* data, uint8_t count) {
  // Three bytes go to command and address. Longer data is not split: the call returns without
  // sending.
  if (count > kMaxData - 3 || (count > 0 && !data)) return;
  uint8_t packet[kMaxData] = {kMEM_WR, hi(address), lo(address)};
  for (uint8_t i = 0; i < count; ++i) packet[3 + i] = data[i];
  request(m, packet, static_cast<uint8_t>(count + 3));
}

uint16_t vqnQuel::MO_CFG(uint8_t m, uint8_t ch, uint8_t p) {
  // Channel and parameter are both echoed, so a reply for another parameter of the same channel is
  // not taken.
  Echo want{kMO_CFG, 2, {ch, p}};
  Reply r(exchange({kMO_CFG, ch, p}, {m, kMO_CFG, sEchoFilter, &want}));
  return r && r->getLength() == 5 ? aUtil_RetrieveUShort(r->getData() + 3) : 0;
}

void vqnQuel::MO_CFG(uint8_t m, uint8_t ch, uint8_t p, uint8_t a, uint8_t b) { request(m, {kMO_CFG, ch, p, a, b}); }

void vqnQuel::MO_CFG(uint8_t m, uint8_t ch, uint8_t p, short v) {
  uint16_t u = static_cast<uint16_t>(v);
  request(m, {kMO_CFG, ch, p, hi(u), lo(u)});
}

// The adjusted value is written back to f, so the caller sees what was sent. The added 1/64 of a
// step lifts only fractions just under a step; others are cut down: 2.4 gives k = 12, f becomes
// 2.375 and 76 is sent. The short holds values from -1024 to just below 1024.
void vqnQuel::MO_CFG(uint8_t m, uint8_t ch, uint8_t p, float& f) {
  // Whole part, then the fraction rounded to 1/32.
  int whole = static_cast<int>(f);
  int k = static_cast<int>((f - static_cast<float>(whole)) * 32.0f + 0.015625f);
  f = static_cast<float>(whole) + static_cast<float>(k) * 0.03125f;
  MO_CFG(m, ch, p, static_cast<short>(static_cast<int>(f * 32.0f)));
}

void vqnQuel::MO_ENC32(uint8_t m, uint8_t ch, int v) {
  uint32_t u = static_cast<uint32_t>(v);
  request(m, {kMO_ENC32, ch, byte(u, 3), byte(u, 2), byte(u, 1), byte(u, 0)});
}

uint32_t vqnQuel::MO_ENC32(uint8_t m, uint8_t ch) {
  Echo want{kMO_ENC32, 1, {ch}};
  Reply r(exchange({kMO_ENC32, ch}, {m, kMO_ENC32, sEchoFilter, &want}));
  return r && r->getLength() >= 6 ? static_cast<uint32_t>(aUtil_RetrieveInt(r->getData() + 2)) : 0;
}

void vqnQuel::MO_PEEK(uint8_t m, uint8_t ch) { request(m, {kMO_PEEK, ch}); }
void vqnQuel::MO_SAV(uint8_t m, uint8_t ch) { request(m, {kMO_SAV, ch}); }
void vqnQuel::MO_SET(uint8_t m, uint8_t ch, uint16_t v) { request(m, {kMO_SET, ch, hi(v), lo(v)}); }

uint16_t vqnQuel::MO_SET(uint8_t m, uint8_t ch) {
  Echo want{kMO_SET, 1, {ch}};
  Reply r(exchange({kMO_SET, ch}, {m, kMO_SET, sEchoFilter, &want}));
  return r && r->getLength() >= 4 ? aUtil_RetrieveUShort(r->getData() + 2) : 0;
}

uint8_t vqnQuel::PAD(uint8_t m, uint16_t offset) {
  // Both offset bytes must come back, high byte first, so a reply for another offset is passed
  // over.
  Echo want{kPAD, 2, {hi(offset), lo(offset)}};
  Reply r(exchange({kPAD, hi(offset), lo(offset)}, {m, kPAD, sEchoFilter, &want}));
  return r && r->getLength() >= 4 ? r->getData()[3] : 0;
}

aErr vqnQuel::PAD(uint8_t m, uint16_t offset, uint8_t count, uint8_t* buffer) {
  if (count == 0 || !buffer) return aErrParam;
  if (count > kMaxData - 3) return aErrSize;
  uint8_t packet[kMaxData] = {kPAD, hi(offset), lo(offset)};
  for (uint8_t i = 0; i < count; ++i) packet[3 + i] = buffer[i];
  Echo want{kPAD, 2, {hi(offset), lo(offset)}};
  Reply r(exchange(packet, static_cast<uint8_t>(count + 3), {m, kPAD, sEchoFilter, &want},
                   static_cast<unsigned>(m_replyTimeout)));
  if (r)
    for (uint8_t i = 3; i < r->getLength() && i - 3 < count; ++i) buffer[i - 3] = r->getData()[i];
  return aErrNone;
}

void vqnQuel::PAD_IO(uint8_t m, uint8_t ch, uint16_t v) { request(m, {kPAD_IO, ch, hi(v), lo(v)}); }

uint8_t vqnQuel::PAD_IO(uint8_t m, uint8_t ch) {
  Echo want{kPAD_IO, 1, {ch}};
  Reply r(exchange({kPAD_IO, ch}, {m, kPAD_IO, sEchoFilter, &want}));
  return r && r->getLength() >= 3 ? r->getData()[2] : 0;
}

uint32_t vqnQuel::PTIME_RD(uint8_t m, uint8_t ch, bool wait) {
  if (!wait) {
    request(m, {kPTIME_RD, static_cast<uint8_t>(ch | kRead)});
    // Not an error here: the reply is not awaited, so there is no value to return.
    return kFail;
  }
  Echo want{kReplyFrom, 1, {ch}};
  Reply r(exchange({kPTIME_RD, static_cast<uint8_t>(ch | kRead)}, {m, kReplyFrom, sEchoFilter, &want}));
  return r && r->getLength() >= 4 ? aUtil_RetrieveUShort(r->getData() + 2) : kFail;
}

void vqnQuel::RAW_INPUT(uint8_t m, uint8_t a, uint8_t b) { request(m, {kRAW_INPUT, a, b}); }
void vqnQuel::RAW_INPUT(uint8_t m, uint8_t a, uint16_t v) { request(m, {kRAW_INPUT, a, hi(v), lo(v)}); }
void vqnQuel::RESET(uint8_t m) { request(m, {kRESET}); }
void vqnQuel::RFLXE_CHK(uint8_t m, uint8_t a, uint8_t b) { request(m, {kRFLXE_CHK, a, b}); }

namespace {

// [command][ch][value] of length 3 with the channel echoed.
uint8_t sServoValue(vqnPacket* r, uint8_t ch) {
  // 0 stands for a missing or malformed reply as well as for a value of 0.
  return r && r->getLength() == 3 && r->getData()[1] == ch ? r->getData()[2] : 0;
}

}  // namespace

uint8_t vqnQuel::SRV_ABS(uint8_t m, uint8_t ch) {
  Echo want{kSRV_ABS, 1, {ch}};
  Reply r(exchange({kSRV_ABS, ch}, {m, kSRV_ABS, sEchoFilter, &want}));
  return sServoValue(r.get(), ch);
}

void vqnQuel::SRV_ABS(uint8_t m, uint8_t ch, uint8_t v) { request(m, {kSRV_ABS, ch, v}); }

uint8_t vqnQuel::SRV_CFG(uint8_t m, uint8_t ch) {
  Echo want{kSRV_CFG, 1, {ch}};
  Reply r(exchange({kSRV_CFG, ch}, {m, kSRV_CFG, sEchoFilter, &want}));
  return sServoValue(r.get(), ch);
}

void vqnQuel::SRV_CFG(uint8_t m, uint8_t ch, uint8_t v) { request(m, {kSRV_CFG, ch, v}); }

void vqnQuel::SRV_LMT(uint8_t m, uint8_t ch, uint8_t* low, uint8_t* high) {
  Echo want{kSRV_LMT, 1, {ch}};
  Reply r(exchange({kSRV_LMT, ch}, {m, kSRV_LMT, sEchoFilter, &want}));
  // On failure low and high stay untouched, so callers should set them beforehand. Either pointer
  // may be null when that limit is not wanted.
  if (!r || r->getLength() != 4 || r->getData()[1] != ch) return;
  if (low) *low = r->getData()[2];
  if (high) *high = r->getData()[3];
}

void vqnQuel::SRV_LMT(uint8_t m, uint8_t ch, uint8_t low, uint8_t high) { request(m, {kSRV_LMT, ch, low, high}); }
void vqnQuel::SRV_SAV(uint8_t m) { request(m, {kSRV_SAV}); }
void vqnQuel::SRV_STOP(uint8_t m, uint8_t ch) { request(m, {kSRV_STOP, ch}); }

bool vqnQuel::CLOCK(uint8_t m, const aTime& t) {
  uint8_t packet[6] = {kCLOCK};
  sPackTime(t, packet + 1);
  // Module message 8 ends the wait early and is then reported as false.
  CommandReply want{kCLOCK, 1, 8};
  Reply r(exchange(packet, sizeof packet, {m, kCLOCK, sCommandFilter, &want}, static_cast<unsigned>(m_replyTimeout)));
  return r && r->getData()[0] == kCLOCK;
}

bool vqnQuel::CLOCK(uint8_t m, aTime* t) {
  if (!t) return false;
  CommandReply want{kCLOCK, 6, 8};
  Reply r(exchange({kCLOCK}, {m, kCLOCK, sCommandFilter, &want}));
  if (!r || r->getData()[0] != kCLOCK) return false;
  sUnpackTime(r->getData() + 1, t);
  return true;
}

void vqnQuel::TMR_SET(uint8_t m, uint8_t ch, uint16_t v) { request(m, {kTMR_SET, ch, hi(v), lo(v)}); }

uint32_t vqnQuel::VAL_GET(uint8_t m, uint8_t index) {
  // Values come back under code 130, not under the VAL_GET command.
  Echo want{kVAL, 1, {index}};
  Reply r(exchange({kVAL_GET, index}, {m, kVAL, sEchoFilter, &want}));
  return r ? sByLength(r.get()) : kFail;
}

void vqnQuel::VAL_SAV(uint8_t m) { request(m, {kVAL_SAV}); }
void vqnQuel::VAL_SET(uint8_t m, uint8_t index, uint8_t v) { request(m, {kVAL_SET, index, v}); }
void vqnQuel::VM_KILL(uint8_t m, uint8_t process) { request(m, {kVM_KILL, process}); }

// Sends a program in chunks and waits after each one, so they go out in order. Flag 1 marks the
// first packet and 2 the last: 12 bytes go as 5, 5 and 2 with flags 1, 0 and 2. With length 0, a
// single packet with both flags names only the slot. The result is the process number from the
// first packet's 2-byte reply, or 255 without one.
uint8_t vqnQuel::VM_RUN(uint8_t m, uint8_t slot, const uint8_t* data, uint8_t length) {
  // Bytes asked for without a place to take them from: nothing is run.
  if (length > 0 && !data) return 255;
  if (length == 0) {
    Reply r(exchange({kVM_RUN, 3, slot}, {m, kVM_RUN, nullptr, nullptr}));
    return r && r->getLength() == 2 ? r->getData()[1] : 255;
  }
  uint8_t process = 255;
  for (unsigned at = 0; at < length; at += kChunk) {
    unsigned n = length - at < kChunk ? length - at : kChunk;
    bool first = at == 0;
    uint8_t flags = static_cast<uint8_t>((first ? 1 : 0) | (at + n >= length ? 2 : 0));
    uint8_t packet[kMaxData] = {kVM_RUN, flags, first ? slot : process};
    for (unsigned i = 0; i < n; ++i) packet[3 + i] = data[at + i];
    Reply r(exchange(packet, static_cast<uint8_t>(3 + n), {m, kVM_RUN, nullptr, nullptr},
                     static_cast<unsigned>(m_replyTimeout)));
    if (first && r && r->getLength() == 2) process = r->getData()[1];
  }
  return process;
}

// Uses the same command with flag 4 added. The first packet carries a, b and up to 4 data bytes,
// later ones b and up to 5, so a full packet is 8 bytes either way. 10 bytes go as 4, 5 and 1 with
// flags 5, 4 and 6.
void vqnQuel::VM_RUN(uint8_t m, uint8_t a, uint8_t b, const uint8_t* data, uint8_t length) {
  if (length == 0 || !data) return;
  for (unsigned at = 0; at < length;) {
    bool first = at == 0;
    unsigned room = first ? 4 : 5;
    unsigned n = length - at < room ? length - at : room;
    uint8_t packet[kMaxData];
    unsigned k = 0;
    packet[k++] = kVM_RUN;
    packet[k++] = static_cast<uint8_t>((first ? 5 : 4) | (at + n >= length ? 2 : 0));
    if (first) packet[k++] = a;
    packet[k++] = b;
    for (unsigned i = 0; i < n; ++i) packet[k++] = data[at + i];
    delete exchange(packet, static_cast<uint8_t>(k), {m, kVM_RUN, nullptr, nullptr},
                    static_cast<unsigned>(m_replyTimeout));
    at += n;
  }
}

// Value 11 is the high half and 12 the low: 0x1234 and 0x5678 give 0x12345678.
uint32_t vqnQuel::getSerialNumber(uint8_t m) { return (VAL_GET(m, 11) << 16) | VAL_GET(m, 12); }

uint32_t vqnQuel::getSoftwareBuildNumber() { return aQUEL_VERSION; }

// Within the limits, finds the smallest prescale k whose count n fits in 8 bits, for a period of
// 4^k * (n + 1) * 100 ns, and sets f to the frequency really obtained. 30000 gives n = 332 at k =
// 0, which is too large, then 82 at k = 1, so f becomes about 30120.
float vqnQuel::convertToVelk1Frequency(float& f, signed char& prescale, signed char& count) {
  const float kLow = 2441.41f, kHigh = 1e7f, kTick = 1e-7f;
  unsigned code = 0;
  float result = kLow;
  if (f < kLow) {
    f = kLow;
    code = 0x2FF;
  } else if (f > kHigh) {
    f = kHigh;
    code = 0;
  } else {
    float divider = 1.0f;
    for (unsigned k = 0; k < 3; ++k, divider *= 4.0f) {
      int n = static_cast<int>(1.0f / (divider * f * kTick) - 1.0f);
      if (n < 256 || k == 2) {
        if (n > 255) n = 255;
        if (n < 0) n = 0;
        code = 256 * k + static_cast<unsigned>(n);
        result = divider * static_cast<float>(n + 1) * kTick;
        f = 1.0f / result;
        break;
      }
    }
  }
  prescale = static_cast<signed char>((code >> 8) & 0xFF);
  // A count above 127 comes out negative: 200 is stored as -56, so it must be cast to uint8_t
  // before the code is joined again.
  count = static_cast<signed char>(code & 0xFF);
  return result;
}

// Goes back from the joined code to a frequency: 0x0152 is prescale 1 and count 82, which gives 1
// / (83 * 4 * 1e-7), cut to 30120.
uint32_t vqnQuel::convertFromVelk1Frequency(short code) {
  unsigned p = (static_cast<uint16_t>(code) >> 8) & 0xFF;
  unsigned n = static_cast<uint16_t>(code) & 0xFF;
  double power = 1.0;
  for (unsigned i = 0; i < p; ++i) power *= 4.0;
  return static_cast<uint32_t>(1.0 / ((n + 1) * power * 1e-7));
}

// Tests by writing: byte 1023 is replaced by its complement, read back and restored. The
// complement differs from the original in each bit, so an ignored write shows. A failed read
// counts as locked.
bool vqnQuel::eepromIsLocked(uint8_t m) {
  const uint16_t kProbe = 1023;
  uint8_t original = 0;
  // Nothing is written when the first read fails: the byte could not be
  // put back.
  if (!memRead(m, kProbe, 1, &original)) return true;
  uint8_t complement = static_cast<uint8_t>(~original);
  MEM_WR(m, kProbe, &complement, 1);
  uint8_t back = original;
  bool readBack = memRead(m, kProbe, 1, &back);
  // Runs whatever the read-back gave. No return may be placed between the two writes, or the
  // complement would stay in memory.
  MEM_WR(m, kProbe, &original, 1);
  return !readBack || back != complement;
}

// --- Module serial streams ---

namespace {

// [74][port] of 3 bytes or more, or the module's "cmd index error".
bool sConfigFilter(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  if (sIsMessage(data, length, 10)) return true;
  return length >= 3 && sEchoFilter(address, data, length, reference);
}

}  // namespace

// Takes ownership of the packet on both paths: it is destroyed when the link thread is not
// running, and otherwise belongs to the posted message.
aErr vqnQuel::sPostSerialPacket(aPacket* packet, void* reference) {
  vqnQuel* self = static_cast<vqnQuel*>(reference);
  if (!self->linkThreadRunning()) {
    aPacket_Destroy(self->m_quel, packet, nullptr);
    return aErrIO;
  }
  self->post(new vqnSendPacketMessage(self->m_quel, packet));
  return aErrNone;
}

aErr vqnQuel::createSerialStream(uint8_t m, uint8_t port, void*& stream) {
  constexpr uint8_t kSerialConfig = 74;
  // Null until a stream exists, so each error return leaves it null.
  stream = nullptr;
  Echo want{kSerialConfig, 1, {port}};
  Reply r(exchange({kSerialConfig, port}, {m, kSerialConfig, sConfigFilter, &want}));
  // The length test also rejects the 2-byte index error that the filter lets through.
  if (!r || r->getLength() < 4 || r->getData()[2] != 1) return aErrConfiguration;
  aStreamRef made = nullptr;
  aErr err = aErrNone;
  // The object goes along as the reference that sPostSerialPacket() casts back, so it must outlive
  // any call the stream makes.
  if (sQuelCreateSerialStream(m_quel, m, port, sPostSerialPacket, this, &made, &err) != 0) return err;
  stream = made;
  return aErrNone;
}
