// Quelbench's window with the real engine against a simulated controller on
// TCP/IP: switching TCP/IP discovery on through its menu action brings the
// device's row, and clicking the row brings its samples to its page. Runs in
// a private network namespace (discovery multicasts); needs root.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "MainWindow.h"
#include "QuelForms/QuelStandIn_Form.h"
#include "sim/discovery_responder.h"
#include "support/private_network.h"

namespace {

constexpr uint32_t kWirrel = 0x5A5A0001;

// Runs the GUI thread's events until pred holds or the time is up.
bool processUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

TEST(MainWindowEndToEnd, TcpipDeviceGetsARowAndItsSamplesReachItsPage) {
  korvtest::PrivateNetwork net;
  if (!net.ready()) {
    if (net.unavailable()) GTEST_SKIP() << net.reason();
    FAIL() << net.reason();
  }
  static int argc = 1;
  static char name[] = "quel_window_e2e_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QTemporaryDir settingsDir;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

  korvsim::DeviceConfig config;
  config.serial = kWirrel;
  config.model = 5;
  config.version = korvsim::packVersion(2, 3, 4);
  korvsim::TcpConfig tcp;
  tcp.address = "127.0.0.5";
  korvsim::SimulatedDevice device(config, tcp);
  auto responder = std::make_unique<korvsim::DiscoveryResponder>();
  responder->add(device);

  {
    // The window's threads are made here, inside the namespace.
    MainWindow window;
    window.show();
    auto* tree = window.findChild<QTreeWidget*>("gui_treeWidget");
    auto row = [tree]() -> QTreeWidgetItem* {
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(1) == "5A5A0001") return tree->topLevelItem(i);
      return nullptr;
    };
    window.findChild<QAction*>("tcpipDiscoveryEnable")->trigger();
    ASSERT_TRUE(processUntil([&] { return row() != nullptr; }, 20000));
    EXPECT_EQ(row()->text(0), "Wirrel");

    emit tree->itemClicked(row(), 0);
    QuelStandIn_Form* form = window.findChild<QuelStandIn_Form*>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(processUntil([&] { return form->samplesShown() >= 2; }, 15000));
    EXPECT_EQ(form->cache().serialNumber, kWirrel);
    EXPECT_EQ(form->cache().firmwareVersion, korvsim::packVersion(2, 3, 4));
  }
  responder.reset();
}

}  // namespace
