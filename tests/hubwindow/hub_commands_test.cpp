// The hub worker's commands: the request bytes each slot puts on the wire,
// as the simulated hub logs them, the data-speed echo, failures and reset,
// and changes the hub did not take going back to the hub's own value.
#include <algorithm>
#include <functional>
#include <optional>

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
  rig.poll();
  rig.device().forceError(cmd::kUSB, 0x06, korvsim::kErrBusy);
  rig.device().forceError(cmd::kUSB, 0x17, korvsim::kErrBusy);
  rig.device().forceError(kSys, 0x0A, korvsim::kErrIO);
  // A refused switch is followed by the hub's own mode, unchanged, for the
  // window's boxes to go back; no data-speed echo.
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.changeUSBPortPowerState(2, false); }),
            (Events{"log:Error changing port 2 power: 5", "hubmode:ffff"}));
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.Slot_userChangedUSBDataState_SS(6, true); }),
            (Events{"log:Error changing port 6 Super Speed data : 5", "hubmode:ffff"}));
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.saveState(); }), Events{"log:Error saving system state: 6"});
}

// A change the hub refuses or leaves unanswered, and the value it would
// have changed: how that value is read and the prefix of its report.
struct RefusedChange {
  const char* name;
  uint8_t command, option;  // the set that is refused
  std::function<void(QuelWorker&)> call;
  std::string line;
  std::string report;
  struct {
    uint8_t option;
    std::optional<uint8_t> port;
  } read;
  bool unanswered = false;
};

std::vector<RefusedChange> refusedChanges() {
  const uint8_t usb = cmd::kUSB;
  const uint8_t hubMode = 0x09;
  return {
      {"power off", usb, 0x06, [](QuelWorker& w) { w.changeUSBPortPowerState(2, false); },
       "log:Error changing port 2 power: 5", "hubmode:", {hubMode, {}}},
      {"power on", usb, 0x05, [](QuelWorker& w) { w.changeUSBPortPowerState(2, true); },
       "log:Error changing port 2 power: 5", "hubmode:", {hubMode, {}}},
      {"super speed on", usb, 0x17, [](QuelWorker& w) { w.Slot_userChangedUSBDataState_SS(6, true); },
       "log:Error changing port 6 Super Speed data : 5", "hubmode:", {hubMode, {}}},
      {"high speed off", usb, 0x16, [](QuelWorker& w) { w.Slot_userChangedUSBDataState_HS(3, false); },
       "log:Error changing port 3 High Speed data : 5", "hubmode:", {hubMode, {}}},
      {"data off", usb, 0x04, [](QuelWorker& w) { w.changeUSBPortDataState(1, false); },
       "log:Error changing port 1 data: 5", "hubmode:", {hubMode, {}}},
      {"port off", usb, 0x02, [](QuelWorker& w) { w.changeUSBPortEnableState(0, false); },
       "log:Error changing port 0 port state: 5", "hubmode:", {hubMode, {}}},
      {"port mode", usb, 0x14, [](QuelWorker& w) { w.changeUSBPortMode(3, false); },
       "log:Error changing port 3 port mode: 5", "mode:3=", {0x14, 3}},
      {"current limit", usb, 0x11, [](QuelWorker& w) { w.changeUSBPortCurrentLimit(4, 1000000); },
       "log:Error changing port 4 current limit: 5", "limit:4=", {0x11, 4}},
      {"upstream mode", usb, 0x0E, [](QuelWorker& w) { w.changeUpstreamMode(1); },
       "log:Error changing upstream mode: 5", "upmode:", {0x0E, {}}},
      {"upstream boost", usb, 0x12, [](QuelWorker& w) { w.changeUpstreamBoost(3); },
       "log:Error changing upstream boost: 5", "upboost:", {0x12, {}}},
      {"downstream boost", usb, 0x13, [](QuelWorker& w) { w.changeDownstreamBoost(3); },
       "log:Error changing downstream boost: 5", "downboost:", {0x13, {}}},
      {"enumeration delay", usb, 0x10, [](QuelWorker& w) { w.changeEnumerationDelay(900); },
       "log:Error changing enumeration delay: 5", "delay:", {0x10, {}}},
      {"LED", kSys, 0x04, [](QuelWorker& w) { w.changeUserLed(true); }, "log:Error changing user LED state: 5", "led:",
       {0x04, {}}},
      {"power off unanswered", usb, 0x06, [](QuelWorker& w) { w.changeUSBPortPowerState(2, false); },
       "log:Error changing port 2 power: 18", "hubmode:", {hubMode, {}}, true},
  };
}

void failToTake(HubRig& rig, const RefusedChange& c) {
  if (c.unanswered)
    rig.device().dropReplies(c.command, c.option);
  else
    korvsim::withHub(rig.device(), [&](korvsim::HubBehaviour& hub) { hub.refuseSets(c.command, c.option, 5); });
}

// The first event of `events` that starts with `prefix`.
std::string find(const Events& events, const std::string& prefix) {
  for (const std::string& e : events)
    if (e.rfind(prefix, 0) == 0) return e;
  return "<none>";
}

// Each change the hub refuses or leaves unanswered is logged, and the value
// it would have changed is no longer known: it is read back at once and,
// while that read fails, at every poll. The first read that succeeds
// reports the hub's own value, as the poll before the change reported it;
// known again, the value is then reported only when it changes.
TEST(HubCommands, ChangesTheHubDidNotTakeGoBack) {
  for (const RefusedChange& c : refusedChanges()) {
    SCOPED_TRACE(c.name);
    HubRig rig(19);
    rig.start();
    const std::string before = find(rig.poll(), c.report);
    ASSERT_NE(before, "<none>");
    for (unsigned failures : {0u, 1u, 2u}) {
      SCOPED_TRACE("its read refused " + std::to_string(failures) + " times");
      failToTake(rig, c);
      if (failures > 0) {
        korvsim::withHub(rig.device(), [&](korvsim::HubBehaviour& hub) {
          hub.failReads(c.command, c.read.option, c.read.port, korvsim::kErrIO, failures);
        });
      }
      const Events events = rig.run(c.call);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front(), c.line);
      EXPECT_EQ(find(events, "speed:"), "<none>");
      std::string reported = find(events, c.report);
      for (unsigned poll = 0; poll < failures; ++poll) {
        EXPECT_EQ(reported, "<none>") << "its read failed";
        reported = find(rig.poll(), c.report);
      }
      EXPECT_EQ(reported, before);
      EXPECT_EQ(find(rig.poll(), c.report), "<none>") << "then only changes again";
      rig.device().clearFaults();
    }
  }
}

// The data-speed echo states one speed only: the next poll reports the hub
// mode, also when two switches left it as it was.
TEST(HubCommands, TheHubModeAfterADataSpeedEchoIsReported) {
  HubRig rig(19);
  rig.start();
  rig.poll();
  EXPECT_EQ(rig.run([](QuelWorker& w) {
    w.Slot_userChangedUSBDataState_SS(2, false);
    w.Slot_userChangedUSBDataState_SS(2, true);
  }),
            (Events{"speed:2=1", "speed:2=2"}));
  EXPECT_EQ(find(rig.poll(), "hubmode:"), "hubmode:ffff");
  EXPECT_EQ(find(rig.poll(), "hubmode:"), "<none>");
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

// While the hub is away a change is refused and the window is told the
// last value the hub gave; once it is back, every value is reported.
TEST(HubCommands, ChangesWhileTheHubIsAwayAreRefusedAndReportedBack) {
  HubRig rig(19);
  rig.start();
  rig.poll();
  rig.unplug();
  struct Case {
    const char* name;
    std::function<void(QuelWorker&)> call;
    Events events;
  };
  const Case cases[] = {
      {"power",
       [](QuelWorker& w) { w.changeUSBPortPowerState(1, false); },
       {"log:Error changing port 1 power: 25 (hub not connected)", "hubmode:ffff"}},
      {"high speed",
       [](QuelWorker& w) { w.Slot_userChangedUSBDataState_HS(1, false); },
       {"log:Error changing port 1 High Speed data : 25 (hub not connected)", "hubmode:ffff"}},
      {"current limit",
       [](QuelWorker& w) { w.changeUSBPortCurrentLimit(5, 900000); },
       {"log:Error changing port 5 current limit: 25 (hub not connected)", "limit:5=2500000"}},
      {"port mode",
       [](QuelWorker& w) { w.changeUSBPortMode(2, false); },
       {"log:Error changing port 2 port mode: 25 (hub not connected)", "mode:2=1"}},
      {"LED",
       [](QuelWorker& w) { w.changeUserLed(true); },
       {"log:Error changing user LED state: 25 (hub not connected)", "led:0"}},
      {"name",
       [](QuelWorker& w) { w.changePortName("Scope", 4); },
       {"log:Names not saved: the hub is not connected", "name:4="}},
      {"reset", [](QuelWorker& w) { w.resetDevice(); }, {"log:Error resetting hub: 25 (hub not connected)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.recorder.events.clear();
    c.call(rig.worker());
    EXPECT_EQ(rig.recorder.events, c.events);
  }
  rig.plugIn(kNewFirmware);
  rig.poll();  // reconnects
  const Events back = rig.poll();
  for (const char* e : {"hubmode:ffff", "limit:5=2500000", "mode:2=1", "led:0"})
    EXPECT_NE(std::find(back.begin(), back.end(), e), back.end()) << e;
  EXPECT_TRUE(rig.recorder.with("name:").empty()) << "the hub holds no names and the labels show none";
}

}  // namespace
