// Firmware updates of simulated devices over TCP/IP, end to end: the flash
// the device holds afterwards, the serial number patched into an offline
// file's image, the history and settings records, the new version after the
// reboot, and every fault of the way as a table that must end in a failure.

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRestart.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "UpdaterClass.h"
#include "bird_writer.h"
#include "sim/tcp_relay.h"
#include "sim_rig.h"
#include "read_all.h"
#include "temp_dir.h"

namespace {

using korvsim::Bytes;

// Written in hex this is the text "1234ABCD", which the tests also use as the store's name, as the
// serial number in the BIRD files and in expected messages. Those literals have to change with it.
constexpr uint32_t kSerial = 0x1234ABCD;
// The model number goes with the name in the files: the history shows it as [05, Wirrel], so a
// file made for "Wirrel" matches this device and one for "Pirrel" does not.
constexpr uint8_t kWirrel = 5;
constexpr uint32_t kLoaderAddress = 0x10000000;
// The two patches must not overlap and must fit the 2500 bytes of image_: the serial number takes
// bytes 16 to 19, and the eight UTF-16 characters of the descriptor text span bytes 40 to 55.
constexpr uint32_t kSerialOffset = 16;
constexpr uint32_t kDescriptorOffset = 40;
// kNew has to agree with the "2.2.7" written into the test files, and kOld with the "2.1.0"
// expected in the history.
const uint32_t kOld = korvsim::packVersion(2, 1, 0);
const uint32_t kNew = korvsim::packVersion(2, 2, 7);

// Matches a request of the update protocol whatever its step or address, so a count of 0 shows
// that not even the loader was started.
const korvsim::FramePredicate kUpgradeRequest = [](const korvsim::LoggedFrame& f) { return f.data(0) == 0x5F; };
// A frame begins with the address and the number of data bytes, here address 2 and the two bytes
// 0x5F 0x06. A module at another address needs a predicate of its own.
const korvsim::FramePredicate kReboot = korvsim::frameStartsWith({2, 2, 0x5F, 0x06});

// Works on a copy, with `at` counted from the start of the reply. A reply too short to have that
// byte comes back unchanged, so the fault then has no effect.
Bytes Rewrite(const Bytes& reply, size_t at, uint8_t value) {
  Bytes out = reply;
  if (at < out.size()) out[at] = value;
  return out;
}

// Each test gets an empty home directory with one store for kSerial, adds simulated devices, runs
// the update through the store and then compares what the simulator holds with the console text
// and the store's records. The log mask and the restart wait are globals that SetUp changes for
// the whole process, so tests of this fixture cannot run side by side in one process.
class UpdaterUpdate : public SimRig {
 protected:
  void SetUp() override {
    SimRig::SetUp();
    // A skip or failure inside the base SetUp returns only from that function, so it has to be
    // looked at here before the rest is built on it.
    if (IsSkipped() || HasFailure()) return;
    saved_ = Log::package_bitmask;
    root_ = UpdaterClass::OpenRoot(home_.path().c_str());
    ASSERT_NE(root_, nullptr);
    store_ = root_->Create("1234ABCD")->store;
    ASSERT_NE(store_, nullptr);
    Log::package_bitmask = Log::DEBUG_Updater;  // the update's own messages
    savedWait_ = gRestartWait;
    // The restart tests depend on these values: limitMs is part of their time limit, and the rows
    // in which every REBOOT is lost expect exactly 3 requests.
    gRestartWait = {5000, 1000, 3};
  }
  void TearDown() override {
    Log::package_bitmask = saved_;
    gRestartWait = savedWait_;
  }

  // The version after the reboot comes from this setting and not from the image that was written,
  // so a device reporting kNew has restarted. A test that needs another version, block size or
  // fault changes it on the returned device before the update.
  korvsim::Device& Device() {
    korvsim::DeviceConfig config = Config(kSerial, kWirrel, kOld);
    korvsim::Device& device = AddDevice(config);
    device.withUpgrade([](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 1024;
      u.config().versionAfterReboot = kNew;
    });
    return device;
  }

  // A device-specific file for `serial` and `model`.
  std::string DeviceFile(const std::string& serial = "1234ABCD", const std::string& model = "Wirrel") {
    // Serial number and model are part of the name, so files for different targets can lie side by
    // side in dir_.
    const std::string path = dir_ / ("device-" + serial + "-" + model + ".bird");
    // Two firmware blocks, 2500 bytes at 0x0 and 700 at 0x20000, leave a gap between them, so a
    // wrong address shows in the flash. The extra argument 3 of the second block must turn up in
    // its PREPARE request.
    bird::WriteFile(path, bird::Writer()
                              .Info("1200", "2.2.7", serial, model)
                              .Loader(kLoaderAddress, loader_)
                              .Firmware(0x0, image_)
                              .Firmware(0x20000, image2_, 3)
                              .File());
    return path;
  }

  // The serial number "OFFLINE" makes the file fit any serial number, and the two offsets tell the
  // update where to patch the real one into the image. With a single firmware block, the whole of
  // the flash to compare is image_.
  std::string OfflineFile() {
    const std::string path = dir_ / "offline.bird";
    bird::WriteFile(path, bird::Writer()
                              .Offsets(kSerialOffset, kDescriptorOffset)
                              .Info("1200", "2.2.7", "OFFLINE", "Wirrel")
                              .Loader(kLoaderAddress, loader_)
                              .Firmware(0x0, image_)
                              .File());
    return path;
  }

  // Runs the update for a device that is connected directly; the two zeros stand where the routed
  // tests pass the module's address and the router's serial number. The console text is handed
  // back instead of checked here, so that the caller's own failure messages are printed after the
  // capture has ended.
  bool Update(const std::string& file, bool override = false, std::string* console = nullptr) {
    ::testing::internal::CaptureStdout();
    const bool ok = store_->UpdateFirmware(TCPIP, kSerial, file.c_str(), 0, 0, override);
    fflush(stdout);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (console != nullptr) *console = text;
    return ok;
  }

  // The callback fills a local by reference, which relies on withUpgrade having run it by the time
  // it returns.
  Bytes Flash(korvsim::Device& device, uint32_t address, size_t size) {
    Bytes out;
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { out = u.flash().read(address, size); });
    return out;
  }

  // Counts what was written at any address, so it notices writes outside the ranges that Flash
  // compares.
  size_t FlashWritten(korvsim::Device& device) {
    size_t n = 0;
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { n = u.flash().bytesWritten(); });
    return n;
  }

  // The records belong to the store and not to a simulated device, so they live on through
  // ClearDevices. A test that loops over cases sees the lines of the earlier cases too.
  std::string History() { return ReadAll(store_->directoryPath + "/.history"); }
  std::string Settings() { return ReadAll(store_->directoryPath + "/.settings"); }

  // Connects anew and asks the device itself, so it also shows that the device can be reached
  // again. EXPECT is used because ASSERT needs a function that returns void; a failed connection
  // is reported and the function goes on.
  uint32_t VersionNow() {
    NetworkClass net(INVALID);
    EXPECT_EQ(net.Connect(TCPIP, kSerial, false), aErrNone);
    return net.GetVersion();
  }

  // Members are destroyed in reverse order, so root_ goes before home_ and the directory outlives
  // the stores that are kept in it. Keep home_ declared first.
  TempDir home_;
  TempDir dir_;
  std::unique_ptr<UpdaterClass> root_;
  // Taken from what root_ created and not deleted here; it must not be used once root_ is gone.
  UpdaterClass* store_ = nullptr;
  uint32_t saved_ = 0;
  RestartWait savedWait_ = {};
  // The three differ in length and in pattern, so a block that lands in another's place fails the
  // comparison. The firmware makes 2500 + 700 = 3200 bytes; the loader is not part of that sum.
  const Bytes loader_ = bird::Pattern(300, 0x11);
  const Bytes image_ = bird::Pattern(2500, 0x22);
  const Bytes image2_ = bird::Pattern(700, 0x33);
};

TEST_F(UpdaterUpdate, WritesTheImageRecordsTheUpdateAndTheDeviceComesBackNewer) {
  korvsim::Device& device = Device();
  const std::string file = DeviceFile();
  std::string console;
  ASSERT_TRUE(Update(file, false, &console)) << console;

  EXPECT_EQ(Flash(device, 0x0, image_.size()), image_);
  EXPECT_EQ(Flash(device, 0x20000, image2_.size()), image2_);
  // Together with the two comparisons above this rules out writes elsewhere: 2500 + 700 = 3200
  // bytes and no more. The update's own message counts 3208, so the two numbers cannot be swapped
  // for each other.
  EXPECT_EQ(FlashWritten(device), image_.size() + image2_.size());
  // The loader goes to RAM at its own address, which is why it is missing from the flash count.
  Bytes ram;
  device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { ram = u.ram().read(kLoaderAddress, loader_.size()); });
  EXPECT_EQ(ram, loader_);
  // The second block's flags reach the device with its PREPARE.
  EXPECT_EQ(device.log().count(korvsim::Direction::Received,
                               korvsim::frameStartsWith({2, 7, 0x5F, 0x03, 0x03, 0x00, 0x02, 0x00, 0x00})),
            1u);

  EXPECT_NE(console.find("Transferring loader to device\n"), std::string::npos);
  EXPECT_NE(console.find("Transferred 2 blocks, 3208 total bytes\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Device Disconnected\n"), std::string::npos);

  const std::string history = History();
  // 305441741 is 0x1234ABCD in decimal. The firmware version is the one the device had before the
  // update, kOld, although the history is read after it.
  for (const char* line : {"Current settings:\n", "\tSerial#:[1234ABCD, 305441741]\n", "\tModule#:[02]\n",
                           "\tModel#:[05, Wirrel]\n", "\tFirmware Version:  2.1.0\n",
                           "Update successful. Transferred 2 blocks, 3208 total bytes\n"}) {
    EXPECT_NE(history.find(line), std::string::npos) << line << history;
  }
  EXPECT_NE(history.find("Updating device from BIRD file: [" + file + "]"), std::string::npos);
  const std::string settings = Settings();
  EXPECT_NE(settings.find("LAST_TRANSFER_VERSION=" + file + "\n"), std::string::npos) << settings;
  // The time of the run is not known beforehand, so only its shape is checked: weekday, month,
  // day, time and year, with a day below 10 padded by a blank.
  EXPECT_TRUE(std::regex_search(settings, std::regex("LAST_TRANSFER_DATE=[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                     "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n")))
      << settings;

  EXPECT_EQ(VersionNow(), kNew);
}

TEST_F(UpdaterUpdate, AnOfflineFileGetsTheDevicesSerialNumberBeforeTheLoaderStarts) {
  korvsim::Device& device = Device();
  std::string console;
  ASSERT_TRUE(Update(OfflineFile(), false, &console)) << console;
  // Starts from the unpatched image, so the comparison also shows that no other byte was changed.
  // The serial number 0x1234ABCD becomes CD AB 34 12 at bytes 16 to 19.
  Bytes expected = image_;
  // The serial number little-endian, and the low bytes of the UTF-16 descriptor text.
  for (int i = 0; i < 4; i++) expected[kSerialOffset + i] = static_cast<uint8_t>(kSerial >> (8 * i));
  const std::string text = "1234ABCD";
  // Only bytes 40, 42 and so on up to 54 change. The high bytes between them keep the values of
  // the pattern, as the update leaves them alone.
  for (size_t i = 0; i < text.size(); i++) expected[kDescriptorOffset + 2 * i] = static_cast<uint8_t>(text[i]);
  EXPECT_EQ(Flash(device, 0x0, image_.size()), expected);
  EXPECT_NE(console.find("Valid birdfile"), std::string::npos);
  EXPECT_NE(console.find(", offline compatible"), std::string::npos);
  EXPECT_NE(console.find(" Serial Number inserted into firmware.\n"), std::string::npos);
}

TEST_F(UpdaterUpdate, AModelMismatchPassesOnlyWithOverride) {
  korvsim::Device& device = Device();
  // The serial number is the right one, so the model is the only thing that can stop the update.
  const std::string file = DeviceFile("1234ABCD", "Pirrel");
  std::string console;
  EXPECT_FALSE(Update(file, false, &console));
  EXPECT_NE(console.find("Connected device model and Bird file model do not match [Wirrel]\n"), std::string::npos);
  EXPECT_EQ(device.log().count(korvsim::Direction::Received, kUpgradeRequest), 0u);

  // The same device and file serve again, since the refused attempt sent no upgrade request. Only
  // the override flag differs.
  ASSERT_TRUE(Update(file, true, &console)) << console;
  EXPECT_NE(console.find("****\n***** OVERRIDING INVALID BIRD MODEL [Wirrel] for device [1234ABCD].\n****\n"),
            std::string::npos);
  EXPECT_EQ(Flash(device, 0x0, image_.size()), image_);
}

// Each fault ends the update with its message and a failed result; the
// device keeps its version and no success is recorded.
TEST_F(UpdaterUpdate, FaultsOnTheWayFailTheUpdate) {
  using Setup = std::function<void(korvsim::Device&)>;
  struct Case {
    const char* name;
    // Runs on a freshly added device just before the update, so it can change both the replies and
    // the upgrade settings.
    Setup fault;
    std::vector<std::string> messages;
    bool written;  // flash touched before the fault
  };
  // Turns a change of the upgrade settings into a Setup. The change is captured by value because
  // the returned function outlives this call; the inner lambda may use a reference, as it is done
  // when withUpgrade returns.
  auto upgrade = [](std::function<void(korvsim::UpgradeConfig&)> change) {
    return [change](korvsim::Device& d) { d.withUpgrade([&](korvsim::FirmwareUpgrade& u) { change(u.config()); }); };
  };
  // The rows follow the order of the steps, whose option bytes after 0x5F are 0x00 INIT, 0x03
  // PREPARE, 0x01 DATA, 0x04 SUM and 0x05 WRITE. Loader and firmware share PREPARE, so the
  // trailing 1 in "firmware PREPARE silent" lets the loader's reply pass and drops the next. Only
  // the last three rows fail after flash was touched.
  const std::vector<Case> cases = {
      {"INIT silent", [](korvsim::Device& d) { d.dropReplies(0x5F, 0x00); },
       {"Error starting loader [24, Packet byte invalid].\n", "Device Error [1234ABCD] ==> [24, Packet byte invalid].\n"},
       false},
      {"INIT error reply", [](korvsim::Device& d) { d.forceError(0x5F, 0x00, 21); },
       {"Device Error [1234ABCD] ==> [24, Packet byte invalid].\n"}, false},
      {"loader PREPARE refused",
       [](korvsim::Device& d) { d.rewriteReplies(0x5F, 0x03, [](const Bytes& r) { return Rewrite(r, 2, 1); }); },
       {"Error Preparing transfer [29, Invalid option code].\n", "Device Error [1234ABCD] ==> [29, Invalid option code].\n"},
       false},
      {"DATA silent", [](korvsim::Device& d) { d.dropReplies(0x5F, 0x01, 3); },
       {"Error loader transfer [24, Packet byte invalid].\n"}, false},
      {"DATA error reply", [](korvsim::Device& d) { d.forceError(0x5F, 0x01, 15, 2); },
       {"Error loader transfer [24, Packet byte invalid].\n"}, false},
      {"DATA never taken", upgrade([](korvsim::UpgradeConfig& c) { c.shortData = 100; }),
       {"Device Error [1234ABCD] ==> [6, Input/Output error].\n"}, false},
      {"loader SUM wrong", upgrade([](korvsim::UpgradeConfig& c) { c.badSums = 1; }),
       {"NETWORK: Unable to validate loader transfer [00]", "Error loader transfer [29, Invalid option code].\n"},
       false},
      {"loader SUM silent", [](korvsim::Device& d) { d.dropReplies(0x5F, 0x04); },
       {"Error loader transfer [24, Packet byte invalid].\n"}, false},
      {"LOAD drops the link for good", upgrade([](korvsim::UpgradeConfig& c) { c.loadRestart = korvsim::LoadRestart::Silent; }),
       {"Error starting loader [18, Timeout occurred].\n"}, false},
      {"firmware PREPARE silent", [](korvsim::Device& d) { d.dropReplies(0x5F, 0x03, 1); },
       {"Error firmware transfer init: [18, Timeout occurred].\n"}, false},
      {"block size 0", upgrade([](korvsim::UpgradeConfig& c) { c.blockSize = 0; }),
       {"NETWORK: Failed to transfer firmware\n", "Error firmware transfer [13, Value out of range].\n"}, false},
      {"firmware SUM wrong",
       [](korvsim::Device& d) { d.rewriteReplies(0x5F, 0x04, [](const Bytes& r) { return Rewrite(r, 6, r[6] ^ 0x40); }, 2); },
       {"NETWORK: Failed to transfer firmware\n", "Error firmware transfer [29, Invalid option code].\n"}, true},
      {"WRITE silent", [](korvsim::Device& d) { d.dropReplies(0x5F, 0x05, 1); },
       {"Error firmware transfer [29, Invalid option code].\n"}, true},
      {"WRITE refused",
       [](korvsim::Device& d) { d.rewriteReplies(0x5F, 0x05, [](const Bytes& r) { return Rewrite(r, 2, 3); }); },
       {"Error firmware transfer [29, Invalid option code].\n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case brings empty flash, an empty request log and none of the previous
    // fault.
    ClearDevices();
    korvsim::Device& device = Device();
    c.fault(device);
    const std::string file = DeviceFile();
    std::string console;
    EXPECT_FALSE(Update(file, false, &console));
    for (const std::string& message : c.messages) EXPECT_NE(console.find(message), std::string::npos) << message << console;
    EXPECT_EQ(console.find("Update successful"), std::string::npos);
    // The store is shared by all cases, so this and the next check also cover the cases before:
    // one success recorded anywhere would fail every later row.
    EXPECT_EQ(History().find("Update successful"), std::string::npos);
    EXPECT_EQ(Settings().find("LAST_TRANSFER"), std::string::npos);
    EXPECT_EQ(device.log().count(korvsim::Direction::Received, kReboot), 0u) << "never rebooted";
    // When the fault comes after the first write, the flash holds part of the image and no count
    // is expected.
    if (!c.written) {
      EXPECT_EQ(FlashWritten(device), 0u);
    }
    EXPECT_EQ(VersionNow(), kOld);
  }
}

// After the REBOOT an update is done only on what the device itself answers
// once something showed its restart: its link dropped and was made again, or
// it left requests unanswered. Each row says how the restart goes and who is
// at the device's address afterwards; the device is already on the file's
// version where nothing but the restart tells the outcome.
TEST_F(UpdaterUpdate, TheUpdateEndsOnTheRestartedDevicesOwnAnswer) {
  // A way is made of two things: which address discovery gives out for the device, and what the
  // relay connects to there. The relay takes its first target until the device ends its
  // connection, then the second.
  enum Way {
    kDirect,           // the device at its own address
    kRelay,            // behind a relay that passes every byte
    kAnotherAfter,     // behind a relay that reaches another device once the device ends its connection
    kMovedAfter,       // the same, and discovery then finds the device at its own address
    kGoneAfter,        // behind a relay, and nothing answers anywhere after the reboot
  };
  const std::string updated = "Update successful. Transferred 2 blocks, 3208 total bytes\n";
  // The same sentence is expected twice, after "Error: " on the console and after "Update failed:
  // " in the history.
  const std::string notRestarted = "the firmware was written, but the device did not restart.\n";
  const std::string notFound = "the device was not found again after its reboot.\n";
  struct Case {
    const char* name;
    uint32_t version;      // before the update (the file's is kNew)
    unsigned lostReboots;  // REBOOTs that never arrive
    Way way;
    bool ok;
    // Empty when the row expects no particular line; the console is then not searched for one.
    std::string line;     // on the console
    std::string history;  // the history's last line
    size_t reboots;       // restarts the device made
    // A lost REBOOT still shows in the device's log, it just causes no restart. One lost gives 2
    // requests and 1 restart; 100 lost, more than the update ever sends, gives 3 requests and
    // none.
    size_t rebootRequests;
  };
  // 1234ABCE is kSerial + 1, the second device that the loop adds. The rows starting at kNew are
  // those where the version cannot tell whether the restart took place.
  const Case cases[] = {
      {"an update", kOld, 0, kDirect, true, "", updated, 1, 1},
      {"the same version again", kNew, 0, kDirect, true, "", updated, 1, 1},
      {"the same version again through a relay", kNew, 0, kRelay, true, "", updated, 1, 1},
      {"the same version, the first REBOOT lost", kNew, 1, kDirect, true, "", updated, 1, 2},
      {"the same version, every REBOOT lost", kNew, 100, kDirect, false, "Error: " + notRestarted,
       "Update failed: " + notRestarted, 0, 3},
      {"an update, every REBOOT lost", kOld, 100, kRelay, false, "Error: " + notRestarted,
       "Update failed: " + notRestarted, 0, 3},
      {"another device at the address after the reboot", kOld, 0, kAnotherAfter, false,
       "Another device [1234ABCE] answers in place of [1234ABCD] after the reboot.\n", "Update failed: " + notFound,
       1, 1},
      {"another device at the old address, the device found at its own", kOld, 0, kMovedAfter, true,
       "Another device [1234ABCE] answers in place of [1234ABCD] after the reboot.\n", updated, 1, 1},
      {"the device gone after the reboot", kNew, 0, kGoneAfter, false, "Error: " + notFound,
       "Update failed: " + notFound, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<korvsim::TcpRelay> relay;
    ClearDevices();
    korvsim::Device& device = Device();
    // Replaces the version that Device() configured. 0x03 0x07 is the value read back as the
    // version at the end of the case.
    device.setValue(0x03, 0x07, 0, c.version);
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { u.config().lostReboots = c.lostReboots; });
    // Taken before another device may be added, because devices_.back() then means that one. The
    // reference is to the device object itself and not to its place in devices_, so adding to the
    // list does not disturb it.
    korvsim::SimulatedDevice& sim = *devices_.back();
    std::vector<korvsim::TcpRelay::Target> targets = {{sim.address(), sim.port()}};
    if (c.way == kAnotherAfter || c.way == kMovedAfter) {
      // It has the same model and already reports the file's version, so its serial number is all
      // that gives it away.
      AddDevice(Config(kSerial + 1, kWirrel, kNew));
      targets.push_back({devices_.back()->address(), devices_.back()->port()});
    }
    if (c.way == kGoneAfter) targets.push_back({sim.address(), 0});  // nothing there
    // The relay has to exist before its port can be announced. From then on discovery sends the
    // updater to the relay instead of the device's own port.
    if (c.way != kDirect) {
      relay = std::make_unique<korvsim::TcpRelay>(sim.address(), targets);
      korvsim::DiscoveryFault viaRelay;
      viaRelay.port = relay->port();
      responder_->setFault(sim, viaRelay);
    }
    // What changes once the device has its REBOOT.
    std::thread watcher([&] {
      // For the other ways nothing changes during the update, and the thread ends at once.
      if (c.way != kMovedAfter && c.way != kGoneAfter) return;
      // The time limit lets the thread end, and the join below return, even when the update fails
      // before it sends a REBOOT.
      if (!device.log().waitFor(korvsim::Direction::Received, kReboot, std::chrono::seconds(60))) return;
      // A fresh fault without the relay's port replaces the one set above: discovery gives the
      // device's own address again, or with silent set no longer answers for it.
      korvsim::DiscoveryFault fault;
      fault.silent = c.way == kGoneAfter;
      responder_->setFault(sim, fault);
      // Comes after discovery has gone silent, so that an updater losing its link cannot look the
      // device up and find it at its own address.
      if (c.way == kGoneAfter) relay.reset();
    });
    // Earlier rows may have recorded a transfer in the same store, so a failing row is compared
    // with this text instead of being searched for an entry.
    const std::string settingsBefore = Settings();
    const auto start = std::chrono::steady_clock::now();
    std::string console;
    const bool ok = Update(DeviceFile(), false, &console);
    const auto took = std::chrono::steady_clock::now() - start;
    // The time is taken before the join, so a watcher still waiting does not count. After the join
    // this thread may touch relay again, which the watcher can reset.
    watcher.join();
    EXPECT_EQ(ok, c.ok) << console;
    if (!c.line.empty()) {
      EXPECT_NE(console.find(c.line), std::string::npos) << c.line << console;
    }
    // Success is written to the history only, so this holds for the rows that succeed as well.
    EXPECT_EQ(console.find("Update successful"), std::string::npos) << console;

    // Holds for the failing rows too: the image is complete in each case, and only the restart
    // decides the result.
    EXPECT_EQ(Flash(device, 0x0, image_.size()), image_);
    EXPECT_EQ(Flash(device, 0x20000, image2_.size()), image2_);
    korvsim::UpgradeStats stats;
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { stats = u.stats(); });
    EXPECT_EQ(stats.reboots, c.reboots);
    EXPECT_EQ(device.log().count(korvsim::Direction::Received, kReboot), c.rebootRequests);
    // Read from the simulator and not over the network, since in some rows the device can no
    // longer be reached. Without a restart the version stays: an update from kOld with every
    // REBOOT lost still reports kOld.
    EXPECT_EQ(device.value(0x03, 0x07), c.reboots > 0 ? kNew : c.version) << "what it reports afterwards";
    if (c.way == kAnotherAfter || c.way == kMovedAfter) {
      // In these two ways the last device added is the other one.
      EXPECT_EQ(devices_.back()->device().log().count(korvsim::Direction::Received, kUpgradeRequest), 0u)
          << "the other device is never written";
    }
    const std::string history = History();
    // Takes what follows the last bar and the one character after it, which is the text of the
    // newest entry with its line end. The expected texts must therefore not contain a bar.
    EXPECT_EQ(history.substr(history.rfind('|') + 2), c.history) << history;
    if (c.ok) {
      EXPECT_NE(Settings().find("LAST_TRANSFER_VERSION="), std::string::npos) << Settings();
    } else {
      EXPECT_EQ(Settings(), settingsBefore) << "no transfer recorded";
    }
    // The whole wait is the limit's, a request under way and a look for the
    // device on the network included; before, one look took a minute.
    EXPECT_LT(took, std::chrono::milliseconds(gRestartWait.limitMs) + std::chrono::seconds(20));
    relay.reset();
  }
}

// Faults the update rides out: it goes on and writes the whole image.
TEST_F(UpdaterUpdate, FaultsTheUpdateRidesOut) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
  };
  // lostReplies is indexed by the option byte, so [3] loses one reply to PREPARE. Three short DATA
  // replies are made up for, while the 100 in the table of failures end in an input/output error.
  const std::vector<Case> cases = {
      {"loader PREPARE reply lost",
       [](korvsim::Device& d) { d.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().lostReplies[3] = 1; }); }},
      {"short DATA replies",
       [](korvsim::Device& d) { d.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().shortData = 3; }); }},
      {"LOAD drops the link and answers on the new one",
       [](korvsim::Device& d) {
         d.withUpgrade([](korvsim::FirmwareUpgrade& u) { u.config().loadRestart = korvsim::LoadRestart::ReplyOnNewLink; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    korvsim::Device& device = Device();
    c.fault(device);
    std::string console;
    EXPECT_TRUE(Update(DeviceFile(), false, &console)) << console;
    EXPECT_EQ(Flash(device, 0x0, image_.size()), image_);
    EXPECT_EQ(VersionNow(), kNew);
  }
}

// Files that must not reach the device at all: refused before the device
// is connected, an offline image that cannot take the serial number too.
TEST_F(UpdaterUpdate, RefusesFilesNotMadeForTheDevice) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> messages;
  };
  const std::string notBird = dir_ / "not.bird";
  // The temporary stream is destroyed at the end of the statement, so the file is written out and
  // closed before an update reads it.
  std::ofstream(notBird) << "hello, world";
  // Gives back the path so that a table row can make its file in place.
  auto write = [&](const std::string& name, const bird::Writer& writer) {
    const std::string path = dir_ / name;
    bird::WriteFile(path, writer.File());
    return path;
  };
  const std::string noBlocks = "Error:  No valid firmware blocks in the BIRD file.\n";
  const std::string serialNotPlaced = "Error: Unable to modify serial number in bird.\n";
  auto offline = [&](uint32_t serialOffset, uint32_t descriptorOffset) {
    return bird::Writer()
        .Offsets(serialOffset, descriptorOffset)
        .Info("1200", "2.2.7", "OFFLINE", "Wirrel")
        .Loader(kLoaderAddress, loader_)
        .Firmware(0x0, image_);
  };
  const uint32_t outside = static_cast<uint32_t>(image_.size()) - 3;  // 3 bytes left for the 4 of the serial
  // The last two rows miss by one byte in an image whose last byte is 2499. The serial number at
  // 2497 would need bytes 2497 to 2500; the descriptor text at 2497 - 12 = 2485 needs 16 bytes,
  // 2485 to 2500. The other offset of each row fits, so only the one named can be the cause.
  const std::vector<Case> cases = {
      {"another device's file", DeviceFile("0000BEEF"),
       {"Error: Update command must specify an OFFLINE or device specific device BIRD file.\n",
        "Error: Bird serial number [0000BEEF] != [1234ABCD]\n"}},
      {"not a BIRD file", notBird, {"UpdateFirmware: BIRD file [" + notBird + "] has an invalid file format.\n"}},
      {"missing file", dir_ / "missing.bird", {"has an invalid file format"}},
      {"no firmware block",
       write("nofirmware.bird", bird::Writer().Info("1", "1", "1234ABCD", "Wirrel").Loader(0, bird::Pattern(10, 1))),
       {noBlocks}},
      {"a firmware block of an empty image",
       write("empty.bird",
             bird::Writer().Info("1", "1", "1234ABCD", "Wirrel").Loader(kLoaderAddress, loader_).Firmware(0x0, {})),
       {noBlocks}},
      {"offline, the serial number offset outside the image", write("serial-outside.bird", offline(outside, 0)),
       {serialNotPlaced}},
      {"offline, the descriptor offset outside the image",
       write("descriptor-outside.bird", offline(kSerialOffset, outside - 12)), {serialNotPlaced}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    korvsim::Device& device = Device();
    std::string console;
    // Override is on for all of these, which shows that it does not excuse a wrong serial number,
    // an unreadable file or a missing image.
    EXPECT_FALSE(Update(c.file, true, &console));
    for (const std::string& message : c.messages) EXPECT_NE(console.find(message), std::string::npos) << console;
    EXPECT_EQ(console.find("Update successful"), std::string::npos) << console;
    EXPECT_EQ(device.log().count(korvsim::Direction::Received, kUpgradeRequest), 0u) << "the loader never starts";
    EXPECT_EQ(FlashWritten(device), 0u);
    EXPECT_EQ(device.log().count(korvsim::Direction::Received,
                                 [](const korvsim::LoggedFrame& f) { return f.address() == 2; }),
              0u)
        << "the device is never asked anything";
  }
  // One look after the loop is enough, because all cases write to the same store.
  EXPECT_EQ(Settings().find("LAST_TRANSFER"), std::string::npos);
}

// File and discovery both say 1234ABCD, so only the device's own reply to 0x03 0x09 can stop the
// update. Override is on and does not waive this check.
TEST_F(UpdaterUpdate, ADeviceReportingAnotherSerialNumberIsNeverWritten) {
  korvsim::Device& device = Device();
  // Discovery finds 1234ABCD, but the device answers with another serial number.
  device.rewriteReplies(0x03, 0x09, [](const Bytes& r) { return Rewrite(r, 6, 0xEF); });
  std::string console;
  EXPECT_FALSE(Update(DeviceFile(), true, &console));
  EXPECT_NE(console.find("Error connecting to [1234ABCD] ==> [Not found].\n"), std::string::npos) << console;
  EXPECT_EQ(device.log().count(korvsim::Direction::Received, kUpgradeRequest), 0u);
}

// A module behind a router: the update goes through the router's link to
// the module's address, and afterwards the module routes through the router
// again.
class UpdaterRoutedUpdate : public UpdaterUpdate {
 protected:
  static constexpr uint32_t kRouter = 0x0000AAAA;
  static constexpr uint8_t kModule = 8;
  // The address at which the router itself answers. A module that routes through it holds this
  // number as its own router address, the value read at 0x03 0x02.
  static constexpr uint8_t kRouterAddress = 2;

  // The module carries kSerial and model 13, so its files must name the model "Zorlan" instead of
  // the default. The upgrade settings are those of the module; the router keeps its own, reached
  // with withUpgrade.
  korvsim::Device& Router() {
    korvsim::Device& router = AddRouter(kRouter, kOld, {{kSerial, 13, kModule}});
    router.withRoutedUpgrade(kModule, [](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 512;
      u.config().versionAfterReboot = kNew;
    });
    return router;
  }

  static size_t ResetsOfTheModule(korvsim::Device& router) { return ResetsOfModule(router, kModule); }
};

// The module behind the router is written, also when the loader's start
// makes the updater connect to the router again.
TEST_F(UpdaterRoutedUpdate, UpdatesTheModuleAndRestoresItsRouterAddress) {
  struct Case {
    const char* name;
    std::function<void(korvsim::Device&)> fault;
  };
  const std::vector<Case> cases = {
      {"plain", [](korvsim::Device&) {}},
      {"the module's LOAD answered on the router's next link",
       [](korvsim::Device& r) {
         r.withRoutedUpgrade(kModule, [](korvsim::FirmwareUpgrade& u) {
           u.config().loadRestart = korvsim::LoadRestart::ReplyOnNewLink;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    korvsim::Device& router = Router();
    c.fault(router);
    const std::string file = DeviceFile("1234ABCD", "Zorlan");
    ::testing::internal::CaptureStdout();
    // Called directly because Update passes zeros for these two arguments. The serial number is
    // the module's, and the router is named by its own.
    const bool ok = store_->UpdateFirmware(TCPIP, kSerial, file.c_str(), kModule, kRouter, false);
    fflush(stdout);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << console;

    Bytes flash;
    router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x0, image_.size()); });
    EXPECT_EQ(flash, image_);
    Bytes routerFlash;
    router.withUpgrade([&](korvsim::FirmwareUpgrade& u) { routerFlash = u.flash().read(0x0, 16); });
    // Flash that was never written reads as 0xFF.
    EXPECT_EQ(routerFlash, Bytes(16, 0xFF)) << "the router itself is not written";
    EXPECT_EQ(router.routedValue(kModule, 0x03, 0x07), kNew);
    EXPECT_EQ(router.routedValue(kModule, 0x03, 0x02), kRouterAddress);
    EXPECT_NE(console.find("Resetting router number for network device\n"), std::string::npos) << console;
    // At least one reset is asked for; how many the update needs on its way is left open.
    EXPECT_GE(ResetsOfTheModule(router), 1u);
  }
}

// Behind a router the module's restart shows only as requests it leaves
// unanswered while it is away; one that goes on answering as before never
// restarted, whatever version it reports.
TEST_F(UpdaterRoutedUpdate, TheModuleIsUpdatedOnlyOnceItRestarted) {
  // The module is at address 8, so kReboot with its address 2 would not match. The requests pass
  // through the router and are counted in the router's log.
  const korvsim::FramePredicate moduleReboot = korvsim::frameStartsWith({kModule, 2, 0x5F, 0x06});
  struct Case {
    const char* name;
    unsigned lostReboots;
    bool ok;
    size_t reboots;
    size_t rebootRequests;
  } const cases[] = {
      {"the same version again", 0, true, 1, 1},
      {"the same version, every REBOOT lost", 100, false, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    // The module starts on the file's version and no version after the reboot is set, so the
    // version is kNew in both rows and proves nothing.
    korvsim::Device& router = AddRouter(kRouter, kNew, {{kSerial, 13, kModule}});
    router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 512;
      u.config().lostReboots = c.lostReboots;
    });
    const std::string file = DeviceFile("1234ABCD", "Zorlan");
    // The first row leaves its success in the shared history, so the second has to look only at
    // what was added after this point.
    const std::string before = History();
    ::testing::internal::CaptureStdout();
    const bool ok = store_->UpdateFirmware(TCPIP, kSerial, file.c_str(), kModule, kRouter, false);
    fflush(stdout);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << console;

    korvsim::UpgradeStats stats;
    Bytes flash;
    router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) {
      stats = u.stats();
      flash = u.flash().read(0x0, image_.size());
    });
    EXPECT_EQ(flash, image_);
    EXPECT_EQ(stats.reboots, c.reboots);
    EXPECT_EQ(router.log().count(korvsim::Direction::Received, moduleReboot), c.rebootRequests);
    EXPECT_EQ(router.routedValue(kModule, 0x03, 0x07), kNew);
    const std::string history = History().substr(before.size());
    EXPECT_EQ(history.find("Update successful") != std::string::npos, c.ok) << history;
    if (!c.ok) {
      EXPECT_NE(console.find("Error: the firmware was written, but the device did not restart.\n"),
                std::string::npos)
          << console;
      EXPECT_NE(history.find("Update failed: the firmware was written, but the device did not restart.\n"),
                std::string::npos)
          << history;
    }
  }
}

// Gives the module the router's address beforehand, so the call under test finds nothing to
// change. It must then succeed without a reset, which would interrupt a working module for
// nothing.
TEST_F(UpdaterRoutedUpdate, AModuleThatAlreadyRoutesThroughTheRouterIsLeftAlone) {
  korvsim::Device& router = Router();
  NetworkClass net(INVALID);
  ASSERT_EQ(net.Connect(TCPIP, kRouter, false), aErrNone);
  // From here the requests go over the router's link to the module, so the router address is set
  // in the module and not in the router.
  net.moduleAddress = kModule;
  ASSERT_EQ(net.SetRouterAddress(kRouterAddress), aErrNone);
  net.Release();

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UpdaterClass::ResetRouterAddress(TCPIP, kRouter, kSerial, kModule), aErrNone);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ResetsOfTheModule(router), 0u);
}

}  // namespace
