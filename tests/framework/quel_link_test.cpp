// The connection class and its link thread against a simulated module of
// the older protocol: start, heartbeats, synchronisation from garbage,
// requests and replies, a module that stops answering, and a link thread
// that dies while callers wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fw_legacy_sim.h"

namespace {

using namespace std::chrono_literals;
using LinkThread = FwLegacyLink;
using korvsim::LegacyBytes;
using korvsim::LegacyPacket;

std::atomic<int> gBeats{0};
std::atomic<int> gBeatStates{0};  // heartbeats with value 0
aErr sCountBeat(bool state, void*) {
  ++gBeats;
  if (state) ++gBeatStates;
  return aErrNone;
}

TEST_F(LinkThread, HeartbeatsAreAnsweredAndKeepTheLinkUp) {
  module->setHeartbeatInterval(50ms);
  start();
  gBeats = 0;
  gBeatStates = 0;
  quel->setHeartbeatCallback(sCountBeat, nullptr);
  EXPECT_TRUE(quel->isConnected(5000));
  EXPECT_TRUE(eventually([&] { return module->stats().heartbeatsAnswered >= 4; }));
  EXPECT_TRUE(eventually([&] { return gBeats.load() >= 4 && gBeatStates.load() >= 2; }));
  // Heartbeats are answered, never queued.
  EXPECT_EQ(nullptr, quel->peekPacket(0));
}

TEST_F(LinkThread, ModuleThatStopsAnswering) {
  module->setHeartbeatInterval(50ms);
  start();
  ASSERT_TRUE(quel->isConnected(5000));
  module->setSilent(true);
  // A second after the last heartbeat the link counts as down.
  EXPECT_TRUE(eventually([&] { return !quel->isConnected(0); }));
  send({23, 1, 2});
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, quel->awaitPacket(2, 23));
  // The wait lasted the reply time-out of the settings.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 295ms);
  EXPECT_EQ(300u, quel->replyTimeout());
  // It answers again: the link comes back.
  module->setSilent(false);
  EXPECT_TRUE(quel->isConnected(5000));
}

TEST_F(LinkThread, SynchronisesAgainAfterGarbage) {
  start();
  send({23, 7});
  vqnPacket* reply = quel->awaitPacket(2, 23);
  ASSERT_NE(nullptr, reply);
  delete reply;
  // Bytes no packet can start with: the link probes and finds the module.
  module->injectBytes({0x03, 0x55, 0x09});
  EXPECT_TRUE(eventually([&] { return module->stats().probes >= 2; }));
  // Packets pass again once the module answered the probes.
  vqnPacket* echo = nullptr;
  EXPECT_TRUE(eventually([&] {
    send({23, 9, 8});
    echo = quel->awaitPacket(2, 23, 100u);
    return echo != nullptr;
  }));
  ASSERT_NE(nullptr, echo);
  EXPECT_EQ(3, echo->getLength());
  EXPECT_EQ(9, echo->getData()[1]);
  delete echo;
}

bool sCommandIs(uint8_t, const uint8_t* data, uint8_t length, const void* reference) {
  return length > 0 && data[0] == *static_cast<const uint8_t*>(reference);
}

TEST_F(LinkThread, RequestsReachTheModuleAndRepliesAreTakenByKind) {
  // The module answers command 42 with three replies: a message, the
  // sub-reply of another sub, and the sub-reply wanted.
  module->addResponder([](const LegacyPacket& p) -> std::optional<std::vector<LegacyBytes>> {
    if (p.data.empty() || p.data[0] != 42) return std::nullopt;
    return std::vector<LegacyBytes>{{42, 5, 0x11}, {42, 6, 0x22}, {0x80, 10}};
  });
  start();
  send({42, 6});
  ASSERT_TRUE(module->waitFor([](const LegacyPacket& p) { return p.data == LegacyBytes{42, 6}; }, 5000ms));
  vqnPacket* sub = quel->awaitPacket(2, 42, uint8_t(6));
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(0x22, sub->getData()[2]);
  delete sub;
  // The module message "cmd index error" also answers a sub-request.
  vqnPacket* error = quel->awaitPacket(2, 42, uint8_t(7));
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(0x80, error->getData()[0]);
  delete error;
  uint8_t want = 42;
  vqnPacket* any = quel->awaitPacket(sCommandIs, &want);
  ASSERT_NE(nullptr, any);
  EXPECT_EQ(5, any->getData()[1]);
  delete any;
  EXPECT_EQ(nullptr, quel->awaitPacket(2, 42, 0u));
  // Replies from another address are not taken by address.
  send({42, 1});
  EXPECT_EQ(nullptr, quel->awaitPacket(4, 42, 300u));
  EXPECT_EQ(2, quel->dropPackets(sCommandIs, &want));
  vqnPacket* left = quel->getPacket();
  ASSERT_NE(nullptr, left);
  EXPECT_EQ(0x80, left->getData()[0]);
  delete left;
  EXPECT_EQ(nullptr, quel->getPacket());
}

TEST_F(LinkThread, DebugLogOfPostedLinesNeedsNoFile) {
  start();
  quel->log("no debug file: nothing happens");
  vqnString text;
  void* packet = quel->createPacket(2, 3, reinterpret_cast<const uint8_t*>("\x1b\x02\x01"));
  quel->formatPacket(text, packet);
  EXPECT_STREQ("> 02:cmdDIG_IO(02, 01)", text.c_str());
  quel->destroyPacket(packet);
  EXPECT_TRUE(quel->linkThreadRunning());
}

TEST_F(LinkThread, StartsOnce) {
  start();
  try {
    quel->startLinkThread(settings);
    FAIL() << "a second start";
  } catch (const vqnException& e) {
    EXPECT_EQ(17, e.code());
    EXPECT_STREQ("attempt to restart link thread", e.text());
  }
  vqnQuel unset;
  try {
    unset.startLinkThread(nullptr);
    FAIL() << "no settings";
  } catch (const vqnException& e) {
    EXPECT_STREQ("getting quel name setting", e.text());
  }
}

TEST_F(LinkThread, PacketsThatCannotBeMadeRaiseOnTheCallersThread) {
  start();
  try {
    send({1}, 3);
    FAIL() << "odd address";
  } catch (const vqnException& e) {
    EXPECT_EQ(17, e.code());
    EXPECT_STREQ("invalid packet", e.text());
  }
  EXPECT_TRUE(quel->linkThreadRunning());
}

TEST_F(LinkThread, DiesWhileCallersWait) {
  start();
  std::atomic<bool> waited{false};
  std::atomic<bool> gotNothing{false};
  std::thread caller([&] {
    vqnPacket* p = quel->awaitPacket(2, 99, 1000u);
    gotNothing = p == nullptr;
    delete p;
    waited = true;
  });
  // The module goes away for good: sends fail, and the failed send ends the
  // link thread.
  server.reset();
  EXPECT_TRUE(eventually([&] {
    send({23, 1});
    return !quel->linkThreadRunning();
  }));
  caller.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(gotNothing);
  // Later requests post messages nobody runs; their waits end with the
  // time-out and nothing leaks.
  send({23, 2});
  EXPECT_EQ(nullptr, quel->awaitPacket(2, 23));
}

}  // namespace
