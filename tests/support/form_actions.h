// One user action per device form, for tests that drive Quelbench's forms
// through form_probe: the probe command, the set of an entity the device
// must receive, the value it then holds and what the form shows after the
// next sample. Shared by the per-form end-to-end test and the whole-program
// test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/device.h"
#include "sim/entity_kinds.h"
#include "sim/frame_log.h"
#include "sim/protocol.h"
#include "usbbed/child_process.h"

namespace korvtest {

// The set the action must send: entity command, option and index (and the
// subindex byte of an entity that takes one); the value the device then holds.
struct EntitySet {
  uint8_t command;
  uint8_t option;
  uint8_t index;
  uint32_t value;
  int subindex = -1;  // none
};

// A get the device must see while the form shows (command 0: none).
struct EntityPoll {
  uint8_t command = 0;
  uint8_t option = 0;
};

// A value the device holds before the program starts (command 0: none).
struct EntityPreset {
  uint8_t command = 0;
  uint8_t option = 0;
  uint8_t index = 0;
  uint32_t value = 0;
};

struct FormAction {
  const char* name;
  int model;
  uint32_t serial;
  std::string action;  // a form_probe command
  EntitySet set;
  std::string shown;  // "NAME PROP VALUE": the form shows the new value
  EntityPoll polled{};
  EntityPreset preset{};
};

inline void PrintTo(const FormAction& a, std::ostream* os) { *os << a.name; }

inline korvsim::FramePredicate isSet(const EntitySet& s) {
  return [s](const korvsim::LoggedFrame& f) {
    return f.data(0) == s.command && f.data(1) == (s.option | korvsim::kOptionSet) &&
           (f.data(2) & korvsim::kIndexMask) == s.index && (s.subindex < 0 || f.data(3) == s.subindex);
  };
}

inline korvsim::FramePredicate isGet(const EntityPoll& p) {
  return [p](const korvsim::LoggedFrame& f) {
    return f.data(0) == p.command && f.data(1) == (p.option | korvsim::kOptionGet);
  };
}

// The actions the per-form test runs, one device each, one row per model and
// action; the whole-program test reuses them by name.
inline const std::vector<FormAction>& formActions() {
  using korvsim::cmd::kAnalog;
  using korvsim::cmd::kPort;
  using korvsim::cmd::kPowerDelivery;
  using korvsim::cmd::kRail;
  using korvsim::cmd::kRelay;
  using korvsim::cmd::kUSB;
  static const std::vector<FormAction> actions = {
      FormAction{"Power14", 14, 0x14000001, "edit dSpinBox_Rail0_CurrentLimit 1.25", {kRail, 0x03, 0, 1250000},
                 "dSpinBox_Rail0_CurrentLimit value 1.25"},
      FormAction{"Relay18", 18, 0x18000001, "click onOff_Relay2", {kRelay, 0x01, 2, 1}, "onOff_Relay2 checked true"},
      // Port 2 as a whole: both of its bits in the hub-mode word.
      FormAction{"DigitalIO13", 13, 0x13000001, "click onOff_PortEnable2", {kUSB, 0x09, 0, 0x30},
                 "onOff_PortEnable2 checked true"},
      FormAction{"Load23", 23, 0x23000001, "edit dSpinBox_Rail0_CurrentLimit 2.5", {kRail, 0x03, 0, 2500000},
                 "dSpinBox_Rail0_CurrentLimit value 2.5"},
      // Input rows share their widgets' names: "@14" is channel 14's; the
      // output rows' spin boxes are "@0" (channel 16) and "@1" (17).
      FormAction{"DataAcquisition20", 20, 0x20000001, "pick combo_rangeSelect@14 2", {kAnalog, 0x08, 14, 2},
                 "combo_rangeSelect@14 currentIndex 2"},
      FormAction{"DataAcquisition22", 22, 0x22000001, "edit spin_outputVoltage@1 -2.5",
                 {kAnalog, 0x03, 17, static_cast<uint32_t>(-2500000)}, "spin_outputVoltage@1 value -2.5"},
      // The USB-C hub: port 2's power switched off on its summary tile
      // shows on its own page's tile; port 0's first sink rule unticked in
      // its rule list (list 2, rule 1: subindex 0x81).
      FormAction{"UsbCHubPortPower24", 24, 0x24000001, "click summaryTile_2/checkbox_Power", {kPort, 0x06, 2, 0},
                 "portTile_2/checkbox_Power checked false"},
      FormAction{"UsbCHubRuleEnable24", 24, 0x24000002, "check ruleList_0/tableView_LocalSink_Data 0",
                 {kPowerDelivery, 0x02, 0, 0, 0x81}, "ruleList_0/tableView_LocalSink_Data checked@0 false"},
      // The USB-C switch (simulated firmware 1.0.0: the earlier layout,
      // whose VBUS bit is 0x20): VBUS on in channel 0's port-mode word.
      FormAction{"UsbCSwitch21", 21, 0x21000001, "click vbusEnableCheckBox", {kUSB, 0x14, 0, 0x20, 0},
                 "vbusEnableCheckBox checked true"},
      // The 8-port hub's page: the embedded hub window polls the hub (its
      // upstream state, which only the hub window reads) and its port 7
      // power box switches the port off.
      FormAction{"Hub19", 19, 0x19000001, "click checkBoxPowerUSB7", {kUSB, 0x06, 0, 7},
                 "checkBoxPowerUSB7 checked false", {kUSB, 0x0F}},
  };
  return actions;
}

inline const FormAction& formAction(const std::string& name) {
  for (const FormAction& a : formActions())
    if (name == a.name) return a;
  throw std::invalid_argument("no form action " + name);
}

// Runs the action on the probe's current form, after the device's poll when
// the row names one.
inline void startAction(korvusb::ChildProcess& probe, korvsim::Device& device, const FormAction& c,
                        std::chrono::milliseconds timeout) {
  device.log().clear();
  if (c.polled.command) {
    // Twice: polled again, not once at the start.
    EXPECT_TRUE(device.log().waitForCount(korvsim::Direction::Received, isGet(c.polled), 2, timeout)) << c.name;
  }
  probe.writeLine(c.action);
  EXPECT_EQ(probe.readLine(timeout).value_or("(none)"), "done") << c.name;
}

// The action reached the device, which holds the new value, and the probe's
// current form shows it after the next sample.
inline void expectActionArrived(korvusb::ChildProcess& probe, korvsim::Device& device, const FormAction& c,
                                std::chrono::milliseconds timeout) {
  EXPECT_TRUE(device.log().waitFor(korvsim::Direction::Received, isSet(c.set), timeout)) << c.name;
  // The frame is logged as it arrives, before the device has taken it.
  const auto held = [&] {
    return device.value(c.set.command, c.set.option, c.set.index, static_cast<uint8_t>(std::max(c.set.subindex, 0)));
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (held() != std::optional<uint32_t>(c.set.value) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(held(), std::optional<uint32_t>(c.set.value)) << c.name;
  probe.writeLine("wait " + c.shown);
  EXPECT_EQ(probe.readLine(timeout).value_or("(none)"), "ok") << c.name << ": " << c.shown;
}

}  // namespace korvtest
