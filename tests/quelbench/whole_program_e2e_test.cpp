// The whole program end to end, in one run: Quelbench's main window with its
// engine and logger (form_probe, a child program) and one simulated device of
// every model it knows, the TCP/IP models served over loopback TCP and found
// by TCP/IP discovery, all others on the emulated USB bus. Each device's row
// opens the model's form and its samples reach it; one action per form
// reaches its device; every kind of form with logging controls writes a CSV
// log that is read back. Runs in a private network namespace (discovery
// multicasts); needs root.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuelModelRegistry.h"
#include "sim/discovery_responder.h"
#include "sim/simulated_device.h"
#include "support/form_actions.h"
#include "support/private_network.h"
#include "usbbed/test_bed.h"

namespace {

using namespace std::chrono_literals;
using korvsim::cmd::kDigital;
using korvtest::formAction;
using korvtest::FormAction;

// Discovery every 2 s, then connection and the first sample; a loaded
// machine and the sanitizer builds are slow to start the window.
constexpr auto kReady = 120s;
constexpr auto kAnswer = 60s;
constexpr uint32_t kVersion = korvsim::packVersion(2, 3, 4);
constexpr const char* kVersionText = "2.3.4";

enum class Via { Tcp, Usb };

struct ProgramRow {
  int model;
  Via via;
  const char* form;   // the class of the page its row opens
  FormAction action;  // its serial number is the device's; no action when empty
  bool logs = false;  // logs for its kind of form
};

// A controller's pin 3, made an output before the start (high, as all pins
// of the simulated controller are), switched low.
FormAction pin3(const char* name, int model, uint32_t serial) {
  return FormAction{name, model, serial, "click digitalState_3", {kDigital, 0x02, 3, 0},
                    "digitalState_3 checked false", {}, {kDigital, 0x01, 3, 1}};
}

const std::vector<ProgramRow>& programRows() {
  using korvsim::cmd::kUSB;
  static const std::vector<ProgramRow> rows = {
      {4, Via::Usb, "Quelbench_40pinQuel", pin3("Controller4", 4, 0x04000001), true},
      {5, Via::Tcp, "Quelbench_40pinQuel", pin3("Controller5", 5, 0x05000001)},
      {13, Via::Usb, "Zorlan_form", formAction("DigitalIO13"), true},
      {14, Via::Usb, "Zorpa_Form", formAction("Power14"), true},
      {15, Via::Tcp, "ZorQuel_Form", pin3("Controller15", 15, 0x15000001), true},
      {16, Via::Usb, "ZorQuel_Form", pin3("Controller16", 16, 0x16000001)},
      // The 4-port hub's page: its port 3 switched off.
      {17, Via::Usb, "Plexbench_Interface_Form",
       FormAction{"Hub17", 17, 0x17000001, "click checkBoxPowerUSB3", {kUSB, 0x06, 0, 3},
                  "checkBoxPowerUSB3 checked false", {kUSB, 0x0F}}},
      {18, Via::Usb, "Zorkal_Form", formAction("Relay18"), true},
      {19, Via::Usb, "Plexbench_Interface_Form", formAction("Hub19")},
      {20, Via::Usb, "Zordi1_Form", formAction("DataAcquisition20"), true},
      {21, Via::Usb, "Travo_form", formAction("UsbCSwitch21")},
      {22, Via::Usb, "Zordi2_Form", formAction("DataAcquisition22"), true},
      {23, Via::Usb, "Zorbel_Form", formAction("Load23"), true},
      {24, Via::Usb, "Ovra9_Form", formAction("UsbCHubPortPower24")},
      // The fixture's green LED (pin 6, active low) switched on.
      {247, Via::Usb, "Vsk9Fennick_Form",
       FormAction{"Fixture247", 247, 0xF7000001, "click LED0", {kDigital, 0x02, 6, 0}, "LED0 checked true"}},
  };
  return rows;
}

std::string hexSerial(uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

// The complete lines of a file the program may still be writing.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// A log's header names its columns; every sample line holds the device's
// model number and firmware version in theirs.
void expectLogOf(const std::string& path, int model) {
  const std::vector<std::string> lines = readLines(path);
  ASSERT_GE(lines.size(), 4u) << path;
  const std::vector<std::string> header = splitCsv(lines[0]);
  const auto column = [&](const std::string& label) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), label) - header.begin());
  };
  const size_t modelColumn = column("Model: ");
  const size_t versionColumn = column("Version Number: ");
  ASSERT_LT(modelColumn, header.size()) << path << ": " << lines[0];
  ASSERT_LT(versionColumn, header.size()) << path << ": " << lines[0];
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> cells = splitCsv(lines[n]);
    ASSERT_EQ(cells.size(), header.size()) << path << " line " << n + 1 << ": " << lines[n];
    EXPECT_EQ(cells[modelColumn], std::to_string(model)) << path << " line " << n + 1;
    EXPECT_EQ(cells[versionColumn], kVersionText) << path << " line " << n + 1;
  }
}

// A model added to Quelbench needs its row here.
TEST(WholeProgramTable, HasARowForEveryModelQuelbenchKnows) {
  for (int model : quelRegistryColumns([](const auto& row) { return row.model; })) {
    EXPECT_TRUE(std::any_of(programRows().begin(), programRows().end(),
                            [model](const ProgramRow& row) { return row.model == model; }))
        << model;
  }
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.ready()) {
      if (net_.unavailable()) GTEST_SKIP() << net_.reason();
      FAIL() << net_.reason();
    }
    std::string pattern = ::testing::TempDir() + "whole_program_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  korvtest::PrivateNetwork net_;
  std::string dir_;
};

TEST_F(WholeProgram, EveryModelShowsItsFormGetsSamplesActsAndLogs) {
  const std::vector<ProgramRow>& rows = programRows();
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> tcp;
  std::vector<korvusb::DeviceSpec> usb;
  for (const ProgramRow& row : rows) {
    korvsim::DeviceConfig config;
    config.model = static_cast<uint8_t>(row.model);
    config.serial = row.action.serial;
    config.version = kVersion;
    if (row.via == Via::Tcp) {
      korvsim::TcpConfig address;
      address.address = "127.0.0." + std::to_string(5 + tcp.size());
      tcp.push_back(std::make_unique<korvsim::SimulatedDevice>(config, address));
    } else {
      usb.push_back(korvusb::DeviceSpec{});
      usb.back().device = config;
    }
  }
  korvsim::DiscoveryResponder responder;
  for (auto& device : tcp) responder.add(*device);
  korvusb::TestBed bed(usb);

  // Each row's simulated device, in row order.
  std::vector<korvsim::Device*> devices;
  size_t nextTcp = 0, nextUsb = 0;
  for (const ProgramRow& row : rows) {
    devices.push_back(row.via == Via::Tcp ? &tcp[nextTcp++]->device() : &bed.device(nextUsb++));
    const korvtest::EntityPreset& p = row.action.preset;
    if (p.command) devices.back()->setValue(p.command, p.option, p.index, p.value);
  }

  korvusb::SpawnOptions options;
  options.environment = {"QT_QPA_PLATFORM=offscreen"};
  auto probe = bed.spawn({FORM_PROBE}, options);
  auto answer = [&](std::chrono::milliseconds timeout) { return probe->readLine(timeout).value_or("(none)"); };
  ASSERT_EQ(answer(kReady), "ready") << probe->errors();
  probe->writeLine("tcpip");
  ASSERT_EQ(answer(kAnswer), "done");

  const auto open = [&](const ProgramRow& row, std::chrono::milliseconds timeout) {
    probe->writeLine("open " + hexSerial(row.action.serial));
    EXPECT_EQ(answer(timeout), std::string("form ") + row.form) << row.action.name;
  };
  // Each row opens its form, and its first sample reaches it. The first
  // TCP/IP discovery and every device's first connection come in this wait.
  {
    std::string serials, forms = "form";
    for (const ProgramRow& row : rows) {
      serials += " " + hexSerial(row.action.serial);
      forms += std::string(" ") + row.form;
    }
    probe->writeLine("open" + serials);
    ASSERT_EQ(answer(kReady), forms);
  }
  // The logs, the actions, then each action checked: all at once, as the
  // engine samples the devices in turn, one pass over all of them at a time.
  const auto logPath = [&](const ProgramRow& row) { return dir_ + "/" + row.action.name; };
  for (const ProgramRow& row : rows) {
    if (!row.logs) continue;
    open(row, kAnswer);
    probe->writeLine("log start " + logPath(row));
    EXPECT_EQ(answer(kAnswer), "logging") << row.action.name;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    open(rows[i], kAnswer);
    korvtest::startAction(*probe, *devices[i], rows[i].action, kAnswer);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    open(rows[i], kAnswer);
    korvtest::expectActionArrived(*probe, *devices[i], rows[i].action, kAnswer);
  }

  // A header and three sample lines each, as the samples come.
  const auto deadline = std::chrono::steady_clock::now() + kAnswer;
  for (const ProgramRow& row : rows) {
    while (row.logs && readLines(logPath(row) + ".csv").size() < 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }
  for (const ProgramRow& row : rows) {
    if (!row.logs) continue;
    open(row, kAnswer);
    probe->writeLine("log stop");
    EXPECT_EQ(answer(kAnswer), "stopped") << row.action.name;
  }
  for (const ProgramRow& row : rows) {
    SCOPED_TRACE(row.action.name);
    if (row.logs) expectLogOf(logPath(row) + ".csv", row.model);
  }

  probe->writeLine("quit");
  EXPECT_EQ(probe->wait(kAnswer), std::optional<int>(0)) << probe->errors();
}

}  // namespace
