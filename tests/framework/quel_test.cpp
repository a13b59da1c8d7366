// The procedural device connection over a stream the test plays: heartbeat
// answers, notifications, link synchronisation after garbage, relaying,
// time-outs, streams and the debug file.

#include <gtest/gtest.h>

#include <string>

#include "fw_quel.h"

namespace {

using Connection = FwQuel;

// The connection hands `reference` back as a bare void pointer, so it must be the address of a
// Beats that outlives every call that can report a heartbeat. `proc` is static to fit the C
// callback type.
struct Beats {
  int count = 0;
  bool lastState = false;
  static aErr proc(bool state, void* reference) {
    Beats* self = static_cast<Beats*>(reference);
    ++self->count;
    self->lastState = state;
    return aErrNone;
  }
};

TEST_F(Connection, HeartbeatsAreAnsweredAndNotQueued) {
  Wire module;
  attach(module);
  Beats beats;
  ASSERT_EQ(0, aQuel_SetHBCallback(quel, Beats::proc, &beats, nullptr));
  // Bytes on the wire are address, length, then that many data bytes. In these rows the answer's
  // last byte is the heartbeat's plus 2 modulo 256: 1 gives 3, 0 gives 2, and 0xFF wraps to 1.
  // Only the heartbeat with value 0 reports the state as true.
  struct Case {
    uint8_t value;
    bool state;
    Bytes answer;
  } cases[] = {{1, false, {0x02, 0x02, 0x00, 0x03}}, {0, true, {0x02, 0x02, 0x00, 0x02}},
               {0xFF, false, {0x02, 0x02, 0x00, 0x01}}};
  for (const Case& c : cases) {
    module.received.clear();
    module.push({0x02, 0x02, 0x00, c.value});
    EXPECT_EQ(Bytes(), takeOne()) << int(c.value);
    EXPECT_EQ(c.answer, module.received) << int(c.value);
    EXPECT_EQ(c.state, beats.lastState) << int(c.value);
  }
  // The count is needed beside `lastState`, which starts out false: without it a callback that
  // never ran for the first row would go unnoticed.
  EXPECT_EQ(3, beats.count);
}

TEST_F(Connection, RelayStreamForwardsBothWays) {
  Wire module, relay;
  attach(module);
  attach(relay, aQuelRelayStream);
  Beats beats;
  aQuel_SetHBCallback(quel, Beats::proc, &beats, nullptr);
  // A module heartbeat is not answered but forwarded; so is a reply.
  module.push({0x02, 0x02, 0x00, 0x01, 0x02, 0x02, 0x1B, 0x05});
  // These first four bytes are also what the connection itself would answer to the module's
  // heartbeat of value 1. An answer of its own would therefore show up as a second copy in
  // `module.received`.
  relay.push({0x02, 0x02, 0x00, 0x03, 0x02, 0x01, 0x05});
  aPacket* packet = nullptr;
  // Forwarded packets are not handed to the caller, so each pass ends in aErrNotFound. An idle
  // connection with only a module stream gives aErrTimeout instead.
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(aErrNotFound, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR)));
  EXPECT_EQ((Bytes{0x02, 0x02, 0x00, 0x01, 0x02, 0x02, 0x1B, 0x05}), relay.received);
  EXPECT_EQ((Bytes{0x02, 0x02, 0x00, 0x03, 0x02, 0x01, 0x05}), module.received);
  // Only the relay host's heartbeat answer reaches the callback.
  EXPECT_EQ(1, beats.count);
  // A failed write to the relay stream is not swallowed: its code becomes the result of the pass
  // that tried to forward the packet.
  relay.writeError = aErrIO;
  module.push({0x02, 0x01, 0x05});
  EXPECT_EQ(aErrIO, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR)));
}

// `result` is set by the test beforehand and returned from the callback, which lets one procedure
// play every outcome. The data is copied into `last`, so the check does not depend on the packet's
// buffer after the call.
struct Notes {
  aErr result = aErrNone;
  Bytes last;
  static aErr proc(const uint8_t* data, uint8_t length, void* reference) {
    Notes* self = static_cast<Notes*>(reference);
    self->last.assign(data, data + length);
    return self->result;
  }
};

TEST_F(Connection, NotificationsGoToTheCallback) {
  Wire module;
  attach(module);
  const Bytes notify{0x04, 0x03, 24, 0x11, 0x22};
  // Without a callback a notification disappears.
  module.push(notify);
  EXPECT_EQ(Bytes(), takeOne());

  Notes notes;
  ASSERT_EQ(0, aQuel_SetNotifyCmdCallback(quel, Notes::proc, &notes, nullptr));
  // The callback's return code decides what happens to the notification. aErrNone consumes it, so
  // the caller only sees a time-out. aErrNotFound declines it, and the packet is handed out as
  // usual, with its address but without the length byte. Another code, here aErrBusy, ends the
  // call with that code and no packet.
  struct Case {
    aErr result;
    Bytes handedOut;
    aErr getResult;
  } cases[] = {
      {aErrNone, {}, aErrTimeout},
      {aErrNotFound, {0x04, 24, 0x11, 0x22}, aErrNone},
      {aErrBusy, {}, aErrBusy},
  };
  for (const Case& c : cases) {
    notes.result = c.result;
    notes.last.clear();
    module.push(notify);
    aPacket* packet = nullptr;
    EXPECT_EQ(c.getResult, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR))) << c.result;
    EXPECT_EQ((Bytes{0x11, 0x22}), notes.last) << c.result;
    // Only a successful call yields a packet, and the caller then has to destroy it through the
    // same connection, after reading its contents.
    if (c.getResult == aErrNone) {
      EXPECT_EQ(c.handedOut, contents(packet));
      aPacket_Destroy(quel, packet, nullptr);
    }
  }
}

// Runs passes until the wire is empty (at most n).
void settle(aQuel* quel, Wire& wire, int n = 40) {
  aPacket* packet = nullptr;
  // The limit on passes keeps the test from hanging when the connection leaves input unread.
  // Results are ignored because passes spent on synchronising return no packet.
  for (int i = 0; i < n && !wire.input.empty(); ++i) aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, nullptr);
}

TEST_F(Connection, SynchronisesAgainAfterGarbage) {
  const Bytes probes{0xAD, 0x00, 0xAD, 0x00};
  // An answer is accepted when it consists of two pairs of address and zero, with the same even
  // address in both. Each refused row breaks one of these rules: 4 and 6 differ, 5 is odd, and 2
  // stands where a zero belongs.
  struct Case {
    const char* what;
    Bytes answer;
    bool synced;
  } cases[] = {
      {"module 4 answers", {0x04, 0x00, 0x04, 0x00}, true},
      {"module B0 answers", {0xB0, 0x00, 0xB0, 0x00}, true},
      {"second address differs", {0x04, 0x00, 0x06, 0x00}, false},
      {"odd first byte", {0x05, 0x00, 0x05, 0x00}, false},
      {"no zero after the address", {0x04, 0x02, 0x04, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh connection, since a refused answer leaves the previous one out of
    // synchronisation.
    TearDown();
    SetUp();
    Wire module;
    attach(module);
    // Garbage: an odd address byte while synchronised.
    module.push({0x03, 0x55, 0x66});
    EXPECT_EQ(Bytes(), takeOne());
    EXPECT_EQ(Bytes(), takeOne());  // flushes, then probes
    EXPECT_EQ(probes, module.received);
    // Forgetting the first probes makes whatever is found here later a sign that probing started
    // again.
    module.received.clear();
    module.push(c.answer);
    settle(quel, module);
    // A packet after the answer is handed out only when the link is back.
    module.push({0x02, 0x02, 0x1B, 0x07});
    Bytes got;
    // Several passes may go by before the packet appears; stopping at the first one keeps a later
    // empty pass from overwriting it.
    for (int i = 0; i < 8 && got.empty(); ++i) got = takeOne();
    if (c.synced) {
      EXPECT_EQ((Bytes{0x02, 0x1B, 0x07}), got);
      EXPECT_EQ(Bytes(), module.received);
    } else {
      EXPECT_EQ(Bytes(), got);
      // Flushing started again: the probes went out once more.
      EXPECT_EQ(probes, Bytes(module.received.begin(), module.received.begin() + std::min<size_t>(4, module.received.size())));
    }
  }
}

TEST_F(Connection, GetPacketWaitsOnlyAsLongAsAsked) {
  aPacket* packet = reinterpret_cast<aPacket*>(1);
  // Without a stream the result is aErrNotReady, even with no waiting; once a stream is attached
  // but has no input, it is aErrTimeout.
  EXPECT_EQ(aErrNotReady, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR)));
  Wire module;
  attach(module);
  EXPECT_EQ(aErrTimeout, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_GetPacket(quel, nullptr, nullptr, 0, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_GetPacket(nullptr, nullptr, nullptr, 0, &packet, ERR)));
}

struct Deletions {
  int count = 0;
  static aErr del(void* reference) {
    ++static_cast<Deletions*>(reference)->count;
    return aErrNone;
  }
};

TEST_F(Connection, OwnsItsStreams) {
  Deletions first, second;
  aStreamRef a = nullptr, b = nullptr;
  ASSERT_EQ(0, aStream_Create(lib, nullptr, nullptr, nullptr, Deletions::del, &first, &a, nullptr));
  ASSERT_EQ(0, aStream_Create(lib, nullptr, nullptr, nullptr, Deletions::del, &second, &b, nullptr));
  ASSERT_EQ(aErrNone, AERR(aQuel_SetStream(quel, a, aQuelModuleStream, ERR)));
  // A refused stream type leaves `b` with the caller, neither adopted nor deleted, which is why it
  // can be set properly on the next line. That second call replaces `a`, and the connection
  // deletes it at once.
  EXPECT_EQ(aErrParam, AERR(aQuel_SetStream(quel, b, 2, ERR)));
  ASSERT_EQ(aErrNone, AERR(aQuel_SetStream(quel, b, aQuelModuleStream, ERR)));
  EXPECT_EQ(1, first.count);
  EXPECT_EQ(0, second.count);
  ASSERT_EQ(0, aQuel_ReleaseLibRef(quel, nullptr));
  // The connection is gone after its release, so the fixture's member must not keep pointing at
  // it.
  quel = nullptr;
  EXPECT_EQ(1, second.count);
}

TEST_F(Connection, VersionAndBadHandles) {
  unsigned long version = 0;
  EXPECT_EQ(aErrNone, AERR(aQuel_GetVersion(quel, &version, ERR)));
  EXPECT_EQ(0x21000001UL, version);
  EXPECT_EQ(aErrParam, AERR(aQuel_GetVersion(quel, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_GetNamedLibRef(nullptr, "x", ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_ReleaseLibRef(nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aQuel_DebugLine(quel, nullptr, ERR)));
}

class DebugFile : public FwSandbox {};

TEST_F(DebugFile, WrittenOnlyWhenItExists) {
  aQuel* quel = nullptr;
  // The debug file's name is "QuelDebug" plus the connection's name. With no such file present,
  // lines are dropped and none is created.
  ASSERT_EQ(0, aQuel_GetNamedLibRef(&quel, "none", nullptr));
  aQuel_DebugLine(quel, "nobody reads this", nullptr);
  ASSERT_EQ(0, aQuel_ReleaseLibRef(quel, nullptr));
  EXPECT_EQ("<missing>", readFile("QuelDebugnone"));

  // A 100-character name is cut to 79.
  std::string name(100, 'n');
  // An empty file is enough to switch logging on, but it has to exist before the connection is
  // opened, as the opening itself is among the lines expected below.
  writeFile("QuelDebug" + name.substr(0, 79), "");
  ASSERT_EQ(0, aQuel_GetNamedLibRef(&quel, name.c_str(), nullptr));
  Wire module;
  aStreamRef stream = nullptr;
  ASSERT_EQ(0, aStream_Create(lib, Wire::get, nullptr, Wire::write, nullptr, &module, &stream, nullptr));
  ASSERT_EQ(0, aQuel_SetStream(quel, stream, aQuelModuleStream, nullptr));
  // One whole packet followed by a lone 3. The first call returns the packet; the second meets the
  // odd address byte and logs the loss of synchronisation.
  module.push({0x04, 0x03, 0x1B, 0x02, 0x01, 0x03});
  aPacket* packet = nullptr;
  ASSERT_EQ(0, aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, nullptr));
  aPacket_Destroy(quel, packet, nullptr);
  aQuel_GetPacket(quel, nullptr, nullptr, 0, &packet, nullptr);
  aQuel_DebugLine(quel, "a line of my own", nullptr);
  // The log is read only after the release, because the last two expected lines are written while
  // the connection closes.
  ASSERT_EQ(0, aQuel_ReleaseLibRef(quel, nullptr));
  std::string log = readFile("QuelDebug" + name.substr(0, 79));
  // Searching for ": " plus the text skips the timestamp in front of each line. The order of the
  // lines is not checked.
  for (const char* line : {"QuelDebug file with timestamps in ~msec.", "aQuel Library Opened",
                           "aQuel Module Stream Changing", "aQuel Stream Set", "< 04:cmdDIG_IO(02, 01)",
                           "aQuel Sync Lost", "a line of my own", "aQuel Stream Destroyed", "aQuel Library Closed"})
    EXPECT_NE(std::string::npos, log.find(std::string(": ") + line)) << line << "\n" << log;
  EXPECT_EQ("<missing>", readFile("QuelDebug" + name));
}

}  // namespace
