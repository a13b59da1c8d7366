// The hub worker's commands: the request bytes each slot puts on the wire,
// as the simulated hub logs them, the data-speed echo, failures and reset.
#include <algorithm>
#include <functional>

#include "hub_rig.h"

namespace {

using namespace hub_test;
using Events = std::vector<std::string>;

struct Command {
  const char* name;
  std::function<void(QuelWorker&)> call;
  std::string request;  // data bytes: command, option, index, subindex/value
  Events events;        // what the worker emitted besides
};

TEST(HubCommands, EverySlotSendsItsRequest) {
  const Command commands[] = {
      {"data on", [](QuelWorker& w) { w.changeUSBPortDataState(2, true); }, "12 83 20 02", {}},
      {"data off", [](QuelWorker& w) { w.changeUSBPortDataState(2, false); }, "12 84 20 02", {}},
      {"super speed on", [](QuelWorker& w) { w.Slot_userChangedUSBDataState_SS(2, true); }, "12 97 20 02",
       {"speed:2=2"}},
      {"super speed off", [](QuelWorker& w) { w.Slot_userChangedUSBDataState_SS(2, false); }, "12 98 20 02",
       {"speed:2=1"}},
      {"high speed on", [](QuelWorker& w) { w.Slot_userChangedUSBDataState_HS(2, true); }, "12 95 20 02",
       {"speed:2=1"}},
      {"high speed off", [](QuelWorker& w) { w.Slot_userChangedUSBDataState_HS(2, false); }, "12 96 20 02",
       {"speed:2=2"}},
      {"power on", [](QuelWorker& w) { w.changeUSBPortPowerState(7, true); }, "12 85 20 07", {}},
      {"power off", [](QuelWorker& w) { w.changeUSBPortPowerState(7, false); }, "12 86 20 07", {}},
      {"port on", [](QuelWorker& w) { w.changeUSBPortEnableState(1, true); }, "12 81 20 01", {}},
      {"port off", [](QuelWorker& w) { w.changeUSBPortEnableState(1, false); }, "12 82 20 01", {}},
      {"port mode 1", [](QuelWorker& w) { w.changeUSBPortMode(3, true); }, "12 94 20 03 00 00 00 01", {}},
      {"port mode 0", [](QuelWorker& w) { w.changeUSBPortMode(3, false); }, "12 94 20 03 00 00 00 00", {}},
      {"current limit", [](QuelWorker& w) { w.changeUSBPortCurrentLimit(4, 1500000); }, "12 91 20 04 00 16 E3 60",
       {}},
      {"clear error", [](QuelWorker& w) { w.clearPortError(5); }, "12 8C 20 05", {}},
      {"upstream mode 255", [](QuelWorker& w) { w.changeUpstreamMode(255); }, "12 8E 20 FF", {}},
      {"upstream boost", [](QuelWorker& w) { w.changeUpstreamBoost(2); }, "12 92 20 02", {}},
      {"downstream boost", [](QuelWorker& w) { w.changeDownstreamBoost(1); }, "12 93 20 01", {}},
      {"enumeration delay", [](QuelWorker& w) { w.changeEnumerationDelay(500); }, "12 90 20 00 00 01 F4", {}},
      {"LED on", [](QuelWorker& w) { w.changeUserLed(true); }, "03 84 20 01", {}},
      {"LED off", [](QuelWorker& w) { w.changeUserLed(false); }, "03 84 20 00", {}},
      {"save", [](QuelWorker& w) { w.saveState(); }, "03 8A 20", {}},
      {"reset", [](QuelWorker& w) { w.resetDevice(); }, "03 8B 20", {}},
  };
  HubRig rig(19);
  rig.start();
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    const Events events = rig.run(c.call);
    EXPECT_EQ(rig.requests(), std::vector<std::string>{c.request});
    EXPECT_EQ(events, c.events);
  }
}

// A command's effect shows when a later poll reads the changed value.
TEST(HubCommands, EffectShowsInTheNextPoll) {
  HubRig rig(19);
  rig.start();
  rig.poll();
  rig.run([](QuelWorker& w) { w.changeUSBPortPowerState(1, false); });
  Events off = rig.poll();
  EXPECT_NE(std::find(off.begin(), off.end(), "volt:1=0,0"), off.end());
  EXPECT_NE(std::find(off.begin(), off.end(), "state:1=[ ],-1"), off.end());
  rig.run([](QuelWorker& w) { w.changeUSBPortPowerState(1, true); });
  Events on = rig.poll();
  EXPECT_NE(std::find(on.begin(), on.end(), "volt:1=5000000,450000"), on.end());
  EXPECT_NE(std::find(on.begin(), on.end(), "state:1=[ ATT CC ],2"), on.end());
}

TEST(HubCommands, SmallHubHasNoPerSpeedDataSwitches) {
  HubRig rig(17);
  rig.start();
  for (bool on : {true, false}) {
    EXPECT_TRUE(rig.run([on](QuelWorker& w) { w.Slot_userChangedUSBDataState_SS(1, on); }).empty());
    EXPECT_TRUE(rig.run([on](QuelWorker& w) { w.Slot_userChangedUSBDataState_HS(1, on); }).empty());
    EXPECT_TRUE(rig.requests().empty());
  }
}

TEST(HubCommands, FailuresAreLoggedWithTheirCode) {
  HubRig rig(19);
  rig.start();
  rig.device().forceError(cmd::kUSB, 0x06, korvsim::kErrBusy);
  rig.device().forceError(cmd::kUSB, 0x17, korvsim::kErrBusy);
  rig.device().forceError(kSys, 0x0A, korvsim::kErrIO);
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.changeUSBPortPowerState(2, false); }),
            Events{"log:Error changing port 2 power: 5"});
  // The echo goes out before the result is looked at.
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.Slot_userChangedUSBDataState_SS(6, true); }),
            (Events{"speed:6=2", "log:Error changing port 6 Super Speed data : 5"}));
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.saveState(); }), Events{"log:Error saving system state: 6"});
}

TEST(HubCommands, ResetAnsweredByATimeOutIsASuccess) {
  HubRig rig(19);
  rig.start();
  rig.device().dropReplies(kSys, 0x0B);
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.resetDevice(); }), Events{"log:Successful reset (timeout received)"});
  rig.device().clearFaults();
  rig.device().forceError(kSys, 0x0B, korvsim::kErrBusy);
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.resetDevice(); }), Events{"log:Error resetting hub: 5"});
}

TEST(HubCommands, CommandsWhileTheLinkIsDownAreDropped) {
  HubRig rig(19);
  rig.start();
  rig.unplug();
  rig.recorder.events.clear();
  rig.worker().changeUSBPortPowerState(1, true);
  rig.worker().Slot_userChangedUSBDataState_HS(1, true);
  rig.worker().resetDevice();
  EXPECT_TRUE(rig.recorder.events.empty());
}

}  // namespace
