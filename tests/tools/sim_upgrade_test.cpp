// The simulated device's upgrade command on the handler alone: the sparse
// flash model, the order of the steps and the statuses of misplaced ones.

#include <gtest/gtest.h>

#include "sim/firmware_upgrade.h"

namespace {

using korvsim::Bytes;
using korvsim::FirmwareUpgrade;
using korvsim::SparseMemory;

// Addresses never written read as 0xFF, and a later write wins where two overlap. The read length
// comes from the expected bytes, so the gaps around the data are checked too.
TEST(SimSparseMemory, OverlappingAndTouchingWritesMerge) {
  struct Write {
    uint32_t address;
    Bytes bytes;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    uint32_t readAt;
    Bytes expected;
    // Distinct addresses written, not the sum of the write sizes: in the overlapping case 3 + 3
    // bytes share addresses 11 and 12, which leaves 4.
    size_t written;
  };
  const Case cases[] = {
      {"apart", {{10, {1, 2}}, {14, {3}}}, 9, {0xFF, 1, 2, 0xFF, 0xFF, 3, 0xFF}, 3},
      {"touching", {{10, {1, 2}}, {12, {3}}}, 10, {1, 2, 3}, 3},
      {"overlapping", {{10, {1, 2, 3}}, {11, {9, 9, 9}}}, 10, {1, 9, 9, 9}, 4},
      {"bridging", {{10, {1}}, {14, {2}}, {11, {5, 5, 5}}}, 10, {1, 5, 5, 5, 2}, 5},
      {"covering", {{11, {1}}, {13, {2}}, {10, {7, 7, 7, 7, 7}}}, 10, {7, 7, 7, 7, 7}, 5},
      {"at the top of the address space", {{0xFFFFFFFE, {1, 2}}}, 0xFFFFFFFD, {0xFF, 1, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseMemory memory;
    for (const Write& w : c.writes) memory.write(w.address, w.bytes);
    EXPECT_EQ(memory.read(c.readAt, c.expected.size()), c.expected);
    EXPECT_EQ(memory.bytesWritten(), c.written);
  }
}

// One handler goes through the whole sequence, so a reply depends on the commands before it and
// the steps cannot be reordered.
TEST(SimUpgrade, StepsOutOfOrderGetAStatusAndWriteNothing) {
  FirmwareUpgrade upgrade;
  EXPECT_EQ(upgrade.handle({0x5F, 0x03, 0, 0, 0, 0, 0}), (Bytes{0x5F, 0x07, 1, 0, 0})) << "PREPARE before INIT";
  EXPECT_EQ(upgrade.handle({0x5F, 0x00}), (Bytes{0x5F, 0x00, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_EQ(upgrade.handle({0x5F, 0x05, 0, 1}), (Bytes{0x5F, 0x07, 1})) << "WRITE before LOAD";
  EXPECT_EQ(upgrade.handle({0x5F, 0x02}), (Bytes{0x5F, 0x02}));
  EXPECT_EQ(upgrade.handle({0x5F, 0x03, 0, 0, 0, 0x10, 0}), (Bytes{0x5F, 0x07, 0, 0x10, 0x00}));
  EXPECT_EQ(upgrade.handle({0x5F, 0x01, 7, 8, 9}), (Bytes{0x5F, 0x01, 3}));
  // The last four reply bytes carry the sum of the buffered bytes, 7 + 8 + 9 = 24.
  EXPECT_EQ(upgrade.handle({0x5F, 0x04}), (Bytes{0x5F, 0x07, 0, 0, 0, 0, 24}));
  EXPECT_EQ(upgrade.handle({0x5F, 0x05, 0, 2}), (Bytes{0x5F, 0x07, 2})) << "a length the buffer does not hold";
  EXPECT_EQ(upgrade.flash().bytesWritten(), 0u);
  // The reply counts 2 bytes, not 5, so this DATA starts the buffer afresh and the WRITE of length
  // 2 now matches it.
  EXPECT_EQ(upgrade.handle({0x5F, 0x01, 7, 8}), (Bytes{0x5F, 0x01, 2}));
  EXPECT_EQ(upgrade.handle({0x5F, 0x05, 0, 2}), (Bytes{0x5F, 0x07, 0}));
  // The address is the one given with PREPARE. The third byte is still erased: the 9 of the
  // refused buffer did not reach the flash.
  EXPECT_EQ(upgrade.flash().read(0x1000, 3), (Bytes{7, 8, 0xFF}));

  EXPECT_EQ(upgrade.handle({0x5F, 0x01}), (Bytes{0x80, 0x5F, 0x01, 14})) << "DATA without bytes";
  EXPECT_EQ(upgrade.handle({0x5F, 0x09}), (Bytes{0x80, 0x5F, 0x09, 29}));
  EXPECT_EQ(upgrade.handle({0x5F, 0x06}), Bytes{}) << "REBOOT: no reply";
  EXPECT_TRUE(upgrade.takeEffects().closeConnection);
  EXPECT_FALSE(upgrade.stats().loaderRunning);
}

}  // namespace
