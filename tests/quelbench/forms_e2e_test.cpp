// Each device form end to end: a simulated device of the model on the
// emulated USB bus, Quelbench's main window with its engine (form_probe, a
// child program on the bus) finds it and shows its form; one user action on
// the form reaches the device as a set of the right entity, and the next
// sample shows the new value on the form. One row per model.

#include <gtest/gtest.h>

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

// The set the action must send: entity command, option and index; the
// value the device then holds.
struct Set {
  uint8_t command;
  uint8_t option;
  uint8_t index;
  uint32_t value;
};

struct E2eCase {
  const char* name;
  int model;
  uint32_t serial;
  std::string action;  // a form_probe command
  Set set;
  std::string shown;  // "NAME PROP VALUE": the form shows the new value
};

void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

korvsim::FramePredicate isSet(const Set& s) {
  return [s](const korvsim::LoggedFrame& f) {
    return f.data(0) == s.command && f.data(1) == (s.option | korvsim::kOptionSet) &&
           (f.data(2) & korvsim::kIndexMask) == s.index;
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
  probe->writeLine(c.action);
  ASSERT_EQ(answer(kAnswer), "done");
  EXPECT_TRUE(device.log().waitFor(korvsim::Direction::Received, isSet(c.set), kAnswer)) << c.action;
  EXPECT_EQ(device.value(c.set.command, c.set.option, c.set.index), std::optional<uint32_t>(c.set.value));

  probe->writeLine("wait " + c.shown);
  EXPECT_EQ(answer(kAnswer), "ok") << c.shown;
  probe->writeLine("quit");
  EXPECT_EQ(probe->wait(kAnswer), std::optional<int>(0)) << probe->errors();
}

using korvsim::cmd::kAnalog;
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
                {kAnalog, 0x03, 17, static_cast<uint32_t>(-2500000)}, "spin_outputVoltage@1 value -2.5"}),
    [](const testing::TestParamInfo<E2eCase>& info) { return std::string(info.param.name); });

}  // namespace
