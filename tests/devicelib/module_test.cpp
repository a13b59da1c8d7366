// Modules against simulated devices over TCP: connecting, auto-networking,
// sharing a connection, the echo test and introspection.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "api_fixture.h"

namespace {

using namespace apitest;

// Adds nothing to EntityClass. A test binds it to a module with init and then reads by option
// number: 0x08 is the model, 0x09 the serial number.
class SystemEntity : public EntityClass {};

// The empty prefix matches any data, so this counts all frames sent to address 0xAD since the log
// was started or cleared.
size_t addressQueries(korvsim::Device& device) { return received(device, 0xAD, {}).size(); }

TEST(ModuleConnect, AutoNetworkingAdoptsTheAddressTheDeviceReports) {
  struct Case {
    const char* what;
    uint8_t deviceAddress;
    uint8_t moduleAddress;
    bool autoNetworking;
    uint8_t expected;
  };
  const Case cases[] = {
      {"device at 6, module built with 2", 6, 2, true, 6},
      {"auto-networking off", 6, 2, false, 2},
      {"the same address", 2, 2, true, 2},
  };
  for (const auto& c : cases) {
    korvsim::SimulatedDevice sim(deviceConfig(c.deviceAddress));
    Module module(c.moduleAddress, kModel);
    // Must come before connecting, because the address is queried within connectFromSpec.
    module.setNetworkingMode(c.autoNetworking);
    ASSERT_EQ(module.connectFromSpec(tcpSpec(sim.port())), aErrNone) << c.what;
    EXPECT_EQ(module.getModuleAddress(), c.expected) << c.what;
    // An answered query is not repeated, and with the mode off none is sent.
    EXPECT_EQ(addressQueries(sim.device()), c.autoNetworking ? 1u : 0u) << c.what;
    // Entities follow the module's address from their next call on.
    SystemEntity system;
    system.init(&module, kSys, 0);
    uint8_t model = 0;
    // The device answers only at its own address. With auto-networking off the module keeps 2
    // while the device sits at 6, so the connection stands but the request times out.
    EXPECT_EQ(system.getUEI8(0x08, &model), c.expected == c.deviceAddress ? aErrNone : aErrTimeout) << c.what;
  }
}

TEST(ModuleConnect, AutoNetworkingGivesUpAfterFourUnansweredQueries) {
  korvsim::SimulatedDevice sim(deviceConfig(6));
  // Set before connecting, so that none of the address queries gets an answer.
  sim.device().setSilent(true);
  Module module(2, kModel);
  // Preset to an error that is not expected, so the check cannot pass on a value the call never
  // returned.
  aErr err = aErrUnknown;
  const uint64_t ms = timed([&] { err = module.connectFromSpec(tcpSpec(sim.port())); });
  EXPECT_EQ(err, aErrNone) << "the link runs; only the address stays";
  EXPECT_EQ(module.getModuleAddress(), 2);
  EXPECT_EQ(addressQueries(sim.device()), 4u);
  // Four queries of about a second each, less 100 ms of slack.
  EXPECT_GE(ms, 3900u);
  EXPECT_LE(ms, 9000u);
}

TEST(ModuleConnect, ConnectFailureLeavesTheAddressAfterFourQuickQueries) {
  linkSpec nowhere = tcpSpec(1);
  // The invalid type is what makes the connection fail; the port number plays no part in the
  // result.
  nowhere.type = INVALID;
  Module module(2, kModel);
  aErr err = aErrUnknown;
  const uint64_t ms = timed([&] { err = module.connectFromSpec(nowhere); });
  // The error of the failed connection is returned, not that of the address queries tried after
  // it.
  EXPECT_EQ(err, aErrConnection);
  EXPECT_EQ(module.getModuleAddress(), 2);
  // The pauses add up to 20 ms, with 5 ms of slack. The upper limit shows that the one-second
  // waits for an answer are skipped: four of them would take about 4 seconds.
  EXPECT_GE(ms, 15u) << "four 5 ms pauses";
  EXPECT_LE(ms, 1000u);
}

class ModuleTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<korvsim::SimulatedDevice>(deviceConfig());
    module_ = std::make_unique<Module>(kModule, kModel);
    ASSERT_EQ(module_->connectFromSpec(tcpSpec(sim_->port())), aErrNone);
    // The test body starts only after this frame has arrived, so it cannot turn up later among the
    // frames a test counts.
    ASSERT_TRUE(waitReceived(device(), 0xAF, {1}));
  }
  korvsim::Device& device() { return sim_->device(); }

  // Declared first and so destroyed last: the module disconnects while its device still exists.
  std::unique_ptr<korvsim::SimulatedDevice> sim_;
  std::unique_ptr<Module> module_;
};

TEST_F(ModuleTcp, ConnectingAConnectedModuleIsRefused) {
  Module other(8, kModel);
  struct Case {
    const char* what;
    std::function<aErr()> call;
    aErr result;
    uint64_t maxMs;
  };
  // Arguments are checked before the state: serial number 0 gives aErrParam even though the module
  // is connected, while valid arguments give aErrBusy.
  const Case cases[] = {
      {"connect with serial number 0", [&] { return module_->connect(TCPIP, 0); }, aErrParam, 500},
      {"connect", [&] { return module_->connect(TCPIP, kSerial); }, aErrBusy, 500},
      {"discoverAndConnect", [&] { return module_->discoverAndConnect(TCPIP, 0); }, aErrBusy, 500},
      {"connectFromSpec", [&] { return module_->connectFromSpec(tcpSpec(1)); }, aErrBusy, 500},
      {"connectThroughLinkModule", [&] { return module_->connectThroughLinkModule(&other); }, aErrBusy, 500},
      {"connectThroughLinkModule with no module", [&] { return other.connectThroughLinkModule(nullptr); },
       aErrParam, 500},
  };
  for (const auto& c : cases) {
    aErr err = aErrUnknown;
    // The time limit is part of the check. A call that started a discovery before noticing the
    // existing connection would return the same code, but late.
    EXPECT_LE(timed([&] { err = c.call(); }), c.maxMs) << c.what << ": no discovery";
    EXPECT_EQ(err, c.result) << c.what;
  }
  EXPECT_TRUE(module_->isConnected());
  linkSpec spec;
  ASSERT_EQ(module_->getLinkSpecifier(&spec), aErrNone);
  // One of the refused calls named port 1, so finding the original port shows that the specifier
  // was not overwritten.
  EXPECT_EQ(spec.t.ip.ip_port, sim_->port()) << "the connection and specifier stay";
}

TEST_F(ModuleTcp, DisconnectAndReconnect) {
  EXPECT_EQ(module_->getStatus(), RUNNING);
  EXPECT_EQ(module_->disconnect(), aErrNone);
  EXPECT_FALSE(module_->isConnected());
  // Without a connection the status is UNKNOWN_ERROR, so it cannot be used to tell a deliberate
  // disconnect from a fault.
  EXPECT_EQ(module_->getStatus(), UNKNOWN_ERROR);
  uint8_t count = 0;
  EXPECT_EQ(module_->classQuantity(kSys, &count), aErrConnection);
  // The last byte of this frame tells the device whether a host is there: 0 on disconnecting, 1
  // after connecting.
  EXPECT_TRUE(device().log().waitFor(Direction::Received, korvsim::frameEquals({0xAF, 1, 0}), 2000ms));
  // Taken before reconnecting, because the log still holds the query from the first connection.
  const size_t queries = addressQueries(device());
  EXPECT_EQ(module_->reconnect(), aErrNone);
  EXPECT_TRUE(module_->isConnected());
  EXPECT_EQ(addressQueries(device()), queries + 1) << "auto-networking after reconnecting";
  EXPECT_TRUE(device().log().waitFor(Direction::Received, korvsim::frameEquals({0xAF, 1, 1}), 2000ms));
  // The count is cumulative: the connection from SetUp and the one from reconnect.
  EXPECT_EQ(device().linkStats().connections, 2u);
}

TEST_F(ModuleTcp, ConnectThroughAnotherModuleSharesItsLinkAndKeepsTheAddress) {
  Module routed(8, kModel);
  // No address query is made on this path. If it were, the module would take over the device's
  // address and lose the 8 it was built with.
  EXPECT_EQ(routed.connectThroughLinkModule(module_.get()), aErrNone);
  EXPECT_TRUE(routed.isConnected());
  EXPECT_EQ(routed.getModuleAddress(), 8);
  routed.setModuleAddress(0x22);
  EXPECT_EQ(routed.getModuleAddress(), 0x22);
  EXPECT_EQ(addressQueries(device()), 1u) << "only the first module asked";
  EXPECT_EQ(device().linkStats().connections, 1u);
  linkSpec a, b;
  ASSERT_EQ(module_->getLinkSpecifier(&a), aErrNone);
  ASSERT_EQ(routed.getLinkSpecifier(&b), aErrNone);
  EXPECT_EQ(a.t.ip.ip_port, b.t.ip.ip_port);

  // The module to connect through must itself have a link specifier, and one that never connected
  // has none.
  Module unconnected(4, kModel);
  Module other(6, kModel);
  EXPECT_EQ(other.connectThroughLinkModule(&unconnected), aErrNotFound) << "no specifier to copy";
}

TEST_F(ModuleTcp, TwoModulesShareOneLinkAndEachGetsItsOwnReplies) {
  // Same address and model as the first, so a reply cannot be assigned to its module by address.
  Module second(kModule, kModel);
  ASSERT_EQ(second.connectThroughLinkModule(module_.get()), aErrNone);
  SystemEntity a, b;
  a.init(module_.get(), kSys, 0);
  b.init(&second, kSys, 0);
  // Both threads count their errors here, hence the atomic. The threads read different options,
  // serial number and model, so a reply delivered to the wrong caller shows up as a wrong value or
  // an error.
  std::atomic<int> wrong{0};
  constexpr int kRounds = 40;
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      uint32_t serial = 0;
      if (b.getUEI32(0x09, &serial) != aErrNone || serial != kSerial) ++wrong;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    uint8_t model = 0;
    if (a.getUEI8(0x08, &model) != aErrNone || model != kModel) ++wrong;
  }
  // Has to come before the result is read and before the first module is deleted, while no request
  // is under way.
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(device().linkStats().connections, 1u);

  // The connection belongs to all its users together: deleting the module that opened it must not
  // close it for the other.
  module_.reset();  // the first user goes; the second keeps the connection
  uint32_t serial = 0;
  EXPECT_EQ(b.getUEI32(0x09, &serial), aErrNone);
  EXPECT_EQ(serial, kSerial);
}

TEST_F(ModuleTcp, EchoComesBackUnchanged) {
  // One byte more than the longest echo allowed, so that the refused length of 28 still refers to
  // real data.
  uint8_t data[28];
  for (uint8_t i = 0; i < 28; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  struct Case {
    const char* what;
    uint8_t length;
    std::function<void(korvsim::Device&)> fault;
    aErr result;
  };
  auto none = [](korvsim::Device&) {};
  // 27 bytes are the most that is accepted, and an empty echo is valid. An altered reply and a
  // shortened one both give aErrIO; only a missing one gives aErrTimeout.
  const Case cases[] = {
      {"3 bytes", 3, none, aErrNone},
      {"no bytes", 0, none, aErrNone},
      {"27 bytes", 27, none, aErrNone},
      {"28 bytes", 28, none, aErrParam},
      {"a byte changed", 3,
       [](korvsim::Device& d) {
         d.rewriteReplies(0x17, std::nullopt, [](const Bytes& r) {
           Bytes out = r;
           // Flips the lowest bit of the last byte: of A0, A1, A2 the device returns A0, A1, A3.
           out.back() ^= 1;
           return out;
         });
       },
       aErrIO},
      {"a byte short", 3,
       [](korvsim::Device& d) { d.rewriteReplies(0x17, std::nullopt, [](const Bytes& r) { return Bytes(r.begin(), r.end() - 1); }); },
       aErrIO},
      {"no answer", 3, [](korvsim::Device& d) { d.dropReplies(0x17); }, aErrTimeout},
  };
  for (const auto& c : cases) {
    // Faults stay in force until cleared, so each case removes those of the one before.
    device().clearFaults();
    c.fault(device());
    device().log().clear();
    EXPECT_EQ(module_->debug(data, c.length), c.result) << c.what;
    if (c.result == aErrParam) {
      aTime_MSSleep(50);
      EXPECT_TRUE(received(device(), kModule, {0x17}).empty()) << c.what << ": nothing sent";
    }
  }
  module_->disconnect();
  EXPECT_EQ(module_->debug(data, 3), aErrConnection);
}

TEST_F(ModuleTcp, IntrospectionAsksWhatTheModuleHas) {
  device().setEntityGroup(kSys, 0, 7);
  // The flag 0x40 asks whether the option can be read and 0x80 whether it can be set. The four
  // calls show how a negative answer is told apart by its reason: operation, index or entity.
  EXPECT_EQ(module_->hasUEI(kSys, 0x09, 0, 0x40), aErrNone);
  EXPECT_EQ(module_->hasUEI(kSys, 0x09, 0, 0x80), aErrInvalidOption) << "the serial number cannot be set";
  EXPECT_EQ(module_->hasUEI(kSys, 0x04, 1, 0), aErrIndexRange);
  EXPECT_EQ(module_->hasUEI(0x7E, 0x01, 0, 0), aErrInvalidEntity);
  // The request lists what is asked in the order of the arguments: entity command, option, index
  // and flags.
  EXPECT_TRUE(waitReceived(device(), kModule, {0x49, 1, kSys, 0x09, 0, 0x40}));

  struct Case {
    const char* what;
    std::function<aErr(uint8_t*)> call;
    uint8_t expected;
  };
  const Case cases[] = {
      {"systems", [&](uint8_t* n) { return module_->classQuantity(kSys, n); }, 1},
      {"unknown entities", [&](uint8_t* n) { return module_->classQuantity(0x7E, n); }, 0},
      {"sub-entities", [&](uint8_t* n) { return module_->subClassQuantity(kSys, 0, n); }, 0},
      {"group", [&](uint8_t* n) { return module_->entityGroup(kSys, 0, n); }, 7},
  };
  for (const auto& c : cases) {
    // No case expects 99, so the answers that are 0 are known to have been written by the call.
    uint8_t value = 99;
    EXPECT_EQ(c.call(&value), aErrNone) << c.what;
    EXPECT_EQ(value, c.expected) << c.what;
    EXPECT_EQ(c.call(nullptr), aErrParam) << c.what;
  }
  // Replies that do not echo the request, or are not of its length.
  const std::vector<std::pair<const char*, korvsim::ReplyRewrite>> faults = {
      {"other command echoed", [](const Bytes& r) { Bytes o = r; o[2] ^= 1; return o; }},
      {"a byte longer", [](const Bytes& r) { Bytes o = r; o.push_back(1); return o; }},
      {"a byte short", [](const Bytes& r) { return Bytes(r.begin(), r.end() - 1); }},
  };
  // A reply counts only if it repeats the request and has the right length. Anything else gives
  // aErrUnknown and sets the output to 0, so a caller who ignores the error sees no entities
  // rather than a stray number.
  for (const auto& [what, rewrite] : faults) {
    device().clearFaults();
    device().rewriteReplies(0x49, std::nullopt, rewrite);
    for (const auto& c : cases) {
      uint8_t value = 99;
      EXPECT_EQ(c.call(&value), aErrUnknown) << what << ", " << c.what;
      EXPECT_EQ(value, 0) << what << ", " << c.what;
    }
    EXPECT_EQ(module_->hasUEI(kSys, 0x09, 0, 0x40), aErrUnknown) << what;
  }
  device().clearFaults();
  device().log().clear();
  // At most one of 0x40 and 0x80 may be set. 0xC0 has both, and 0x01 and 0x20 lie outside the two.
  // A flag of 0 is accepted, as two calls above show.
  EXPECT_EQ(module_->hasUEI(kSys, 0x09, 0, 0xC0), aErrParam);
  EXPECT_EQ(module_->hasUEI(kSys, 0x09, 0, 0x01), aErrParam);
  EXPECT_EQ(module_->hasUEI(kSys, 0x09, 0, 0x20), aErrParam);
  aTime_MSSleep(50);
  EXPECT_TRUE(received(device(), kModule, {0x49}).empty()) << "refused flags send nothing";

  module_->disconnect();
  uint8_t count = 99;
  EXPECT_EQ(module_->classQuantity(kSys, &count), aErrConnection);
  // The output is cleared on a lost connection too, not left at 99.
  EXPECT_EQ(count, 0);
}

TEST_F(ModuleTcp, PacketLogGoesThroughTheLink) {
  Module fresh(kModule, kModel);
  // A module that was never connected answers aErrConfiguration to both calls. Once a link exists,
  // the answer comes from its log state, hence aErrParam for a log that is not on.
  EXPECT_EQ(fresh.enablePacketLog("/tmp/never.log"), aErrConfiguration);
  EXPECT_EQ(fresh.disablePacketLog(), aErrConfiguration);
  EXPECT_EQ(module_->disablePacketLog(), aErrParam) << "never enabled";
}

}  // namespace
