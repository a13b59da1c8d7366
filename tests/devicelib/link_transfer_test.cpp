// Store-slot and factory-data transfers of the Link class against a
// simulated device over TCP, with refusals and silence injected.

#include <functional>
#include <numeric>
#include <string>

#include "api_fixture.h"

namespace {

using namespace apitest;

// First byte of the slot requests. The byte after it selects the operation: 1 capacity, 2 size, 3
// open for reading, 4 open for loading, 6 read chunk, 7 write chunk, 8 close. The fault tables
// below write this command as a plain 4, so a change here must be made there too.
const uint8_t kSlotCommand = 4;
// First byte of the factory requests. In the second byte the low four bits hold the data code,
// 0x10 marks a write and 0x40 the first request of a transfer: with code 3 a write starts with
// 0x53 and goes on with 0x13. The closing request is 0x20 whatever the code.
const uint8_t kFactory = 0x5E;

// Steps by 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, a value comes back only
// after 256 bytes, and a chunk of 25 or 26 bytes that is lost, doubled or swapped changes the
// comparison.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Both helpers count in the device's log, so a test with several transfers has to clear the log or
// start afresh between them, or the counts add up.
class StoreSlotTransfer : public LinkFixture {
 protected:
  // Data sizes of the write chunks the device received.
  std::vector<size_t> writeChunks() {
    std::vector<size_t> sizes;
    // Three bytes precede the data in a write request: a full chunk of 25 arrives as 28 bytes.
    for (const auto& data : received(device(), kModule, {kSlotCommand, 7})) sizes.push_back(data.size() - 3);
    return sizes;
  }
  // Counts requests as they arrive, including those the device then refuses or leaves unanswered.
  size_t requestsOf(uint8_t op) { return received(device(), kModule, {kSlotCommand, op}).size(); }
};

TEST_F(StoreSlotTransfer, LoadGoesInChunksOf25AndReadsBack) {
  struct Case {
    size_t length;
    // An empty list means that the chunk sizes are not compared, as for 1024 bytes, which would
    // need 40 chunks of 25 and one of 24.
    std::vector<size_t> chunks;
  };
  // The lengths lie on both sides of the chunk limit: 25 still fits in one request, 26 leaves a
  // second one with a single byte. Length 0 is a valid load that leaves the slot empty.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {25, {25}}, {26, {25, 1}}, {60, {25, 25, 10}}, {1024, {}},
  };
  for (const auto& c : cases) {
    // Seeding with the length gives neighbouring cases different bytes, 25 starting at 25 and 26
    // at 26, so contents left by the case before cannot pass for the new ones.
    const Bytes data = pattern(c.length, static_cast<uint8_t>(c.length));
    device().log().clear();
    ASSERT_EQ(link_->loadStoreSlot(kModule, 1, 5, data.data(), data.size()), aErrNone) << c.length;
    EXPECT_EQ(device().slotContents(1, 5), data) << c.length;
    if (!c.chunks.empty()) {
      EXPECT_EQ(writeChunks(), c.chunks) << c.length;
    }
    // Has to be counted before the unload below, which opens and closes the slot once more.
    EXPECT_EQ(requestsOf(8), 1u) << "closed once";
    EXPECT_EQ(device().openSlotHandles(), 0u);

    size_t size = 0;
    EXPECT_EQ(link_->storeSlotSize(kModule, 1, 5, &size), aErrNone);
    EXPECT_EQ(size, c.length);
    // Larger than the longest case, so the capacity never cuts the read short here.
    Bytes back(1100, 0xEE);
    // A count that no case yields, which shows that the call wrote it, even when the result is 0.
    size_t got = 9999;
    EXPECT_EQ(link_->unloadStoreSlot(kModule, 1, 5, back.data(), back.size(), &got), aErrNone) << c.length;
    EXPECT_EQ(got, c.length);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(got)), data);
  }
}

TEST_F(StoreSlotTransfer, UnloadReadsAtMostTheBufferCapacity) {
  struct Case {
    size_t held, capacity;
    aErr result;
    size_t count;
  };
  // A slot that exactly fills the buffer is no overrun, 100 into 100, whereas factory data has to
  // stay below the capacity. On an overrun the bytes that fit are still delivered and counted: 100
  // into 40 gives 40.
  const Case cases[] = {
      {100, 40, aErrOverrun, 40}, {100, 100, aErrNone, 100}, {100, 200, aErrNone, 100}, {0, 10, aErrNone, 0},
      {30, 0, aErrOverrun, 0},
  };
  for (const auto& c : cases) {
    const Bytes data = pattern(c.held);
    device().configureSlot(0, 2, 512, data);
    // One byte more than the capacity passed on serves as a guard. It also gives the case with
    // capacity 0 a real buffer to point at.
    Bytes buffer(c.capacity + 1, 0xEE);
    size_t count = 9999;
    EXPECT_EQ(link_->unloadStoreSlot(kModule, 0, 2, buffer.data(), c.capacity, &count), c.result) << c.held;
    EXPECT_EQ(count, c.count) << c.held << " into " << c.capacity;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.count)),
              Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.count)));
    // For 100 into 40 this is the guard byte at index 40. For 100 into 200 it lies inside the
    // buffer and shows that the unused rest is not padded.
    EXPECT_EQ(buffer[c.count], 0xEE) << "nothing beyond what was read";
  }
}

TEST_F(StoreSlotTransfer, SizeAndCapacityOfASlot) {
  // Size and capacity differ, and so do store and slot number, so a mix-up of either pair shows in
  // the values or in the requests.
  device().configureSlot(3, 7, 300, pattern(17));
  size_t size = 0, capacity = 0;
  EXPECT_EQ(link_->storeSlotSize(kModule, 3, 7, &size), aErrNone);
  EXPECT_EQ(link_->storeSlotCapacity(kModule, 3, 7, &capacity), aErrNone);
  EXPECT_EQ(size, 17u);
  EXPECT_EQ(capacity, 300u);
  EXPECT_TRUE(waitReceived(device(), kModule, {kSlotCommand, 2, 3, 7}));
  EXPECT_TRUE(waitReceived(device(), kModule, {kSlotCommand, 1, 3, 7}));
  // Known values to show that a refused query leaves the caller's variable as it was.
  size = capacity = 5;
  EXPECT_EQ(link_->storeSlotSize(kModule, 9, 0, &size), 26) << "the device's refusal: no such slot";
  EXPECT_EQ(link_->storeSlotCapacity(kModule, 9, 0, &capacity), 26);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(capacity, 5u);
}

TEST_F(StoreSlotTransfer, FailuresEndTheTransferAndLeaveTheSlotClosed) {
  using Setup = std::function<void(korvsim::Device&)>;
  // Inverts the fourth byte, the sum in a four-byte acknowledgement, so it is wrong whatever it
  // was. Replies of other lengths pass unchanged.
  auto flipSum = [](const Bytes& r) {
    Bytes out = r;
    if (out.size() == 4) out[3] ^= 0xFF;
    return out;
  };
  // Keeps the first four bytes and so drops the handle that follows them. The reply must have at
  // least four bytes.
  auto cutHandle = [](const Bytes& r) { return Bytes(r.begin(), r.begin() + 4); };
  auto addByte = [](const Bytes& r) {
    Bytes out = r;
    out.push_back(0);
    return out;
  };
  // Flips the sum before the extra byte is added, because the length test would no longer match
  // afterwards. The link has to report the same error as for the short form.
  auto longWrongSum = [](const Bytes& r) {
    Bytes out = r;
    if (out.size() == 4) out[3] ^= 0xFF;
    out.push_back(0);
    return out;
  };
  // The last argument, 1, lets one reply through before the fault applies. The refusal of the
  // second chunk is stretched to five bytes and must still come out as the device's error 8,
  // aErrWrite, not as a malformed acknowledgement.
  auto refusedAtFiveBytes = [](korvsim::Device& d) {
    d.forceError(4, 7, 8, 1);
    d.rewriteReplies(4, 7, [](const Bytes& r) { return Bytes{r[0], r[1], r[2], r[3], 0}; }, 1);
  };
  struct Case {
    const char* what;
    bool load;
    Setup setup;
    // The device's code comes back as the library's error: 5 as aErrMedia, 8 as aErrWrite, 9 as
    // aErrRead, 10 as aErrEOF. A refusal with code 0 gives aErrUnknown.
    aErr result;
    size_t closes;      // close requests sent
    size_t chunksSent;  // op 6 or op 7 requests
  };
  // The rule behind the counts: once a handle was obtained, the slot is closed exactly once,
  // whatever fails later; without a handle no close is sent. The 60 bytes take chunks of 25, 25
  // and 10, so a fault in the close comes after 3 chunks and one in the second chunk after 2. An
  // unload asks for the size before it opens, which is why a missing size answer leaves both
  // counts at 0.
  const Case cases[] = {
      {"open refused", true, [](korvsim::Device& d) { d.forceError(4, 4, 5); }, aErrMedia, 0, 0},
      {"open reply without a handle", true, [&](korvsim::Device& d) { d.rewriteReplies(4, 4, cutHandle); },
       aErrMedia, 0, 0},
      {"second chunk refused", true, [](korvsim::Device& d) { d.forceError(4, 7, 8, 1); }, aErrWrite, 1, 2},
      {"wrong sum", true, [&](korvsim::Device& d) { d.rewriteReplies(4, 7, flipSum); }, aErrIO, 1, 1},
      {"wrong sum in a longer acknowledgement", true, [&](korvsim::Device& d) { d.rewriteReplies(4, 7, longWrongSum); },
       aErrIO, 1, 1},
      {"second chunk refused in 5 bytes", true, refusedAtFiveBytes, aErrWrite, 1, 2},
      {"chunk not answered", true, [](korvsim::Device& d) { d.dropReplies(4, 7); }, aErrTimeout, 1, 1},
      {"chunk refused without a code", true, [](korvsim::Device& d) { d.forceError(4, 7, 0); }, aErrUnknown, 1, 1},
      {"close refused", true, [](korvsim::Device& d) { d.forceError(4, 8, 9); }, aErrRead, 1, 3},
      {"close answered at the wrong length", true, [&](korvsim::Device& d) { d.rewriteReplies(4, 8, addByte); },
       aErrIO, 1, 3},
      {"close not answered", true, [](korvsim::Device& d) { d.dropReplies(4, 8); }, aErrTimeout, 1, 3},
      {"read chunk refused", false, [](korvsim::Device& d) { d.forceError(4, 6, 10, 1); }, aErrEOF, 1, 2},
      {"read chunk not answered", false, [](korvsim::Device& d) { d.dropReplies(4, 6); }, aErrTimeout, 1, 1},
      {"size not answered", false, [](korvsim::Device& d) { d.dropReplies(4, 2); }, aErrTimeout, 0, 0},
      {"open for reading refused", false, [](korvsim::Device& d) { d.forceError(4, 3, 5); }, aErrMedia, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case needs a device without the faults and logged requests of the case before, as the
    // counts below are absolute.
    start();
    const Bytes data = pattern(60);
    device().configureSlot(0, 1, 100, data);
    c.setup(device());
    Bytes buffer(100);
    size_t count = 0;
    const aErr err = c.load ? link_->loadStoreSlot(kModule, 0, 1, data.data(), data.size())
                            : link_->unloadStoreSlot(kModule, 0, 1, buffer.data(), buffer.size(), &count);
    EXPECT_EQ(err, c.result) << c.what;
    EXPECT_EQ(requestsOf(8), c.closes) << c.what;
    EXPECT_EQ(requestsOf(c.load ? 7 : 6), c.chunksSent) << c.what;
  }
}

TEST_F(StoreSlotTransfer, OpeningWaitsThreeSecondsForTheHandle) {
  // Longer than an ordinary slot query waits: the size query in the next test gives up on an
  // answer delayed by 1500 ms.
  device().delayReplies(4, 4, 2000ms);
  const Bytes data = pattern(10);
  uint64_t ms = timed([&] { EXPECT_EQ(link_->loadStoreSlot(kModule, 0, 0, data.data(), data.size()), aErrNone); });
  EXPECT_GE(ms, 1900u);
  // Removes the delay, so that the second half measures silence alone.
  device().clearFaults();
  device().dropReplies(4, 4);
  // Silence on opening is reported as aErrMedia, like a reply without a handle, and not as
  // aErrTimeout.
  ms = timed([&] { EXPECT_EQ(link_->loadStoreSlot(kModule, 0, 0, data.data(), data.size()), aErrMedia); });
  // The lower bound allows 100 ms of timer slack under the three seconds; the upper one leaves
  // room for a busy machine.
  EXPECT_GE(ms, 2900u);
  EXPECT_LE(ms, 6000u);
}

TEST_F(StoreSlotTransfer, LateAnswerIsNotTakenForTheNextRequest) {
  device().configureSlot(0, 0, 100, pattern(10));
  device().delayReplies(4, 2, 1500ms);
  size_t size = 0;
  EXPECT_EQ(link_->storeSlotSize(kModule, 0, 0, &size), aErrTimeout);
  // Waiting until the late reply has left the device ensures that it still says 10, since the slot
  // is refilled only afterwards.
  ASSERT_TRUE(device().log().waitFor(Direction::Sent, korvsim::frameStartsWith({kModule, 6, kSlotCommand, 2}), 2000ms));
  device().clearFaults();
  // A new length tells the answers apart: 10 would be the stale one, 20 the right one.
  device().configureSlot(0, 0, 100, pattern(20));
  aTime_MSSleep(50);  // the late answer is queued on the host by now
  EXPECT_EQ(link_->storeSlotSize(kModule, 0, 0, &size), aErrNone);
  EXPECT_EQ(size, 20u);
}

// --- Factory data ---

class FactoryTransfer : public LinkFixture {
 protected:
  std::vector<Bytes> requests() { return received(device(), kModule, {kFactory}); }
};

TEST_F(FactoryTransfer, WritesInChunksOf26EndedByTheByteCountAndReadsBack) {
  struct Case {
    size_t length;
    std::vector<uint8_t> seconds;  // the second byte of each request
  };
  const uint8_t code = 3;
  // Each write chunk holds up to 26 bytes: 27 gives 26 and 1, 100 gives three of 26 and one of 22.
  // Code 3 shows in the low bits of 0x53 and 0x13, and the closing 0x20 comes after the last
  // chunk.
  const Case cases[] = {
      {1, {0x53, 0x20}},
      {26, {0x53, 0x20}},
      {27, {0x53, 0x13, 0x20}},
      {100, {0x53, 0x13, 0x13, 0x13, 0x20}},
  };
  for (const auto& c : cases) {
    // Puts a different block in place first, so the comparison fails if the write does not replace
    // it.
    device().setFactoryData(code, pattern(5, 0x40));
    const Bytes data = pattern(c.length, static_cast<uint8_t>(c.length));
    device().log().clear();
    ASSERT_EQ(link_->setFactoryData(kModule, code, data.data(), data.size()), aErrNone) << c.length;
    // Taken before the data is read back, because the read adds requests with the same first byte
    // to the log.
    const auto sent = requests();
    std::vector<uint8_t> seconds;
    for (const auto& r : sent) seconds.push_back(r.at(1));
    EXPECT_EQ(seconds, c.seconds) << c.length;
    // The closing request carries the total of bytes sent but not the code.
    EXPECT_EQ(sent.back(), Bytes({kFactory, 0x20, 0, static_cast<uint8_t>(c.length)})) << c.length;
    if (c.length > 0) {
      EXPECT_EQ(device().factoryData(code), data) << c.length;
    }

    Bytes back(200, 0xEE);
    size_t length = 9999;
    ASSERT_EQ(link_->getFactoryData(kModule, code, back.data(), back.size(), &length), aErrNone) << c.length;
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(length)), device().factoryData(code));
  }
}

TEST_F(FactoryTransfer, ReadRequestsContinueWhileChunksAreFull) {
  struct Case {
    size_t length;
    std::vector<uint8_t> seconds;
  };
  // A chunk of 26 bytes may not be the last, so exactly 26 bytes cost a second read, while 25 end
  // after the first. For 60 the chunks are 26, 26 and 8, hence three reads before the end.
  const Case cases[] = {
      {0, {0x47, 0x20}}, {25, {0x47, 0x20}}, {26, {0x47, 0x07, 0x20}}, {60, {0x47, 0x07, 0x07, 0x20}},
  };
  for (const auto& c : cases) {
    const Bytes data = pattern(c.length);
    device().setFactoryData(7, data);
    device().log().clear();
    Bytes buffer(100);
    size_t length = 0;
    ASSERT_EQ(link_->getFactoryData(kModule, 7, buffer.data(), buffer.size(), &length), aErrNone) << c.length;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), data);
    std::vector<uint8_t> seconds;
    for (const auto& r : requests()) seconds.push_back(r.at(1));
    EXPECT_EQ(seconds, c.seconds) << c.length;
    // When reading, it is the host that closes the transfer, with the count of bytes it received.
    EXPECT_EQ(requests().back(), Bytes({kFactory, 0x20, 0, static_cast<uint8_t>(c.length)}));
  }
}

TEST_F(FactoryTransfer, DataMustStayBelowTheCapacity) {
  device().setFactoryData(1, pattern(30));
  uint8_t buffer[64];
  size_t length = 0;
  // Factory data needs one byte of room to spare: 30 bytes are refused at capacity 30 and accepted
  // at 31. The array itself is larger, so only the capacity argument decides.
  EXPECT_EQ(link_->getFactoryData(kModule, 1, buffer, 30, &length), aErrOverrun);
  EXPECT_EQ(link_->getFactoryData(kModule, 1, buffer, 31, &length), aErrNone);
  EXPECT_EQ(length, 30u);
}

TEST_F(FactoryTransfer, CodesAbove15AreRefusedWithoutTraffic) {
  uint8_t buffer[8] = {};
  size_t length = 0;
  device().log().clear();
  // 16 is the first code that does not fit in four bits; it would spill into 0x10, the bit that
  // marks a write.
  EXPECT_EQ(link_->getFactoryData(kModule, 16, buffer, sizeof buffer, &length), aErrParam);
  EXPECT_EQ(link_->setFactoryData(kModule, 16, buffer, 1), aErrParam);
  // Gives a request sent by mistake time to reach the log before the log is found empty.
  aTime_MSSleep(50);
  EXPECT_TRUE(requests().empty());
}

// A write with nothing to write from, or nothing at all (an end of transfer
// alone would leave the old block while reporting success), sends nothing.
using DeviceWritesWithoutData = LinkFixture;

TEST_F(DeviceWritesWithoutData, AreParameterErrorsAndSendNothing) {
  // The two blocks differ in length and in bytes from each other and from the data offered, so any
  // change to what the device holds is noticed.
  const Bytes block = pattern(12, 0x30);
  const Bytes held = pattern(9, 0x50);
  const uint8_t some[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::function<aErr(Tessivar::Korvane::Link&)> write;
  };
  // Only factory data refuses a length of 0, with or without a pointer; an empty load into a slot
  // is valid, as the chunk test shows.
  const Case cases[] = {
      {"slot from null data", [](Tessivar::Korvane::Link& l) { return l.loadStoreSlot(kModule, 1, 5, nullptr, 10); }},
      {"factory data from null data",
       [](Tessivar::Korvane::Link& l) { return l.setFactoryData(kModule, 4, nullptr, 10); }},
      {"empty factory write", [](Tessivar::Korvane::Link& l) { return l.setFactoryData(kModule, 4, nullptr, 0); }},
      {"empty factory write with a pointer",
       [&](Tessivar::Korvane::Link& l) { return l.setFactoryData(kModule, 4, some, 0); }},
  };
  device().configureSlot(1, 5, 100, held);
  device().setFactoryData(4, block);
  for (const auto& c : cases) {
    device().log().clear();
    EXPECT_EQ(c.write(*link_), aErrParam) << c.what;
    aTime_MSSleep(50);
    EXPECT_TRUE(received(device(), kModule, {kSlotCommand}).empty()) << c.what;
    EXPECT_TRUE(received(device(), kModule, {kFactory}).empty()) << c.what;
    EXPECT_EQ(device().slotContents(1, 5), held) << c.what;
    EXPECT_EQ(device().factoryData(4), block) << c.what;
  }
}

TEST_F(FactoryTransfer, RefusalsSilenceAndWrongLengths) {
  using Setup = std::function<void(korvsim::Device&)>;
  auto addByte = [](const Bytes& r) {
    Bytes out = r;
    out.push_back(0);
    return out;
  };
  struct Case {
    const char* what;
    bool write;
    Setup setup;
    aErr result;
  };
  // The faults are keyed to code 2, which the calls below use: 0x12 is a write and 0x02 a read of
  // that code, so code and keys must change together. The key leaves out the 0x40 of a first
  // request, yet the fault hits the first chunk too. A reply of the wrong length gives aErrSize
  // here, where a slot's close gives aErrIO.
  const Case cases[] = {
      {"first write chunk refused", true, [](korvsim::Device& d) { d.forceError(kFactory, 0x12, 15); }, aErrOverrun},
      {"write reply too long", true, [&](korvsim::Device& d) { d.rewriteReplies(kFactory, 0x12, addByte); }, aErrSize},
      {"write not answered", true, [](korvsim::Device& d) { d.dropReplies(kFactory, 0x12); }, aErrTimeout},
      {"end refused", true, [](korvsim::Device& d) { d.forceError(kFactory, 0x20, 14); }, aErrSize},
      {"end not answered", true, [](korvsim::Device& d) { d.dropReplies(kFactory, 0x20); }, aErrTimeout},
      {"read refused", false, [](korvsim::Device& d) { d.forceError(kFactory, 0x02, 12); }, aErrPermission},
      {"read not answered", false, [](korvsim::Device& d) { d.dropReplies(kFactory, 0x02); }, aErrTimeout},
      {"read end refused", false, [](korvsim::Device& d) { d.forceError(kFactory, 0x20, 6); }, aErrIO},
  };
  for (const auto& c : cases) {
    start();
    device().setFactoryData(2, pattern(10));
    c.setup(device());
    // More than one chunk, 26 and 14 bytes, so a fault in the first reply has to stop a transfer
    // that still has data to send.
    const Bytes data = pattern(40);
    uint8_t buffer[64];
    size_t length = 0;
    const aErr err = c.write ? link_->setFactoryData(kModule, 2, data.data(), data.size())
                             : link_->getFactoryData(kModule, 2, buffer, sizeof buffer, &length);
    EXPECT_EQ(err, c.result) << c.what;
  }
}

}  // namespace
