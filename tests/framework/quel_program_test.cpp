// Program-file streams over a connection and vqnQuel's loads and unloads,
// against a simulated module of the older protocol.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "aKorvane2/aStreamDevice.h"
#include "fw_legacy_sim.h"
#include "fw_support.h"

namespace {

using namespace std::chrono_literals;
using korvsim::LegacyBytes;
using korvsim::LegacyPacket;
using Reply = std::optional<std::vector<LegacyBytes>>;

// Drives program files in both directions and checks the host's results against what the simulated
// module received and stored. ProgramFiles works directly on a connection over a socket, while
// ProgramSlots goes through vqnQuel, whose link thread must be started first. Responders script
// the module: they match a packet by its first byte (5 open, 6 data, 7 read, 8 close, 9 sum) and
// return replies, or nullopt to leave the packet to the module's own handling. Errors found late
// in a written file surface when its stream is destroyed, not in the write.
constexpr uint8_t M = 2;

// Yields 1, 2, 3 and so on, distinct up to 255, so that a lost, repeated or swapped byte shows up
// in a comparison.
LegacyBytes counting(size_t n) {
  LegacyBytes b(n);
  std::iota(b.begin(), b.end(), uint8_t(1));
  return b;
}

// A procedural connection to the simulated module, driven by the test.
class ProgramFiles : public FwLegacyLink {
 protected:
  void SetUp() override {
    // Has to come first, because lib and server are used right below.
    FwLegacyLink::SetUp();
    ASSERT_EQ(0, aQuel_GetLibRef(&connection, nullptr));
    aStreamRef stream = nullptr;
    ASSERT_EQ(0, aStream_CreateSocket(lib, INADDR_LOOPBACK, server->port(), 0, &stream, nullptr));
    ASSERT_EQ(0, aQuel_SetStream(connection, stream, aQuelModuleStream, nullptr));
  }
  void TearDown() override {
    // Released while the server is still there; the base class takes its own objects down
    // afterwards.
    aQuel_ReleaseLibRef(connection, nullptr);
    FwLegacyLink::TearDown();
  }
  // The data packets the module received, by their sizes.
  std::vector<size_t> dataPacketSizes() {
    // The command byte 6 is subtracted, leaving file bytes only: a packet of eight bytes counts as
    // 7.
    std::vector<size_t> sizes;
    for (const LegacyPacket& p : module->received())
      if (!p.data.empty() && p.data[0] == 6) sizes.push_back(p.data.size() - 1);
    return sizes;
  }
  // Waits until the module saw the host close the file.
  bool closed() {
    // Looks at the newest packet alone, so it works only as long as nothing is sent after the
    // close. It polls because the module is served on another thread.
    return eventually([&] {
      std::vector<LegacyPacket> got = module->received();
      return !got.empty() && got.back().data == LegacyBytes{8};
    });
  }
  aQuel* connection = nullptr;
};

TEST_F(ProgramFiles, WrittenFileFollowsThe64ByteBoundaries) {
  aStreamRef file = nullptr;
  ASSERT_EQ(0, aQuel_CreateQAVFileOutput(connection, M, 3, &file, nullptr));
  const LegacyBytes data = counting(64);
  ASSERT_EQ(0, aStream_Write(lib, file, data.data(), data.size(), nullptr));
  aErr err = aErrNone;
  EXPECT_EQ(0, aStream_Destroy(lib, file, &err)) << err;
  ASSERT_TRUE(closed());
  EXPECT_EQ(data, module->program(3));
  // 62 bytes in nine packets (the ninth of six bytes), then the last two.
  EXPECT_EQ((std::vector<size_t>{7, 7, 7, 7, 7, 7, 7, 7, 6, 2}), dataPacketSizes());
}

TEST_F(ProgramFiles, WrongSumOnCloseStillCloses) {
  module->addResponder([](const LegacyPacket& p) -> Reply {
    // The bytes 1, 2, 3 add up to 6, so a reported sum of 0x42 cannot match.
    if (p.data == LegacyBytes{9}) return std::vector<LegacyBytes>{{9, 0x42}};
    return std::nullopt;
  });
  aStreamRef file = nullptr;
  ASSERT_EQ(0, aQuel_CreateQAVFileOutput(connection, M, 3, &file, nullptr));
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(0, aStream_Write(lib, file, data, sizeof data, nullptr));
  aErr err = aErrNone;
  aStream_Destroy(lib, file, &err);
  EXPECT_EQ(aErrWrite, err);
  EXPECT_TRUE(closed());
}

TEST_F(ProgramFiles, StoreErrorDuringTheWriteFailsItWhateverTheSum) {
  const LegacyBytes old = counting(5);
  module->setProgram(3, old);
  const LegacyBytes data = counting(20);
  // The sum is the low byte of the total; here 1 + 2 + ... + 20 = 210, which fits without
  // wrapping. Replying with the right sum proves that the store error alone makes the file fail.
  const uint8_t sum = static_cast<uint8_t>(std::accumulate(data.begin(), data.end(), 0));
  // The second data packet (7 bytes from byte 8) is refused with a store
  // error; the sum that follows is that of the whole file.
  module->addResponder([sum](const LegacyPacket& p) -> Reply {
    // Data packets carry no offset. The 8 is the value of the eighth file byte, which opens the
    // second packet because the first one took the values 1 to 7.
    if (p.data.size() >= 2 && p.data[0] == 6 && p.data[1] == 8) return std::vector<LegacyBytes>{{128, 34}};
    if (p.data == LegacyBytes{9}) return std::vector<LegacyBytes>{{9, sum}};
    return std::nullopt;
  });
  aStreamRef file = nullptr;
  ASSERT_EQ(0, aQuel_CreateQAVFileOutput(connection, M, 3, &file, nullptr));
  ASSERT_EQ(0, aStream_Write(lib, file, data.data(), data.size(), nullptr));
  aErr err = aErrNone;
  aStream_Destroy(lib, file, &err);
  EXPECT_EQ(aErrIO, err);
  // Not closed: the module keeps the file it had.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause above gives a wrongly sent close time to arrive; without it this check could pass
  // too early.
  EXPECT_NE((LegacyBytes{8}), module->received().back().data);
  EXPECT_EQ(old, module->program(3));
}

TEST_F(ProgramFiles, OpenRefusedByTheModule) {
  module->addResponder([](const LegacyPacket& p) -> Reply {
    // Slots pick the kind of refusal: 7 gets error 35, 8 gets error 34, and 9 gets the open
    // command echoed with a 1. Only the first maps to a configuration error.
    if (p.data.size() == 2 && p.data[0] == 5 && p.data[1] == 7) return std::vector<LegacyBytes>{{128, 35}};
    if (p.data.size() == 2 && p.data[0] == 5 && p.data[1] == 8) return std::vector<LegacyBytes>{{128, 34}};
    if (p.data.size() == 2 && p.data[0] == 5 && p.data[1] == 9) return std::vector<LegacyBytes>{{5, 1}};
    return std::nullopt;
  });
  struct Case {
    uint8_t slot;
    aErr expected;
  } cases[] = {{7, aErrConfiguration}, {8, aErrIO}, {9, aErrIO}};
  for (const Case& c : cases) {
    // Starts as a non-null dummy so that the check below proves a failed open clears the caller's
    // pointer.
    aStreamRef file = reinterpret_cast<aStreamRef>(1);
    EXPECT_EQ(c.expected, AERR(aQuel_CreateQAVFileOutput(connection, M, c.slot, &file, ERR))) << int(c.slot);
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(c.expected, AERR(aQuel_CreateQAVFileInput(connection, M, c.slot, &file, ERR))) << int(c.slot);
  }
  aStreamRef file = nullptr;
  EXPECT_EQ(aErrParam, AERR(aQuel_CreateQAVFileOutput(connection, 0, 1, &file, ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_CreateQAVFileInput(connection, 3, 1, &file, ERR)));
}

TEST_F(ProgramFiles, ReadFileEndsWithEOFEveryTime) {
  const LegacyBytes data = counting(20);
  module->setProgram(4, data);
  aStreamRef file = nullptr;
  ASSERT_EQ(0, aQuel_CreateQAVFileInput(connection, M, 4, &file, nullptr));
  LegacyBytes got(20);
  ASSERT_EQ(0, aStream_Read(lib, file, got.data(), got.size(), nullptr));
  EXPECT_EQ(data, got);
  uint8_t byte;
  EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, file, &byte, 1, ERR)));
  EXPECT_EQ(aErrEOF, AERR(aStream_Read(lib, file, &byte, 1, ERR)));
  aErr err = aErrNone;
  EXPECT_EQ(0, aStream_Destroy(lib, file, &err)) << err;
  EXPECT_TRUE(closed());
}

TEST_F(ProgramFiles, LateDataNeverReachesTheNextRead) {
  module->setProgram(4, counting(20));
  // The first read's data come after its wait gave up.
  module->holdReplies([](const LegacyPacket& p) { return p.data == LegacyBytes{7}; });
  aStreamRef file = nullptr;
  ASSERT_EQ(0, aQuel_CreateQAVFileInput(connection, M, 4, &file, nullptr));
  uint8_t byte = 0;
  EXPECT_EQ(aErrTimeout, AERR(aStream_Read(lib, file, &byte, 1, ERR)));
  // Lifted before the destroy so that only the replies already held stay back, and the packets
  // sent while closing are answered normally.
  module->holdReplies(nullptr);
  aStream_Destroy(lib, file, nullptr);
  module->releaseHeldReplies();
  ASSERT_TRUE(delivered());

  // Parentheses matter: this is twenty bytes of 0x55, while braces would make two elements. The
  // old file held 1 to 20, so any stale byte differs from the new contents.
  const LegacyBytes data(20, 0x55);
  module->setProgram(4, data);
  ASSERT_EQ(0, aQuel_CreateQAVFileInput(connection, M, 4, &file, nullptr));
  LegacyBytes got(20);
  EXPECT_EQ(0, aStream_Read(lib, file, got.data(), got.size(), nullptr));
  EXPECT_EQ(data, got);
  aErr err = aErrNone;
  EXPECT_EQ(0, aStream_Destroy(lib, file, &err)) << err;
}

// vqnQuel's loads and unloads through its link thread.
class ProgramSlots : public FwLegacyLink {
 protected:
  // Unloads the slot into a buffer; what reached the buffer.
  LegacyBytes unload(uint8_t slot) {
    aStreamRef sink = nullptr;
    EXPECT_EQ(0, aStreamBuffer_Create(lib, 32, &sink, nullptr));
    quel->unloadSlot(M, slot, sink);
    size_t count = 0;
    const void* bytes = nullptr;
    EXPECT_EQ(0, aStreamBuffer_Get(lib, sink, &count, &bytes, nullptr));
    const uint8_t* first = static_cast<const uint8_t*>(bytes);
    // Copied out before the sink is destroyed, since the bytes were obtained from it. With a count
    // of zero the result is empty.
    LegacyBytes got(first, first + count);
    aStream_Destroy(lib, sink, nullptr);
    return got;
  }
};

TEST_F(ProgramSlots, LoadAndUnloadThroughTheLinkThread) {
  start();
  LegacyBytes data = counting(100);
  aStreamRef source = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, data.data(), data.size(), &source, nullptr));
  quel->loadSlot(source, M, 5);
  EXPECT_EQ(aErrNone, quel->loadResult());
  // Success on the host side may be seen before the module's stored copy is, hence the polling.
  EXPECT_TRUE(eventually([&] { return module->program(5) == data; }));
  aStream_Destroy(lib, source, nullptr);

  EXPECT_EQ(data, unload(5));
  EXPECT_EQ(aErrNone, quel->unloadResult());
}

TEST_F(ProgramSlots, UnloadHandsOutNothingBeforeItsSumMatched) {
  module->setProgram(5, counting(30));
  module->addResponder([](const LegacyPacket& p) -> Reply {
    // The bytes 1 to 30 total 465, whose low byte is 0xD1, so 0x42 is a mismatch.
    if (p.data == LegacyBytes{9}) return std::vector<LegacyBytes>{{9, 0x42}};
    return std::nullopt;
  });
  start();
  EXPECT_EQ(LegacyBytes{}, unload(5));
  EXPECT_EQ(aErrRead, quel->unloadResult());
}

TEST_F(ProgramSlots, LoadWithoutASourceOpensNothing) {
  module->setProgram(5, counting(9));
  start();
  quel->loadSlot(nullptr, M, 5);
  EXPECT_EQ(aErrParam, quel->loadResult());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Not even an open may have been sent, as opening the slot could already disturb the program
  // stored there.
  EXPECT_TRUE(module->received().empty());
  EXPECT_EQ(counting(9), module->program(5));
}

TEST_F(ProgramSlots, LoadReturnsWhenTheLinkThreadIsGone) {
  start();
  server.reset();
  // The link thread ends only once a send fails, so requests are repeated until that happens.
  ASSERT_TRUE(eventually([&] {
    quel->RESET(M);
    return !quel->linkThreadRunning();
  }));
  uint8_t data[4] = {1, 2, 3, 4};
  aStreamRef source = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, data, sizeof data, &source, nullptr));
  // No thread is left to carry out the load, so this call must come back with an error and not
  // wait for an answer.
  quel->loadSlot(source, M, 5);
  EXPECT_EQ(aErrNotReady, quel->loadResult());
  aStream_Destroy(lib, source, nullptr);
}

TEST(ProgramSlotsUnconnected, RaiseWithoutAConnection) {
  vqnQuel quel;
  try {
    // The sink is null as well, but the missing link stream is what gets reported.
    quel.unloadSlot(M, 1, nullptr);
    FAIL();
  } catch (const vqnException& e) {
    EXPECT_EQ(17, e.code());
    EXPECT_STREQ("link stream not created before unload", e.text());
  }
}

}  // namespace
