// Each device form end to end: a simulated device of the model on the
// emulated USB bus, Quelbench's main window with its engine (form_probe, a
// child program on the bus) finds it and shows its form; one user action on
// the form reaches the device as a set of the right entity, and the next
// sample shows the new value on the form. One row per model and action; a
// hub model's page embeds the hub window, which polls its hub itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/entity_kinds.h"
#include "sim/protocol.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;

// Discovery every 2 s, then connection and the first sample; a loaded
// machine and the sanitizer builds are slow to start the window.
constexpr auto kReady = 90s;
constexpr auto kAnswer = 30s;

// The set the action must send: entity command, option and index (and the
// subindex byte of an entity that takes one); the value the device then holds.
struct Set {
  uint8_t command;
  uint8_t option;
  uint8_t index;
  uint32_t value;
  int subindex = -1;  // none
};

// A get the device must see while the form shows (command 0: none).
struct Poll {
  uint8_t command = 0;
  uint8_t option = 0;
};

struct E2eCase {
  const char* name;
  int model;
  uint32_t serial;
  std::string action;  // a form_probe command
  Set set;
  std::string shown;  // "NAME PROP VALUE": the form shows the new value
  Poll polled{};
};

void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

korvsim::FramePredicate isSet(const Set& s) {
  return [s](const korvsim::LoggedFrame& f) {
    return f.data(0) == s.command && f.data(1) == (s.option | korvsim::kOptionSet) &&
           (f.data(2) & korvsim::kIndexMask) == s.index && (s.subindex < 0 || f.data(3) == s.subindex);
  };
}

korvsim::FramePredicate isGet(const Poll& p) {
  return [p](const korvsim::LoggedFrame& f) {
    return f.data(0) == p.command && f.data(1) == (p.option | korvsim::kOptionGet);
  };
}

class FormsEndToEnd : public testing::TestWithParam<E2eCase> {};

TEST_P(FormsEndToEnd, ActionReachesTheDeviceAndTheNextSampleShowsIt) {
  const E2eCase& c = GetParam();
  korvusb::DeviceSpec spec;
  spec.device.model = static_cast<uint8_t>(c.model);
  spec.device.serial = c.serial;
  korvusb::TestBed bed({spec});
  korvsim::Device& device = bed.device(0);

  char serial[9];
  std::snprintf(serial, sizeof serial, "%08X", c.serial);
  korvusb::SpawnOptions options;
  options.environment = {"QT_QPA_PLATFORM=offscreen"};
  auto probe = bed.spawn({FORM_PROBE, serial}, options);
  auto answer = [&](std::chrono::milliseconds timeout) { return probe->readLine(timeout).value_or("(none)"); };
  ASSERT_EQ(answer(kReady), "ready") << probe->errors();

  device.log().clear();
  if (c.polled.command) {
    // Twice: polled again, not once at the start.
    EXPECT_TRUE(device.log().waitForCount(korvsim::Direction::Received, isGet(c.polled), 2, kAnswer));
  }
  probe->writeLine(c.action);
  ASSERT_EQ(answer(kAnswer), "done");
  EXPECT_TRUE(device.log().waitFor(korvsim::Direction::Received, isSet(c.set), kAnswer)) << c.action;
  EXPECT_EQ(device.value(c.set.command, c.set.option, c.set.index, static_cast<uint8_t>(std::max(c.set.subindex, 0))),
            std::optional<uint32_t>(c.set.value));

  probe->writeLine("wait " + c.shown);
  EXPECT_EQ(answer(kAnswer), "ok") << c.shown;
  probe->writeLine("quit");
  EXPECT_EQ(probe->wait(kAnswer), std::optional<int>(0)) << probe->errors();
}

using korvsim::cmd::kAnalog;
using korvsim::cmd::kPort;
using korvsim::cmd::kPowerDelivery;
using korvsim::cmd::kRail;
using korvsim::cmd::kRelay;
using korvsim::cmd::kUSB;

INSTANTIATE_TEST_SUITE_P(
    Models, FormsEndToEnd,
    testing::Values(
        E2eCase{"Power14", 14, 0x14000001, "edit dSpinBox_Rail0_CurrentLimit 1.25", {kRail, 0x03, 0, 1250000},
                "dSpinBox_Rail0_CurrentLimit value 1.25"},
        E2eCase{"Relay18", 18, 0x18000001, "click onOff_Relay2", {kRelay, 0x01, 2, 1},
                "onOff_Relay2 checked true"},
        // Port 2 as a whole: both of its bits in the hub-mode word.
        E2eCase{"DigitalIO13", 13, 0x13000001, "click onOff_PortEnable2", {kUSB, 0x09, 0, 0x30},
                "onOff_PortEnable2 checked true"},
        E2eCase{"Load23", 23, 0x23000001, "edit dSpinBox_Rail0_CurrentLimit 2.5", {kRail, 0x03, 0, 2500000},
                "dSpinBox_Rail0_CurrentLimit value 2.5"},
        // Input rows share their widgets' names: "@14" is channel 14's; the
        // output rows' spin boxes are "@0" (channel 16) and "@1" (17).
        E2eCase{"DataAcquisition20", 20, 0x20000001, "pick combo_rangeSelect@14 2", {kAnalog, 0x08, 14, 2},
                "combo_rangeSelect@14 currentIndex 2"},
        E2eCase{"DataAcquisition22", 22, 0x22000001, "edit spin_outputVoltage@1 -2.5",
                {kAnalog, 0x03, 17, static_cast<uint32_t>(-2500000)}, "spin_outputVoltage@1 value -2.5"},
        // The USB-C hub: port 2's power switched off on its summary tile
        // shows on its own page's tile; port 0's first sink rule unticked in
        // its rule list (list 2, rule 1: subindex 0x81).
        E2eCase{"UsbCHubPortPower24", 24, 0x24000001, "click summaryTile_2/checkbox_Power",
                {kPort, 0x06, 2, 0}, "portTile_2/checkbox_Power checked false"},
        E2eCase{"UsbCHubRuleEnable24", 24, 0x24000002, "check ruleList_0/tableView_LocalSink_Data 0",
                {kPowerDelivery, 0x02, 0, 0, 0x81}, "ruleList_0/tableView_LocalSink_Data checked@0 false"},
        // The USB-C switch (simulated firmware 1.0.0: the earlier layout,
        // whose VBUS bit is 0x20): VBUS on in channel 0's port-mode word.
        E2eCase{"UsbCSwitch21", 21, 0x21000001, "click vbusEnableCheckBox", {kUSB, 0x14, 0, 0x20, 0},
                "vbusEnableCheckBox checked true"},
        // The 8-port hub's page: the embedded hub window polls the hub (its
        // upstream state, which only the hub window reads) and its port 7
        // power box switches the port off.
        E2eCase{"Hub19", 19, 0x19000001, "click checkBoxPowerUSB7", {kUSB, 0x06, 0, 7},
                "checkBoxPowerUSB7 checked false", {kUSB, 0x0F}}),
    [](const testing::TestParamInfo<E2eCase>& info) { return std::string(info.param.name); });

}  // namespace
