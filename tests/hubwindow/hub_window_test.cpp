// The hub window offscreen against simulated hubs over loopback TCP: what
// it shows by object name, each control reaching the hub as its request,
// the refresh rate, the model-dependent tiles, the hub choice and message
// box through the dialog table, demo mode, and teardown during a slow poll.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QSignalSpy>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HubDialogs.h"
#include "Plexbench.h"
#include "hub_widgets.h"
#include "sim/entity_kinds.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"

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
  explicit WindowRig(uint8_t model) : sim(hubConfig(model)) {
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

  // Waits until the window shows the hub's identity.
  bool connected() { return waitFor([this] { return text("labelSerialNumber") == "0x0012ABCD"; }); }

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

TEST_F(HubWindow, RefreshRateAveragesTheLastFiveIntervals) {
  WindowRig rig(19);
  Plexbench& w = *rig.window;
  // Each finished poll is timed from when the previous one was armed and
  // shown with one decimal, without a space before the unit.
  for (int i = 0; i < 5; ++i) QMetaObject::invokeMethod(&w, "handlePollingFinished");
  const QString rate = rig.text("labelUpdateRate");
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\dHz$").match(rate).hasMatch()) << rate.toStdString();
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
  ASSERT_TRUE(waitFor([&] { return !rig->sim.device().log().frames(korvsim::Direction::Received).empty(); }));
  rig->window.reset();  // must return
  SUCCEED();
}

}  // namespace
