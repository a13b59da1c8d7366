// The protocol commands of vqnQuel against a simulated module of the older
// protocol: each command's request bytes and reply handling as one table,
// then the commands of several packets, the EEPROM lock probe and the
// frequency conversions.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fw_legacy_sim.h"

namespace {

using namespace std::chrono_literals;
using korvsim::LegacyBytes;
using korvsim::LegacyPacket;

constexpr uint8_t M = 2;  // the module's address

std::string num(uint32_t v) { return std::to_string(v); }
std::string real(float v) {
  char b[32];
  snprintf(b, sizeof b, "%.3f", v);
  return b;
}
std::string hexes(const uint8_t* p, size_t n) {
  std::string s;
  char b[8];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// Lets a test script one exchange at a time with the simulated module: answer() stores the request
// to expect and the replies to give, and the responder compares each incoming packet with it.
// Responder and test run on different threads, so answerTo and replies are touched only under the
// mutex. A test that needs replies computed from the request adds its own responder.
class Commands : public FwLegacyLink {
 protected:
  void SetUp() override {
    FwLegacyLink::SetUp();
    // The module answers the request the case expects with the case's
    // replies, and nothing else.
    module->addResponder([this](const LegacyPacket& p) -> std::optional<std::vector<LegacyBytes>> {
      // The comparison covers the whole data but not the address. A matching request with an empty
      // reply list gets no answer, which is how the no-reply rows make a read give up.
      std::lock_guard<std::mutex> lock(mutex);
      if (p.data == answerTo) return replies;
      return std::nullopt;
    });
    start();
  }
  // Replaces request and replies under one lock, so the responder never pairs a new request with
  // old replies. Must be called before the command is sent.
  void answer(const LegacyBytes& request, const std::vector<LegacyBytes>& r) {
    std::lock_guard<std::mutex> lock(mutex);
    answerTo = request;
    replies = r;
  }
  // Waits until the module received n packets; the last one's data.
  LegacyBytes requestNumber(size_t n) {
    module->waitFor([&](const LegacyPacket&) { return module->received().size() >= n; }, 5000ms);
    std::vector<LegacyPacket> all = module->received();
    // waitFor's predicate sees one packet at a time; check the count here.
    eventually([&] { return module->received().size() >= n; });
    all = module->received();
    return all.size() >= n ? all[n - 1].data : LegacyBytes{};
  }
  // Throws away replies no command took, such as the channel 3 answer to a read of channel 2, so
  // they cannot stay queued for the next row. getPacket hands over ownership, hence the delete,
  // and null ends the loop.
  void clearQueue() {
    while (vqnPacket* p = quel->getPacket()) delete p;
  }

  std::mutex mutex;
  LegacyBytes answerTo;
  std::vector<LegacyBytes> replies;
};

struct Case {
  const char* what;
  LegacyBytes request;              // the last request the call sends
  std::vector<LegacyBytes> replies;  // the module's answer to it
  std::function<std::string(vqnQuel&)> call;
  std::string result;
};

TEST_F(Commands, RequestBytesAndReplyHandling) {
  // The first byte is the command code. Many reads set bit 7 of the channel, so channel 3 goes out
  // as 0x83, while the set form sends a plain 3. Values of several bytes have the high byte first:
  // 12 34 is 0x1234 = 4660. What a failed read returns differs by command: 4294967295 for DIG_IO,
  // -1.000 for A2D, 255 for DIG_CFG and 0 for SRV_ABS. Replies starting with 128 are the module's
  // error messages.
  const std::vector<Case> cases = {
      // The channel reads answered with code 4, decoded by length.
      {"DIG_IO 8 bits", {27, 0x83}, {{4, 3, 1}}, [](vqnQuel& q) { return num(q.DIG_IO(M, 3)); }, "1"},
      {"DIG_IO 16 bits", {27, 0x83}, {{4, 3, 0x12, 0x34}}, [](vqnQuel& q) { return num(q.DIG_IO(M, 3)); }, "4660"},
      {"DIG_IO 32 bits", {27, 0x83}, {{4, 3, 0, 1, 0, 0}}, [](vqnQuel& q) { return num(q.DIG_IO(M, 3)); }, "65536"},
      {"DIG_IO 5-byte reply", {27, 0x83}, {{4, 3, 1, 2, 3}}, [](vqnQuel& q) { return num(q.DIG_IO(M, 3)); },
       "4294967295"},
      {"DIG_IO no reply", {27, 0x83}, {}, [](vqnQuel& q) { return num(q.DIG_IO(M, 3)); }, "4294967295"},
      {"DIG_IO set state", {27, 3, 1}, {}, [](vqnQuel& q) { q.DIG_IO(M, 3, uint8_t(5)); return std::string(); }, ""},
      {"DIG_IO set value", {27, 3, 1, 2, 3, 4}, {},
       [](vqnQuel& q) { q.DIG_IO(M, 3, uint32_t(0x01020304)); return std::string(); }, ""},
      {"IR02_RD", {30, 0x81}, {{4, 1, 9}}, [](vqnQuel& q) { return num(q.IR02_RD(M, 1)); }, "9"},
      {"PTIME_RD waiting", {29, 0x82}, {{4, 2, 1, 2}}, [](vqnQuel& q) { return num(q.PTIME_RD(M, 2, true)); }, "258"},
      {"PTIME_RD not waiting", {29, 0x82}, {}, [](vqnQuel& q) { return num(q.PTIME_RD(M, 2, false)); },
       "4294967295"},
      {"A2D_RD", {25, 0x82}, {{4, 2, 0x80, 0}}, [](vqnQuel& q) { return real(q.A2D_RD(M, 2)); }, "0.500"},
      // Replies found by filter, with the module's error message.
      {"A2D", {76, 0x82}, {{76, 2, 0xFF, 0xFF}}, [](vqnQuel& q) { return real(q.A2D(M, 2)); }, "1.000"},
      {"A2D index error", {76, 0x82}, {{128, 10}}, [](vqnQuel& q) { return real(q.A2D(M, 2)); }, "-1.000"},
      {"A2D other channel", {76, 0x82}, {{76, 3, 0xFF, 0xFF}}, [](vqnQuel& q) { return real(q.A2D(M, 2)); },
       "-1.000"},
      {"DIG_CFG", {26, 4}, {{26, 4, 6}}, [](vqnQuel& q) { return num(q.DIG_CFG(M, 4)); }, "6"},
      {"DIG_CFG index error", {26, 4}, {{128, 10}}, [](vqnQuel& q) { return num(q.DIG_CFG(M, 4)); }, "255"},
      {"DIG_CFG set", {26, 4, 6}, {}, [](vqnQuel& q) { q.DIG_CFG(M, 4, 6); return std::string(); }, ""},
      {"DIO", {78, 0x85}, {{78, 5, 1, 0}}, [](vqnQuel& q) { return num(q.DIO(M, 5)); }, "256"},
      {"DIO index error", {78, 0x85}, {{128, 10}}, [](vqnQuel& q) { return num(q.DIO(M, 5)); }, "4294967295"},
      {"DIO set", {78, 5, 1}, {}, [](vqnQuel& q) { q.DIO(M, 5, true); return std::string(); }, ""},
      {"DIO set value and read back", {78, 0x85}, {{78, 5, 7}},
       [](vqnQuel& q) { return num(q.DIO(M, 5, uint32_t(7))); }, "7"},
      {"CAP", {73}, {{73}}, [](vqnQuel& q) { return num(q.CAP(M)); }, "1"},
      {"CAP all", {73, 255}, {{73, 255, 7}}, [](vqnQuel& q) { return num(q.CAP(M, 255)); }, "7"},
      {"CAP all refused", {73, 255}, {{128, 11}}, [](vqnQuel& q) { return num(q.CAP(M, 255)); }, "1"},
      {"CAP sub", {73, 3}, {{73, 9}}, [](vqnQuel& q) { return num(q.CAP(M, 3)); }, "9"},
      {"CAP sub long reply", {73, 3}, {{73, 9, 9}}, [](vqnQuel& q) { return num(q.CAP(M, 3)); }, "0"},
      {"CAP pair", {73, 1, 2}, {{73, 1, 2, 0x0A, 0x0B}}, [](vqnQuel& q) { return num(q.CAP(M, 1, 2)); }, "2571"},
      {"CTR_SET signed", {42, 1}, {{42, 1, 0xFF, 0xFE}}, [](vqnQuel& q) { return num(q.CTR_SET(M, 1)); },
       "4294967294"},
      {"DAC_VAL", {72, 1, 0x12, 0x34}, {}, [](vqnQuel& q) { q.DAC_VAL(M, 1, 0x1234); return std::string(); }, ""},
      {"DEBUG", {23, 1, 2, 3}, {{23, 9, 8, 7}},
       [](vqnQuel& q) {
         uint8_t b[3] = {1, 2, 3};
         bool ok = q.DEBUG(M, b, 3);
         return num(ok) + " " + hexes(b, 3);
       },
       "1 09 08 07"},
      {"I2C_RD", {81, 0x91, 2}, {{81, 5, 6}},
       [](vqnQuel& q) {
         uint8_t b[2] = {};
         aErr e = q.I2C_RD(M, 0x91, 2, b);
         return num(e) + " " + hexes(b, 2);
       },
       "0 05 06"},
      {"I2C_RD no iic ack", {81, 0x91, 2}, {{128, 0}},
       [](vqnQuel& q) {
         // Message code 0 from the module comes back as error 18, and code 17 in the next row as
         // error 7, so the caller can tell the causes apart.
         uint8_t b[2] = {};
         return num(q.I2C_RD(M, 0x91, 2, b));
       },
       "18"},
      {"I2C_RD mode error", {81, 0x91, 2}, {{128, 17}},
       [](vqnQuel& q) {
         uint8_t b[2] = {};
         return num(q.I2C_RD(M, 0x91, 2, b));
       },
       "7"},
      {"I2C_RD write form", {81, 0x91, 2, 3, 4}, {},
       [](vqnQuel& q) { return num(q.I2C_RD(M, 0x91, 2, uint16_t(0x0304))); }, "0"},
      {"IIC_RD", {37, 0x80, 0x41, 2}, {{4, 0x41, 7, 8}},
       [](vqnQuel& q) {
         // Unlike I2C_RD, this call takes the even address and sets the read bit itself: 0x40 is
         // sent, and answered, as 0x41.
         uint8_t b[2] = {};
         q.IIC_RD(M, 0x40, 2, b);
         return hexes(b, 2);
       },
       "07 08"},
      {"MEM_RD", {15, 1, 2, 2}, {{15, 0x0A, 0x0B}},
       [](vqnQuel& q) {
         uint8_t b[2] = {};
         q.MEM_RD(M, 0x0102, 2, b);
         return hexes(b, 2);
       },
       "0A 0B"},
      {"MEM_RD short reply", {15, 1, 2, 2}, {{15, 0x0A}},
       [](vqnQuel& q) {
         // One byte came where two were asked for, so nothing is copied and the buffer keeps its
         // zeros.
         uint8_t b[2] = {};
         q.MEM_RD(M, 0x0102, 2, b);
         return hexes(b, 2);
       },
       "00 00"},
      {"MEM_WR", {16, 3, 0xFF, 1, 2}, {},
       [](vqnQuel& q) {
         const uint8_t d[2] = {1, 2};
         q.MEM_WR(M, 0x03FF, d, 2);
         return std::string();
       },
       ""},
      {"MO_CFG", {63, 1, 2}, {{63, 1, 2, 0x12, 0x34}}, [](vqnQuel& q) { return num(q.MO_CFG(M, 1, 2)); }, "4660"},
      {"MO_CFG bytes", {63, 1, 2, 3, 4}, {},
       [](vqnQuel& q) { q.MO_CFG(M, 1, 2, 3, 4); return std::string(); }, ""},
      {"MO_CFG short", {63, 1, 2, 0xFF, 0xFE}, {},
       [](vqnQuel& q) { q.MO_CFG(M, 1, 2, short(-2)); return std::string(); }, ""},
      {"MO_CFG float", {63, 1, 2, 0, 48}, {},
       [](vqnQuel& q) {
         // The float is passed by reference and comes back as the value really sent: 1.51 * 32 =
         // 48.32 goes out as 48, and 48 / 32 = 1.5.
         float f = 1.51f;
         q.MO_CFG(M, 1, 2, f);
         return real(f);
       },
       "1.500"},
      {"MO_ENC32", {66, 1}, {{66, 1, 0, 0, 1, 0}}, [](vqnQuel& q) { return num(q.MO_ENC32(M, 1)); }, "256"},
      {"MO_ENC32 set", {66, 1, 0xFF, 0xFF, 0xFF, 0xFF}, {},
       [](vqnQuel& q) { q.MO_ENC32(M, 1, -1); return std::string(); }, ""},
      {"MO_SET", {62, 1}, {{62, 1, 0, 5}}, [](vqnQuel& q) { return num(q.MO_SET(M, 1)); }, "5"},
      {"MO_SET set", {62, 1, 2, 3}, {}, [](vqnQuel& q) { q.MO_SET(M, 1, uint16_t(0x0203)); return std::string(); }, ""},
      {"MO_PEEK", {61, 1}, {}, [](vqnQuel& q) { q.MO_PEEK(M, 1); return std::string(); }, ""},
      {"MO_SAV", {64, 1}, {}, [](vqnQuel& q) { q.MO_SAV(M, 1); return std::string(); }, ""},
      {"PAD", {82, 0, 0x10}, {{82, 0, 0x10, 7}}, [](vqnQuel& q) { return num(q.PAD(M, 0x10)); }, "7"},
      {"PAD block", {82, 0, 0x10, 1, 2}, {{82, 0, 0x10, 9, 8}},
       [](vqnQuel& q) {
         uint8_t b[2] = {1, 2};
         aErr e = q.PAD(M, 0x10, 2, b);
         return num(e) + " " + hexes(b, 2);
       },
       "0 09 08"},
      {"PAD_IO", {51, 3}, {{51, 3, 4}}, [](vqnQuel& q) { return num(q.PAD_IO(M, 3)); }, "4"},
      {"PAD_IO set", {51, 1, 2, 3}, {}, [](vqnQuel& q) { q.PAD_IO(M, 1, uint16_t(0x0203)); return std::string(); }, ""},
      {"SRV_ABS", {33, 1}, {{33, 1, 77}}, [](vqnQuel& q) { return num(q.SRV_ABS(M, 1)); }, "77"},
      {"SRV_ABS other channel", {33, 1}, {{33, 2, 77}}, [](vqnQuel& q) { return num(q.SRV_ABS(M, 1)); }, "0"},
      {"SRV_ABS set", {33, 1, 5}, {}, [](vqnQuel& q) { q.SRV_ABS(M, 1, 5); return std::string(); }, ""},
      {"SRV_CFG", {31, 1}, {{31, 1, 5}}, [](vqnQuel& q) { return num(q.SRV_CFG(M, 1)); }, "5"},
      {"SRV_CFG set", {31, 1, 5}, {}, [](vqnQuel& q) { q.SRV_CFG(M, 1, 5); return std::string(); }, ""},
      {"SRV_LMT", {32, 1}, {{32, 1, 10, 20}},
       [](vqnQuel& q) {
         uint8_t lo = 0, hi = 0;
         q.SRV_LMT(M, 1, &lo, &hi);
         return num(lo) + " " + num(hi);
       },
       "10 20"},
      {"SRV_LMT set", {32, 1, 10, 20}, {}, [](vqnQuel& q) { q.SRV_LMT(M, 1, 10, 20); return std::string(); }, ""},
      {"SRV_SAV", {20}, {}, [](vqnQuel& q) { q.SRV_SAV(M); return std::string(); }, ""},
      {"SRV_STOP", {36, 2}, {}, [](vqnQuel& q) { q.SRV_STOP(M, 2); return std::string(); }, ""},
      {"VAL_GET", {17, 11}, {{130, 11, 0x12, 0x34}}, [](vqnQuel& q) { return num(q.VAL_GET(M, 11)); }, "4660"},
      {"VAL_SET", {18, 1, 2}, {}, [](vqnQuel& q) { q.VAL_SET(M, 1, 2); return std::string(); }, ""},
      {"VAL_SAV", {19}, {}, [](vqnQuel& q) { q.VAL_SAV(M); return std::string(); }, ""},
      {"VM_KILL", {22, 4}, {}, [](vqnQuel& q) { q.VM_KILL(M, 4); return std::string(); }, ""},
      {"VM_RUN without data", {21, 3, 6}, {{21, 4}},
       [](vqnQuel& q) { return num(q.VM_RUN(M, 6, nullptr, 0)); }, "4"},
      {"RESET", {24}, {}, [](vqnQuel& q) { q.RESET(M); return std::string(); }, ""},
      {"TMR_SET", {39, 1, 1, 2}, {}, [](vqnQuel& q) { q.TMR_SET(M, 1, 0x0102); return std::string(); }, ""},
      {"RAW_INPUT", {38, 1, 2}, {}, [](vqnQuel& q) { q.RAW_INPUT(M, 1, uint8_t(2)); return std::string(); }, ""},
      {"RAW_INPUT value", {38, 1, 2, 3}, {},
       [](vqnQuel& q) { q.RAW_INPUT(M, 1, uint16_t(0x0203)); return std::string(); }, ""},
      {"RFLXE_CHK", {41, 1, 2}, {}, [](vqnQuel& q) { q.RFLXE_CHK(M, 1, 2); return std::string(); }, ""},
      {"IRP_CFG", {70, 1, 2}, {}, [](vqnQuel& q) { q.IRP_CFG(M, 1, 2); return std::string(); }, ""},
      {"IRP_XMIT", {71, 1, 2, 3}, {}, [](vqnQuel& q) { q.IRP_XMIT(M, 1, 0x0203); return std::string(); }, ""},
      {"MAP_CFG", {77, 1, 2}, {}, [](vqnQuel& q) { q.MAP_CFG(M, 1, 2); return std::string(); }, ""},
      {"CLOCK set", {83, 0x7E, 0x85, 0x31, 0xC8, 0x09}, {{83}},
       [](vqnQuel& q) {
         // The date is packed into 40 bits, high bits first: 12 for the year (0x7E8 = 2024), 4 for
         // the month (5), 5 for the day (6), 5 for the hour (7) and 6 for the minute (8), with the
         // second (9) in the last byte. Thus 31 C8 is 00110 00111 001000, the day, hour and
         // minute.
         aTime t{2024, 5, 6, 7, 8, 9};
         return num(q.CLOCK(M, t));
       },
       "1"},
      {"CLOCK set refused", {83, 0x7E, 0x85, 0x31, 0xC8, 0x09}, {{128, 8}},
       [](vqnQuel& q) {
         aTime t{2024, 5, 6, 7, 8, 9};
         return num(q.CLOCK(M, t));
       },
       "0"},
      {"CLOCK get", {83}, {{83, 0x7E, 0x85, 0x31, 0xC8, 0x09}},
       [](vqnQuel& q) {
         aTime t{};
         bool ok = q.CLOCK(M, &t);
         char b[64];
         snprintf(b, sizeof b, "%d %d-%d-%d %d:%d:%d", ok, t.year, t.month, t.day, t.hour, t.minute, t.second);
         return std::string(b);
       },
       "1 2024-5-6 7:8:9"},
  };
  // Packets received before the current row. Rows often repeat a request, such as 27, 0x83, and
  // without this count an earlier packet would pass for the new one.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.request, c.replies);
    EXPECT_EQ(c.result, c.call(*quel));
    // The call's last request reached the module (after those before it).
    LegacyBytes last;
    // Set commands do not wait for the module, so the packet may arrive after the call has
    // returned. Only the last packet is compared because a call can send several: the DIO row that
    // sets 7 and reads back ends with the read.
    eventually([&] {
      std::vector<LegacyPacket> all = module->received();
      if (all.size() <= sent) return false;
      last = all.back().data;
      return last == c.request;
    });
    EXPECT_EQ(c.request, last);
    sent = module->received().size();
    clearQueue();
  }
}

TEST_F(Commands, LateChannelRepliesAnswerNothingLater) {
  // The channel reads answered [4][ch][value ...]: a reply that came after
  // its read gave up is neither another channel's reading nor the next
  // reading of its own channel.
  const struct {
    const char* what;
    uint8_t command;
    bool wide;  // the value in two bytes
    std::function<std::string(vqnQuel&, uint8_t)> read;
    std::string failed, zero, two;  // no reply; the values 0 and 2
  } cases[] = {
      {"DIG_IO", 27, false, [](vqnQuel& q, uint8_t ch) { return num(q.DIG_IO(M, ch)); }, "4294967295", "0", "2"},
      {"A2D_RD", 25, true, [](vqnQuel& q, uint8_t ch) { return real(q.A2D_RD(M, ch)); }, "-1.000", "0.000",
       real(2 / 65535.0f)},
      {"PTIME_RD", 29, true, [](vqnQuel& q, uint8_t ch) { return num(q.PTIME_RD(M, ch, true)); }, "4294967295",
       "0", "2"},
  };
  // The module's channel values, read by the responder on the server's thread.
  auto values = std::make_shared<std::array<std::atomic<uint8_t>, 8>>();
  // Shared pointers copied into the responder keep these values alive for as long as the module
  // holds it, even after the test body has ended; the atomics let both threads use them without a
  // lock.
  auto command = std::make_shared<std::atomic<uint8_t>>(0);
  auto wide = std::make_shared<std::atomic<bool>>(false);
  module->addResponder([=](const LegacyPacket& p) -> std::optional<std::vector<LegacyBytes>> {
    if (p.data.size() != 2 || p.data[0] != *command || !(p.data[1] & 0x80)) return std::nullopt;
    const uint8_t ch = p.data[1] & 0x7F;
    if (ch >= values->size()) return std::nullopt;
    const uint8_t v = (*values)[ch];
    if (*wide) return std::vector<LegacyBytes>{{4, ch, 0, v}};
    return std::vector<LegacyBytes>{{4, ch, v}};
  });
  auto channel3 = [](const LegacyPacket& p) { return p.data.size() == 2 && p.data[1] == 0x83; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *command = c.command;
    *wide = c.wide;
    (*values)[3] = 1;
    (*values)[5] = 0;

    // Channel 3's answer comes after its read gave up.
    module->holdReplies(channel3);
    EXPECT_EQ(c.failed, c.read(*quel, 3));
    module->holdReplies(nullptr);
    module->releaseHeldReplies();
    // The late reply has to be on the quel's side before the next read starts, or the read could
    // pass simply because the reply was not there yet.
    ASSERT_TRUE(delivered());
    EXPECT_EQ(c.zero, c.read(*quel, 5)) << "channel 3's late reply read as channel 5";

    // Again, and the channel's value changes before it is read next.
    module->holdReplies(channel3);
    EXPECT_EQ(c.failed, c.read(*quel, 3));
    module->holdReplies(nullptr);
    (*values)[3] = 2;
    module->releaseHeldReplies();
    ASSERT_TRUE(delivered());
    // The late reply answers a request sent while the value was 1. For DIG_IO a stale answer would
    // therefore show 1 where 2 is expected, so the channel number alone does not suffice to match
    // a reply.
    EXPECT_EQ(c.two, c.read(*quel, 3)) << "the late reply read as the next reading";
    clearQueue();
  }
}

TEST_F(Commands, RefusedWithoutSending) {
  uint8_t b[8] = {};
  EXPECT_EQ(aErrMode, quel->I2C_RD(M, 0x90, 2, b));
  EXPECT_EQ(aErrParam, quel->I2C_RD(M, 0x91, 0, b));
  // A packet holds eight data bytes and the reply spends one on the command, which leaves seven;
  // PAD spends three and so refuses six, and DEBUG refuses eight like this call.
  EXPECT_EQ(aErrSize, quel->I2C_RD(M, 0x91, 8, b));
  EXPECT_EQ(aErrMode, quel->I2C_RD(M, 0x90, 2, uint16_t(1)));
  EXPECT_EQ(aErrParam, quel->PAD(M, 0, 0, b));
  EXPECT_EQ(aErrSize, quel->PAD(M, 0, 6, b));
  EXPECT_FALSE(quel->DEBUG(M, b, 8));
  EXPECT_FALSE(quel->CLOCK(M, static_cast<aTime*>(nullptr)));
  // Writes of bytes that are not there.
  EXPECT_EQ(aErrParam, quel->PAD(M, 0, 2, nullptr));
  EXPECT_FALSE(quel->DEBUG(M, nullptr, 2));
  quel->MEM_WR(M, 0x10, nullptr, 2);
  // The missing program is refused because the length is 12; with length 0 the same null pointer
  // is accepted, as the table's row without data shows.
  EXPECT_EQ(255, quel->VM_RUN(M, 6, nullptr, 12));
  quel->VM_RUN(M, 1, 2, nullptr, 12);
  // A marker request: everything before it was refused on the spot.
  quel->RESET(M);
  ASSERT_TRUE(eventually([&] { return !module->received().empty(); }));
  // Packets arrive in the order sent, so RESET at the front proves that none of the calls above
  // sent anything.
  EXPECT_EQ((LegacyBytes{24}), module->received().front().data);
  try {
    quel->RESET(3);
    FAIL() << "odd address";
  } catch (const vqnException& e) {
    EXPECT_EQ(17, e.code());
  }
}

// The second byte of each packet carries flags: 1 marks the first packet, 2 the last, and 3 a
// program that fits in one. Twelve bytes go out as 5 + 5 + 2, with flags 1, 0 and 2. The first
// packet names the 6 passed in, the later ones the process number 9 that the module returned, so
// each later packet depends on the first reply.
TEST_F(Commands, ProgramRunsInChunksOfFiveBytes) {
  module->addResponder([](const LegacyPacket& p) -> std::optional<std::vector<LegacyBytes>> {
    if (p.data.size() < 2 || p.data[0] != 21) return std::nullopt;
    if (p.data[1] & 1) return std::vector<LegacyBytes>{{21, 9}};  // the first packet gets the process number
    return std::vector<LegacyBytes>{{21}};
  });
  const uint8_t program[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(9, quel->VM_RUN(M, 6, program, 12));
  ASSERT_TRUE(eventually([&] { return module->received().size() >= 3; }));
  std::vector<LegacyPacket> got = module->received();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ((LegacyBytes{21, 1, 6, 1, 2, 3, 4, 5}), got[0].data);
  EXPECT_EQ((LegacyBytes{21, 0, 9, 6, 7, 8, 9, 10}), got[1].data);
  EXPECT_EQ((LegacyBytes{21, 2, 9, 11, 12}), got[2].data);

  // The second form: [5][a][b] and four bytes first, then [4][b] and five.
  quel->VM_RUN(M, 0x33, 0x44, program, 9);
  // The flags carry an extra 4 in this form: 4 + 1 for the first packet and 4 + 2 for the last.
  // Nine bytes split into 4 + 5, because the first packet spends one more byte on 0x33.
  ASSERT_TRUE(eventually([&] { return module->received().size() >= 5; }));
  got = module->received();
  EXPECT_EQ((LegacyBytes{21, 5, 0x33, 0x44, 1, 2, 3, 4}), got[3].data);
  EXPECT_EQ((LegacyBytes{21, 6, 0x44, 5, 6, 7, 8, 9}), got[4].data);
}

// Value 11 supplies the upper 16 bits and the other value the lower ones: 0x0012 and 0x0034 give
// 0x00120034.
TEST_F(Commands, SerialNumberFromTwoValues) {
  module->addResponder([](const LegacyPacket& p) -> std::optional<std::vector<LegacyBytes>> {
    if (p.data.size() != 2 || p.data[0] != 17) return std::nullopt;
    uint8_t v = p.data[1] == 11 ? 0x12 : 0x34;
    return std::vector<LegacyBytes>{{130, p.data[1], 0, v}};
  });
  EXPECT_EQ(0x00120034u, quel->getSerialNumber(M));
  EXPECT_EQ(0x21000001u, vqnQuel::getSoftwareBuildNumber());
}

TEST_F(Commands, EepromLockProbe) {
  // Read, write the complement, read back, write the first value again.
  module->setEeprom(1023, 0x5A);
  EXPECT_FALSE(quel->eepromIsLocked(M));
  // The first write sends 0xA5, the complement of 0x5A, which is sure to differ from what was
  // stored, so the read back shows whether writing works. The last request puts 0x5A back;
  // dropping it would leave the module's memory changed.
  ASSERT_TRUE(eventually([&] { return module->received().size() == 4; }));
  std::vector<LegacyPacket> got = module->received();
  EXPECT_EQ((LegacyBytes{16, 0x03, 0xFF, 0xA5}), got[1].data);
  EXPECT_EQ((LegacyBytes{16, 0x03, 0xFF, 0x5A}), got[3].data);
  EXPECT_EQ(0x5A, module->eeprom(1023));
  module->setEepromLocked(true);
  EXPECT_TRUE(quel->eepromIsLocked(M));
  ASSERT_TRUE(eventually([&] { return module->received().size() == 8; }));
  EXPECT_EQ(0x5A, module->eeprom(1023));
  // No answer to the first read: nothing is written at all.
  module->setEepromLocked(false);
  module->setSilent(true);
  // Silence counts as locked: without the first value there would be nothing to restore after a
  // write.
  EXPECT_TRUE(quel->eepromIsLocked(M));
  ASSERT_TRUE(eventually([&] { return module->received().size() >= 9; }));
  std::this_thread::sleep_for(100ms);
  got = module->received();
  ASSERT_EQ(9u, got.size());
  EXPECT_EQ((LegacyBytes{15, 0x03, 0xFF, 1}), got.back().data);
}

// A code has the prescale in its high byte and the count in its low byte, and stands for 1e7 /
// (4^prescale * (count + 1)). Code 9 is 1e7 / 10 = 1 MHz, and 0x100 + 249 is 1e7 / (4 * 250) =
// 10000. Requests out of range go to the nearest end: 2e7 becomes 1e7, and 1000 becomes 1e7 / (16
// * 256) = 2441.41.
TEST(Velk1Frequency, ConvertsBothWays) {
  struct Case {
    float f;
    int code;
    float becomes;
  } cases[] = {
      {1e6f, 9, 1e6f},
      {1000.0f, 0x2FF, 2441.41f},
      {2e7f, 0, 1e7f},
      {5e4f, 199, 5e4f},
      {9000.0f, 0x200 + 68, 1.0f / (16 * 69 * 1e-7f)},
  };
  for (const Case& c : cases) {
    float f = c.f;
    signed char prescale = 0, count = 0;
    vqnQuel::convertToVelk1Frequency(f, prescale, count);
    // Both parts are signed char, so a count of 199 is held as a negative number; without the
    // casts its sign bits would spill over the prescale.
    int code = (static_cast<uint8_t>(prescale) << 8) | static_cast<uint8_t>(count);
    EXPECT_EQ(c.code, code) << c.f;
    // f is replaced by the frequency reached: 9000 needs 1e7 / 16 / 9000 = 69.4 steps, takes 69
    // and becomes about 9058. The tolerance is relative, one part in 10000.
    EXPECT_NEAR(c.becomes, f, c.becomes * 1e-4) << c.f;
  }
  EXPECT_EQ(1000000u, vqnQuel::convertFromVelk1Frequency(9));
  EXPECT_EQ(10000u, vqnQuel::convertFromVelk1Frequency(0x100 + 249));
  EXPECT_EQ(10000000u, vqnQuel::convertFromVelk1Frequency(0));
}

}  // namespace
