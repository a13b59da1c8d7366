// The main window built directly with its engine and logger on their threads:
// rows and pages as devices come and go, child rows under their router, the
// two menus, samples to the right form, the log view, the splash image, the
// App Nap layer and the folder chooser.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "FileDialog.h"
#include "MainWindow.h"
#include "QuelForms/Plexbench_Interface_Form.h"
#include "QuelForms/Travo_form.h"
#include "QuelSplash.h"
#include "support/folder_dialog.h"

namespace {

QApplication* app = nullptr;
QTemporaryDir* settingsDir = nullptr;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quel_window_test";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    // The window writes its App Nap keys; keep them out of the user's home.
    settingsDir = new QTemporaryDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
  }
  void TearDown() override {
    delete settingsDir;
    delete app;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<MainWindow>();
    tree = window->findChild<QTreeWidget*>("gui_treeWidget");
    stack = window->findChild<QStackedWidget*>("stackedWidget_Quels");
    log = window->findChild<QPlainTextEdit*>("outputTerminal");
    ASSERT_TRUE(tree && stack && log);
  }

  QWidget* formOf(uint32_t serial) { return window->pageOf(serial); }
  // The VBUS voltage a USB-C switch's page shows.
  QString switchVbusText(uint32_t serial) {
    auto* form = qobject_cast<Travo_form*>(formOf(serial));
    EXPECT_NE(form, nullptr) << serial;
    auto* label = form ? form->findChild<QLabel*>("vbusVoltageText") : nullptr;
    return label ? label->text() : QString();
  }
  // The page of a hub model.
  Plexbench_Interface_Form* hubPageOf(uint32_t serial) {
    auto* form = qobject_cast<Plexbench_Interface_Form*>(formOf(serial));
    EXPECT_NE(form, nullptr) << serial;
    return form;
  }
  QString hubStatus(uint32_t serial) {
    auto* label = hubPageOf(serial)->findChild<QLabel*>("label_hubStatus");
    return label && label->isVisibleTo(hubPageOf(serial)) ? label->text() : QString();
  }
  QStringList rows() {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      out << tree->topLevelItem(i)->text(0) + "|" + tree->topLevelItem(i)->text(1);
    return out;
  }
  QTreeWidgetItem* rowOf(const QString& serialText) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(1) == serialText) return tree->topLevelItem(i);
    return nullptr;
  }
  void click(QTreeWidgetItem* item) { emit tree->itemClicked(item, 0); }

  // Opens the row's context menu the way a right click does; `inMenu` runs
  // while the menu is up and the menu is closed after it.
  void rightClick(QTreeWidgetItem* item, const std::function<void(QMenu*)>& inMenu) {
    window->show();
    const QPoint pos = tree->visualItemRect(item).center();
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      inMenu(menu);
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree->viewport(), &event);
  }
  QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
      if (a->menu())
        if (QAction* inner = action(a->menu(), text)) return inner;
    }
    return nullptr;
  }

  std::unique_ptr<MainWindow> window;
  QTreeWidget* tree = nullptr;
  QStackedWidget* stack = nullptr;
  QPlainTextEdit* log = nullptr;
};

TEST_F(MainWindowTest, StartsWithDiscoveryMenuStateAndADisabledEmptyStack) {
  EXPECT_FALSE(stack->isEnabled());
  EXPECT_TRUE(log->isReadOnly());
  EXPECT_EQ(window->windowTitle(), "Tessivar Quelbench");
  EXPECT_EQ(tree->headerItem()->text(0), "Device Type:");
  EXPECT_EQ(tree->headerItem()->text(1), "Serial Number:");
  // Both discovery switches start off.
  EXPECT_FALSE(window->findChild<QAction*>("IndirectDiscoveryEnable")->isChecked());
  EXPECT_TRUE(window->findChild<QAction*>("IndirectDiscoveryDisable")->isChecked());
  EXPECT_FALSE(window->findChild<QAction*>("tcpipDiscoveryEnable")->isChecked());
  EXPECT_TRUE(window->findChild<QAction*>("tcpipDiscoveryDisable")->isChecked());
  EXPECT_EQ(log->toPlainText(),
            "Korvane network discovery is currently Disabled\nTCPIP discovery is currently Disabled");
  // The App Nap layer recorded its two keys in the program's settings.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Quelbench");
  EXPECT_TRUE(settings.value("NSAppSleepDisabled").toBool());
  EXPECT_TRUE(settings.value("LSAppSleepDisabled").toBool());
}

TEST_F(MainWindowTest, RowsAndPagesFollowAddedAndRemovedDevices) {
  window->slot_guiAddDevice(0x1234ABCD, 4);
  window->slot_guiAddDevice(0xAB, 15);
  window->slot_guiAddDevice(0xABCD, 19);
  EXPECT_EQ(rows(), QStringList({"Pirrel|1234ABCD", "Zorwe|AB", "Ovra8|ABCD"}));
  ASSERT_TRUE(formOf(0x1234ABCD) && formOf(0xAB) && formOf(0xABCD));
  EXPECT_NE(hubPageOf(0xABCD), nullptr);

  // Removing the middle page leaves the others reachable by their rows.
  window->slot_guiRemoveDevice(0xAB);
  EXPECT_EQ(rows(), QStringList({"Pirrel|1234ABCD", "Ovra8|ABCD"}));
  EXPECT_EQ(formOf(0xAB), nullptr);
  click(rowOf("ABCD"));
  EXPECT_EQ(stack->currentWidget(), formOf(0xABCD));
  click(rowOf("1234ABCD"));
  EXPECT_EQ(stack->currentWidget(), formOf(0x1234ABCD));

  // Unknown serials and late samples change nothing.
  window->slot_guiRemoveDevice(0x99);
  Quel_DataStore late;
  late.serialNumber = 0xAB;
  window->slot_guiSampleReady(late);
  EXPECT_EQ(rows().size(), 2);

  // Serial texts that contain one another are each found by their own.
  window->slot_guiAddDevice(0x12AB, 5);
  window->slot_guiAddDevice(0x12AB34, 13);
  window->slot_guiRemoveDevice(0x12AB);
  EXPECT_EQ(rows(), QStringList({"Pirrel|1234ABCD", "Ovra8|ABCD", "Zorlan|12AB34"}));
  EXPECT_NE(formOf(0x12AB34), nullptr);
}

TEST_F(MainWindowTest, ChildRowsGoDirectlyBelowTheirRouter) {
  window->slot_guiAddDevice(0x1234, 5);
  window->slot_guiAddDevice(0x5678, 4);
  window->slot_guiAddDevice(0xC1, 16, 0x1234);
  window->slot_guiAddDevice(0xC2, 18, 0x7777);  // router without a row: appended
  EXPECT_EQ(rows(), QStringList({"Wirrel|1234", " ¬Zorvu|C1", "Pirrel|5678", " ¬Zorkal|C2"}));
  // Removing the router leaves its child's row (the engine removes it itself).
  window->slot_guiRemoveDevice(0x1234);
  EXPECT_EQ(rows(), QStringList({" ¬Zorvu|C1", "Pirrel|5678", " ¬Zorkal|C2"}));
}

TEST_F(MainWindowTest, RowWithoutAFormShowsTheEmptyPage) {
  window->slot_guiAddDevice(0x1111, 4);
  window->slot_guiAddDevice(0x2222, 99);
  EXPECT_EQ(rowOf("2222")->text(0), "Unknown Device");
  click(rowOf("1111"));
  EXPECT_EQ(stack->currentWidget(), formOf(0x1111));

  QSignalSpy connects(window.get(), &MainWindow::sig_connectToDevice);
  QSignalSpy starts(window.get(), &MainWindow::sig_startSamplingDevice);
  click(rowOf("2222"));
  EXPECT_NE(stack->currentWidget(), formOf(0x1111));
  EXPECT_EQ(stack->currentWidget()->objectName(), "emptyPage");
  // The click still asks the engine for the device.
  ASSERT_EQ(connects.size(), 1);
  EXPECT_EQ(connects[0][0].value<uint32_t>(), 0x2222u);
  EXPECT_EQ(starts.size(), 1);
}

TEST_F(MainWindowTest, ClickAndDisconnectDriveTheEngineAndTheStack) {
  window->slot_guiAddDevice(0x1234ABCD, 4);
  window->slot_guiAddDevice(0xABCD, 19);
  QSignalSpy connects(window.get(), &MainWindow::sig_connectToDevice);
  QSignalSpy starts(window.get(), &MainWindow::sig_startSamplingDevice);
  QSignalSpy stops(window.get(), &MainWindow::sig_stopSamplingDevice);
  QSignalSpy disconnects(window.get(), &MainWindow::sig_disconnectFromDevice);
  QSignalSpy rates(window.get(), &MainWindow::sig_changeSampleRate);

  // The hub's page hears the start signal at once, inside the emit; with
  // no such hub on USB it opens no window and says so.
  click(rowOf("ABCD"));
  EXPECT_TRUE(stack->isEnabled());
  EXPECT_EQ(hubPageOf(0xABCD)->hubWindowShown(), nullptr);
  EXPECT_EQ(hubStatus(0xABCD), "Hub 0x0000ABCD was not found on USB. Click its row to look again.");
  EXPECT_EQ(connects.size(), 1);
  EXPECT_EQ(starts.size(), 1);

  // Hub rows show Sample Rate disabled; Disconnect stops, disconnects and
  // greys the stack out.
  rightClick(rowOf("ABCD"), [&](QMenu* menu) {
    EXPECT_FALSE(action(menu, "Sample Rate")->isEnabled());
    action(menu, "Disconnect")->trigger();
  });
  ASSERT_EQ(stops.size(), 1);
  EXPECT_EQ(stops[0][0].value<uint32_t>(), 0xABCDu);
  ASSERT_EQ(disconnects.size(), 1);
  EXPECT_EQ(hubPageOf(0xABCD)->hubWindowShown(), nullptr);
  EXPECT_FALSE(stack->isEnabled());

  // Other rows: each period of the submenu.
  const struct {
    const char* text;
    uint32_t period;
  } cases[] = {{"100 mS", 100}, {"500 mS", 500}, {"1000 mS", 1000}, {"2000 mS", 2000}, {"5000 mS", 5000}};
  for (const auto& c : cases) {
    rightClick(rowOf("1234ABCD"), [&](QMenu* menu) {
      EXPECT_TRUE(action(menu, "Sample Rate")->isEnabled());
      action(menu, c.text)->trigger();
    });
    ASSERT_EQ(rates.size(), 1) << c.text;
    EXPECT_EQ(rates[0][0].value<uint32_t>(), 0x1234ABCDu);
    EXPECT_EQ(rates[0][1].value<uint32_t>(), c.period);
    rates.clear();
  }
}

TEST_F(MainWindowTest, DiscoveryMenuActionsSwitchTheirPairAndAskForTheSwitch) {
  // The engine is cut off from the two switches: discovery on TCP/IP would
  // multicast beyond this machine. The spies see what it would receive.
  QObject::disconnect(window.get(), &MainWindow::sig_indirectDiscovery, nullptr, nullptr);
  QObject::disconnect(window.get(), &MainWindow::sig_tcpipDiscovery, nullptr, nullptr);
  QSignalSpy indirect(window.get(), &MainWindow::sig_indirectDiscovery);
  QSignalSpy tcpip(window.get(), &MainWindow::sig_tcpipDiscovery);
  const struct {
    const char* action;
    const char* other;
    QSignalSpy* spy;
    bool value;
  } cases[] = {
      {"IndirectDiscoveryEnable", "IndirectDiscoveryDisable", &indirect, true},
      {"IndirectDiscoveryDisable", "IndirectDiscoveryEnable", &indirect, false},
      {"tcpipDiscoveryEnable", "tcpipDiscoveryDisable", &tcpip, true},
      {"tcpipDiscoveryEnable", "tcpipDiscoveryDisable", &tcpip, true},  // chosen again: repeats
      {"tcpipDiscoveryDisable", "tcpipDiscoveryEnable", &tcpip, false},
  };
  for (const auto& c : cases) {
    c.spy->clear();
    window->findChild<QAction*>(c.action)->trigger();
    EXPECT_TRUE(window->findChild<QAction*>(c.action)->isChecked()) << c.action;
    EXPECT_FALSE(window->findChild<QAction*>(c.other)->isChecked()) << c.action;
    ASSERT_EQ(c.spy->size(), 1) << c.action;
    EXPECT_EQ(c.spy->at(0).at(0).toBool(), c.value) << c.action;
  }
}

TEST_F(MainWindowTest, EachPageTakesItsOwnHeightAndOpensAtItsTop) {
  // The USB-C hub's page is several screens tall, the power module's and the
  // load's a little taller than the view.
  window->resize(1280, 900);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* scroll = window->findChild<QScrollArea*>("scrollArea");
  ASSERT_NE(scroll, nullptr);
  const QMargins margins = scroll->widget()->layout()->contentsMargins();
  for (const auto& [serial, model] : {std::pair<uint32_t, int>{0x24, 24}, {0x14, 14}, {0x23, 23}}) {
    window->slot_guiAddDevice(serial, model);
    Quel_DataStore sample;
    sample.serialNumber = serial;
    window->slot_guiSampleReady(sample);
  }
  auto settle = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  };

  const struct {
    const char* row;
    uint32_t serial;
  } clicks[] = {{"24", 0x24}, {"14", 0x14}, {"24", 0x24}, {"23", 0x23}, {"14", 0x14}};
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.row);
    // The page before was scrolled to its end.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    click(rowOf(c.row));
    settle();
    QWidget* page = formOf(c.serial);
    ASSERT_EQ(stack->currentWidget(), page);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(page->mapTo(scroll->viewport(), QPoint(0, 0)).y(), margins.top());
    // Its own height, or the view's where that is more: never stretched to
    // another page's, never squeezed into the view (a taller page scrolls).
    const int own = page->sizeHint().height() + margins.top() + margins.bottom();
    EXPECT_EQ(scroll->widget()->height(), std::max(own, scroll->viewport()->height()));
    EXPECT_LE(page->height(), std::max(own, scroll->viewport()->height()));
    EXPECT_GE(page->height(), page->sizeHint().height());
  }
}

TEST_F(MainWindowTest, SamplesReachTheFormOfTheirSerialNumber) {
  // Two devices of one model: the sample must reach the page of its own
  // serial number only.
  window->slot_guiAddDevice(0x10, 21);
  window->slot_guiAddDevice(0x20, 21);
  Quel_DataStore sample;
  sample.serialNumber = 0x20;
  sample.usbPortVoltage[0] = 5000000;
  window->slot_guiSampleReady(sample);
  EXPECT_EQ(switchVbusText(0x10), "20.00V");
  EXPECT_EQ(switchVbusText(0x20), "5.000V");
}

TEST_F(MainWindowTest, LogViewShowsDeviceTextAsPlainText) {
  log->clear();
  const QString text = "<b>Zorwe</b> &amp; <a href=\"x\">link</a>";
  window->slot_messageForwarder(text);
  window->slot_messageForwarder("second");
  EXPECT_EQ(log->toPlainText(), text + "\nsecond");
}

TEST(QuelSplash, ScalesToHalfTheScreenHeightAndSkipsAMissingImage) {
  const struct {
    QSize image;
    int screenHeight;
    QSize expected;
  } cases[] = {
      {{1200, 800}, 900, {675, 450}},
      {{1200, 800}, 1081, {810, 540}},  // odd height: truncated
      {{100, 300}, 600, {100, 300}},
  };
  for (const auto& c : cases) {
    QImage image(c.image, QImage::Format_RGB32);
    EXPECT_EQ(splashPixmap(image, c.screenHeight).size(), c.expected) << c.screenHeight;
  }
  // An image that did not load has no size to scale from.
  EXPECT_TRUE(splashPixmap(QImage(":/no/such/image.png"), 900).isNull());
}

using korvtest::answerFolderDialog;

// The file dialogs record their history in Qt's configuration: a test run
// must never write the configuration of the user who runs it.
TEST(TestSetUp, QtConfigurationIsNotTheUsersOwn) {
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const std::string userHome = QDir(QString::fromLocal8Bit(user->pw_dir)).absolutePath().toStdString();
  EXPECT_NE(QDir::homePath().toStdString(), userHome);
  EXPECT_NE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString(),
            userHome + "/.config");
}

TEST(FileDialog, JoinsTheChosenFolderWithTheFileName) {
  QTemporaryDir dir;
  const QString folder = QDir(dir.path()).canonicalPath();
  QLineEdit edit;
  FileDialog chooser(&edit);
  EXPECT_FALSE(chooser.isPathReady());

  edit.setText("run 1.csv");
  answerFolderDialog(folder);
  chooser.slot_launchDialog_returnPressed();
  QString path;
  chooser.getPath(path);
  EXPECT_EQ(path, folder + "/run 1.csv");
  EXPECT_TRUE(chooser.isPathReady());

  // The name is read when the dialog closes; an empty one leaves "/".
  edit.clear();
  answerFolderDialog(folder);
  chooser.slot_launchDialog_returnPressed();
  chooser.getPath(path);
  EXPECT_EQ(path, folder + "/");

  // Cancelling forgets the path.
  answerFolderDialog(QString());
  chooser.slot_launchDialog_returnPressed();
  chooser.getPath(path);
  EXPECT_TRUE(path.isEmpty());
  EXPECT_FALSE(chooser.isPathReady());
}

}  // namespace
