// The hub window offscreen against simulated hubs over loopback TCP: what
// it shows by object name, each control reaching the hub as its request,
// the refresh rate's average, the reports' formats, the hub mode and current
// limit rules of both models, changes the hub refused going back, sparkline scrolling, the wheel's gestures,
// boxes left unchanged, the Close shortcut, the hub choice and message box
// through the dialog table, demo mode, and teardown during a slow poll.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClickToEditLabel.h"
#include "HubDialogs.h"
#include "Plexbench.h"
#include "PlotWindow.h"
#include "QuelWheelFocus.h"
#include "hub_widgets.h"
#include "qcustomplot.h"
#include "sim/entity_kinds.h"
#include "sim/hub_model.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"
#include "support/wheel_events.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSerial = 0x0012ABCD;
constexpr uint32_t kFirmware = (2u << 28) | (5u << 24) | 0u;  // 2.5.0

korvsim::DeviceConfig hubConfig(uint8_t model) {
  korvsim::DeviceConfig c;
  c.serial = kSerial;
  c.model = model;
  c.version = kFirmware;
  return c;
}

// A frame's data bytes as "12 86 20 07".
std::string dataHex(const korvsim::LoggedFrame& f) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < f.dataLength(); ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", f.data(i));
    out += byte;
  }
  return out;
}

// Runs the event loop until `done` or a generous deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A simulated hub and a hub window connected to it, as the hub-embedding
// form builds it (the specifier freed right after construction).
class WindowRig {
 public:
  // quiet: the window connects but its first poll waits 10 s, so that a
  // test drives the reports and the poll ends itself.
  explicit WindowRig(uint8_t model, bool quiet = false) : sim(hubConfig(model)) {
    if (quiet) Plexbench::pollingDelay = 10000;
    hubwin_test::ensureApplication();
    linkSpec* spec = new linkSpec(support::loopbackSpec(kSerial, model, sim.port()));
    window = std::make_unique<Plexbench>(spec, nullptr);
    delete spec;
  }

  template <typename T>
  T* get(const QString& name) {
    T* w = window->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QString text(const QString& label) { return get<QLabel>(label)->text(); }

  QString lastLogLine() { return get<QTextEdit>("textEditLog")->toPlainText().split('\n').last(); }

  // Waits until the worker has connected (and the window knows the model).
  bool linked() {
    return waitFor([this] { return get<QTextEdit>("textEditLog")->toPlainText().contains("Successfully connected"); });
  }

  // Waits until the window shows the hub's identity.
  bool connected() { return waitFor([this] { return text("labelSerialNumber") == "0x0012ABCD"; }); }

  // Makes the window lower than its content and active without a focused
  // widget: its scroll area, or null when the area cannot scroll.
  QScrollArea* scrolling() {
    auto* area = get<QScrollArea>("scrollArea");
    window->resize(window->width(), 320);
    if (!korvtest::activateWithoutFocus(window.get())) return nullptr;
    return area->verticalScrollBar()->maximum() > 0 ? area : nullptr;
  }

  // Waits until the hub received a request with these data bytes.
  bool received(const std::string& request) {
    return waitFor([&] {
      for (const korvsim::LoggedFrame& f : sim.device().log().frames(korvsim::Direction::Received)) {
        if (f.dataLength() >= 3 && dataHex(f) == request) return true;
      }
      return false;
    });
  }

  korvsim::SimulatedDevice sim;
  std::unique_ptr<Plexbench> window;
};

class HubWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hubwin_test::ensureApplication(); }
  void TearDown() override {
    HubDialogs::current() = HubDialogs::standard();
    Plexbench::pollingDelay = 20;
  }
};

TEST_F(HubWindow, ShowsTheEightPortHub) {
  WindowRig rig(19);
  ASSERT_TRUE(rig.connected());
  EXPECT_EQ(rig.text("labelFirmwareVersion"), "2.5.0");
  ASSERT_TRUE(waitFor([&] { return rig.text("labelVoltageUSB7").endsWith(" V"); }));
  EXPECT_TRUE(rig.text("labelInputVoltage").contains(" V ("));
  // The refresh label moves off the form's text once polls finish.
  ASSERT_TRUE(waitFor([&] { return rig.text("labelUpdateRate").endsWith("Hz") && rig.text("labelUpdateRate") != "0.0 Hz"; }));
  for (int port = 0; port < 8; ++port)
    EXPECT_TRUE(rig.get<QWidget>(QString("groupBox_USB%1").arg(port))->isEnabled()) << port;
}

TEST_F(HubWindow, FourPortHubDisablesTheUpperTiles) {
  WindowRig rig(17);
  ASSERT_TRUE(rig.connected());
  ASSERT_TRUE(waitFor([&] { return !rig.get<QWidget>("groupBox_USB4")->isEnabled(); }));
  for (int port = 0; port < 8; ++port) {
    EXPECT_EQ(rig.get<QWidget>(QString("groupBox_USB%1").arg(port))->isEnabled(), port < 4) << port;
    EXPECT_TRUE(rig.get<QCheckBox>(QString("checkBoxDataHS_USB%1").arg(port))->isChecked()) << port;
    EXPECT_FALSE(rig.get<QCheckBox>(QString("checkBoxDataSS_USB%1").arg(port))->isEnabled()) << port;
  }
}

// A click on each control reaches the hub as its request.
TEST_F(HubWindow, EveryControlReachesTheHub) {
  // Check boxes send the request of the state the click gives them.
  struct Control {
    const char* name;
    std::function<void(WindowRig&)> act;
    std::string request;             // or the request when the box ends checked
    const char* box = nullptr;
    std::string uncheckedRequest{};  // the request when the box ends unchecked
  };
  auto click = [](const char* object) { return [object](WindowRig& r) { r.get<QAbstractButton>(object)->click(); }; };
  auto choose = [](const char* combo, int index) {
    return [combo, index](WindowRig& r) { emit r.get<QComboBox>(combo)->activated(index); };
  };
  auto type = [](const char* spin, int value) {
    return [spin, value](WindowRig& r) {
      QSpinBox* box = r.get<QSpinBox>(spin);
      box->setValue(value);
      emit box->editingFinished();
    };
  };
  const Control controls[] = {
      {"power", click("checkBoxPowerUSB7"), "12 85 20 07", "checkBoxPowerUSB7", "12 86 20 07"},
      {"port", click("checkBoxPortUSB1"), "12 81 20 01", "checkBoxPortUSB1", "12 82 20 01"},
      {"data", click("checkBoxDataUSB2"), "12 83 20 02", "checkBoxDataUSB2", "12 84 20 02"},
      {"super speed", click("checkBoxDataSS_USB3"), "12 97 20 03", "checkBoxDataSS_USB3", "12 98 20 03"},
      {"high speed", click("checkBoxDataHS_USB4"), "12 95 20 04", "checkBoxDataHS_USB4", "12 96 20 04"},
      {"CDP mode", click("checkBoxPortModeUSB5"), "12 94 20 05 00 00 00 01", "checkBoxPortModeUSB5",
       "12 94 20 05 00 00 00 00"},
      {"LED", click("checkBoxLED"), "03 84 20 01", "checkBoxLED", "03 84 20 00"},
      {"current limit", type("spinBox_USB6", 1500), "12 91 20 06 00 16 E3 60"},
      {"current limit floor", type("spinBox_USB0", 0), "12 91 20 00 00 00 03 E8"},
      {"upstream none", choose("comboBoxUpstreamUSB", 3), "12 8E 20 FF"},
      {"upstream boost", choose("comboBoxBoostUpstream", 2), "12 92 20 02"},
      {"downstream boost", choose("comboBoxBoostDownStream", 1), "12 93 20 01"},
      {"enumeration delay", type("spinBoxDelay", 500), "12 90 20 00 00 01 F4"},
      {"clear errors", click("pushButtonClearPortError"), "12 8C 20 07"},
      {"save", click("pushButtonSaveState"), "03 8A 20"},
  };
  WindowRig rig(19);
  ASSERT_TRUE(rig.connected());
  ASSERT_TRUE(waitFor([&] { return rig.get<QCheckBox>("checkBoxPowerUSB7")->isChecked(); }));
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    rig.sim.device().log().clear();
    c.act(rig);
    const bool unchecked = c.box && !rig.get<QCheckBox>(c.box)->isChecked();
    EXPECT_TRUE(rig.received(unchecked ? c.uncheckedRequest : c.request));
  }
  EXPECT_FALSE(rig.get<QWidget>("saveResetFlag")->isHidden());
}

// Each finished poll is timed from when it was armed; the label shows the
// mean of the last five intervals, four zeros at the start.
TEST_F(HubWindow, RefreshRateAveragesTheLastFiveIntervals) {
  hubwin_test::ManualClock clock;
  WindowRig rig(19, true);
  struct Poll {
    qint64 ms;
    const char* shown;  // nullptr: not checked
  };
  const Poll polls[] = {
      {100, "50.0Hz"}, {100, "25.0Hz"}, {100, "16.7Hz"}, {100, "12.5Hz"},
      {100, "10.0Hz"},  // five intervals of 0.1 s
      {600, "5.0Hz"},   // (4 x 0.1 + 0.6) / 5
      {0, nullptr},    {0, nullptr}, {0, nullptr}, {0, nullptr},
      {0, "0.0Hz"},  // five of 0 ms: no rate
      {250, "20.0Hz"},
  };
  for (const Poll& p : polls) {
    clock.advance(p.ms);
    rig.window->handlePollingFinished();
    if (p.shown) {
      EXPECT_EQ(rig.text("labelUpdateRate"), p.shown) << p.ms;
    }
  }
}

// Reports of the system panel and the tiles, as shown.
TEST_F(HubWindow, ReportsShowInTheirFormats) {
  WindowRig rig(19, true);
  ASSERT_TRUE(rig.linked());
  Plexbench& w = *rig.window;
  auto shown = [&](const QString& object) -> QString {
    if (object == "log") return rig.lastLogLine().section(": ", 1);
    QWidget* widget = rig.get<QWidget>(object);
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) return QString::number(spin->value());
    if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->isChecked() ? "checked" : "unchecked";
    return "?";
  };
  struct Case {
    const char* name;
    std::function<void()> report;
    const char* object;
    const char* want;
  };
  const uint32_t v2_5_12 = (2u << 28) | (5u << 24) | 12u;
  const Case cases[] = {
      {"firmware", [&] { w.handleQuelInfo(6699, "Ovra8", v2_5_12); }, "labelFirmwareVersion", "2.5.12"},
      {"serial", [&] { w.handleQuelInfo(6699, "Ovra8", v2_5_12); }, "labelSerialNumber", "0x00001A2B"},
      {"model", [&] { w.handleQuelInfo(6699, "Ovra4", v2_5_12); }, "labelModel", "Ovra4"},
      {"input 8-port", [&] { w.handleInputVoltageCurrent(12345678, 1500000); }, "labelInputVoltage", "12.3 V (1.5 A)"},
      {"input 4-port", [&] { w.handleInputVoltage(4960000); }, "labelInputVoltage", "5.0 V"},
      {"LED", [&] { w.handleUserLed(2); }, "checkBoxLED", "checked"},
      {"upstream auto", [&] { w.handleUpstreamMode(2); }, "comboBoxUpstreamUSB", "Auto Mode"},
      {"upstream port 1", [&] { w.handleUpstreamMode(1); }, "comboBoxUpstreamUSB", "Port 1"},
      {"upstream unknown", [&] { w.handleUpstreamMode(9); }, "comboBoxUpstreamUSB", "Port 1"},
      {"upstream boost", [&] { w.handleUpstreamBoost(3); }, "comboBoxBoostUpstream", "Boost 12%"},
      {"upstream boost unknown", [&] { w.handleUpstreamBoost(7); }, "comboBoxBoostUpstream", "Boost 0%"},
      {"upstream boost logged", [&] { w.handleUpstreamBoost(7); }, "log", "Unknown upstream boost setting 7"},
      {"downstream boost", [&] { w.handleDownstreamBoost(2); }, "comboBoxBoostDownStream", "Boost 8%"},
      {"downstream boost logged", [&] { w.handleDownstreamBoost(4); }, "log", "Unknown downstream boost setting 4"},
      {"enumeration delay", [&] { w.handleEnumerationDelay(5000); }, "spinBoxDelay", "3000"},
      {"port voltage", [&] { w.handlePortVoltageCurrent(2, 5012345, 250000); }, "labelVoltageUSB2", "5.012 V"},
      {"port current", [&] { w.handlePortVoltageCurrent(2, 5012345, 250000); }, "labelCurrentUSB2", "0.250 A"},
      {"current limit", [&] { w.handlePortCurrentLimit(3, 1234567); }, "spinBox_USB3", "1234"},
      {"current limit capped", [&] { w.handlePortCurrentLimit(3, 5000000); }, "spinBox_USB3", "4095"},
      {"current limit of no port", [&] { w.handlePortCurrentLimit(9, 1000); }, "log",
       "Uknown channel in handlePortCurrentLimit signal 9"},
      {"port mode", [&] { w.handlePortMode(4, 1); }, "checkBoxPortModeUSB4", "checked"},
      {"port mode of no port", [&] { w.handlePortMode(8, 1); }, "log", "Uknown channel in handlePortMode signal 8"},
      {"port state", [&] { w.handleHubState(1, " ATT ", 2); }, "labelErrorStatusUSB1", " ATT "},
      {"state of no port", [&] { w.handleHubState(-1, "", 0); }, "log", "Uknown channel in handleHubState signal -1"},
      {"port error", [&] { w.handleHubErrorStatus(3, "OVER_ILIM "); }, "log", "Error on port3: OVER_ILIM "},
  };
  for (const Case& c : cases) {
    c.report();
    EXPECT_EQ(shown(c.object), c.want) << c.name;
  }
  // The attached device's speed lights its data box.
  const struct {
    int8_t spd;
    const char *hs, *ss;
  } speeds[] = {
      {1, "QCheckBox { background-color: #ffff00; }", "QCheckBox { background-color: none; }"},
      {2, "QCheckBox { background-color: none; }", "QCheckBox { background-color: #66ff33; }"},
      {-1, "QCheckBox { background-color: none; }", "QCheckBox { background-color: none; }"},
  };
  for (const auto& s : speeds) {
    w.handleHubState(6, "", s.spd);
    EXPECT_EQ(rig.get<QCheckBox>("checkBoxDataHS_USB6")->styleSheet(), s.hs) << int(s.spd);
    EXPECT_EQ(rig.get<QCheckBox>("checkBoxDataSS_USB6")->styleSheet(), s.ss) << int(s.spd);
  }
}

// The hub mode word and the data speed codes on both models, as the five
// boxes Data, HS, SS, Power and Port of a tile ('1' checked).
TEST_F(HubWindow, HubModeSetsTheTileBoxes) {
  struct Case {
    const char* name;
    uint8_t model;
    std::function<void(Plexbench&)> report;
    int port;
    const char* boxes;
  };
  auto mode = [](uint32_t word) { return [word](Plexbench& w) { w.handleHubMode(word); }; };
  auto speed = [](int port, int code) { return [port, code](Plexbench& w) { w.Slot_HandleDataSpeed(port, code); }; };
  const Case cases[] = {
      {"all on, 8 ports", 19, mode(0x10003), 0, "11111"},
      {"neighbour off, 8 ports", 19, mode(0x10003), 1, "00000"},
      {"power only", 19, mode(0x2u << 6), 3, "00010"},
      {"high speed without super speed", 19, mode(0x3u << 4), 2, "01010"},
      {"super speed only", 19, mode(0x10000u << 14), 7, "00100"},
      {"all on, 4 ports", 17, mode(0x3), 0, "11011"},
      {"neighbour off, 4 ports", 17, mode(0x3), 1, "00000"},
      {"speed 2, 4 ports", 17, speed(2, 2), 2, "00000"},
      {"speed 3, 4 ports", 17, speed(2, 3), 2, "11000"},
      {"speed 1, 8 ports", 19, speed(5, 1), 5, "01000"},
      {"speed 3, 8 ports", 19, speed(5, 3), 5, "11100"},
  };
  for (uint8_t model : {19, 17}) {
    WindowRig rig(model, true);
    ASSERT_TRUE(rig.linked());
    for (const Case& c : cases) {
      if (c.model != model) continue;
      // Start from all boxes unchecked (HS as the model leaves it).
      for (const char* box : {"checkBoxDataUSB", "checkBoxDataSS_USB", "checkBoxPowerUSB", "checkBoxPortUSB"})
        rig.get<QCheckBox>(QString("%1%2").arg(box).arg(c.port))->setChecked(false);
      rig.get<QCheckBox>(QString("checkBoxDataHS_USB%1").arg(c.port))->setChecked(model == 17);
      c.report(*rig.window);
      QString boxes;
      for (const char* box : {"checkBoxDataUSB", "checkBoxDataHS_USB", "checkBoxDataSS_USB", "checkBoxPowerUSB", "checkBoxPortUSB"})
        boxes += rig.get<QCheckBox>(QString("%1%2").arg(box).arg(c.port))->isChecked() ? '1' : '0';
      EXPECT_EQ(boxes, c.boxes) << c.name;
    }
  }
}

// A switch, a limit or a name the hub refuses goes back to what the hub
// holds, also when reading it back fails at first, and the log says why.
TEST_F(HubWindow, ChangesTheHubRefusedGoBack) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
    std::function<void(WindowRig&)> act;
    std::function<bool(WindowRig&)> back;  // the control shows the hub's value again
    const char* logged;
  };
  auto box = [](const char* name) { return [name](WindowRig& r) { return r.get<QCheckBox>(name)->isChecked(); }; };
  auto refuse = [](uint8_t option) {
    return [option](korvsim::Device& d) {
      korvsim::withHub(d, [option](korvsim::HubBehaviour& hub) { hub.refuseSets(korvsim::cmd::kUSB, option, 5); });
    };
  };
  auto nameLabel = [](WindowRig& r) { return r.get<ClickToEditLabel>("clickToEdit_p3"); };
  const Case cases[] = {
      {"power off", refuse(0x06), [](WindowRig& r) { r.get<QCheckBox>("checkBoxPowerUSB7")->click(); },
       box("checkBoxPowerUSB7"), "Error changing port 7 power: 5"},
      {"super speed on", refuse(0x17), [](WindowRig& r) { r.get<QCheckBox>("checkBoxDataSS_USB3")->click(); },
       [box](WindowRig& r) { return !box("checkBoxDataSS_USB3")(r) && box("checkBoxDataHS_USB3")(r); },
       "Error changing port 3 Super Speed data : 5"},
      {"name", [](korvsim::Device& d) { d.forceError(0x04, 0x07, korvsim::kErrIO); },
       [nameLabel](WindowRig& r) {
         // The user's edit: the label shows the typed name and reports it.
         nameLabel(r)->findChild<QLabel*>("clickToEdit_label")->setText("Scope");
         emit nameLabel(r)->clickToEditLabel_Changed("Scope", 3);
       },
       [nameLabel](WindowRig& r) { return nameLabel(r)->findChild<QLabel*>("clickToEdit_label")->text() == "Port 3"; },
       "Names not saved to the hub: showing the names it holds"},
      // The value read back fails too: the polls read it until the hub answers.
      {"current limit, read back refused",
       [](korvsim::Device& d) {
         korvsim::withHub(d, [](korvsim::HubBehaviour& hub) {
           hub.refuseSets(korvsim::cmd::kUSB, 0x11, 5);
           hub.failReads(korvsim::cmd::kUSB, 0x11, 5, korvsim::kErrIO, 3);
         });
       },
       [](WindowRig& r) {
         QSpinBox* limit = r.get<QSpinBox>("spinBox_USB5");
         limit->setValue(1000);
         emit limit->editingFinished();
       },
       [](WindowRig& r) { return r.get<QSpinBox>("spinBox_USB5")->value() == 2500; },
       "Error changing port 5 current limit: 5"},
      {"name, read back refused",
       [](korvsim::Device& d) {
         d.forceError(0x04, 0x07, korvsim::kErrIO);
         korvsim::withHub(d, [](korvsim::HubBehaviour& hub) {
           hub.failReads(0x04, 0x02, korvsim::kHubNamesSlot, korvsim::kErrIO, 3);
         });
       },
       [](WindowRig& r) {
         auto* label = r.get<ClickToEditLabel>("clickToEdit_p5");
         label->findChild<QLabel*>("clickToEdit_label")->setText("Scope");
         emit label->clickToEditLabel_Changed("Scope", 5);
       },
       [](WindowRig& r) {
         return r.get<ClickToEditLabel>("clickToEdit_p5")->findChild<QLabel*>("clickToEdit_label")->text() == "Port 5";
       },
       "Error reading store size: 6"},
  };
  WindowRig rig(19);
  ASSERT_TRUE(rig.connected());
  ASSERT_TRUE(waitFor([&] { return rig.get<QCheckBox>("checkBoxPowerUSB7")->isChecked(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.back(rig));
    c.fault(rig.sim.device());
    c.act(rig);
    EXPECT_FALSE(c.back(rig)) << "the user's change shows at once";
    // A poll that ran before the change may show the hub's value before the
    // worker has even sent it: the refusal's line comes first, then the
    // value read back after it.
    EXPECT_TRUE(waitFor([&] { return rig.get<QTextEdit>("textEditLog")->toPlainText().contains(c.logged); }))
        << rig.get<QTextEdit>("textEditLog")->toPlainText().toStdString();
    EXPECT_TRUE(waitFor([&] { return c.back(rig); }));
    rig.sim.device().clearFaults();
  }
}

// A typed current limit becomes the request of the connected model: any
// whole milliamp within 1 mA to 4095 mA on the 8-port model, the next of the
// fixed steps on the 4-port model (0 beyond the last).
TEST_F(HubWindow, CurrentLimitFollowsTheModel) {
  struct Case {
    uint8_t model;
    int typed;  // mA
    uint32_t sent;  // µA
  };
  const Case cases[] = {
      {17, 0, 500000},     {17, 500, 500000},   {17, 501, 900000},   {17, 700, 900000},
      {17, 1000, 1000000}, {17, 1001, 1200000}, {17, 1500, 1500000}, {17, 1799, 1800000},
      {17, 2000, 2000000}, {17, 2001, 2500000}, {17, 2500, 2500000}, {17, 2501, 0},
      {19, 0, 1000},       {19, 1, 1000},       {19, 2, 2000},       {19, 1500, 1500000},
      {19, 4095, 4095000},
  };
  for (uint8_t model : {17, 19}) {
    WindowRig rig(model, true);
    ASSERT_TRUE(rig.linked());
    QSignalSpy sent(rig.window.get(), &Plexbench::userChangedPortCurrentLimit);
    QSpinBox* limit = rig.get<QSpinBox>("spinBox_USB1");
    for (const Case& c : cases) {
      if (c.model != model) continue;
      sent.clear();
      limit->setValue(c.typed);
      emit limit->editingFinished();
      ASSERT_EQ(sent.size(), 1);
      EXPECT_EQ(sent[0][0].toInt(), 1);
      EXPECT_EQ(sent[0][1].value<uint32_t>(), c.sent) << int(model) << " " << c.typed;
    }
  }
}

// Every 100 ms the sparklines of the model's ports scroll to the 16 s
// ending a quarter second ahead and drop what is older; a report trims
// beyond 32 s.
TEST_F(HubWindow, SparklinesScroll) {
  hubwin_test::ManualClock clock;
  for (uint8_t model : {19, 17}) {
    WindowRig rig(model, true);
    ASSERT_TRUE(rig.linked());
    Plexbench& w = *rig.window;
    QCustomPlot* volts0 = rig.get<QCustomPlot>("voltageSparklinePort0");
    QCustomPlot* amps0 = rig.get<QCustomPlot>("currentSparklinePort0");
    QCustomPlot* volts6 = rig.get<QCustomPlot>("voltageSparklinePort6");
    // Reports at 0, 10 and 20 s of the window's time, then at 40 s.
    const QCPRange before = volts6->xAxis->range();
    for (int i = 0; i < 3; ++i) {
      w.handlePortVoltageCurrent(0, 5000000, 100000);
      clock.advance(10000);
    }
    clock.advance(-10000);  // t = 20
    w.updatePlots();
    SCOPED_TRACE(int(model));
    for (QCustomPlot* plot : {volts0, amps0}) {
      EXPECT_NEAR(plot->xAxis->range().lower, 4.25, 1e-9);
      EXPECT_NEAR(plot->xAxis->range().upper, 20.25, 1e-9);
      ASSERT_EQ(plot->graph(0)->dataCount(), 2);  // the point at 0 s is gone
      EXPECT_NEAR(plot->graph(0)->data()->constBegin()->key, 10.0, 1e-9);
    }
    // The 4-port model leaves the tiles it does not have alone.
    EXPECT_EQ(volts6->xAxis->range() == before, model == 17);
    clock.advance(30000);  // t = 50: a report drops what is older than 18 s
    w.handlePortVoltageCurrent(0, 5000000, 100000);
    ASSERT_EQ(volts0->graph(0)->dataCount(), 2);
    EXPECT_NEAR(volts0->graph(0)->data()->constBegin()->key, 20.0, 1e-9);
    clock.advance(-50000);  // the next window starts from the same time
  }
}

// Scrolling the window with the wheel over a tile's current limit or
// sparkline, the enumeration delay or a boost choice neither changes them
// nor sends anything, and the window scrolls.
TEST_F(HubWindow, TheWheelOverAControlWithoutTheFocusScrollsTheWindowAndSendsNothing) {
  WindowRig rig(19);
  ASSERT_TRUE(rig.connected());
  Plexbench& w = *rig.window;
  QScrollArea* area = rig.scrolling();
  ASSERT_NE(area, nullptr);
  rig.sim.device().log().clear();
  int controls = 0;
  for (QWidget* c : area->widget()->findChildren<QWidget*>()) {
    if (!quelwheel::isValueControl(c) && !quelwheel::passesTheWheel(c)) continue;
    if (!c->isVisibleTo(&w) || !c->isEnabled()) continue;
    SCOPED_TRACE(c->objectName().toStdString());
    const int turn = korvtest::scrollableTurn(area, c);
    // The test's screen is narrower than the window's last tile column.
    if (!w.rect().contains(c->mapTo(&w, c->rect().center()))) continue;
    ++controls;
    const QString before = korvtest::controlValue(c);
    const int top = area->verticalScrollBar()->value();
    korvtest::wheelOver(c, turn);
    EXPECT_NE(area->verticalScrollBar()->value(), top);
    EXPECT_EQ(korvtest::controlValue(c), before);
    EXPECT_FALSE(c->hasFocus());
  }
  EXPECT_GE(controls, 6 + 2);  // tiles' current limits, the polling delay and the boosts at least
  // Polls go on; no write reaches the hub.
  QTest::qWait(300);
  for (const korvsim::LoggedFrame& f : rig.sim.device().log().frames(korvsim::Direction::Received)) {
    if (f.dataLength() >= 3) {
      EXPECT_NE(f.data(1) & 0xC0, 0x80) << dataHex(f);
    }
  }
}

// Every request the window sends its worker, counted by signal.
class RequestSpies {
 public:
  explicit RequestSpies(Plexbench* window) {
    const QMetaObject* meta = window->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod m = meta->method(i);
      if (m.methodType() != QMetaMethod::Signal) continue;
      spies.emplace_back(m.name().toStdString(),
                         std::make_unique<QSignalSpy>(window, ("2" + m.methodSignature()).constData()));
    }
  }
  // "name" for each request since the last take, grouped by signal; clears them.
  std::vector<std::string> take() {
    std::vector<std::string> sent;
    for (auto& [name, spy] : spies) {
      for (int i = 0; i < spy->size(); ++i) sent.push_back(name);
      spy->clear();
    }
    return sent;
  }
  // The arguments of the one request of signal `name` since the last take.
  QList<QVariant> only(const std::string& name) {
    QList<QVariant> args;
    for (auto& [n, spy] : spies)
      if (n == name && spy->size() == 1) args = spy->at(0);
    const std::vector<std::string> sent = take();
    EXPECT_EQ(sent, std::vector<std::string>{name});
    return args;
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies;
};

// A gesture of the wheel belongs to what it started over: the window's page
// scrolling under the resting pointer goes on scrolling over a focused
// current limit, delay or boost that it carries there, and nothing reaches
// the hub; a gesture that starts over the focused control (the pointer
// moved onto it, or the wheel rested) changes it.
TEST_F(HubWindow, AWheelGestureThatScrollsTheWindowGoesOnOverAFocusedControl) {
  WindowRig rig(19);
  ASSERT_TRUE(rig.connected());
  Plexbench& w = *rig.window;
  QScrollArea* area = rig.scrolling();
  ASSERT_NE(area, nullptr);
  RequestSpies requests(&w);
  int controls = 0;
  for (QWidget* c : area->widget()->findChildren<QWidget*>()) {
    if (!quelwheel::isValueControl(c) || c->focusPolicy() == Qt::NoFocus) continue;
    if (!c->isVisibleTo(&w) || !c->isEnabled()) continue;
    area->ensureWidgetVisible(c, 0, 0);
    // The test's screen is narrower than the window's last tile column.
    if (!w.rect().contains(c->mapTo(&w, c->rect().center()))) continue;
    SCOPED_TRACE(c->objectName().toStdString());
    const bool carried = korvtest::checkTheWheelGestures(area, c, quelwheel::kWheelRestMs, [&] {
      EXPECT_EQ(requests.take(), std::vector<std::string>{}) << "sent while the window scrolled";
    });
    EXPECT_TRUE(carried);
    controls += carried;
    c->clearFocus();
    requests.take();
  }
  EXPECT_GE(controls, 6 + 3);  // tiles' current limits, the delays and the choices at least
}

// A box that loses the focus sends nothing unless the user changed its
// value since the hub reported it or it was sent: clicking into a current
// limit, the enumeration delay or a name and leaving it (by a click
// elsewhere or another window) sends nothing, also after a report while
// it had the focus; a typed value is sent once, whether Return or leaving
// ends the edit.
TEST_F(HubWindow, ABoxLeftUnchangedSendsNothing) {
  WindowRig rig(19, true);
  ASSERT_TRUE(rig.linked());
  Plexbench& w = *rig.window;
  ASSERT_TRUE(korvtest::activateWithoutFocus(&w));
  RequestSpies requests(&w);
  QWidget other;  // another program's window
  auto* elsewhere = rig.get<QSpinBox>("pollingDelaySpinBox");  // only paces the polls
  auto clickInto = [](QWidget* box) {
    if (auto* name = qobject_cast<ClickToEditLabel*>(box)) {
      QTest::mouseClick(name->findChild<QWidget*>("clickToEdit_icon"), Qt::LeftButton);
      return name->findChild<QLineEdit*>("clickToEdit_lineEdit");
    }
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    return box->findChild<QLineEdit*>();
  };
  const struct {
    const char* how;
    std::function<void()> leave;
  } ways[] = {
      {"a click elsewhere", [&] { QTest::mouseClick(elsewhere, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6)); }},
      {"another window",
       [&] {
         other.show();
         other.activateWindow();
         QApplication::setActiveWindow(&other);
         EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
       }},
  };
  const struct {
    const char* box;
    std::function<void()> report;  // a report for the box while it has the focus
    const char* typed;
    std::string request;
    QList<QVariant> args;
  } boxes[] = {
      {"spinBox_USB3", [&] { w.handlePortCurrentLimit(3, 2000000); }, "1500", "userChangedPortCurrentLimit",
       {3, QVariant::fromValue<uint32_t>(1500000)}},
      {"spinBox_USB0", [&] { w.handlePortCurrentLimit(0, 1000000); }, "700", "userChangedPortCurrentLimit",
       {0, QVariant::fromValue<uint32_t>(700000)}},
      {"spinBoxDelay", [&] { w.handleEnumerationDelay(250); }, "500", "userChangedEnumerationDelay",
       {QVariant::fromValue<uint32_t>(500)}},
      {"clickToEdit_p2", nullptr, "Scope", "portNameChanged", {"Scope", 2}},
      {"clickToEdit_hub_system", nullptr, "Bench", "systemNameChanged", {"Bench"}},
  };
  for (const auto& b : boxes) {
    QWidget* box = rig.get<QWidget>(b.box);
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(b.box) + ", left by " + way.how);
      ASSERT_TRUE(korvtest::activateWithoutFocus(&w));
      QLineEdit* editor = clickInto(box);
      ASSERT_NE(editor, nullptr);
      ASSERT_TRUE(editor->hasFocus());
      way.leave();
      EXPECT_FALSE(editor->hasFocus());
      EXPECT_EQ(requests.take(), std::vector<std::string>{}) << "left unchanged";

      if (b.report) {
        ASSERT_TRUE(korvtest::activateWithoutFocus(&w));
        clickInto(box);
        b.report();
        way.leave();
        EXPECT_EQ(requests.take(), std::vector<std::string>{}) << "left as the hub reported it";
      }

      for (bool withReturn : {false, true}) {
        ASSERT_TRUE(korvtest::activateWithoutFocus(&w));
        clickInto(box);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, b.typed);
        if (withReturn) QTest::keyClick(editor, Qt::Key_Return);
        way.leave();
        EXPECT_EQ(requests.only(b.request), b.args) << (withReturn ? "typed, Return" : "typed");
        if (b.report) b.report();  // back to the hub's value, so that the same typing is a change
      }
    }
  }
  // What reached the hub: the typed limits and delays, each once.
  ASSERT_TRUE(rig.received("12 90 20 00 00 01 F4"));
  QTest::qWait(200);
  std::vector<std::string> writes;
  for (const korvsim::LoggedFrame& f : rig.sim.device().log().frames(korvsim::Direction::Received)) {
    const std::string hex = dataHex(f);
    if (hex.rfind("12 91 20", 0) == 0 || hex.rfind("12 90 20", 0) == 0) writes.push_back(hex);
  }
  std::vector<std::string> typed;
  for (int i = 0; i < 4; ++i) typed.push_back("12 91 20 03 00 16 E3 60");
  for (int i = 0; i < 4; ++i) typed.push_back("12 91 20 00 00 0A AE 60");
  for (int i = 0; i < 4; ++i) typed.push_back("12 90 20 00 00 01 F4");
  EXPECT_EQ(writes, typed);
}

// The Close shortcut: standalone it closes the plot dialogs and the window;
// embedded in another widget, only the plot dialogs.
TEST_F(HubWindow, CloseShortcut) {
  const QList<QKeySequence> close = QKeySequence::keyBindings(QKeySequence::Close);
  if (close.isEmpty()) GTEST_SKIP() << "no Close key on this platform";
  const int key = close[0][0];
  for (bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "standalone");
    WindowRig rig(19, true);
    QWidget host;
    if (embedded) {
      auto* layout = new QVBoxLayout(&host);
      layout->addWidget(rig.window.get());
      host.show();
    } else {
      rig.window->show();
    }
    ASSERT_TRUE(rig.linked());
    // A press on port 2's current sparkline opens its dialog.
    QTest::mousePress(rig.get<QCustomPlot>("currentSparklinePort2"), Qt::LeftButton);
    PlotWindow* plot = nullptr;
    for (PlotWindow* p : rig.window->findChildren<PlotWindow*>())
      if (p->windowTitle() == "Plexbench: Port 2") plot = p;
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(plot->isVisible());
    QTest::keyClick(rig.window.get(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    EXPECT_FALSE(plot->isVisible());
    EXPECT_EQ(rig.window->isVisible(), embedded);
    if (embedded) rig.window->setParent(nullptr);  // the rig deletes it
  }
}

TEST_F(HubWindow, HubChoiceGoesThroughTheDialogTable) {
  QStringList offered;
  HubDialogs::current().chooseHub = [&](QWidget*, const QStringList& serials) {
    offered = serials;
    return serials.value(1);
  };
  WindowRig rig(19);
  QSignalSpy chosen(rig.window.get(), &Plexbench::userSelectedQuelForConnection);
  rig.window->handleSelectQuelFromList({"0x00000001", "0x00000002"});
  EXPECT_EQ(offered, (QStringList{"0x00000001", "0x00000002"}));
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toString(), "0x00000002");

  HubDialogs::current().chooseHub = [](QWidget*, const QStringList&) { return QString(); };
  rig.window->handleSelectQuelFromList({"0x00000001", "0x00000002"});
  EXPECT_EQ(chosen.size(), 1);  // cancelled: nothing sent
}

// Without a hub the worker runs its demo and asks for a warning box.
TEST_F(HubWindow, DemoModeWhenNothingIsFound) {
  QStringList warnings;
  HubDialogs::current().warn = [&](const QString& m) { warnings << m; };
  hubwin_test::ensureApplication();
  Plexbench window(nullptr, nullptr);
  ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty(); }));
  EXPECT_TRUE(warnings[0].contains("demo mode"));
  // The demo keeps polling.
  EXPECT_TRUE(waitFor([&] { return window.findChild<QLabel*>("labelUpdateRate")->text() != "0.0 Hz"; }));
}

// The real dialogs open modal and close when the user dismisses them.
TEST_F(HubWindow, StandardDialogsOpenAndClose) {
  hubwin_test::ensureApplication();
  HubDialogs dialogs = HubDialogs::standard();
  auto dismiss = [](bool accept) {
    QTimer::singleShot(50, [accept] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      if (auto* d = qobject_cast<QDialog*>(modal)) accept ? d->accept() : d->reject();
    });
  };
  dismiss(true);
  EXPECT_EQ(dialogs.chooseHub(nullptr, {"0x00000001", "0x00000002"}), "0x00000001");
  dismiss(false);
  EXPECT_EQ(dialogs.chooseHub(nullptr, {"0x00000001"}), "");
  dismiss(true);
  dialogs.warn("No devices found.");
}

// Destroying the window while a poll waits on a slow hub waits for that
// poll and then stops cleanly.
TEST_F(HubWindow, TeardownDuringASlowPoll) {
  auto rig = std::make_unique<WindowRig>(19);
  ASSERT_TRUE(rig->connected());
  rig->sim.device().delayReplies(korvsim::cmd::kUSB, 0x08, std::chrono::milliseconds(300));
  rig->sim.device().log().clear();
  // Tear down once the hub holds a voltage read, so that its delayed reply
  // is still on the way.
  ASSERT_TRUE(waitFor([&] {
    for (const korvsim::LoggedFrame& f : rig->sim.device().log().frames(korvsim::Direction::Received))
      if (f.dataLength() >= 2 && f.data(0) == korvsim::cmd::kUSB && (f.data(1) & 0x3F) == 0x08) return true;
    return false;
  }));
  rig->window.reset();  // must return
}

}  // namespace
