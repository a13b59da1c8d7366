/*
 * Exercises a packet queue that is reached through numeric handles and shared between threads.
 * Packets carry a tag and some also a sequence number, so what comes out shows which packet it was
 * and whether the order held. Tests on the common fixture get a fresh queue that is destroyed
 * afterwards, while those about unknown handles and races create their own. Timed tests compare a
 * steady clock with wide limits to tell a wake-up from a timeout. The race tests destroy or drain
 * a queue while other threads use it, and join those threads before reading the collected results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aPacketFifo.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct PacketDeleter {
  // Destroy clears only the local copy of the pointer; the unique_ptr has already given up
  // ownership when it calls this.
  void operator()(aPacket* packet) const { aPacket_Destroy(&packet); }
};
using PacketPtr = std::unique_ptr<aPacket, PacketDeleter>;

// A packet from address 2 carrying a tag byte and an optional 16-bit sequence.
PacketPtr MakePacket(uint8_t tag, uint16_t seq = 0) {
  // The sequence is stored high byte first: 0x1234 becomes 0x12, 0x34, and Seq joins them again.
  // All three bytes are sent even when the sequence is left at 0.
  const uint8_t data[] = {tag, uint8_t(seq >> 8), uint8_t(seq)};
  return PacketPtr(aPacket_CreateWithData(0x02, sizeof(data), data));
}

uint8_t Tag(const aPacket* packet) { return packet->data[0]; }
uint16_t Seq(const aPacket* packet) { return uint16_t(packet->data[1] << 8 | packet->data[2]); }

bool AcceptAll(const aPacket*, void*) { return true; }
bool RejectAll(const aPacket*, void*) { return false; }
// Accepts the tag that ref points at.
bool AcceptTag(const aPacket* packet, void* ref) { return Tag(packet) == *static_cast<uint8_t*>(ref); }

long long ElapsedMs(Clock::time_point start) {
  // The cast drops fractions, so a wait of 4.9 ms is reported as 4. Lower limits in the tests have
  // to allow for that.
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

class PacketFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = aPacketFifo_Create();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on handle 0.
    ASSERT_NE(fifo_, 0u);
  }
  void TearDown() override {
    // A test may destroy the queue itself, which sets fifo_ to 0; a second Destroy would return an
    // error and fail the test.
    if (fifo_ != 0) {
      EXPECT_EQ(aPacketFifo_Destroy(&fifo_), aErrNone);
    }
  }
  void PutTags(std::initializer_list<uint8_t> tags) {
    // The temporary packet is freed at the end of each statement, so the queue has to keep its own
    // copy. A failed ASSERT leaves this helper but not the test that called it.
    for (uint8_t tag : tags) ASSERT_EQ(aPacketFifo_Put(fifo_, MakePacket(tag).get()), aErrNone);
  }
  // Takes everything left, oldest first.
  std::vector<uint8_t> TakeAll() {
    std::vector<uint8_t> tags;
    while (PacketPtr packet{aPacketFifo_Get(fifo_)}) tags.push_back(Tag(packet.get()));
    // Reached when Get returns null for an empty queue. Each packet taken in the loop is freed at
    // the end of its round.
    return tags;
  }
  aPacketFifoRef fifo_ = 0;
};

TEST_F(PacketFifo, PutThenGetReturnsAnEqualCopy) {
  PacketPtr sent = MakePacket(0x5A, 0x1234);
  // A snapshot by value, used twice: to show that Put leaves the sender's packet unchanged and
  // that the packet taken out matches it in every byte.
  const aPacket before = *sent;
  ASSERT_EQ(aPacketFifo_Put(fifo_, sent.get()), aErrNone);
  EXPECT_EQ(std::memcmp(sent.get(), &before, sizeof(aPacket)), 0);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 1u);

  PacketPtr got(aPacketFifo_Get(fifo_));
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got.get(), sent.get());
  EXPECT_EQ(std::memcmp(got.get(), &before, sizeof(aPacket)), 0);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 0u);
  // Wrapping the result frees a packet that is returned against expectation, so a failing check
  // does not leak it.
  EXPECT_EQ(PacketPtr(aPacketFifo_Get(fifo_)), nullptr);
}

TEST_F(PacketFifo, KeepsOrderAndCount) {
  PutTags({1, 2, 3, 4});
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 4u);
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{1, 2, 3, 4}));
  // An emptied queue starts a fresh list.
  PutTags({5, 6});
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{5, 6}));
}

TEST_F(PacketFifo, PutRejectsInvalidPackets) {
  // The zeroed record has no valid check word, so Put must refuse it just like null, and neither
  // attempt may change the length.
  aPacket bad{};
  EXPECT_EQ(aPacketFifo_Put(fifo_, nullptr), aErrParam);
  EXPECT_EQ(aPacketFifo_Put(fifo_, &bad), aErrParam);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 0u);
}

// Taking one packet out of A B C (by its tag) and putting D afterwards: the
// rest must stay in order and D must land at the end.
struct TakeCase {
  const char* name;
  uint8_t take;
  // Tags expected after D has been added, oldest first, so D is part of each list.
  std::vector<uint8_t> left;
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture, so its SetUp, TearDown and
// helpers are reused.
class PacketFifoGetFirst : public PacketFifo, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(PacketFifoGetFirst, UnlinksTheAcceptedPacket) {
  const TakeCase& c = GetParam();
  PutTags({'A', 'B', 'C'});
  // The filter takes a non-const void pointer while the case is const, so the tag is copied to a
  // local variable.
  uint8_t wanted = c.take;
  PacketPtr got(aPacketFifo_GetFirst(fifo_, AcceptTag, &wanted));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), c.take);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 2u);
  // Adding after the removal tests the end of the list. When C was taken, D must be linked behind
  // B and not behind the packet that has gone.
  PutTags({'D'});
  EXPECT_EQ(TakeAll(), c.left);
}

TEST_P(PacketFifoGetFirst, DrainUnlinksTheAcceptedPacket) {
  const TakeCase& c = GetParam();
  // The wanted tag is queued twice, the second time at the end. For the head case the queue is A B
  // C A: both A packets go in one pass, and B C D remain once D is added. For the tail case the
  // two matches are neighbours.
  PutTags({'A', 'B', 'C', c.take});
  uint8_t wanted = c.take;
  EXPECT_EQ(aPacketFifo_DrainPackets(fifo_, AcceptTag, &wanted), 2u);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 2u);
  PutTags({'D'});
  EXPECT_EQ(TakeAll(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketFifoGetFirst,
                         ::testing::Values(TakeCase{"Head", 'A', {'B', 'C', 'D'}},
                                           TakeCase{"Middle", 'B', {'A', 'C', 'D'}},
                                           TakeCase{"Tail", 'C', {'A', 'B', 'D'}}),
                         [](const ::testing::TestParamInfo<TakeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PacketFifo, GetFirstTakesTheOldestAccepted) {
  PutTags({'A', 'B'});
  PacketPtr got(aPacketFifo_GetFirst(fifo_, AcceptAll, nullptr));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 'A');
  // A null filter accepts every packet.
  got.reset(aPacketFifo_GetFirst(fifo_, nullptr, nullptr));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 'B');
}

TEST_F(PacketFifo, GetFirstWithoutMatchLeavesTheQueue) {
  PutTags({'A', 'B'});
  // A filter that refuses everything gives null, and the next line shows that the packets were
  // left in their order.
  EXPECT_EQ(PacketPtr(aPacketFifo_GetFirst(fifo_, RejectAll, nullptr)), nullptr);
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{'A', 'B'}));
}

TEST_F(PacketFifo, FilterMayWriteIntoItsReference) {
  PutTags({1, 2, 3});
  std::vector<uint8_t> seen;
  // A lambda without captures converts to the plain function pointer the queue expects, so its
  // state has to travel through ref.
  auto record = [](const aPacket* packet, void* ref) {
    static_cast<std::vector<uint8_t>*>(ref)->push_back(Tag(packet));
    return Tag(packet) == 2;
  };
  PacketPtr got(aPacketFifo_GetFirst(fifo_, record, &seen));
  ASSERT_NE(got, nullptr);
  // The search runs from the oldest packet and stops at the first match, so the filter is not
  // called for tag 3.
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2}));
}

TEST_F(PacketFifo, DrainEverythingReturnsTheFormerCount) {
  PutTags({1, 2, 3});
  EXPECT_EQ(aPacketFifo_DrainPackets(fifo_, AcceptAll, nullptr), 3u);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 0u);
  // A null filter on an empty queue drains nothing and returns 0 rather than reporting an error.
  EXPECT_EQ(aPacketFifo_DrainPackets(fifo_, nullptr, nullptr), 0u);
  PutTags({4});
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{4}));
}

TEST_F(PacketFifo, DestroyClearsTheHandle) {
  PutTags({1, 2});  // freed with the queue
  // Keeps the number, because Destroy sets fifo_ to 0. The stale copy below shows that the old
  // handle is refused too, not just a cleared one.
  const aPacketFifoRef original = fifo_;
  EXPECT_EQ(aPacketFifo_Destroy(&fifo_), aErrNone);
  EXPECT_EQ(fifo_, 0u);
  EXPECT_EQ(aPacketFifo_Destroy(&fifo_), aErrNotFound);
  aPacketFifoRef stale = original;
  EXPECT_EQ(aPacketFifo_Destroy(&stale), aErrNotFound);
  EXPECT_EQ(aPacketFifo_Destroy(nullptr), aErrNotFound);
}

TEST(PacketFifoHandles, AreNumberedUpwardAndNeverReused) {
  std::set<aPacketFifoRef> seen;
  aPacketFifoRef last = 0;
  for (int i = 0; i < 20; ++i) {
    aPacketFifoRef fifo = aPacketFifo_Create();
    ASSERT_NE(fifo, 0u);
    EXPECT_GT(fifo, last);
    EXPECT_TRUE(seen.insert(fifo).second);
    // Must come before the Destroy below, which sets fifo to 0; otherwise the next comparison
    // would be against 0.
    last = fifo;
    // Destroying every second queue frees handles between creations, so a scheme that handed out
    // freed numbers again would fail the checks above.
    if (i % 2 == 0) {
      ASSERT_EQ(aPacketFifo_Destroy(&fifo), aErrNone);
    }
  }
  // The loop variable is a copy because set elements are const and Destroy writes to its argument.
  // Half of these queues are already gone, so the result is not checked.
  for (aPacketFifoRef fifo : seen) aPacketFifo_Destroy(&fifo);
}

// Every operation on a handle that names no queue: 0, one never handed out,
// and one whose queue was destroyed.
class PacketFifoUnknown : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string which = GetParam();
    aPacketFifoRef fifo = aPacketFifo_Create();
    ASSERT_NE(fifo, 0u);
    if (which == "Zero") {
      handle_ = 0;
      live_ = fifo;
    } else if (which == "NeverCreated") {
      // Handles are numbered upward, so a number this far ahead has not been given to any queue in
      // these tests.
      handle_ = fifo + 1000000;
      live_ = fifo;
    } else {
      // The number is saved before Destroy clears fifo. live_ stays 0 in this case, so TearDown
      // has nothing to destroy.
      handle_ = fifo;
      ASSERT_EQ(aPacketFifo_Destroy(&fifo), aErrNone);
    }
  }
  void TearDown() override {
    if (live_ != 0) aPacketFifo_Destroy(&live_);
  }
  aPacketFifoRef handle_ = 0;
  aPacketFifoRef live_ = 0;
};

TEST_P(PacketFifoUnknown, EveryOperationFailsAtOnce) {
  PacketPtr packet = MakePacket(1);
  const auto start = Clock::now();
  EXPECT_EQ(aPacketFifo_Put(handle_, packet.get()), aErrParam);
  EXPECT_EQ(aPacketFifo_GetLength(handle_), 0u);
  EXPECT_EQ(PacketPtr(aPacketFifo_Get(handle_)), nullptr);
  EXPECT_EQ(PacketPtr(aPacketFifo_Await(handle_, 5000)), nullptr);
  EXPECT_EQ(PacketPtr(aPacketFifo_GetFirst(handle_, AcceptAll, nullptr)), nullptr);
  EXPECT_EQ(PacketPtr(aPacketFifo_AwaitFirst(handle_, AcceptAll, nullptr, 5000)), nullptr);
  EXPECT_EQ(aPacketFifo_DrainPackets(handle_, AcceptAll, nullptr), 0u);
  // Two of the calls above have a timeout of 5000 ms, so the limit is broken if even one of them
  // waits it out.
  EXPECT_LT(ElapsedMs(start), 2500);
  // Destroy may write to the handle it is given, so it gets a copy. It answers aErrNotFound where
  // Put answers aErrParam.
  aPacketFifoRef copy = handle_;
  EXPECT_EQ(aPacketFifo_Destroy(&copy), aErrNotFound);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketFifoUnknown, ::testing::Values("Zero", "NeverCreated", "Destroyed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST_F(PacketFifo, AwaitOnEmptyQueueTimesOut) {
  const auto start = Clock::now();
  EXPECT_EQ(PacketPtr(aPacketFifo_Await(fifo_, 5)), nullptr);
  const long long elapsed = ElapsedMs(start);
  // One millisecond below the timeout, because the elapsed time is rounded down.
  EXPECT_GE(elapsed, 4);
  EXPECT_LT(elapsed, 500);

  const auto zeroStart = Clock::now();
  EXPECT_EQ(PacketPtr(aPacketFifo_Await(fifo_, 0)), nullptr);
  EXPECT_LT(ElapsedMs(zeroStart), 500);
}

TEST_F(PacketFifo, AwaitReturnsAQueuedPacketAtOnce) {
  PutTags({7});
  const auto start = Clock::now();
  PacketPtr got(aPacketFifo_Await(fifo_, 10000));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 7);
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST_F(PacketFifo, AwaitIsWokenByAPutFromAnotherThread) {
  std::thread producer([this] {
    // Gives the main thread time to fall asleep in Await. If the put came first after all, the
    // test would still pass, but without testing the wake-up.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(aPacketFifo_Put(fifo_, MakePacket(9).get()), aErrNone);
  });
  const auto start = Clock::now();
  PacketPtr got(aPacketFifo_Await(fifo_, 10000));
  const long long elapsed = ElapsedMs(start);
  // The join comes before the ASSERT, because a fatal failure returns from the test and destroying
  // a thread that is still joinable terminates the program.
  producer.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 9);
  // Half of the timeout, so a packet noticed only when the wait runs out would fail.
  EXPECT_LT(elapsed, 5000);
}

// AwaitOrWake has no time limit: a put or a wake from another thread is
// the only way out of it.
TEST_F(PacketFifo, AwaitOrWakeEndsWithAPutOrAWake) {
  struct Case {
    const char* name;
    // What the second thread does to the queue; it must return aErrNone in both cases.
    std::function<aErr(aPacketFifoRef)> other;
    bool givesPacket;
  };
  const Case cases[] = {
      {"put", [](aPacketFifoRef f) { return aPacketFifo_Put(f, MakePacket(9).get()); }, true},
      {"wake", [](aPacketFifoRef f) { return aPacketFifo_Wake(f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread other([&] {
      std::this_thread::sleep_for(milliseconds(50));
      EXPECT_EQ(c.other(fifo_), aErrNone);
    });
    // There is no timeout to fall back on, so a lost wake-up would hang the test here instead of
    // failing it.
    PacketPtr got(aPacketFifo_AwaitOrWake(fifo_));
    other.join();
    EXPECT_EQ(got != nullptr, c.givesPacket);
    if (got) {
      EXPECT_EQ(Tag(got.get()), 9);
    }
  }
}

// A wake given while nobody waits is kept for the next wait, which takes it:
// a stop that comes just before its taker goes to sleep is not lost.
TEST_F(PacketFifo, AwaitOrWakeTakesAWakeGivenBeforeIt) {
  ASSERT_EQ(aPacketFifo_Wake(fifo_), aErrNone);
  ASSERT_EQ(aPacketFifo_Wake(fifo_), aErrNone);  // wakes do not add up
  EXPECT_EQ(PacketPtr(aPacketFifo_AwaitOrWake(fifo_)), nullptr);
  PutTags({4});
  PacketPtr got(aPacketFifo_AwaitOrWake(fifo_));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 4);
  // A queued packet comes before a pending wake.
  PutTags({5});
  ASSERT_EQ(aPacketFifo_Wake(fifo_), aErrNone);
  got.reset(aPacketFifo_AwaitOrWake(fifo_));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 5);
  // The wake was left pending when the packet was returned first. This call uses it up and gives
  // null; had it been dropped, the call would block for good.
  EXPECT_EQ(PacketPtr(aPacketFifo_AwaitOrWake(fifo_)), nullptr);
}

TEST(PacketFifoWake, UnknownQueueIsRefused) {
  aPacketFifoRef fifo = aPacketFifo_Create();
  const aPacketFifoRef gone = fifo;
  ASSERT_EQ(aPacketFifo_Destroy(&fifo), aErrNone);
  EXPECT_EQ(aPacketFifo_Wake(gone), aErrParam);
  EXPECT_EQ(aPacketFifo_Wake(0), aErrParam);
  // This wait has no time limit, so an unknown handle must be noticed before sleeping.
  EXPECT_EQ(PacketPtr(aPacketFifo_AwaitOrWake(gone)), nullptr);
}

TEST_F(PacketFifo, AwaitFirstWithOnlyRejectedPacketsTimesOutAndKeepsThem) {
  PutTags({'X'});
  uint8_t wanted = 'Y';
  const auto start = Clock::now();
  EXPECT_EQ(PacketPtr(aPacketFifo_AwaitFirst(fifo_, AcceptTag, &wanted, 1000)), nullptr);
  const long long elapsed = ElapsedMs(start);
  // The refused packet must not end the wait early. Ten milliseconds are allowed below the timeout
  // of 1000.
  EXPECT_GE(elapsed, 990);
  EXPECT_LT(elapsed, 3000);
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{'X'}));
}

TEST_F(PacketFifo, AwaitFirstReturnsALaterMatchBeforeTheDeadline) {
  PutTags({'X'});
  std::thread producer([this] {
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(aPacketFifo_Put(fifo_, MakePacket('Y').get()), aErrNone);
  });
  uint8_t wanted = 'Y';
  const auto start = Clock::now();
  PacketPtr got(aPacketFifo_AwaitFirst(fifo_, AcceptTag, &wanted, 10000));
  const long long elapsed = ElapsedMs(start);
  producer.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got.get()), 'Y');
  // The clock starts after the producer thread was launched, so the measured wait can be a little
  // shorter than its 300 ms sleep. The lower limit still shows that the queued X did not satisfy
  // the wait.
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 5000);
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{'X'}));
}

TEST_F(PacketFifo, AwaitFirstKeepsWaitingWhenAnotherTakerWasFirst) {
  // The packet that wakes the waiter is taken by someone else; the waiter must
  // still get the one that follows before its deadline.
  std::thread producer([this] {
    std::this_thread::sleep_for(milliseconds(100));
    PutTags({'A'});
    // This races with the waiter and may return null if the waiter was quicker; both outcomes are
    // accepted below.
    PacketPtr stolen(aPacketFifo_Get(fifo_));
    std::this_thread::sleep_for(milliseconds(100));
    PutTags({'B'});
  });
  const auto start = Clock::now();
  PacketPtr got(aPacketFifo_AwaitFirst(fifo_, AcceptAll, nullptr, 10000));
  const long long elapsed = ElapsedMs(start);
  producer.join();
  ASSERT_NE(got, nullptr);
  // Depending on scheduling the waiter may have taken A before the thief did.
  if (Tag(got.get()) == 'A') {
    EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{'B'}));
  } else {
    EXPECT_EQ(Tag(got.get()), 'B');
  }
  EXPECT_LT(elapsed, 5000);
}

TEST_F(PacketFifo, AwaitFirstWithOverflowingDeadlineGivesNullAtOnce) {
  PutTags({1});
  const auto start = Clock::now();
  // A deadline of now plus UINT64_MAX milliseconds cannot be represented. The call gives null
  // although an acceptable packet is queued, and the length check below shows that the packet
  // stays there.
  EXPECT_EQ(PacketPtr(aPacketFifo_AwaitFirst(fifo_, AcceptAll, nullptr, UINT64_MAX)), nullptr);
  EXPECT_LT(ElapsedMs(start), 500);
  EXPECT_EQ(aPacketFifo_GetLength(fifo_), 1u);
}

// Waiters blocked on a queue that another thread destroys: each must wake and
// return null long before its timeout, and nothing may touch freed memory.
struct WaiterCase {
  const char* name;
  std::function<aPacket*(aPacketFifoRef)> wait;
  // With a packet that the filter refuses, waiters sleep on a queue that is not empty, so
  // destruction has to deal with both the sleepers and the stored packet.
  bool queueHoldsRejectedPacket;
};

void PrintTo(const WaiterCase& c, std::ostream* os) { *os << c.name; }

class PacketFifoDestroyRace : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(PacketFifoDestroyRace, WaitersWakeWithNull) {
  const WaiterCase& c = GetParam();
  // Several rounds: whether a freed record would be touched depends on how
  // the wake-ups interleave with the destruction.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    aPacketFifoRef fifo = aPacketFifo_Create();
    ASSERT_NE(fifo, 0u);
    if (c.queueHoldsRejectedPacket) {
      ASSERT_EQ(aPacketFifo_Put(fifo, MakePacket(1).get()), aErrNone);
    }

    const int kWaiters = 4;
    std::atomic<int> started{0};
    std::vector<long long> elapsed(kWaiters, -1);
    // Uses char because vector<bool> packs several flags into one byte, and threads writing
    // neighbouring flags would then race. Separate char elements may be written at the same time.
    std::vector<char> gotNull(kWaiters, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      // The index is captured by value because the loop goes on changing it. Everything else is
      // captured by reference and outlives the threads, which are joined in the same round.
      waiters.emplace_back([&, i] {
        started++;
        const auto start = Clock::now();
        PacketPtr got(c.wait(fifo));
        elapsed[i] = ElapsedMs(start);
        gotNull[i] = got == nullptr;
      });
    }
    while (started < kWaiters) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));  // let them reach the wait

    // Destroy sets its argument to 0 while the waiters may still be reading fifo, so it works on a
    // copy. A waiter that arrives late then uses the destroyed number and is expected to get null
    // as well.
    aPacketFifoRef handle = fifo;
    EXPECT_EQ(aPacketFifo_Destroy(&handle), aErrNone);
    for (auto& waiter : waiters) waiter.join();
    for (int i = 0; i < kWaiters; ++i) {
      EXPECT_TRUE(gotNull[i]) << "waiter " << i;
      // The timed waits run for 60000 ms, so staying under 10000 means that destruction woke them
      // and not the timeout.
      EXPECT_LT(elapsed[i], 10000) << "waiter " << i;
    }
  }
}

// AwaitOrWake has no timeout, so in that case a waiter that misses the destruction hangs the join
// instead of exceeding the time limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketFifoDestroyRace,
    ::testing::Values(
        WaiterCase{"Await", [](aPacketFifoRef f) { return aPacketFifo_Await(f, 60000); }, false},
        WaiterCase{"AwaitFirstEmpty",
                   [](aPacketFifoRef f) { return aPacketFifo_AwaitFirst(f, AcceptAll, nullptr, 60000); },
                   false},
        WaiterCase{"AwaitFirstRejecting",
                   [](aPacketFifoRef f) { return aPacketFifo_AwaitFirst(f, RejectAll, nullptr, 60000); },
                   true},
        WaiterCase{"AwaitOrWake", [](aPacketFifoRef f) { return aPacketFifo_AwaitOrWake(f); }, false}),
    [](const ::testing::TestParamInfo<WaiterCase>& info) { return std::string(info.param.name); });

TEST(PacketFifoRace, PutsRacingDestructionFailCleanly) {
  for (int round = 0; round < 20; ++round) {
    aPacketFifoRef fifo = aPacketFifo_Create();
    ASSERT_NE(fifo, 0u);
    // Holds the producers back until all of them have been launched, so that their puts overlap
    // with the destruction.
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&] {
        PacketPtr packet = MakePacket(1);
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          const aErr err = aPacketFifo_Put(fifo, packet.get());
          // Before destruction, while it runs, and after the handle is gone.
          EXPECT_TRUE(err == aErrNone || err == aErrCancel || err == aErrParam) << err;
          // Taking a packet after each put keeps the queue short. The result may be null, since
          // another producer can take the packet first or the queue may be gone.
          PacketPtr taken(aPacketFifo_Get(fifo));
        }
      });
    }
    aPacketFifoRef handle = fifo;
    go = true;
    // The delay grows from 0 to 3800 microseconds over the 20 rounds, which moves the destruction
    // to different points of the producers' loops.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    EXPECT_EQ(aPacketFifo_Destroy(&handle), aErrNone);
    for (auto& producer : producers) producer.join();
    // fifo still holds the old number because Destroy was given a copy. With all threads joined,
    // the only valid answer is aErrParam.
    EXPECT_EQ(aPacketFifo_Put(fifo, MakePacket(1).get()), aErrParam);
  }
}

TEST(PacketFifoRace, ProducersAndConsumersLoseNothing) {
  aPacketFifoRef fifo = aPacketFifo_Create();
  ASSERT_NE(fifo, 0u);
  const int kProducers = 4;
  const int kPerProducer = 2000;
  const int kTotal = kProducers * kPerProducer;

  // Consumers 0 and 1 take anything; consumer 2 only takes producer 0's
  // packets. Each records what it got, in order.
  const int kConsumers = 3;
  // Each consumer writes only its own list, so no lock is needed; the main thread reads them after
  // the joins.
  std::vector<std::vector<std::pair<uint8_t, uint16_t>>> received(kConsumers);
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      uint8_t producerZero = 0;
      while (total < kTotal) {
        // The 20 ms timeout lets a consumer look at total again. With an endless wait, a consumer
        // asleep when the last packet went elsewhere would never finish.
        PacketPtr got(c < 2 ? aPacketFifo_Await(fifo, 20)
                            : aPacketFifo_AwaitFirst(fifo, AcceptTag, &producerZero, 20));
        if (!got) continue;
        received[c].emplace_back(Tag(got.get()), Seq(got.get()));
        total++;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Sequence numbers reach 1999, which fits in the 16 bits a packet carries, so each pair of
        // producer and number is unique.
        EXPECT_EQ(aPacketFifo_Put(fifo, MakePacket(uint8_t(p), uint16_t(i)).get()), aErrNone);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(total, kTotal);
  EXPECT_EQ(aPacketFifo_GetLength(fifo), 0u);
  std::vector<std::vector<int>> count(kProducers, std::vector<int>(kPerProducer, 0));
  for (int c = 0; c < kConsumers; ++c) {
    // Starts at -1 so that sequence 0 counts as later than nothing received.
    std::vector<int> last(kProducers, -1);
    for (const auto& [producer, seq] : received[c]) {
      // These fatal checks guard the indexing of last and count below against a damaged packet.
      ASSERT_LT(producer, kProducers);
      ASSERT_LT(seq, kPerProducer);
      if (c == 2) {
        EXPECT_EQ(producer, 0);
      }
      // One consumer sees each producer's packets in the order they were put.
      EXPECT_GT(int(seq), last[producer]) << "consumer " << c << " producer " << int(producer);
      last[producer] = seq;
      count[producer][seq]++;
    }
  }
  for (int p = 0; p < kProducers; ++p) {
    // A count of 0 would mean a lost packet and 2 one delivered twice. The total of 8000 alone
    // could hide one of each.
    for (int i = 0; i < kPerProducer; ++i) EXPECT_EQ(count[p][i], 1) << "producer " << p << " packet " << i;
  }
  EXPECT_EQ(aPacketFifo_Destroy(&fifo), aErrNone);
}

}  // namespace
