// Quelbench's window with the real engine and logger against a simulated
// 40-pin controller on TCP/IP: switching TCP/IP discovery on through its menu
// action brings the device's row, clicking the row brings its samples to its
// form, a click on a pin's check box sets the pin on the device and the next
// sample shows it, and the logging button writes a CSV file. Runs in a
// private network namespace (discovery multicasts); needs root.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "MainWindow.h"
#include "sim/discovery_responder.h"
#include "support/folder_dialog.h"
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
  QStandardPaths::setTestModeEnabled(true);  // the folder dialog's history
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
  device.device().setValue(0x1F, 0x01, 3, 1);  // pin 3 an output
  device.device().setValue(0x1F, 0x02, 3, 0);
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
    QWidget* form = window.pageOf(kWirrel);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), "Quelbench_40pinQuel");
    auto* serialLabel = form->findChild<QLabel*>("label_SerialNumber");
    auto* firmwareLabel = form->findChild<QLabel*>("label_Firmware");
    auto* pin3 = form->findChild<QCheckBox*>("digitalState_3");
    ASSERT_TRUE(serialLabel && firmwareLabel && pin3);
    // Samples reach the form: the panel shows the device, pin 3 an output.
    ASSERT_TRUE(processUntil([&] { return serialLabel->text() == "5A5A0001"; }, 15000));
    EXPECT_EQ(firmwareLabel->text(), "2.3.4");
    EXPECT_TRUE(pin3->isEnabled());
    EXPECT_FALSE(pin3->isChecked());

    // The user switches pin 3 on: the device gets the set, the next sample shows it.
    device.device().log().clear();
    pin3->click();
    EXPECT_TRUE(device.device().log().waitFor(
        korvsim::Direction::Received, korvsim::frameEquals({0x02, 0x04, 0x1F, 0x82, 0x23, 0x01}),
        std::chrono::seconds(5)));
    EXPECT_TRUE(processUntil([&] { return device.device().value(0x1F, 0x02, 3) == 1u; }, 5000));
    EXPECT_TRUE(processUntil([&] { return pin3->isChecked(); }, 5000));

    // Logging into a chosen folder writes the header and sample lines.
    QTemporaryDir logDir;
    const QString folder = QDir(logDir.path()).canonicalPath();
    auto* logButton = form->findChild<QPushButton*>("pushButton_startLogging");
    ASSERT_NE(logButton, nullptr);
    korvtest::answerFolderDialog(folder);
    logButton->click();
    EXPECT_EQ(logButton->text(), "Stop Logging");
    const QString logFile = folder + "/Enter File Name.csv";
    auto lines = [&] {
      QFile f(logFile);
      return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                         : QStringList();
    };
    EXPECT_TRUE(processUntil([&] { return lines().size() >= 3; }, 10000)) << logFile.toStdString();
    logButton->click();
    EXPECT_EQ(logButton->text(), "Start Logging");
    const QStringList written = lines();
    ASSERT_GE(written.size(), 3);
    EXPECT_FALSE(written[0].at(0).isDigit()) << written[0].toStdString();  // the header
    EXPECT_NE(written[1], written[0]);
  }
  responder.reset();
}

}  // namespace
