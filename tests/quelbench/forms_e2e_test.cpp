// Each device form end to end: a simulated device of the model on the
// emulated USB bus, Quelbench's main window with its engine (form_probe, a
// child program on the bus) finds it and shows its form; one user action on
// the form reaches the device as a set of the right entity, and the next
// sample shows the new value on the form. One row per model and action; a
// hub model's page embeds the hub window, which polls its hub itself.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/form_actions.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;

// Discovery every 2 s, then connection and the first sample; a loaded
// machine and the sanitizer builds are slow to start the window.
constexpr auto kReady = 90s;
constexpr auto kAnswer = 30s;

using korvtest::FormAction;

class FormsEndToEnd : public testing::TestWithParam<FormAction> {};

TEST_P(FormsEndToEnd, ActionReachesTheDeviceAndTheNextSampleShowsIt) {
  const FormAction& c = GetParam();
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

  korvtest::startAction(*probe, device, c, kAnswer);
  korvtest::expectActionArrived(*probe, device, c, kAnswer);
  probe->writeLine("quit");
  EXPECT_EQ(probe->wait(kAnswer), std::optional<int>(0)) << probe->errors();
}

INSTANTIATE_TEST_SUITE_P(Models, FormsEndToEnd, testing::ValuesIn(korvtest::formActions()),
                         [](const testing::TestParamInfo<FormAction>& info) { return std::string(info.param.name); });

}  // namespace
