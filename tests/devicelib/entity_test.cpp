// The entity core: EntityClass exchanges through a Module's Link against a
// simulated device over TCP.

#include <functional>
#include <string>

#include "api_fixture.h"

namespace {

using namespace apitest;

// An entity with the protected exchanges opened up for the tests.
class TestEntity : public EntityClass {
 public:
  using EntityClass::awaitUEI32Val;
  using EntityClass::getUEI;
  using EntityClass::receivePacket;
  using EntityClass::sendPacket;
  using EntityClass::setUEI;
  // Readable on an unbound entity as well, where it is 0.
  uint8_t command() const { return zit->command; }
};

// Connects one module to one simulated device and binds system_ to its system entity at index 0.
// SetUp has to run in this order: the port comes from the running simulator, and the entity needs
// the module.
class EntityExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<korvsim::SimulatedDevice>(deviceConfig());
    module_ = std::make_unique<Module>(kModule, kModel);
    ASSERT_EQ(module_->connectFromSpec(tcpSpec(sim_->port())), aErrNone);
    // The frame sent on connecting must have arrived before a test starts, or it could mix with
    // the traffic the test looks at.
    ASSERT_TRUE(waitReceived(device(), 0xAF, {1}));
    system_.init(module_.get(), kSys, 0);
  }

  korvsim::Device& device() { return sim_->device(); }

  // Replies of option `option` of the system entity become `data`.
  void replyWith(uint8_t option, Bytes data) {
    // The bytes are captured by value because the callback runs later, when the parameter of
    // replyWith is gone.
    device().rewriteReplies(kSys, option, [data](const Bytes&) { return data; });
  }

  // Members are destroyed in reverse order, so the entity and the module go while the device they
  // talk to still exists. Keep the simulator first.
  std::unique_ptr<korvsim::SimulatedDevice> sim_;
  std::unique_ptr<Module> module_;
  TestEntity system_;
};

TEST(Entity, UnboundEntityAndNullOutputsSendNothing) {
  TestEntity entity;
  EXPECT_EQ(entity.getIndex(), 0);
  EXPECT_EQ(entity.command(), 0);
  uint8_t b = 0;
  uint16_t s = 0;
  uint32_t i = 0;
  uei u{};
  // One closure for each exchange and overload lets a single loop demand the same refusal from all
  // of them, and the label names the one that fails. The outputs passed are valid, so aErrResource
  // can only come from the missing module.
  const std::vector<std::pair<const char*, std::function<aErr()>>> calls = {
      {"callUEI", [&] { return entity.callUEI(1); }},
      {"setUEI8", [&] { return entity.setUEI8(1, 2); }},
      {"setUEI8 sub", [&] { return entity.setUEI8(1, 0, 2); }},
      {"setUEI16", [&] { return entity.setUEI16(1, 2); }},
      {"setUEI32", [&] { return entity.setUEI32(1, 2); }},
      {"setUEI32 sub", [&] { return entity.setUEI32(1, 0, 2); }},
      {"getUEI8", [&] { return entity.getUEI8(1, &b); }},
      {"getUEI8 sub", [&] { return entity.getUEI8(1, 0, &b); }},
      {"getUEI16", [&] { return entity.getUEI16(1, &s); }},
      {"getUEI16 sub", [&] { return entity.getUEI16(1, 0, &s); }},
      {"getUEI32", [&] { return entity.getUEI32(1, &i); }},
      {"getUEI32 sub", [&] { return entity.getUEI32(1, 0, &i); }},
      {"getUEI", [&] { return entity.getUEI(1, &u); }},
      {"setUEI", [&] { return entity.setUEI(1, &u); }},
      {"awaitUEI32Val", [&] { return entity.awaitUEI32Val(1, &i, 0); }},
      {"drainUEI", [&] { return entity.drainUEI(1); }},
      {"sendPacket", [&] { return entity.sendPacket(0x17, 0, nullptr); }},
      {"receivePacket", [&] { uint8_t n = 0, d[28]; return entity.receivePacket(nullptr, &n, d); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), aErrResource) << what;

  Module module(kModule, kModel);  // bound, but not connected
  entity.init(&module, kSys, 3);
  EXPECT_EQ(entity.getIndex(), 3);
  // The module has no connection yet, so aErrParam shows that the null check comes before the link
  // is used. The last call passes a valid pointer and gets as far as aErrConnection.
  EXPECT_EQ(entity.getUEI8(1, nullptr), aErrParam);
  EXPECT_EQ(entity.getUEI16(1, 0, nullptr), aErrParam);
  EXPECT_EQ(entity.getUEI32(1, nullptr), aErrParam);
  EXPECT_EQ(entity.awaitUEI32Val(1, nullptr, 0), aErrParam);
  EXPECT_EQ(entity.getUEI32(1, &i), aErrConnection);
}

TEST_F(EntityExchange, RequestsOnTheWire) {
  struct Case {
    const char* what;
    std::function<aErr(TestEntity&)> call;
    Bytes wire;
  };
  uint8_t b;
  uint16_t s;
  uint32_t i;
  // A request is the command, the option with its operation flag, 0x20 plus the index, an optional
  // subindex and the value in big-endian order. Sets and calls add 0x80, gets add 0x40: option
  // 0x1D becomes 0x9D in a set, and 0x1F becomes 0x5F in a get. A get does not state its width, so
  // the 8-bit and 16-bit gets of 0x1F look the same on the wire; the width is checked on the
  // reply.
  const Case cases[] = {
      {"call", [](TestEntity& e) { return e.callUEI(0x0A); }, {0x03, 0x8A, 0x20}},
      {"8-bit set", [](TestEntity& e) { return e.setUEI8(0x04, 1); }, {0x03, 0x84, 0x20, 1}},
      {"16-bit set", [](TestEntity& e) { return e.setUEI16(0x1B, 0x1234); }, {0x03, 0x9B, 0x20, 0x12, 0x34}},
      {"32-bit set", [](TestEntity& e) { return e.setUEI32(0x19, 0x01020304); }, {0x03, 0x99, 0x20, 1, 2, 3, 4}},
      {"8-bit set, subindex", [](TestEntity& e) { return e.setUEI8(0x1C, 5, 7); }, {0x03, 0x9C, 0x20, 5, 7}},
      {"32-bit set, subindex",
       [](TestEntity& e) { return e.setUEI32(0x1D, 5, 0xA0B0C0D0); },
       {0x03, 0x9D, 0x20, 5, 0xA0, 0xB0, 0xC0, 0xD0}},
      {"8-bit get", [&](TestEntity& e) { return e.getUEI8(0x08, &b); }, {0x03, 0x48, 0x20}},
      {"16-bit get", [&](TestEntity& e) { return e.getUEI16(0x1E, &s); }, {0x03, 0x5E, 0x20}},
      {"32-bit get", [&](TestEntity& e) { return e.getUEI32(0x07, &i); }, {0x03, 0x47, 0x20}},
      {"8-bit get, subindex", [&](TestEntity& e) { return e.getUEI8(0x1F, 2, &b); }, {0x03, 0x5F, 0x20, 2}},
      {"16-bit get, subindex", [&](TestEntity& e) { return e.getUEI16(0x1F, 2, &s); }, {0x03, 0x5F, 0x20, 2}},
      {"32-bit get, subindex", [&](TestEntity& e) { return e.getUEI32(0x07, 2, &i); }, {0x03, 0x47, 0x20, 2}},
  };
  for (const auto& c : cases) {
    c.call(system_);  // the device may refuse options it lacks: only the request matters here
    EXPECT_TRUE(waitReceived(device(), kModule, c.wire)) << c.what;
  }
  // The index goes into the specifier.
  TestEntity third;
  third.init(module_.get(), 0x22, 3);
  third.callUEI(0x01);
  EXPECT_TRUE(waitReceived(device(), kModule, {0x22, 0x81, 0x23}));
}

TEST_F(EntityExchange, GetsAndSetsReachTheDeviceValues) {
  uint8_t model = 0;
  uint32_t serial = 0, limit = 0;
  EXPECT_EQ(system_.getUEI8(0x08, &model), aErrNone);
  EXPECT_EQ(model, kModel);
  EXPECT_EQ(system_.getUEI32(0x09, &serial), aErrNone);
  EXPECT_EQ(serial, kSerial);
  EXPECT_EQ(system_.setUEI32(0x19, 0x01020304), aErrNone);
  EXPECT_EQ(device().value(kSys, 0x19), 0x01020304u);
  EXPECT_EQ(system_.getUEI32(0x19, &limit), aErrNone);
  EXPECT_EQ(limit, 0x01020304u);
  EXPECT_EQ(system_.setUEI8(0x04, 1), aErrNone);
  EXPECT_EQ(system_.callUEI(0x0A), aErrNone);
  // A reply repeats the command and the option without the request's flag, then a byte that is 0
  // on success, then the value. 0xBE, 0xEF must be read as 0xBEEF.
  replyWith(0x1E, {kSys, 0x1E, 0, 0xBE, 0xEF});
  uint16_t word = 0;
  EXPECT_EQ(system_.getUEI16(0x1E, &word), aErrNone);
  EXPECT_EQ(word, 0xBEEF);
}

TEST_F(EntityExchange, ErrorRepliesAndRepliesOfTheWrongWidthLeaveTheOutputAlone) {
  struct Case {
    const char* what;
    Bytes reply;  // of option 7, the 32-bit version
    aErr result;
  };
  // The third byte tells the outcome. With 0x80 the next byte is the error code, and a code of 0
  // still becomes aErrUnknown so that a flagged error cannot pass for success. Without the flag,
  // exactly four value bytes must follow. The longer labels count the whole reply: "6 bytes" is
  // three header bytes and three of value.
  const Case cases[] = {
      {"device error 21", {kSys, 0x07, 0x80, 21}, aErrUnimplemented},
      {"error flag with code 0", {kSys, 0x07, 0x80, 0}, aErrUnknown},
      // Codes past the named ones come through as the device sent them.
      {"device error 64", {kSys, 0x07, 0x80, 0x40}, static_cast<aErr>(0x40)},
      {"device error 228", {kSys, 0x07, 0x80, 0xE4}, static_cast<aErr>(0xE4)},
      {"error reply without its code", {kSys, 0x07, 0x80}, aErrPacket},
      {"no value", {kSys, 0x07, 0x00}, aErrPacket},
      {"8-bit value", {kSys, 0x07, 0x00, 1}, aErrPacket},
      {"16-bit value", {kSys, 0x07, 0x00, 1, 2}, aErrPacket},
      {"6 bytes", {kSys, 0x07, 0x00, 1, 2, 3}, aErrPacket},
      {"8 bytes", {kSys, 0x07, 0x00, 1, 2, 3, 4, 5}, aErrPacket},
  };
  for (const auto& c : cases) {
    device().clearFaults();
    replyWith(0x07, c.reply);
    uint32_t out = 0xCAFEF00D;
    EXPECT_EQ(system_.getUEI32(0x07, &out), c.result) << c.what;
    EXPECT_EQ(out, 0xCAFEF00Du) << c.what;
  }
  device().clearFaults();
  uint8_t narrow = 0x5A;
  // Option 0x09 is the serial number, four bytes wide. The narrower get reports a packet error
  // instead of handing out one byte of it.
  EXPECT_EQ(system_.getUEI8(0x09, &narrow), aErrPacket) << "a 32-bit answer to an 8-bit get";
  EXPECT_EQ(narrow, 0x5A);
  device().forceError(kSys, 0x04, 26);
  EXPECT_EQ(system_.setUEI8(0x04, 1), aErrIndexRange);
  EXPECT_EQ(system_.callUEI(0x3F), aErrInvalidOption) << "the device's own refusal";
}

TEST_F(EntityExchange, SetReplyMustCarryOptionC0) {
  // The device answers the save call with the request's option byte, 0x8A.
  replyWith(0x0A, {kSys, 0x8A, 0x00});
  // A reply with the wrong option byte is not taken as a malformed answer. It matches nothing the
  // call waits for, so the call runs out its full second as if the device were silent.
  const uint64_t ms = timed([&] { EXPECT_EQ(system_.callUEI(0x0A), aErrTimeout); });
  EXPECT_GE(ms, 900u);
  EXPECT_LE(ms, 3000u);
}

TEST_F(EntityExchange, NoReplyWithinASecondIsATimeout) {
  device().dropReplies(kSys, 0x09);
  uint32_t serial = 7;
  const uint64_t ms = timed([&] { EXPECT_EQ(system_.getUEI32(0x09, &serial), aErrTimeout); });
  EXPECT_EQ(serial, 7u);
  // The lower limit shows that the call really waited. It lies slightly under a second to allow
  // for timer granularity, and the upper one leaves room for a busy machine.
  EXPECT_GE(ms, 900u);
  EXPECT_LE(ms, 3000u);
}

TEST_F(EntityExchange, LateReplyIsDroppedAndNeverTakenForTheNextAnswer) {
  device().setValue(kSys, 0x19, 0, 111);
  // 1500 ms is longer than the one-second wait, so the first get gives up about half a second
  // before its reply of 111 is sent.
  device().delayReplies(kSys, 0x19, 1500ms);
  uint32_t value = 0;
  EXPECT_EQ(system_.getUEI32(0x19, &value), aErrTimeout);
  // Waits until the device has sent the late reply. The frame starts with the module address and
  // the payload length, 7 for three header bytes and a four-byte value. Without this wait the
  // second get could finish before the old reply arrived, and nothing would be tested.
  ASSERT_TRUE(device().log().waitFor(Direction::Sent, korvsim::frameStartsWith({kModule, 7, kSys, 0x19}), 2000ms));
  aTime_MSSleep(50);  // the late reply is queued on the host by now
  device().clearFaults();
  // The value changes between the two gets, so an answer of 111 would give away the stale reply.
  device().setValue(kSys, 0x19, 0, 222);
  EXPECT_EQ(system_.getUEI32(0x19, &value), aErrNone);
  EXPECT_EQ(value, 222u);
}

TEST_F(EntityExchange, AwaitTakesAReportWithoutSendingAndDrainDiscardsIt) {
  const Bytes report = frameFrom(kModule, {kSys, 0x02, 0x00, 0, 0, 1, 2});
  device().injectBytes(report);
  uint32_t value = 0;
  EXPECT_EQ(system_.awaitUEI32Val(0x02, &value, 0), aErrNone);
  EXPECT_EQ(value, 0x0102u);

  // A report is judged by the same rules as a reply: the error flag yields the device's code, and
  // a value of the wrong width is a packet error.
  device().injectBytes(frameFrom(kModule, {kSys, 0x02, 0x80, 21}));
  EXPECT_EQ(system_.awaitUEI32Val(0x02, &value, 0), aErrUnimplemented);
  device().injectBytes(frameFrom(kModule, {kSys, 0x02, 0x00, 9}));
  EXPECT_EQ(system_.awaitUEI32Val(0x02, &value, 0), aErrPacket) << "not a 32-bit value";

  device().injectBytes(report);
  // Frames on one connection arrive in order, so once the marker has been received the report
  // before it is waiting on the host. Without the marker, drainUEI could run on an empty queue and
  // the report would then satisfy the await below.
  device().injectBytes(frameFrom(kModule, {0x7E, 0x7E}));
  const uint8_t marker[2] = {0x7E, 0x7E};
  uint8_t length = 2, data[28];
  ASSERT_EQ(system_.receivePacket(marker, &length, data), aErrNone);  // the report is queued by now
  EXPECT_EQ(system_.drainUEI(0x02), aErrNone);
  value = 5;
  EXPECT_EQ(system_.awaitUEI32Val(0x02, &value, 0), aErrTimeout);
  EXPECT_EQ(value, 5u);
}

TEST_F(EntityExchange, RawPacketsGoToTheBoundModule) {
  const uint8_t payload[3] = {1, 2, 3};
  EXPECT_EQ(system_.sendPacket(0x17, sizeof payload, payload), aErrNone);
  const uint8_t match[1] = {0x17};
  // length works both ways: it goes in as the number of bytes to match, here 1, and comes out as
  // the size of the packet received, here 4. The buffer has room for a full 28-byte payload.
  uint8_t length = 1, data[28] = {};
  EXPECT_EQ(system_.receivePacket(match, &length, data), aErrNone);
  EXPECT_EQ(Bytes(data, data + length), Bytes({0x17, 1, 2, 3}));
}

TEST_F(EntityExchange, FollowsTheModuleAddress) {
  // The entity is not bound again after either change, so the timeout and the later success show
  // that the address is taken from the module at each exchange, not copied by init().
  module_->setModuleAddress(4);
  uint8_t model = 0;
  EXPECT_EQ(system_.getUEI8(0x08, &model), aErrTimeout) << "nobody answers at 4";
  module_->setModuleAddress(kModule);
  EXPECT_EQ(system_.getUEI8(0x08, &model), aErrNone);
  EXPECT_EQ(model, kModel);
}

}  // namespace
