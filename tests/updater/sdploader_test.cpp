// The boot ROM's serial download protocol over a serial port, against the
// simulated i.MX boot ROM on a pseudo-terminal; packet layout and the
// loader's faults.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "SDPLoader.h"
#include "Serial_SDPLoader.h"
#include "imx_sdp_sim.h"

namespace {

using bootsim::ImxFaults;
using bootsim::ImxSdpSim;

TEST(SDPPackets, CommandLayout) {
  std::vector<uint8_t> p;
  SDPLoader::_createWriteFilePacket(p, 0x20209000, 3000);
  EXPECT_EQ(p, (std::vector<uint8_t>{1, 0x04, 0x04, 0x20, 0x20, 0x90, 0x00, 0x20, 0, 0, 0x0B, 0xB8, 0, 0, 0, 0, 0}));
  SDPLoader::_create4ByteReadRegisterPacket(p, SDPLoader::FINGERPRINT_LOW);
  EXPECT_EQ(p, (std::vector<uint8_t>{1, 0x01, 0x01, 0x40, 0x1F, 0x44, 0x10, 0x20, 0, 0, 0, 4, 0, 0, 0, 0, 0}));
  SDPLoader::_createJumpPacket(p, 0x1234);
  EXPECT_EQ(p, (std::vector<uint8_t>{1, 0x0B, 0x0B, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  SDPLoader::_createStatusPacket(p);
  EXPECT_EQ(p, (std::vector<uint8_t>{1, 0x05, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SDPPackets, SerialWordsAndLoaderOwnership) {
  Serial_SDPLoader serial("/nonexistent");
  unsigned value = 0;
  EXPECT_TRUE(serial.getDataFromBuffer({0x12, 0x34, 0x34, 0x12, 0x88, 0x88, 0x88, 0x88}, 0, value));
  EXPECT_EQ(value, 0x88888888u);
  value = 0;
  EXPECT_FALSE(serial.getDataFromBuffer({0x12, 0x34, 0x34, 0x12, 0x88, 0x88, 0x88}, 0, value));
  EXPECT_FALSE(serial.getDataFromBuffer(std::vector<uint8_t>(200, 0), 16, value));
  SDPLoader loader;
  EXPECT_EQ(loader.init(), 1);
  EXPECT_FALSE(loader.setLoader(nullptr));
  EXPECT_TRUE(loader.setLoader(new Serial_SDPLoader("/nonexistent")));
  Serial_SDPLoader second("/other");
  EXPECT_FALSE(loader.setLoader(&second));
  EXPECT_EQ(loader.init(), 6);  // the first transport stays, and its port does not open
}

class SDPSim : public ::testing::Test {
 protected:
  void Start(const ImxFaults& faults = ImxFaults()) {
    sim_.reset(new ImxSdpSim(faults));
    ASSERT_FALSE(sim_->path().empty());
    loader_.reset(new SDPLoader());
    ASSERT_TRUE(loader_->setLoader(new Serial_SDPLoader(sim_->path().c_str())));
    ASSERT_EQ(loader_->init(), 0);
  }
  std::unique_ptr<ImxSdpSim> sim_;
  std::unique_ptr<SDPLoader> loader_;
};

std::vector<uint8_t> Image(size_t n) {
  std::vector<uint8_t> image(n);
  for (size_t i = 0; i < n; i++) image[i] = static_cast<uint8_t>(i * 31 + 1);
  return image;
}

TEST_F(SDPSim, FingerprintLoadAndJump) {
  Start();
  sim_->SetFingerprint(0x1122334455667788ull);
  uint64_t fingerprint = 0;
  ASSERT_EQ(loader_->getFingerprint(fingerprint), 0);
  EXPECT_EQ(fingerprint, 0x1122334455667788ull);
  // Image sizes around the 1025-byte data packets: none empty at the end.
  for (size_t n : {size_t(3000), size_t(2050), size_t(0)}) {
    uint32_t address = 0x20200000 + static_cast<uint32_t>(n);
    ASSERT_EQ(loader_->writeLoader(Image(n), address), 0) << n;
    EXPECT_EQ(sim_->Written()[address], Image(n)) << n;
  }
  loader_->startLoader(0x20203000);
  EXPECT_EQ(sim_->JumpedTo(), 0x20203000u);
}

TEST_F(SDPSim, Faults) {
  struct Case {
    const char* name;
    ImxFaults faults;
    int fingerprintResult;
    int writeResult;
    std::string message;
  };
  auto make = [](int which) {
    ImxFaults f;
    if (which == 0) f.silent = true;
    if (which == 1) f.silentRegisters = true;
    if (which == 2) f.writeStatus = 0x12345678;
    if (which == 3) f.earlyReply = true;
    if (which == 4) f.vanishOnWrite = true;
    return f;
  };
  Case cases[] = {
      {"no status answer", make(0), 2, 2, "Error: No ack from iMX device"},
      {"fingerprint read fails", make(1), 7, 0, ""},
      {"wrong completion status", make(2), 0, 4, "Loader Transfer Unsuccessful"},
      {"early reply during the data", make(3), 0, 3, "Error while transfering loader. Aborting"},
      {"port vanishes at the write", make(4), 0, 4, "Loader Transfer Unsuccessful"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.faults);
    testing::internal::CaptureStdout();
    uint64_t fingerprint = 0xF000000000000000ull;  // bits outside the words stay
    EXPECT_EQ(loader_->getFingerprint(fingerprint), c.fingerprintResult);
    if (c.fingerprintResult == 0) {
      EXPECT_EQ(fingerprint, 0xF123456789ABCDEFull);
    }
    // Large enough that the terminal's buffer holds the client back while the
    // device answers early.
    EXPECT_EQ(loader_->writeLoader(Image(64 * 1025), 0x20200000), c.writeResult);
    std::string out = testing::internal::GetCapturedStdout();
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    if (c.writeResult == 3) {
      // Aborted before the whole image went out.
      EXPECT_LT(sim_->Written()[0x20200000].size(), 64u * 1025);
    }
  }
}

// A ROM whose every answer comes late: each request gets its own answer
// (the fingerprint and the load come out right), or the read fails; a late
// answer never stands in for a later request's.
TEST_F(SDPSim, ALateRomAnswersEachRequestWithItsOwnAnswer) {
  // What a ROM that late may give: its own fingerprint, or a failed read
  // (where its answers fall near the end of the liveness check); never words
  // of another answer.
  enum Outcome { kRead, kReadOrFailed, kFailed };
  struct Case {
    unsigned delayMs;
    Outcome outcome;
  } const cases[] = {
      {200, kRead},          // later than a status probe waits, within an answer's limit
      {300, kReadOrFailed},  // answers near the end of the liveness check
      {1500, kFailed},       // later than every wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delayMs);
    ImxFaults late;
    late.replyDelayMs = c.delayMs;
    Start(late);
    sim_->SetFingerprint(0x1122334455667788ull);
    uint64_t fingerprint = 0;
    testing::internal::CaptureStdout();
    const int result = loader_->getFingerprint(fingerprint);
    testing::internal::GetCapturedStdout();
    if (c.outcome == kRead) {
      EXPECT_EQ(result, 0);
    }
    if (c.outcome == kFailed) {
      EXPECT_EQ(result, 2);
    }
    EXPECT_EQ(fingerprint, result == 0 ? 0x1122334455667788ull : 0);
    if (result != 0) continue;
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader_->writeLoader(Image(3000), 0x20200000), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sim_->Written()[0x20200000], Image(3000));
  }
}

// The simulated ROM's command framing: stray bytes (another boot loader's
// probe) followed by silence are dropped; without the silence they shift the
// next command, as on a real line.
TEST(SDPRomFraming, APartialCommandIsDroppedAfterSilence) {
  ImxSdpSim sim;
  ASSERT_FALSE(sim.path().empty());
  const int fd = open(sim.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> status = {0x05, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Sends bytes; the reply's second word (0 when fewer than 8 bytes came).
  auto ask = [&](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<uint8_t> reply;
    struct pollfd p = {fd, POLLIN, 0};
    while (reply.size() < 8 && poll(&p, 1, 3000) > 0) {
      uint8_t buffer[16];
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      reply.insert(reply.end(), buffer, buffer + n);
    }
    return reply.size() < 8 ? 0u : static_cast<uint32_t>(reply[4] | reply[5] << 8 | reply[6] << 16 | reply[7] << 24);
  };
  std::vector<uint8_t> shifted = {'?'};
  shifted.insert(shifted.end(), status.begin(), status.end());
  EXPECT_EQ(ask(shifted), 0x33333333u) << "one stray byte in front: an unknown command";
  std::this_thread::sleep_for(3 * ImxSdpSim::kCommandGap);
  EXPECT_EQ(ask(status), 0xF0F0F0F0u) << "the byte left over was dropped";
  EXPECT_EQ(write(fd, "?\r\n", 3), 3);
  std::this_thread::sleep_for(3 * ImxSdpSim::kCommandGap);
  EXPECT_EQ(ask(status), 0xF0F0F0F0u);
  close(fd);
}

}  // namespace
