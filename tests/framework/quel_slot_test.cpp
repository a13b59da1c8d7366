// Store-slot transfers of vqnQuel against a simulated module of the older
// protocol: capacity and size, loads and unloads larger than one packet,
// wrong sums, unanswered requests, and the enable and disable switches.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iterator>
#include <memory>
#include <numeric>
#include <thread>

#include "fw_fuzz_inputs.h"
#include "fw_legacy_sim.h"

namespace {

using korvsim::LegacyBytes;
using korvsim::LegacyPacket;
using Reply = std::optional<std::vector<LegacyBytes>>;
using StoreSlots = FwLegacyLink;

constexpr uint8_t M = 2;

LegacyBytes counting(size_t n) {
  LegacyBytes b(n);
  std::iota(b.begin(), b.end(), uint8_t(1));
  return b;
}

// Swallows the slot requests of one operation (no reply at all).
void silence(korvsim::LegacyModule& module, uint8_t op) {
  module.addResponder([op](const LegacyPacket& p) -> Reply {
    if (p.data.size() >= 2 && p.data[0] == 4 && p.data[1] == op) return std::vector<LegacyBytes>{};
    return std::nullopt;
  });
}

TEST_F(StoreSlots, CapacityAndSize) {
  module->configureSlot(1, 2, 100, counting(10));
  start();
  uint16_t capacity = 0, size = 0;
  EXPECT_EQ(aErrNone, quel->storeSlotCapacity(M, 1, 2, capacity));
  EXPECT_EQ(100, capacity);
  EXPECT_EQ(aErrNone, quel->storeSlotSize(M, 1, 2, size));
  EXPECT_EQ(10, size);
  // The module's own code for a slot it does not have.
  size = 77;
  EXPECT_EQ(aErrNotFound, quel->storeSlotSize(M, 1, 9, size));
  EXPECT_EQ(77, size);
  // No reply is a time-out, never success with the value untouched.
  silence(*module, 2);
  EXPECT_EQ(aErrTimeout, quel->storeSlotSize(M, 1, 2, size));
  EXPECT_EQ(77, size);
}

TEST_F(StoreSlots, LoadAndUnloadLargerThanOnePacket) {
  module->configureSlot(1, 2, 100);
  start();
  const LegacyBytes data = counting(23);
  ASSERT_EQ(aErrNone, quel->loadStoreSlot(M, 1, 2, data.data(), data.size()));
  EXPECT_EQ(data, module->slotContents(1, 2));
  EXPECT_EQ(0u, module->openSlotHandles());
  // Open, five chunks of at most five bytes, close.
  std::vector<LegacyPacket> sent = module->received();
  ASSERT_EQ(7u, sent.size());
  EXPECT_EQ((LegacyBytes{4, 4, 1, 2}), sent[0].data);
  EXPECT_EQ(8u, sent[1].data.size());
  EXPECT_EQ(6u, sent[5].data.size());
  EXPECT_EQ(8, sent[6].data[1]);

  uint8_t buffer[100] = {};
  unsigned long received = 0;
  ASSERT_EQ(aErrNone, quel->unloadStoreSlot(M, 1, 2, buffer, sizeof buffer, &received));
  EXPECT_EQ(23u, received);
  EXPECT_EQ(data, LegacyBytes(buffer, buffer + 23));
  EXPECT_EQ(0u, module->openSlotHandles());

  // Room for three of the 23 bytes: three come, and the overrun is told.
  uint8_t small[3] = {};
  EXPECT_EQ(aErrOverrun, quel->unloadStoreSlot(M, 1, 2, small, sizeof small, &received));
  EXPECT_EQ(3u, received);
  EXPECT_EQ((LegacyBytes{1, 2, 3}), LegacyBytes(small, small + 3));
  EXPECT_EQ(0u, module->openSlotHandles());
}

TEST_F(StoreSlots, LoadFailures) {
  module->configureSlot(1, 2, 100);
  module->configureSlot(1, 3, 4);
  start();
  const LegacyBytes data = counting(12);
  // The slot is too small: the module's own code, and the slot is closed.
  EXPECT_EQ(aErrOverrun, quel->loadStoreSlot(M, 1, 3, data.data(), data.size()));
  EXPECT_EQ(0u, module->openSlotHandles());

  // A chunk answered with a wrong sum: aErrIO after closing the slot.
  module->addResponder([](const LegacyPacket& p) -> Reply {
    if (p.data.size() >= 3 && p.data[0] == 4 && p.data[1] == 7 && p.data[3] == 6)
      return std::vector<LegacyBytes>{{4, 7, p.data[2], 0}};
    return std::nullopt;
  });
  EXPECT_EQ(aErrIO, quel->loadStoreSlot(M, 1, 2, data.data(), data.size()));
  EXPECT_EQ(8, module->received().back().data[1]);
  EXPECT_EQ(0u, module->openSlotHandles());
}

TEST_F(StoreSlots, RefusalsAtAnyLengthAndLongAcknowledgements) {
  // Replies to the load's open (op 4), its second chunk (op 7, starting with
  // byte 6) or its close (op 8); every other request is the module's own.
  // Static, as the module may outlive this body while it answers.
  static const struct {
    const char* what;
    uint8_t op;
    LegacyBytes reply;  // byte 2 becomes the request's handle for ops 7 and 8
    aErr result;
    size_t chunks;   // op-7 requests sent
    size_t handles;  // left open on the module (a refused close keeps its handle)
  } cases[] = {
      {"chunk refused in 5 bytes", 7, {4, 0x87, 0, 15, 0}, aErrOverrun, 2, 0},
      {"chunk refused with code 0", 7, {4, 0x87, 0, 0}, static_cast<aErr>(32), 2, 0},
      {"long acknowledgement with a wrong sum", 7, {4, 7, 0, 0x55, 0}, aErrIO, 2, 0},
      {"open refused in 6 bytes", 4, {4, 0x84, 1, 2, 5, 0}, aErrBusy, 0, 0},
      {"close refused in 5 bytes", 8, {4, 0x88, 0, 9, 0}, aErrRead, 3, 1},
  };
  auto current = std::make_shared<std::atomic<size_t>>(0);
  module->addResponder([current](const LegacyPacket& p) -> Reply {
    const auto& c = cases[current->load()];
    if (p.data.size() < 3 || p.data[0] != 4 || p.data[1] != c.op) return std::nullopt;
    if (c.op == 7 && p.data[3] != 6) return std::nullopt;
    LegacyBytes reply = c.reply;
    if (c.op != 4) reply[2] = p.data[2];
    return std::vector<LegacyBytes>{reply};
  });
  module->configureSlot(1, 2, 100);
  start();
  const LegacyBytes data = counting(12);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    *current = i;
    const size_t before = module->received().size();
    EXPECT_EQ(c.result, quel->loadStoreSlot(M, 1, 2, data.data(), data.size())) << c.what;
    size_t chunks = 0;
    const std::vector<LegacyPacket> sent = module->received();
    for (size_t k = before; k < sent.size(); ++k) chunks += sent[k].data[1] == 7;
    EXPECT_EQ(c.chunks, chunks) << c.what;
    EXPECT_EQ(c.handles, module->openSlotHandles()) << c.what;
  }
}

TEST_F(StoreSlots, RepeatedRepliesNeverAnswerALaterRequest) {
  // Every slot reply comes twice. A 10-byte write to a 5-byte slot has its
  // second chunk refused (twice): the first chunk's second acknowledgement
  // must not pass for it, whatever the chunks' sums, and what is left over
  // must not answer the next write.
  const struct {
    const char* what;
    LegacyBytes data;
  } cases[] = {
      {"zero data", LegacyBytes(10, 0)},
      {"chunks summing to 0 mod 256", {1, 255, 0, 0, 0, 2, 254, 0, 0, 0}},
      {"ordinary data", counting(10)},
  };
  module->repeatReplies([](const LegacyPacket& p) { return !p.data.empty() && p.data[0] == 4; });
  module->configureSlot(1, 2, 5);
  module->configureSlot(1, 3, 100);
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(aErrOverrun, quel->loadStoreSlot(M, 1, 2, c.data.data(), c.data.size()));
    EXPECT_EQ(LegacyBytes(c.data.begin(), c.data.begin() + 5), module->slotContents(1, 2));
    const LegacyBytes next = counting(7);
    EXPECT_EQ(aErrNone, quel->loadStoreSlot(M, 1, 3, next.data(), next.size()));
    EXPECT_EQ(next, module->slotContents(1, 3));
    EXPECT_EQ(0u, module->openSlotHandles());
  }
}

TEST_F(StoreSlots, LateRepliesNeverAnswerALaterRequest) {
  module->configureSlot(1, 2, 100, counting(10));
  module->configureSlot(1, 3, 100);
  module->configureSlot(1, 4, 5);
  start();
  // Sends the replies held back once the request that timed out has ended,
  // before the next request.
  auto late = [&] {
    module->holdReplies(nullptr);
    module->releaseHeldReplies();
    ASSERT_TRUE(delivered());
  };

  // A size that came after its wait is not the next size.
  module->holdReplies([](const LegacyPacket& p) { return p.data.size() >= 2 && p.data[0] == 4 && p.data[1] == 2; });
  uint16_t size = 0;
  EXPECT_EQ(aErrTimeout, quel->storeSlotSize(M, 1, 2, size));
  late();
  module->configureSlot(1, 2, 100, counting(3));
  EXPECT_EQ(aErrNone, quel->storeSlotSize(M, 1, 2, size));
  EXPECT_EQ(3, size);

  // The acknowledgement of a timed-out write's second chunk (handle 1, sum
  // 35) never answers a chunk of the next write through handle 1, whose
  // second chunk the module refuses.
  const LegacyBytes sevens(10, 7);
  module->holdReplies([chunks = 0](const LegacyPacket& p) mutable {
    return p.data.size() >= 2 && p.data[0] == 4 && p.data[1] == 7 && ++chunks == 2;
  });
  EXPECT_EQ(aErrTimeout, quel->loadStoreSlot(M, 1, 3, sevens.data(), sevens.size()));
  late();
  EXPECT_EQ(aErrOverrun, quel->loadStoreSlot(M, 1, 4, sevens.data(), sevens.size()));
  EXPECT_EQ(0u, module->openSlotHandles());
}

TEST_F(StoreSlots, NullDataWithALengthSendsNothing) {
  module->configureSlot(1, 2, 100, counting(7));
  start();
  EXPECT_EQ(aErrParam, quel->loadStoreSlot(M, 1, 2, nullptr, 10));
  EXPECT_EQ(counting(7), module->slotContents(1, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(module->received().empty());
}

TEST_F(StoreSlots, ModuleCodesComeThroughAsSent) {
  // Bytes the module sends in reply to opening store 1, slot `slot` for
  // writing: the code in the reply's error byte is handed on unchanged.
  const struct {
    std::string reply;
    uint8_t slot;
    int code;
  } cases[] = {
      {std::string("\x02\x05\x04\x84\x01\x07\x3F", 7), 7, 63},
      {std::string("\x02\x05\x04\x84\x01\x08\x40", 7), 8, 64},
      {std::string("\x02\x05\x04\x84\x01\x09\xFF", 7), 9, 255},
      // The fuzzer's input: three zero bytes (which would make the link
      // resynchronise and flush the reply), the reply, two bytes that are
      // no packet (the link resynchronises after the reply: last row).
      {fuzzInput("quel_slots-enum-min").substr(3), 0xE4, 0xE4},
  };
  silence(*module, 4);
  setKey("timeout", "10000");  // the reply comes as soon as the request is seen
  start();
  const LegacyBytes data = counting(3);
  for (const auto& c : cases) {
    size_t before = module->received().size();
    auto result = std::async(std::launch::async,
                             [&] { return quel->loadStoreSlot(M, 1, c.slot, data.data(), data.size()); });
    ASSERT_TRUE(module->waitFor(
        [&](const LegacyPacket& p) { return p.data == LegacyBytes{4, 4, 1, c.slot}; }, std::chrono::seconds(10)));
    module->injectBytes(LegacyBytes(c.reply.begin(), c.reply.end()));
    EXPECT_EQ(c.code, static_cast<int>(result.get())) << "slot " << int(c.slot);
    // A failed open sends nothing more.
    EXPECT_EQ(before + 1, module->received().size());
  }
}

TEST_F(StoreSlots, UnansweredTransfersEndInTimeOuts) {
  module->configureSlot(1, 2, 100, counting(10));
  module->configureSlot(1, 4, 100, counting(10));
  start();
  const LegacyBytes data = counting(7);
  // An unanswered close.
  silence(*module, 8);
  EXPECT_EQ(aErrTimeout, quel->loadStoreSlot(M, 1, 2, data.data(), data.size()));
  // An unanswered open goes on with handle 255, which the module does not
  // know: its code, and no close.
  silence(*module, 4);
  EXPECT_EQ(aErrNotFound, quel->loadStoreSlot(M, 1, 2, data.data(), data.size()));
  EXPECT_EQ((LegacyBytes{4, 7, 255, 1, 2, 3, 4, 5}), module->received().back().data);
  // An unload whose reads get no answer gives up.
  silence(*module, 6);
  uint8_t buffer[16];
  unsigned long received = 99;
  EXPECT_EQ(aErrTimeout, quel->unloadStoreSlot(M, 1, 4, buffer, sizeof buffer, &received));
  EXPECT_EQ(0u, received);
}

TEST_F(StoreSlots, EnableAndDisable) {
  module->addResponder([](const LegacyPacket& p) -> Reply {
    if (p.data.size() != 4 || p.data[0] != 77) return std::nullopt;
    uint8_t option = p.data[1] & 0x3F;
    if (option == 1) return std::vector<LegacyBytes>{{77, 0xC1, p.data[2]}};
    if (option == 2) return std::vector<LegacyBytes>{{77, 0xC2, static_cast<uint8_t>(p.data[2] | 0x80), 2}};
    return std::vector<LegacyBytes>{};
  });
  start();
  EXPECT_EQ(aErrNone, quel->enableStoreSlot(M, 1, 5));
  EXPECT_EQ((LegacyBytes{77, 0x81, 0x21, 5}), module->received().back().data);
  EXPECT_EQ(aErrParam, quel->disableStoreSlot(M, 1, 5));
  EXPECT_EQ((LegacyBytes{77, 0x82, 0x21, 5}), module->received().back().data);
  module->setSilent(true);
  EXPECT_EQ(aErrTimeout, quel->enableStoreSlot(M, 1, 5));
}

TEST(StoreSlotsUnconnected, RaiseWithoutAConnection) {
  vqnQuel quel;
  uint16_t v = 0;
  try {
    quel.storeSlotCapacity(M, 1, 2, v);
    FAIL();
  } catch (const vqnException& e) {
    EXPECT_EQ(17, e.code());
    EXPECT_STREQ("link stream not created before getting slot capacity", e.text());
  }
}

}  // namespace
