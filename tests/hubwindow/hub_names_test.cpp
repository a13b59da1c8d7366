// Names stored on the hub (slot 10 of store 0) and the hub's event log
// (slot 0 of store 1), against simulated hubs.
#include <map>

#include "hub_rig.h"

namespace {

using namespace hub_test;
using Events = std::vector<std::string>;

korvsim::Bytes bytes(const std::string& s) { return korvsim::Bytes(s.begin(), s.end()); }

void setNames(korvsim::Device& device, const std::string& text) {
  device.configureSlot(korvsim::kHubNamesStore, korvsim::kHubNamesSlot, 8192, bytes(text));
}

std::string storedNames(korvsim::Device& device) {
  const auto slot = device.slotContents(korvsim::kHubNamesStore, korvsim::kHubNamesSlot);
  return slot ? std::string(slot->begin(), slot->end()) : "<none>";
}

// What the name labels show after these events, from their defaults: the
// names that are not empty, by index.
std::map<int, std::string> labels(const Events& events) {
  std::map<int, std::string> shown;
  for (const std::string& e : events) {
    if (e.rfind("name:", 0) != 0) continue;
    const size_t equals = e.find('=');
    const int index = std::stoi(e.substr(5, equals - 5));
    const std::string name = e.substr(equals + 1);
    if (name.empty())
      shown.erase(index);
    else
      shown[index] = name;
  }
  return shown;
}

// The names and lines the first poll reports for a slot's text.
TEST(HubNames, ReadingTheSlot) {
  struct Case {
    const char* name;
    std::string text;
    Events events;
  };
  const Case cases[] = {
      {"empty slot", "", {}},
      {"shorter than the header", "NAME", {}},
      {"header only", "NAMES\n", {}},
      {"port and hub", "NAMES\n18.0.2=Printer\n3.0=Bench\n", {"name:2=Printer", "name:8=Bench"}},
      {"lines before the header are ignored", "x=1\n18.0.1=Early\nNAMES\n18.0.0=Scope\n", {"name:0=Scope"}},
      {"a blank line ends the parse", "NAMES\n18.0.0=A\n\n18.0.1=B\n", {"name:0=A"}},
      {"no subindex, or one out of range", "NAMES\n18.0=A\n18.0.12=B\n18.0.8=Hub\n", {"name:8=Hub"}},
      {"unsupported entity", "NAMES\n7.0.1=X\n18.0.3=Y\n", {"log:   Unsupported name command: 7.0", "name:3=Y"}},
      {"not exactly one '='", "NAMES\n18.0.1=a=b\n18.0.4\n18.0.5=ok\n", {"name:5=ok"}},
      {"no terminating line break", "NAMES\n18.0.6=Last", {"name:6=Last"}},
      {"text ends at a zero byte", std::string("NAMES\n18.0.1=One\n\0" "18.0.2=Two\n", 29), {"name:1=One"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubRig rig;
    setNames(rig.device(), c.text);
    rig.start();
    Events names;
    for (const auto& e : rig.poll())
      if (e.rfind("name:", 0) == 0 || e.rfind("log:", 0) == 0) names.push_back(e);
    EXPECT_EQ(names, c.events);
  }
}

TEST(HubNames, ReadAgainAfterEveryReconnection) {
  HubRig rig;
  setNames(rig.device(), "NAMES\n18.0.2=Printer\n3.0=Bench\n");
  rig.start();
  rig.poll();
  EXPECT_EQ(rig.recorder.with("name:").size(), 2u);
  rig.unplug();
  rig.plugIn(kNewFirmware);
  setNames(rig.device(), "NAMES\n18.0.2=Printer\n3.0=Bench\n");
  rig.poll();  // reconnects
  rig.poll();
  EXPECT_EQ(rig.recorder.with("name:"), (Events{"name:2=Printer", "name:8=Bench"}));

  // A name the hub no longer holds is reported empty: its label goes back
  // to its default.
  rig.unplug();
  rig.plugIn(kNewFirmware);
  setNames(rig.device(), "NAMES\n18.0.2=Printer\n");
  rig.poll();
  rig.poll();
  EXPECT_EQ(rig.recorder.with("name:"), (Events{"name:2=Printer", "name:8="}));
}

TEST(HubNames, RenamesWriteTheWholeTextAsUtf8AndReadBack) {
  const QString name = QString::fromUtf8("Größe ✓ 日本");
  {
    HubRig rig;
    setNames(rig.device(), "NAMES\n18.0.2=Printer\n3.0=Bench\n");
    rig.start();
    rig.poll();
    rig.run([&](QuelWorker& w) { w.changePortName(name, 5); });
    EXPECT_EQ(storedNames(rig.device()), "NAMES\n18.0.2=Printer\n18.0.5=" + name.toStdString() + "\n3.0=Bench\n");
    rig.run([](QuelWorker& w) { w.changeSystemName("Rack 2"); });
    EXPECT_EQ(storedNames(rig.device()), "NAMES\n18.0.2=Printer\n18.0.5=" + name.toStdString() + "\n3.0=Rack 2\n");
    // An index outside 0 to 8 changes no name; the text is still written.
    rig.run([](QuelWorker& w) { w.changePortName("Nobody", 9); });
    EXPECT_EQ(rig.requestsOf(0x04, 0x04), 1u);

    // What the hub holds reads back unchanged on a new connection.
    const auto slot = *rig.device().slotContents(korvsim::kHubNamesStore, korvsim::kHubNamesSlot);
    HubRig second;
    second.device().configureSlot(korvsim::kHubNamesStore, korvsim::kHubNamesSlot, 8192, slot);
    second.start();
    second.poll();
    EXPECT_EQ(second.recorder.with("name:"),
              (Events{"name:2=Printer", "name:5=" + name.toStdString(), "name:8=Rack 2"}));
  }
}

TEST(HubNames, TextsOf4096CharactersOrMoreAreRefused) {
  HubRig rig;
  rig.start();
  rig.poll();
  // "NAMES\n" + "18.0.0=" + name + "\n" is 14 characters besides the name.
  const QString fits(4095 - 14, 'a');
  EXPECT_TRUE(rig.run([&](QuelWorker& w) { w.changePortName(fits, 0); }).empty());
  EXPECT_EQ(storedNames(rig.device()).size(), 4095u);
  // The refused name goes back on its label.
  const Events refused = rig.run([&](QuelWorker& w) { w.changePortName(fits + "b", 0); });
  EXPECT_EQ(refused, (Events{"log:Names too long to be saved to the device (current is 4096; max=4095 characters)",
                             "name:0=" + fits.toStdString()}));
  EXPECT_EQ(storedNames(rig.device()).size(), 4095u);
  EXPECT_TRUE(rig.requests().empty());
  // A refused name is not kept either: the renames after it are stored.
  rig.run([](QuelWorker& w) { w.changePortName("Ok", 0); });
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.changePortName(QString(5000, 'c'), 1); }).back(), "name:1=");
  rig.run([](QuelWorker& w) { w.changePortName("Scope", 2); });
  EXPECT_EQ(storedNames(rig.device()), "NAMES\n18.0.0=Ok\n18.0.2=Scope\n");
}

// After a failed read a rename reads the slot again before it writes, so
// the hub's other names survive; when that fails too, nothing is written.
TEST(HubNames, RenameAfterAFailedRead) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
  };
  const Case cases[] = {
      {"size", [](korvsim::Device& d) { d.forceError(0x04, 0x02, korvsim::kErrIO); }},
      {"read fails half-way", [](korvsim::Device& d) { d.forceError(0x04, 0x06, korvsim::kErrIO, 1); }},
      {"short read", [](korvsim::Device& d) {
         d.rewriteReplies(0x04, 0x02, [](const korvsim::Bytes& r) {
           korvsim::Bytes longer = r;  // claims 10 bytes more than the slot holds
           longer[5] = static_cast<uint8_t>(longer[5] + 10);
           return longer;
         });
       }},
  };
  const std::string stored = "NAMES\n18.0.1=Keyboard with a long name\n18.0.2=Printer\n3.0=Bench\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubRig rig;
    setNames(rig.device(), stored);
    c.fault(rig.device());
    rig.start();
    const Events first = rig.poll();
    EXPECT_EQ(rig.recorder.with("name:").size(), 0u);
    EXPECT_EQ(rig.recorder.with("log:").size(), 1u);

    // Still failing: the rename is refused and the slot kept.
    const Events refused = rig.run([](QuelWorker& w) { w.changePortName("Scanner", 4); });
    EXPECT_EQ(refused.back(), "log:Names not saved: the names stored on the hub could not be read");
    EXPECT_EQ(storedNames(rig.device()), stored);

    // Readable again: the names are read, then the rename is written with them.
    rig.device().clearFaults();
    const Events renamed = rig.run([](QuelWorker& w) { w.changePortName("Scanner", 4); });
    EXPECT_EQ(renamed, (Events{"name:1=Keyboard with a long name", "name:2=Printer", "name:8=Bench"}));
    EXPECT_EQ(storedNames(rig.device()),
              "NAMES\n18.0.1=Keyboard with a long name\n18.0.2=Printer\n18.0.4=Scanner\n3.0=Bench\n");
  }
}

// A rename refused because the names could not be read leaves its label
// showing the typed name only until a poll reads what the hub holds.
TEST(HubNames, ARenameRefusedForUnreadNamesGoesBackOnceRead) {
  const std::string stored = "NAMES\n18.0.1=Keyboard\n3.0=Bench\n";
  HubRig rig;
  setNames(rig.device(), stored);
  korvsim::withHub(rig.device(), [](korvsim::HubBehaviour& hub) {
    hub.failReads(0x04, 0x02, korvsim::kHubNamesSlot, korvsim::kErrIO, 2);  // the connection's read and the rename's
  });
  rig.start();
  Events shown = rig.poll();
  const Events refused = rig.run([](QuelWorker& w) { w.changePortName("Scanner", 4); });
  EXPECT_EQ(refused.back(), "log:Names not saved: the names stored on the hub could not be read");
  shown.push_back("name:4=Scanner");  // what the user typed
  const Events read = rig.poll();
  shown.insert(shown.end(), read.begin(), read.end());
  EXPECT_EQ(labels(shown), (std::map<int, std::string>{{1, "Keyboard"}, {8, "Bench"}}));
  EXPECT_EQ(storedNames(rig.device()), stored);
}

// A write the hub refuses or leaves unanswered half-way leaves it with the
// chunks before: the worker says the names were not saved and reports what
// the hub holds, read again, so that the labels show it (an empty name is
// the label's default).
TEST(HubNames, ASaveTheHubDidNotTakeShowsWhatTheHubHolds) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;  // on the second chunk
    int code;
  };
  const Case cases[] = {
      {"refused", [](korvsim::Device& d) { d.forceError(0x04, 0x07, korvsim::kErrIO, 1); }, 6},
      {"unanswered", [](korvsim::Device& d) { d.dropReplies(0x04, 0x07, 1); }, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubRig rig;
    setNames(rig.device(), "NAMES\n18.0.1=Keyboard\n3.0=Bench\n");
    rig.start();
    rig.poll();
    c.fault(rig.device());
    const Events events = rig.run([](QuelWorker& w) { w.changePortName("Printer with a long name", 2); });
    // The first 25 bytes reached the hub: "NAMES\n18.0.1=Keyboard\n18."
    EXPECT_EQ(storedNames(rig.device()), "NAMES\n18.0.1=Keyboard\n18.");
    EXPECT_EQ(events, (Events{"log:Error writing names to store: " + std::to_string(c.code),
                              "log:Names not saved to the hub: showing the names it holds", "name:1=Keyboard",
                              "name:2=", "name:8="}));
    // What the worker now holds is what the hub holds: the next rename keeps it.
    rig.device().clearFaults();
    rig.run([](QuelWorker& w) { w.changePortName("Scope", 3); });
    EXPECT_EQ(storedNames(rig.device()), "NAMES\n18.0.1=Keyboard\n18.0.3=Scope\n");
  }
}

// A save the hub did not take whose read-back fails too: the names stay
// unknown and are read at every poll; the first read that succeeds tells
// the labels what the hub holds.
TEST(HubNames, ASaveWhoseReadBackFailedShowsWhatTheHubHoldsOnceRead) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
    std::map<int, std::string> holds;  // the names the hub holds after the save
  };
  const Case cases[] = {
      {"first chunk refused", [](korvsim::Device& d) { d.forceError(0x04, 0x07, korvsim::kErrIO); }, {}},
      {"second chunk refused",
       [](korvsim::Device& d) { d.forceError(0x04, 0x07, korvsim::kErrIO, 1); },
       {{1, "Keyboard"}}},
      {"second chunk unanswered", [](korvsim::Device& d) { d.dropReplies(0x04, 0x07, 1); }, {{1, "Keyboard"}}},
  };
  for (const Case& c : cases) {
    for (unsigned failures : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + ", the size read refused " + std::to_string(failures) + " times");
      HubRig rig;
      setNames(rig.device(), "NAMES\n18.0.1=Keyboard\n3.0=Bench\n");
      rig.start();
      rig.poll();
      c.fault(rig.device());
      korvsim::withHub(rig.device(), [&](korvsim::HubBehaviour& hub) {
        hub.failReads(0x04, 0x02, korvsim::kHubNamesSlot, korvsim::kErrIO, failures);
      });
      rig.run([](QuelWorker& w) { w.changePortName("Printer with a long name", 2); });
      EXPECT_EQ(rig.recorder.events.back(), "log:Error reading store size: 6");
      // Until the hub answers, the labels keep what they show.
      Events shown = {"name:1=Keyboard", "name:8=Bench", "name:2=Printer with a long name"};
      for (unsigned poll = 1; poll < failures; ++poll) {
        const Events events = rig.poll();
        EXPECT_EQ(events.front(), "log:Error reading store size: 6");
        shown.insert(shown.end(), events.begin(), events.end());
      }
      const Events read = rig.poll();
      shown.insert(shown.end(), read.begin(), read.end());
      EXPECT_EQ(labels(shown), c.holds);
      rig.poll();
      EXPECT_TRUE(rig.recorder.with("name:").empty()) << "known again: not read again";
      EXPECT_EQ(rig.requestsOf(0x04, 0x02), 0u);
    }
  }
}

TEST(HubNames, ReadErrorLines) {
  HubRig rig;
  setNames(rig.device(), "NAMES\n18.0.1=Keyboard with a long name to need two chunks\n");
  rig.device().forceError(0x04, 0x06, korvsim::kErrIO, 1);
  rig.start();
  EXPECT_EQ(rig.poll()[1], "log:Error reading name data from store: 6");
  rig.device().clearFaults();
  rig.device().forceError(0x04, 0x02, korvsim::kErrBusy);
  rig.unplug();
  rig.plugIn(kNewFirmware);
  rig.device().forceError(0x04, 0x02, korvsim::kErrBusy);
  rig.poll();
  EXPECT_EQ(rig.poll()[1], "log:Error reading store size: 5");
}

TEST(HubEventLog, RecordsAsOneLogEntry) {
  HubRig rig(19);
  korvsim::withHub(rig.device(), [](korvsim::HubBehaviour& hub) {
    hub.setEvents({{120, 8}, {4000, 1}, {4100, 200}, {0xFFFFFFFF, 6}});
  });
  rig.start();
  EXPECT_EQ(rig.run([](QuelWorker& w) { w.showEventLogs(); }),
            (Events{"log:Showing hub event logs (log size: 20)",
                    "log:\n0: time: 120 e: boot\n5: time: 4000 e: brownout reset\n10: time: 4100 e: unknown event\n"
                    "15: time: -1 e: firmware update\n"}));
  ASSERT_FALSE(rig.requests().empty());
  EXPECT_EQ(rig.requests().front(), "03 98 20") << "the hub is asked to write its log first";
}

TEST(HubEventLog, Failures) {
  {
    HubRig rig(17);
    rig.start();
    EXPECT_EQ(rig.run([](QuelWorker& w) { w.showEventLogs(); }), Events{"log:Ovra4 does not support event logs"});
    EXPECT_TRUE(rig.requests().empty());
  }
  {
    HubRig rig(19, kOldFirmware);  // its firmware has no event log
    rig.start();
    EXPECT_EQ(rig.run([](QuelWorker& w) { w.showEventLogs(); }), Events{"log:Error logging events: 29"});
  }
  {
    HubRig rig(19);
    rig.device().forceError(0x04, 0x06, korvsim::kErrIO, 1);
    rig.start();
    const Events events = rig.run([](QuelWorker& w) { w.showEventLogs(); });
    EXPECT_EQ(events.back(), "log:Error unloading slot: 6");
  }
  {
    // A size that cannot be read leaves the start value of 2; the unload
    // then fails on the same size read.
    HubRig rig(19);
    rig.device().forceError(0x04, 0x02, korvsim::kErrIO);
    rig.start();
    EXPECT_EQ(rig.run([](QuelWorker& w) { w.showEventLogs(); }),
              (Events{"log:Showing hub event logs (log size: 2)", "log:Error unloading slot: 6"}));
  }
}

}  // namespace
