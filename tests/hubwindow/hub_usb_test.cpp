// The hub worker over USB: discovery of the hubs on the emulated bus, the
// user's choice among several, polls, names and the event log, through the
// real libusb of a child program (hub_usb_probe).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/hub_model.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

korvusb::DeviceSpec hub(uint8_t model, uint32_t serial) {
  korvusb::DeviceSpec s;
  s.device.model = model;
  s.device.serial = serial;
  s.device.version = korvsim::packVersion(2, 5, 1);
  return s;
}

// Runs one probe command; the lines it printed before "done".
Lines run(korvusb::ChildProcess& probe, const std::string& command) {
  probe.writeLine(command);
  Lines lines;
  while (auto line = probe.readLine(20s)) {
    if (*line == "done") return lines;
    lines.push_back(*line);
  }
  ADD_FAILURE() << "no answer to " << command << ": " << probe.errors();
  return lines;
}

Lines startingWith(const Lines& lines, const std::string& prefix) {
  Lines r;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) r.push_back(l);
  return r;
}

TEST(HubUsb, SeveralHubsAskForAChoice) {
  korvusb::DeviceSpec other = hub(4, 0x5555);
  korvusb::TestBed bed({hub(17, 0xABCD), other, hub(19, 0x1234)});
  auto probe = bed.spawn({HUB_USB_PROBE});
  // The two hubs, in the order discovery found them.
  const Lines choice = run(*probe, "start");
  EXPECT_TRUE(choice == Lines{"choose:0X0000ABCD,0X00001234"} || choice == Lines{"choose:0X00001234,0X0000ABCD"})
      << (choice.empty() ? "" : choice[0]);
  // Until the user chooses, polls show hub-level demo values and no ports.
  const Lines demo = run(*probe, "poll");
  EXPECT_EQ(startingWith(demo, "info:"), Lines{"info:dead0123,Unknown,abcd1234"});
  EXPECT_TRUE(startingWith(demo, "volt:").empty());

  EXPECT_TRUE(run(*probe, "choose 0x00001234").empty()) << "the choice is exact, case included";
  EXPECT_EQ(run(*probe, "choose 0X00001234"), (Lines{"log:Successfully connected to Ovrel8", "init"}));
  const Lines first = run(*probe, "poll");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), "info:00001234,Ovra8,25000001");
  EXPECT_EQ(startingWith(first, "volt:").size(), 8u);
  EXPECT_EQ(startingWith(first, "log:"), Lines{});

  EXPECT_TRUE(run(*probe, "name 3 Kamera ✓").empty());
  const auto names = bed.device(2).slotContents(korvsim::kHubNamesStore, korvsim::kHubNamesSlot);
  ASSERT_TRUE(names);
  EXPECT_EQ(std::string(names->begin(), names->end()), "NAMES\n18.0.3=Kamera ✓\n");
  const Lines log = run(*probe, "events");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("log:Showing hub event logs (log size: ", 0), 0u);
  EXPECT_EQ(log[1].rfind("log:\\n0: time: 0 e: boot\\n", 0), 0u) << log[1];
  probe->writeLine("quit");
  EXPECT_EQ(probe->wait(20s), 0) << probe->errors();
}

TEST(HubUsb, ASingleHubIsConnectedAtOnce) {
  korvusb::TestBed bed({hub(17, 0xABCD)});
  auto probe = bed.spawn({HUB_USB_PROBE});
  EXPECT_EQ(run(*probe, "start"), (Lines{"log:Successfully connected to Ovra4", "init"}));
  const Lines first = run(*probe, "poll");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), "info:0000abcd,Ovra4,25000001");
  EXPECT_EQ(startingWith(first, "volt:").size(), 4u);
  EXPECT_EQ(startingWith(first, "vin:"), Lines{"vin:12000000"});
  EXPECT_EQ(run(*probe, "events"), Lines{"log:Ovra4 does not support event logs"});
  probe->writeLine("quit");
  EXPECT_EQ(probe->wait(20s), 0) << probe->errors();
}

}  // namespace
