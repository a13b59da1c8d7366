// The hub worker's connection and poll cycle against simulated hubs over
// loopback TCP: identity and names first, firmware gates, change-only
// reports, read errors, a lost link and its reconnection, demo modes.
#include <QSignalSpy>

#include <algorithm>

#include "hub_rig.h"

namespace {

using namespace hub_test;
using Events = std::vector<std::string>;

// Matches the whole event text, so a reading with the right prefix but another value or format
// does not count.
bool has(const Events& events, const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); }

// Asking rfind to search from position 0 makes it a prefix test: "volt:" counts
// "volt:0=5000000,120000" but not a log line that mentions volt: further along.
size_t countPrefix(const Events& events, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

TEST(HubPolling, ConnectsAndReadsIdentityAndNamesBeforeAnyOtherValue) {
  HubRig rig(19, kNewFirmware);
  const std::string names = "NAMES\n18.0.2=Printer\n3.0=Bench\n";
  rig.device().configureSlot(korvsim::kHubNamesStore, korvsim::kHubNamesSlot, 8192,
                             korvsim::Bytes(names.begin(), names.end()));
  rig.start();
  // Starting only connects and announces itself. No value is read until the first poll, so the
  // exact two-event list also proves that nothing was reported early.
  EXPECT_EQ(rig.recorder.events, (Events{"log:Successfully connected to Ovrel8", "init"}));
  uint8_t model = 0;
  rig.worker().getConnectedModel(&model);
  EXPECT_EQ(model, 19);

  const Events first = rig.poll();
  ASSERT_GE(first.size(), 3u);
  // The last field is the version word in hex: packVersion(2, 6, 0) prints as 26000000 in the
  // reconnection test. Major and minor sit in the top digits, so versions can be compared as plain
  // integers.
  EXPECT_EQ(first[0], "info:0012abcd,Ovra8,25000000");
  EXPECT_EQ(first[1], "name:2=Printer");
  EXPECT_EQ(first[2], "name:8=Bench");
  EXPECT_EQ(first.back(), "finished");
  // The bench readings of the simulated hub.
  for (const char* e : {"temp:36.5˚C (max: 41.5˚C)", "vin:12000000,820000", "led:0", "volt:0=5000000,120000",
                        "volt:1=5000000,450000", "volt:7=5000000,0", "hubmode:ffff", "state:0=[ ATT ],1",
                        "state:1=[ ATT CC ],2", "limit:7=2500000", "mode:3=1", "upstream:Port 0", "upmode:0",
                        "upboost:0", "delay:0", "downboost:0", "uptime:2h5m"})
    EXPECT_TRUE(has(first, e)) << e;
  EXPECT_EQ(countPrefix(first, "volt:"), 8u);
  // The connection's own log line came from the start, not from this poll, so a count of zero
  // means no read failed and no deprecation notice was given.
  EXPECT_EQ(countPrefix(first, "log:"), 0u);
  // Idle ports (state 0) and clear error words are not reported.
  EXPECT_EQ(countPrefix(first, "state:"), 2u);
  EXPECT_EQ(countPrefix(first, "error:"), 0u);
}

TEST(HubPolling, ValuesThatDoNotChangeAreReportedOncePortReadingsEveryPoll) {
  HubRig rig;
  rig.start();
  rig.poll();
  Events second = rig.poll();
  // Port readings come with every poll even when nothing changed. With them removed, any event
  // left besides the final one would be a value reported twice.
  second.erase(std::remove_if(second.begin(), second.end(),
                              [](const std::string& e) { return e.rfind("volt:", 0) == 0; }),
               second.end());
  EXPECT_EQ(second, Events{"finished"});
  EXPECT_EQ(rig.requestsOf(kSys, 0x09), 0u) << "the identity is read only after a connection";

  rig.device().setValue(kSys, 0x04, 0, 1);
  // 0x17 is binary 10111: bits 0, 1, 2 and 4 are set, which gives the four error names expected
  // below. Bit 3 has no name.
  rig.device().setValue(cmd::kUSB, 0x23, 0, 0x17, 5);
  rig.device().setValue(cmd::kUSB, 0x22, 0, 0x800000, 6);
  const Events third = rig.poll();
  for (const char* e : {"led:1", "error:5=[OVER_ILIM BACK_VOLT OVER_VOLT DISCHARGE_ERR ]", "state:6=[ ATT ],0"})
    EXPECT_TRUE(has(third, e)) << e;
  // Eight port readings, plus the led, the error, the state and "finished": twelve events, so none
  // of the other values was repeated.
  EXPECT_EQ(third.size(), 8u + 4u);

  // An error that clears reports an empty text; bits without a text count.
  rig.device().setValue(cmd::kUSB, 0x23, 0, 0x8, 5);
  // The word goes from 0x17 to 0x8, not to zero. Bit 3 has no text, so the change is still
  // reported, but with empty brackets.
  EXPECT_TRUE(has(rig.poll(), "error:5=[]"));
}

// What each firmware generation of each model reports in its first two polls.
TEST(HubPolling, FirmwareGates) {
  struct Case {
    uint8_t model;
    uint32_t version;
    const char* temperature;
    bool notices;
    // Only ports whose state is not 0 are reported in a first poll: two of them on new firmware,
    // none on old firmware because the state is never requested there.
    size_t portStates;  // reported in the first poll
    const char* input;
  };
  const Case cases[] = {
      {19, kOldFirmware, "temp:0.0˚C", true, 0, "vin:12000000,820000"},
      {19, kNewFirmware, "temp:36.5˚C (max: 41.5˚C)", false, 2, "vin:12000000,820000"},
      {19, packVersion(3, 0, 0), "temp:36.5˚C (max: 41.5˚C)", false, 2, "vin:12000000,820000"},
      {17, kOldFirmware, "temp:0.0˚C", true, 0, "vin:12000000"},
      {17, kNewFirmware, "temp:36.5˚C", false, 2, "vin:12000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " " + std::to_string(c.version));
    HubRig rig(c.model, c.version);
    rig.start();
    const Events first = rig.poll();
    EXPECT_TRUE(has(first, c.temperature));
    EXPECT_TRUE(has(first, c.input));
    EXPECT_EQ(countPrefix(first, "volt:"), c.model == 19 ? 8u : 4u);
    EXPECT_EQ(countPrefix(first, "state:"), c.portStates);
    // Uptime needs both the large model and new firmware. Model 17 gets "Not Supported" even with
    // the firmware that gives model 19 an uptime.
    const bool uptime = c.model == 19 && c.version >= kNewFirmware;
    EXPECT_TRUE(has(first, uptime ? "uptime:2h5m" : "uptime:Not Supported"));
    const Events notices = {"log:getSystemTemperature is deprecated. Firmware update available.",
                            "log:getPortState is deprecated. Firmware update available.",
                            "log:getPortError is deprecated. Firmware update available."};
    // Comparing with the flag checks both directions: old firmware must give each of the three
    // notices, and new firmware must give none of them.
    for (const auto& n : notices) EXPECT_EQ(has(first, n), c.notices) << n;
    // Nothing the firmware lacks is asked for, so no error line either.
    EXPECT_EQ(countPrefix(first, "log:"), c.notices ? 3u : 0u);

    const Events second = rig.poll();
    EXPECT_EQ(countPrefix(second, "log:"), 0u) << "each notice once";
    // The 0.0 placeholder of old firmware follows the change-only rule like a real temperature, so
    // it is not repeated.
    EXPECT_EQ(countPrefix(second, "temp:"), 0u);
    EXPECT_EQ(has(second, "uptime:Not Supported"), !uptime) << "Not Supported on every poll";
    // An old hub would answer these requests with an error, so the gate has to stop the request
    // itself and not just hide the reply.
    if (c.version < kNewFirmware) {
      EXPECT_EQ(rig.requestsOf(cmd::kUSB, 0x22) + rig.requestsOf(cmd::kUSB, 0x23), 0u);
      EXPECT_EQ(rig.requestsOf(cmd::kTemperature, 0x01) + rig.requestsOf(kSys, 0x16), 0u);
    }
  }
}

TEST(HubPolling, TemperatureAbove200IsShownAs200AndReportedEveryPoll) {
  HubRig rig;
  // Readings are in millionths of a degree: 230500000 is 230.5 and 240000000 is 240.0, and both
  // are shown as 200.0. Unlike a reading within the limit, a capped one is sent again by the
  // second poll although the hub's value stayed the same.
  rig.device().setValue(cmd::kTemperature, 0x01, 0, 230500000);
  rig.device().setValue(kSys, 0x17, 0, 240000000);
  rig.start();
  EXPECT_TRUE(has(rig.poll(), "temp:200.0˚C (max: 200.0˚C)"));
  EXPECT_TRUE(has(rig.poll(), "temp:200.0˚C (max: 200.0˚C)"));
}

TEST(HubPolling, ReadErrorsEndOrSkipTheirPortLoop) {
  HubRig rig;
  // The three faults hit loops with different rules. A failed voltage ends its loop, a failed
  // current limit skips just that port, and a failed state discards the states of all ports, even
  // those read before it.
  korvsim::withHub(rig.device(), [](korvsim::HubBehaviour& hub) {
    hub.failPortReads(0x08, 3, korvsim::kErrIO);  // port 3's voltage
    hub.failPortReads(0x11, 2, korvsim::kErrIO);  // port 2's current limit
    hub.failPortReads(0x22, 4, korvsim::kErrIO);  // port 4's state
  });
  rig.start();
  const Events first = rig.poll();
  EXPECT_EQ(rig.recorder.with("volt:").size(), 3u) << "ports 0 to 2";
  EXPECT_TRUE(has(first, "log:Error updating port voltage 3. Err: 6"));
  EXPECT_TRUE(has(first, "log:Error getting ch2 port current limit 6"));
  // Eight ports less the failing port 2; the loop went on to ports 3 to 7.
  EXPECT_EQ(countPrefix(first, "limit:"), 7u);
  EXPECT_FALSE(has(first, "limit:2=2500000"));
  EXPECT_TRUE(has(first, "log:Error updating port status port 4 6"));
  EXPECT_EQ(countPrefix(first, "state:"), 0u) << "a failed state read reports no port";
  EXPECT_EQ(first.back(), "finished");

  rig.device().clearFaults();
  const Events second = rig.poll();
  EXPECT_EQ(countPrefix(second, "volt:"), 8u);
  // The failed limit was never reported, so the first successful read counts as a change and the
  // window gets it without a reconnection.
  EXPECT_TRUE(has(second, "limit:2=2500000"));
  EXPECT_EQ(countPrefix(second, "state:"), 2u);
}

// The identity is read again at the next full poll after a failed read; the
// failing poll takes the new-firmware branches.
TEST(HubPolling, FailedIdentityReadIsRetried) {
  HubRig rig(19, kOldFirmware);
  // Only the model read fails, yet the whole identity is withheld: no info event is sent, and the
  // poll goes on without knowing that the firmware is old.
  rig.device().forceError(kSys, 0x08, korvsim::kErrIO);  // the model
  rig.start();
  const Events first = rig.poll();
  EXPECT_TRUE(has(first, "log:Error updating Korvane info: model 6"));
  EXPECT_EQ(countPrefix(first, "info:"), 0u);
  EXPECT_FALSE(has(first, "log:getPortState is deprecated. Firmware update available."));
  // A failed identity counts as new firmware: the old hub refuses what it lacks.
  EXPECT_TRUE(has(first, "log:Error updating uptime 29"));

  rig.device().clearFaults();
  const Events second = rig.poll();
  EXPECT_EQ(second.front(), "info:0012abcd,Ovra8,24000009");
  // The failing poll did not use up the one-time notice, so it appears as soon as the old version
  // is known.
  EXPECT_TRUE(has(second, "log:getPortState is deprecated. Firmware update available."));
}

TEST(HubPolling, LostLinkAndReconnection) {
  HubRig rig(19, kNewFirmware);
  rig.start();
  rig.poll();
  // The spies are attached after the first poll and keep counting when the recorder is cleared, so
  // their totals cover the whole outage and the return.
  QSignalSpy finished(&rig.worker(), &QuelWorker::finishedPolling);
  QSignalSpy init(&rig.worker(), &QuelWorker::Sig_Secondary_GUI_Init);

  rig.recorder.events.clear();
  rig.unplug();
  // Losing the link reports nothing by itself; the next poll is what notices it.
  EXPECT_EQ(rig.recorder.events.size(), 0u);
  rig.worker().pollQuelForChanges();
  rig.worker().pollQuelForChanges();
  // Two polls without a hub give one log line but two "finished" events, so whoever waits for the
  // end of a poll is not left hanging during an outage.
  EXPECT_EQ(rig.recorder.events, (Events{"log:Lost link. Trying to reconnect.", "finished", "finished"}));
  EXPECT_EQ(init.count(), 0);

  // The hub comes back with newer firmware and a port that changed.
  rig.plugIn(packVersion(2, 6, 0));
  rig.device().setValue(cmd::kUSB, 0x11, 0, 1000000, 4);
  rig.recorder.events.clear();
  rig.worker().pollQuelForChanges();
  // The poll that reconnects reads no values. The changed limit and the new version show up in the
  // poll after it.
  EXPECT_EQ(rig.recorder.events, (Events{"log:Reconnected to 0X0012ABCD", "init", "finished"}));
  EXPECT_EQ(init.count(), 1);

  // The first poll after it reports every value once, changed or not (the
  // window may show changes asked while the hub was away); then only changes.
  const Events after = rig.poll();
  EXPECT_EQ(rig.recorder.kinds(),
            (Events{"info", "temp", "vin", "led", "volt", "hubmode", "state", "error", "limit", "mode", "upstream",
                    "upmode", "upboost", "delay", "downboost", "uptime", "finished"}));
  // All eight states are sent, idle ports included, where a first connection sends two. Without
  // this, a port that went idle during the outage would keep its old state in the window.
  EXPECT_EQ(countPrefix(after, "state:"), 8u);
  EXPECT_EQ(countPrefix(after, "limit:"), 8u);
  EXPECT_TRUE(has(after, "info:0012abcd,Ovra8,26000000"));
  EXPECT_TRUE(has(after, "limit:4=1000000"));
  rig.poll();
  EXPECT_EQ(rig.recorder.kinds(), (Events{"volt", "finished"}));
  // Two polls while unplugged, one that reconnected and two after it.
  EXPECT_EQ(finished.count(), 5);
}

TEST(HubPolling, ConnectionFailureAtStartIsRetriedOnEveryPoll) {
  HubRig rig;
  // The hub stops before the worker starts, so the very first connection attempt fails.
  rig.stopHub();
  rig.start();
  ASSERT_EQ(rig.recorder.events.size(), 1u);
  EXPECT_EQ(rig.recorder.events[0].rfind("log:Error connecting to device: ", 0), 0u) << rig.recorder.events[0];
  rig.recorder.events.clear();
  rig.worker().pollQuelForChanges();
  // The worker was never connected, but it takes the same path as after a lost link, including the
  // wording and the later "Reconnected" line.
  EXPECT_EQ(rig.recorder.events, (Events{"log:Lost link. Trying to reconnect.", "finished"}));

  rig.plugIn(kNewFirmware);
  EXPECT_EQ(rig.poll(), (Events{"log:Reconnected to 0X0012ABCD", "init", "finished"}));
  EXPECT_EQ(rig.poll().front(), "info:0012abcd,Ovra8,25000000");
}

// A real hub whose link drops in the middle of a poll: the values read
// before the drop, the failed read, then nothing made up.
TEST(HubPolling, DroppedLinkIsNeverShownMadeUpValues) {
  HubRig rig;
  rig.start();
  rig.poll();
  // The link drops at the voltage read of port 4, so ports 0 to 3 still answer and give the four
  // readings expected below.
  korvsim::withHub(rig.device(), [](korvsim::HubBehaviour& hub) { hub.dropLinkAt(cmd::kUSB, 0x08, 4); });
  const Events during = rig.poll();
  EXPECT_EQ(countPrefix(during, "volt:"), 4u);
  // Four readings, the error and "finished" are the least this poll can give; the check also
  // guards the index 4 used next. The readings come first because nothing else has changed since
  // the previous poll.
  ASSERT_GE(during.size(), 6u);
  EXPECT_EQ(during[4].rfind("log:Error updating port voltage 4. Err: ", 0), 0u) << during[4];
  for (size_t i = 5; i < during.size(); ++i)
    EXPECT_EQ(during[i].rfind("log:", 0) == 0 || during[i] == "finished", true) << during[i];
  EXPECT_EQ(during.back(), "finished");
}

TEST(HubPolling, SpecifierOfAnotherModelRunsTheDemoAsTheLargeHub) {
  ensureApp();
  // The relay really listens on the port named in the specifier, so the zero connections counted
  // at the end show that the worker chose not to connect, not that it failed to.
  korvsim::SimulatedDevice relay(hubConfig(18, 0x5555, kNewFirmware));
  linkSpec spec = tcpSpec(0x5555, 18, relay.port());
  QuelWorker worker(&spec);
  Recorder recorder;
  recorder.connectTo(&worker);
  worker.start();
  EXPECT_EQ(recorder.events, Events{"log:No link found. Running in demo mode as Ovrel8."});
  uint8_t model = 0;
  worker.getConnectedModel(&model);
  EXPECT_EQ(model, 19);
  recorder.events.clear();
  worker.pollQuelForChanges();
  worker.pollQuelForChanges();
  EXPECT_EQ(recorder.with("info:"), Events{"info:dead0123,Unknown,abcd1234"});
  // Two polls of eight ports each. The demo follows the same rule as a real hub: the identity
  // comes once, the port readings every time.
  EXPECT_EQ(recorder.with("volt:").size(), 16u);
  EXPECT_EQ(relay.device().linkStats().connections, 0u) << "no connection is attempted";
  // Commands in demo mode send nothing and log nothing.
  recorder.events.clear();
  // One command of each sort: a port switch, a save, a rename and the event log. The log request
  // is also silent, although it prints lines when a hub is connected.
  worker.changeUSBPortPowerState(1, false);
  worker.saveState();
  worker.changePortName("Demo", 3);
  worker.showEventLogs();
  EXPECT_TRUE(recorder.events.empty());
}

TEST(HubPolling, NoHubFoundRunsTheDemoWithoutPorts) {
  ensureApp();
  QuelWorker worker(nullptr);
  Recorder recorder;
  recorder.connectTo(&worker);
  worker.start();
  EXPECT_EQ(recorder.events, Events{"box:No devices found.\nRunning in demo mode."});
  recorder.events.clear();
  worker.pollQuelForChanges();
  EXPECT_EQ(recorder.with("info:"), Events{"info:dead0123,Unknown,abcd1234"});
  // With no hub the model stays 0, which has no ports, so the per-port loops report nothing while
  // the other values still come.
  EXPECT_TRUE(recorder.with("volt:").empty());
  EXPECT_TRUE(recorder.with("state:").empty());
  EXPECT_EQ(recorder.with("uptime:"), Events{"uptime:Not Supported"});
  ASSERT_EQ(recorder.with("temp:").size(), 1u);
  EXPECT_EQ(recorder.with("temp:")[0].find("max"), std::string::npos);
  EXPECT_EQ(recorder.events.back(), "finished");
  // A choice that matches no discovered hub is ignored.
  worker.connectUserChosenQuel("0X0012ABCD");
  // Starting from 0xEE shows that the 0 below was written by the call and is not just the
  // variable's initial value.
  uint8_t model = 0xEE;
  worker.getConnectedModel(&model);
  EXPECT_EQ(model, 0);
}

}  // namespace
