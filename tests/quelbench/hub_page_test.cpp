// The hub models' page of Quelbench: the hub window it embeds while its hub
// is sampled, bound to its own serial number, against a simulated 8-port hub
// served over loopback TCP (the look-up stands in for the USB discovery).

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Plexbench.h"
#include "QuelForms/Plexbench_Interface_Form.h"
#include "hubwindow/hub_widgets.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"

namespace {

constexpr uint32_t kSerial = 0x0012ABCD;

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The look-up of the page under test: finds the simulated hub while it is
// "plugged in", counting the look-ups.
struct Bench {
  static inline uint16_t port = 0;
  static inline bool plugged = true;
  static inline int lookups = 0;
  static linkSpec* lookup(uint32_t serial) {
    ++lookups;
    if (!plugged || serial != kSerial) return nullptr;
    return new linkSpec(support::loopbackSpec(serial, 19, port));
  }
};

class HubPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hubwin_test::ensureApplication(); }
  HubPage() : sim(config()) {
    Bench::port = sim.port();
    Bench::plugged = true;
    Bench::lookups = 0;
    page = std::make_unique<Plexbench_Interface_Form>(kSerial, 19, nullptr);
    page->setHubLookup(&Bench::lookup);
  }
  static korvsim::DeviceConfig config() {
    korvsim::DeviceConfig c;
    c.serial = kSerial;
    c.model = 19;
    c.version = (2u << 28) | (5u << 24);
    return c;
  }
  QString status() const {
    auto* label = page->findChild<QLabel*>("label_hubStatus");
    return label->isVisibleTo(page.get()) ? label->text() : QString();
  }
  korvsim::SimulatedDevice sim;
  std::unique_ptr<Plexbench_Interface_Form> page;
};

TEST_F(HubPage, EmbedsAWindowThatPollsItsOwnHubWhileSampled) {
  page->slot_startSamplingDevice(0x99);  // another device
  EXPECT_EQ(page->hubWindowShown(), nullptr);
  EXPECT_EQ(Bench::lookups, 0);

  page->slot_startSamplingDevice(kSerial);
  QPointer<Plexbench> window(page->hubWindowShown());
  ASSERT_FALSE(window.isNull());
  EXPECT_EQ(window->parentWidget(), page.get());
  EXPECT_GE(page->findChild<QGridLayout*>("gridLayout")->indexOf(window.data()), 0);
  EXPECT_EQ(status(), "");
  ASSERT_TRUE(waitFor([&] { return window->findChild<QLabel*>("labelSerialNumber")->text() == "0x0012ABCD"; }));

  // Samples, a second start and another device's stop change nothing.
  Quel_DataStore sample;
  page->updateGUI(&sample);
  page->slot_startSamplingDevice(kSerial);
  page->slot_stopSamplingDevice(0x99);
  EXPECT_EQ(page->hubWindowShown(), window.data());
  EXPECT_EQ(Bench::lookups, 1);

  page->slot_stopSamplingDevice(kSerial);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(page->hubWindowShown(), nullptr);
  page->slot_stopSamplingDevice(kSerial);

  // Started again: a new look-up and a new window.
  page->slot_startSamplingDevice(kSerial);
  EXPECT_EQ(Bench::lookups, 2);
  window = page->hubWindowShown();
  ASSERT_FALSE(window.isNull());
  // Removing the device deletes the window with the page.
  page.reset();
  EXPECT_TRUE(window.isNull());
}

TEST_F(HubPage, AHubNotFoundGetsNoWindowAndTheNextStartLooksAgain) {
  Bench::plugged = false;
  page->slot_startSamplingDevice(kSerial);
  EXPECT_EQ(page->hubWindowShown(), nullptr);
  EXPECT_EQ(status(), "Hub 0x0012ABCD was not found on USB. Click its row to look again.");
  EXPECT_EQ(page->findChild<Plexbench*>(), nullptr);
  page->slot_stopSamplingDevice(kSerial);

  Bench::plugged = true;
  page->slot_startSamplingDevice(kSerial);
  EXPECT_EQ(Bench::lookups, 2);
  ASSERT_NE(page->hubWindowShown(), nullptr);
  EXPECT_EQ(status(), "");
}

}  // namespace
