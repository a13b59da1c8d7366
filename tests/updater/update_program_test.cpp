// -G, -U and -C end to end: the Updater program downloads a build from the
// local update server and writes it into a simulated device on the emulated
// USB bus, over TCP/IP and behind a router, recovers a device through the
// simulated boot loaders, and marks or ends its run on the failures of these
// commands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bird_writer.h"
#include "imx_sdp_sim.h"
#include "lpc_isp_sim.h"
#include "rom_hid.h"
#include "sim_rig.h"
#include "store_snapshot.h"
#include "temp_dir.h"
#include "update_server_rig.h"
#include "updater_program.h"

namespace {

constexpr uint32_t kSerial = 0x0000ABCD;
const uint32_t kOld = korvsim::packVersion(2, 1, 0);
const uint32_t kNew = korvsim::packVersion(3, 0, 1);
const uint32_t kChip[4] = {0x26013F37, 0xA1B2C3D4, 0x01020304, 0xCAFEF00D};
// Where offline recovery files of the tests want the serial number.
constexpr uint32_t kSerialAt = 0x10;

// `lines` stand in `out` in this order; `absent` nowhere in it.
void ExpectOutput(const std::string& out, const std::vector<std::string>& lines,
                  const std::vector<std::string>& absent) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << out;
    if (found != std::string::npos) at = found + line.size();
  }
  for (const std::string& text : absent) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
}

korvusb::DeviceSpec Zorlan(uint32_t serial = kSerial) {
  korvusb::DeviceSpec device;
  device.device.model = 13;
  device.device.serial = serial;
  device.device.version = kOld;
  return device;
}

// The store with the history time stamps and the update date masked.
std::map<std::string, std::string> Store(const TempDir& home) {
  std::map<std::string, std::string> tree = StoreSnapshot(home / ".tessivar/updater");
  for (auto& [path, text] : tree) {
    text = Masked(text, home.path());
    const size_t date = text.find("LAST_TRANSFER_DATE=");
    if (date != std::string::npos) text.replace(date, text.find('\n', date) - date, "LAST_TRANSFER_DATE=<date>");
  }
  return tree;
}

std::string UpdateTimeMasked(const std::string& text) {
  return std::regex_replace(text, std::regex("Update time: [0-9.]+ sec"), "Update time: <T> sec");
}

class UpdaterUpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    bed_.device(0).withUpgrade([](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 2048;
      u.config().versionAfterReboot = kNew;
    });
    ASSERT_TRUE(bird::WriteFile(files_ / "1300.src", bird::Writer()
                                                         .Info("1300", "3.0.1", "0000ABCD", "Zorlan")
                                                         .Loader(0x10000000, bird::Pattern(120, 1))
                                                         .Firmware(0x4000, image_)
                                                         .File()));
    ASSERT_TRUE(bird::WriteFile(files_ / "recovery.src", bird::Writer()
                                                             .Info("1400", "3.0.2", "0000F00D", "Zorlan")
                                                             .Firmware(0, image_)
                                                             .ScrambledFor(kChip)
                                                             .File()));
    std::ostringstream json;
    json << R"({"devices": {"0000ABCD": {"model": "Zorlan", "builds": [)"
         << R"({"build": "1300", "version": "3.0.1", "file": ")" << files_ / "1300.src" << R"("}]},)"
         << R"("0000F00D": {"model": "Zorlan", "builds": [)"
         << R"({"build": "1400", "version": "3.0.2", "file": ")" << files_ / "recovery.src" << R"("}]}},)"
         << R"("fix": {"26013F37 A1B2C3D4 01020304 CAFEF00D": {"serial": "0000F00D", "model": "13", "build": "1400"},)"
         << R"("00000000 00000000 12345678 9ABCDEF0": {"serial": "0000BEEF", "model": "13", "build": "1400"}}})";
    UpdateServer::Options options;
    options.catalogueJson = json.str();
    server_ = std::make_unique<UpdateServer>(files_, options);
    ASSERT_TRUE(server_->ready()) << server_->errors();
  }

  UpdaterRun Run(const TempDir& home, std::vector<std::string> args) {
    args.insert(args.end(), {"-u", server_->url()});
    return RunUpdater(bed_, home.path(), args);
  }

  korvusb::TestBed bed_{{Zorlan()}};
  TempDir files_;
  std::unique_ptr<UpdateServer> server_;
  const korvsim::Bytes image_ = bird::Pattern(5000, 0x40);
};

TEST_F(UpdaterUpdateProgram, DownloadAndUpdateInOneRun) {
  TempDir home;
  const UpdaterRun run = Run(home, {"-G", "-U", "-d", "ABCD"});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(UpdateTimeMasked(run.out), {"download_update.txt"});
  korvsim::Bytes flash;
  bed_.device(0).withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x4000, image_.size()); });
  EXPECT_EQ(flash, image_);

  const std::map<std::string, std::string> store = Store(home);
  const std::string file = "<home>/.tessivar/updater/0000ABCD/1300.bird";
  EXPECT_EQ(store.at("0000ABCD/.settings"),
            "LAST_TRANSFER_DATE=<date>\nLAST_TRANSFER_VERSION=" + file + "\nLINK_TYPE=USB\n");
  EXPECT_EQ(store.at("0000ABCD/1300.bird"), ReadAll(files_ / "1300.src"));
  EXPECT_EQ(store.at("0000ABCD/.history"),
            "<time> | Created device entry\n"
            "<time> | Current settings:\n"
            "<time> | \tSerial#:[0000ABCD, 43981]\n"
            "<time> | \tModule#:[08]\n"
            "<time> | \tModel#:[0D, Zorlan]\n"
            "<time> | \tFirmware Version:  2.1.0\n"
            "<time> | Updating device from BIRD file: [" + file + "]\n"
            "<time> | Update successful. Transferred 1 blocks, 5004 total bytes\n");
  EXPECT_EQ(store.size(), 5u) << "the root's .history and the entry's directory and three files";

  // -I lists the history the update wrote, tabs and all.
  const UpdaterRun shown = Run(home, {"-I", "-d", "ABCD"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(Masked(shown.out, home.path())
                .find("\t\t<time> | Current settings:\n\t\t<time> | \tSerial#:[0000ABCD, 43981]\n"
                      "\t\t<time> | \tModule#:[08]\n"),
            std::string::npos)
      << shown.out;
}

// Another run (a discovery, say) saves the device's settings while an update
// of it is under way: the update's own save at its end keeps that run's keys.
TEST_F(UpdaterUpdateProgram, AnUpdateKeepsTheSettingsAnotherRunSavedMeanwhile) {
  // A long transfer, so that the moment between the update's load of the
  // settings and its save is easy to meet.
  const std::string file = files_ / "long.bird";
  ASSERT_TRUE(bird::WriteFile(file, bird::Writer()
                                        .Info("1300", "3.0.1", "0000ABCD", "Zorlan")
                                        .Firmware(0x4000, bird::Pattern(8 * 2048, 7))
                                        .File()));
  const std::string meanwhile = "LINK_TYPE=USB\nMODEL_NAME=Zorlan\nSERIAL_NUMBER=0x0000ABCD\n";
  // The other run's save happens while the device is held between two of the
  // update's requests, after its first and before it reboots the device. On
  // a busy machine the watcher may miss that moment: the run is then tried
  // again.
  for (int attempt = 0; attempt < 5; attempt++) {
    TempDir home;
    const std::string entry = home / ".tessivar/updater/0000ABCD";
    std::filesystem::create_directories(entry);
    std::ofstream(entry + "/.settings") << "LINK_TYPE=USB\nSERIAL_NUMBER=0x0000ABCD\n";
    korvsim::UpgradeStats before;
    bed_.device(0).withUpgrade([&](korvsim::FirmwareUpgrade& u) { before = u.stats(); });
    std::atomic<bool> running{true};
    std::atomic<bool> saved{false};
    std::thread watcher([&] {
      while (running && !saved) {
        bed_.device(0).withUpgrade([&](korvsim::FirmwareUpgrade& u) {
          if (u.stats().inits == before.inits || u.stats().reboots != before.reboots) return;
          std::ofstream(entry + "/.settings.other") << meanwhile;
          saved = std::rename((entry + "/.settings.other").c_str(), (entry + "/.settings").c_str()) == 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const UpdaterRun run = Run(home, {"-U", "-d", "ABCD", "-f", file});
    running = false;
    watcher.join();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    if (!saved) continue;
    EXPECT_EQ(Store(home).at("0000ABCD/.settings"), "LAST_TRANSFER_DATE=<date>\nLAST_TRANSFER_VERSION=" + file +
                                                        "\n" + meanwhile);
    return;
  }
  FAIL() << "no run was met between its load of the settings and its save";
}

// An update says done only for what the device took: every answer of the
// device is checked, and success (its line, the history, the settings)
// comes only after the device, rebooted, reports the file's version.
// Each row shows what the device holds afterwards.
TEST_F(UpdaterUpdateProgram, AnUpdateIsDoneOnlyWhenTheDeviceRunsTheFilesVersion) {
  const uint32_t kOlder = korvsim::packVersion(2, 0, 5);  // sends no sum the host can check
  const korvsim::Bytes loader = bird::Pattern(120, 1);    // the fixture's loader: 5 DATA requests
  // Drops the first reply the rule sees, or has it report `version`.
  auto once = [](std::optional<uint32_t> version) {
    return [n = std::make_shared<unsigned>(0), version](const korvsim::Bytes& reply) {
      if ((*n)++ != 0) return reply;
      if (!version || reply.size() != 7) return korvsim::Bytes{};
      korvsim::Bytes changed = reply;
      for (int i = 0; i < 4; i++) changed[3 + i] = static_cast<uint8_t>(*version >> (24 - 8 * i));
      return changed;
    };
  };
  // What the second version request (the loader start's) finds.
  enum SecondVersion { kSame, kLost, kOlderNow };
  const std::string notRestarted = "the firmware was written, but the device did not restart.\n";
  enum Flash { kUntouched, kImage };
  struct Case {
    const char* name;
    uint32_t version;  // before the update
    SecondVersion secondVersion;
    std::function<void(korvsim::UpgradeConfig&)> fault;
    int status;
    std::vector<std::string> lines;  // in this order in the output
    std::string history;             // the history's last line
    Flash flash;
    bool loaderInRam;
    uint32_t versionAfter;
    unsigned reboots;  // restarts the device made
  } cases[] = {
      {"updated", kOld, kSame, [](korvsim::UpgradeConfig&) {}, 0,
       {"Completed updating firmware on device [0000ABCD]\n"},
       "Update successful. Transferred 1 blocks, 5004 total bytes\n", kImage, true, kNew, 1},
      // The loader start's version request finds no reply; the version read
      // before still has the sums checked, and the changed byte is caught.
      {"a lost version reply and a byte changed on the line", kOld,
       kLost, [](korvsim::UpgradeConfig& u) { u.corruptData = 6; },  // the firmware's first DATA request
       1, {"NETWORK: Unable to validate loader transfer [00]", "Error updating firmware on device [0000ABCD]\n"},
       "Update failed after 0 blocks: [29, Invalid option code]\n", kUntouched, true, kOld, 0},
      // The second read reports an older version, which has no sums: one
      // version holds for the run, and a device that changes under it is
      // not written.
      {"a second version read that disagrees, and a byte changed on the line", kOld,
       kOlderNow, [](korvsim::UpgradeConfig& u) { u.corruptData = 6; }, 1,
       {"NETWORK(INIT): The device reports firmware version 2.0.0, but 2.1.0 before.\n",
        "Error updating firmware on device [0000ABCD]\n"},
       "Update failed while loading the loader: [20, Invalid version]\n", kUntouched, false, kOld, 0},
      {"an older device refuses the sum step", kOlder,
       kSame, [](korvsim::UpgradeConfig& u) { u.refusedSums = 1; }, 1,
       {"NETWORK: Loader transfer refused [01].\n", "Error updating firmware on device [0000ABCD]\n"},
       "Update failed while loading the loader: [29, Invalid option code]\n", kUntouched, false, kOlder, 0},
      {"the loader's PREPARE refused", kOld,
       kSame, [](korvsim::UpgradeConfig& u) { u.refusedPrepares = 1; }, 1,
       {"Error updating firmware on device [0000ABCD]\n"},
       "Update failed while loading the loader: [29, Invalid option code]\n", kUntouched, false, kOld, 0},
      {"an older device over-reports a loader chunk", kOlder,
       kSame, [](korvsim::UpgradeConfig& u) { u.overData = 1; }, 1,
       {"NETWORK: Invalid upgrade transfer response [27 != 26].\n", "Error updating firmware on device [0000ABCD]\n"},
       "Update failed while loading the loader: [29, Invalid option code]\n", kUntouched, false, kOlder, 0},
      {"another version after the reboot", kOld,
       kSame, [](korvsim::UpgradeConfig& u) { u.versionAfterReboot = korvsim::packVersion(1, 0, 0); },
       1,
       {"Error: the device reports firmware version 1.0.0 after its reboot, not the file's 3.0.1.\n",
        "Error updating firmware on device [0000ABCD]\n"},
       "Update failed: the device reports version 1.0.0 after its reboot, not the file's 3.0.1.\n", kImage, true,
       korvsim::packVersion(1, 0, 0), 1},
      // A device restarts over USB by leaving the bus and coming back: only
      // then does what it answers count. A REBOOT lost goes again.
      {"every REBOOT lost", kOld, kSame, [](korvsim::UpgradeConfig& u) { u.lostReboots = 100; }, 1,
       {"Error: " + notRestarted, "Error updating firmware on device [0000ABCD]\n"}, "Update failed: " + notRestarted,
       kImage, true, kOld, 0},
      {"the same version again", kNew, kSame, [](korvsim::UpgradeConfig&) {}, 0,
       {"Completed updating firmware on device [0000ABCD]\n"},
       "Update successful. Transferred 1 blocks, 5004 total bytes\n", kImage, true, kNew, 1},
      {"the same version, the first REBOOT lost", kNew, kSame, [](korvsim::UpgradeConfig& u) { u.lostReboots = 1; },
       0, {"Completed updating firmware on device [0000ABCD]\n"},
       "Update successful. Transferred 1 blocks, 5004 total bytes\n", kImage, true, kNew, 1},
      {"the same version, every REBOOT lost", kNew, kSame, [](korvsim::UpgradeConfig& u) { u.lostReboots = 100; }, 1,
       {"Error: " + notRestarted, "Error updating firmware on device [0000ABCD]\n"}, "Update failed: " + notRestarted,
       kImage, true, kNew, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvusb::DeviceSpec spec = Zorlan();
    spec.device.version = c.version;
    korvusb::TestBed bed({spec});
    korvsim::Device& device = bed.device(0);
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 2048;
      u.config().versionAfterReboot = kNew;
      c.fault(u.config());
    });
    if (c.secondVersion == kLost) device.rewriteReplies(0x03, 0x07, once(std::nullopt), 1);
    if (c.secondVersion == kOlderNow) device.rewriteReplies(0x03, 0x07, once(korvsim::packVersion(2, 0, 0)), 1);
    TempDir home;
    const UpdaterRun run = RunUpdater(bed, home.path(), {"-G", "-U", "-d", "ABCD", "-u", server_->url()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    ExpectOutput(run.out + run.err, c.lines, c.status == 0 ? std::vector<std::string>{} : std::vector<std::string>{
                                                                 "Completed updating firmware"});

    korvsim::Bytes flash, ram;
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) {
      flash = u.flash().read(0x4000, image_.size());
      ram = u.ram().read(0x10000000, loader.size());
    });
    EXPECT_TRUE(flash == (c.flash == kImage ? image_ : korvsim::Bytes(image_.size(), 0xFF))) << "the flash";
    EXPECT_EQ(ram == loader, c.loaderInRam) << "the loader in RAM";
    EXPECT_EQ(device.value(0x03, 0x07), c.versionAfter);
    unsigned reboots = 0;
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { reboots = u.stats().reboots; });
    EXPECT_EQ(reboots, c.reboots);

    const std::map<std::string, std::string> store = Store(home);
    const std::string history = store.at("0000ABCD/.history");
    EXPECT_EQ(history.substr(history.rfind("<time> | ")), "<time> | " + c.history) << history;
    EXPECT_EQ(history.find("Update successful") != std::string::npos, c.status == 0) << history;
    EXPECT_EQ(store.at("0000ABCD/.settings").find("LAST_TRANSFER") != std::string::npos, c.status == 0)
        << store.at("0000ABCD/.settings");
  }
}

// What each failure does to the run: its exit status, whether the commands
// after it still ran, and the store it leaves.
TEST_F(UpdaterUpdateProgram, FailuresOfTheCommandsAndTheirRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;     // in this order in the output
    std::vector<std::string> absent;    // nowhere in the output
    std::vector<std::string> entries;   // store entries afterwards
  } cases[] = {
      {"build not listed: marked, -U still runs", {"-G", "-U", "-d", "ABCD", "-b", "1250"}, 1,
       {"ERROR ==> -G Invalid build requested.", "Given build firmware file not found", "Firmware Update Unsuccessful",
        "END Firmware Update"},
       {},
       {"0000ABCD/", "0000ABCD/.history", "0000ABCD/.settings"}},
      {"no build information: the run ends after -G", {"-G", "-U", "-C", "-d", "BEEF"}, 1,
       {"ERROR ==> -G no build information for device."},
       {"END Firmware Update", "*** invalid file format ***"},
       {"0000BEEF/", "0000BEEF/.history", "0000BEEF/.settings"}},
      {"-U for a device the store does not know", {"-U", "-d", "ABCD"}, 1,
       {"Device is unknown. Try -D to discover device, then -U to Update firmware.", "Firmware Update Unsuccessful"},
       {"Transferring"},
       {}},
      {"-C on a file that is no BIRD file: not marked", {"-C", "-f", "/dev/null"}, 0,
       {"\t\t/dev/null: *** invalid file format ***"},
       {},
       {}},
      {"RECOVER without a serial port", {"-U", "-t", "RECOVER", "-d", "ABCD"}, 1,
       {"ERROR ==> Must specify both the serial port and RECOVER link type."},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const UpdaterRun run = Run(home, c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    ExpectOutput(run.out, c.lines, c.absent);
    std::vector<std::string> entries;
    for (const auto& [path, text] : Store(home)) {
      if (path != ".history") entries.push_back(path);
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(bed_.device(0).log().count(korvsim::Direction::Received,
                                         [](const korvsim::LoggedFrame& f) { return f.data(0) == 0x5F; }),
              0u)
        << "nothing is written to the device";
  }
}

// A download that does not load whole (its header is good), or that an
// update of the device would refuse (made for another device or model, of
// another build, with nothing to write), and one that cannot be written
// are refused and leave the file stored earlier for that build as it was;
// an offline file names no serial number and replaces it.
TEST_F(UpdaterUpdateProgram, ARefusedDownloadLeavesTheStoredFileOfItsBuild) {
  const korvsim::Bytes good = bird::Writer()
                                  .Info("1300", "3.0.1", "0000ABCD", "Zorlan")
                                  .Loader(0x10000000, bird::Pattern(120, 1))
                                  .Firmware(0x4000, image_)
                                  .File();
  korvsim::Bytes cutShort = good;
  cutShort.resize(good.size() / 2);
  auto file = [&](const std::string& build, const std::string& serial, bool offline = false,
                  const std::string& model = "Zorlan", size_t imageSize = 600) {
    bird::Writer writer;
    if (offline) writer.Offsets(0x10, 0);
    return writer.Info(build, "3.0.1", serial, model).Firmware(0x4000, bird::Pattern(imageSize, 0x51)).File();
  };
  const std::string invalid = "\n\tERROR ==> Invalid bird file received from server.\n";
  const std::string entry = ".tessivar/updater/0000ABCD/";
  struct Case {
    const char* name;
    korvsim::Bytes served;
    bool blocked;  // a directory holding a file stands at the stored file's name
    bool stored;
    std::vector<std::string> lines;
  } cases[] = {
      {"cut short", cutShort, false, false, {invalid}},
      {"no firmware block", bird::Writer().Info("1300", "3.0.1", "0000ABCD", "Zorlan").File(), false, false, {invalid}},
      {"another serial's file", file("1300", "0000BEEF"), false, false,
       {"\n\tERROR ==> Bird file serial number [0000BEEF] != [0000ABCD].\n"}},
      {"another build's file", file("1250", "0000ABCD"), false, false,
       {"\n\tERROR ==> Bird file build [1250] != [1300].\n"}},
      {"no info block", bird::Writer().Firmware(0x4000, bird::Pattern(600, 0x51)).File(), false, false,
       {"\n\tERROR ==> Bird file serial number [] != [0000ABCD].\n"}},
      {"an offline file without an info block",
       bird::Writer().Offsets(0x10, 0).Firmware(0x4000, bird::Pattern(600, 0x51)).File(), false, false,
       {"\n\tERROR ==> Bird file model [] != [Zorlan].\n"}},
      {"a Build field of letters", file("abc", "0000ABCD"), false, false,
       {"\n\tERROR ==> Bird file build [abc] != [1300].\n"}},
      {"a Build field that is no number", file("11111111X", "0000ABCD"), false, false,
       {"\n\tERROR ==> Bird file build [11111111X] != [1300].\n"}},
      {"a Build field above 2^32", file("4294968596", "0000ABCD"), false, false,
       {"\n\tERROR ==> Bird file build [4294968596] != [1300].\n"}},
      {"another model's file", file("1300", "0000ABCD", false, "Pirrel"), false, false,
       {"\n\tERROR ==> Bird file model [Pirrel] != [Zorlan].\n"}},
      {"an empty image", file("1300", "0000ABCD", false, "Zorlan", 0), false, false,
       {"Error:  No valid firmware blocks in the BIRD file.\n"}},
      {"an offline file whose serial number fits no image", file("1300", "OFFLINE", true, "Zorlan", 8), false, false,
       {"\n\tERROR ==> Bird file serial number [0000ABCD] fits no firmware image.\n"}},
      {"the download cannot be written", file("1300", "0000ABCD"), true, false,
       {"\n\tERROR ==> Download not stored: could not rename [<home>/" + entry + ".1300.bird.<staging>] to " +
        "[<home>/" + entry + "1300.bird]: Is a directory.\n"}},
      {"an offline file", file("1300", "OFFLINE", true), false, true, {"\tBuild 1300 VERIFIED.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ASSERT_TRUE(bird::WriteFile(files_ / "1300.src", good));
    ASSERT_EQ(Run(home, {"-G", "-d", "ABCD"}).status, 0);
    const std::string stored = home / (entry + "1300.bird");
    ASSERT_TRUE(ReadAll(stored) == std::string(good.begin(), good.end()));
    if (c.blocked) {
      ASSERT_EQ(unlink(stored.c_str()), 0);
      ASSERT_EQ(mkdir(stored.c_str(), 0700), 0);
      std::ofstream(stored + "/kept") << "kept";
    }

    ASSERT_TRUE(bird::WriteFile(files_ / "1300.src", c.served));
    const UpdaterRun run = Run(home, {"-G", "-d", "ABCD"});
    EXPECT_EQ(run.status, c.stored ? 0 : 1) << run.out << run.err;
    // The staging file's name is the run's own.
    static const std::regex kStaging("\\.1300\\.bird\\.[0-9]+\\.[0-9]+\\]");
    const std::string out = std::regex_replace(Masked(run.out, home.path()), kStaging, ".1300.bird.<staging>]");
    ExpectOutput(out, c.lines, {});
    if (!c.stored) {
      EXPECT_EQ(run.out.find("VERIFIED"), std::string::npos) << run.out;
      EXPECT_EQ(c.lines.front() == invalid, run.out.find(invalid) != std::string::npos) << run.out;
    }
    std::vector<std::string> expectedEntries = {".history", "0000ABCD/", "0000ABCD/.history", "0000ABCD/.settings",
                                                "0000ABCD/1300.bird"};
    if (c.blocked) {
      // The store takes the directory for an entry of its own.
      expectedEntries.back() += "/";
      expectedEntries.insert(expectedEntries.end(), {"0000ABCD/1300.bird/.history", "0000ABCD/1300.bird/kept"});
    } else {
      const korvsim::Bytes& expected = c.stored ? c.served : good;
      EXPECT_TRUE(ReadAll(stored) == std::string(expected.begin(), expected.end())) << "the stored file";
    }
    std::vector<std::string> entries;
    for (const auto& [path, text] : Store(home)) entries.push_back(path);
    EXPECT_EQ(entries, expectedEntries) << "nothing else is left in the store";
  }
}

// A download is held to the model the store recorded for the device (-D
// recorded a Zorlan) as well as to the server's: a server that names no
// model, or a prefix of another model's name, cannot have another model's
// file stored over the good one.
TEST_F(UpdaterUpdateProgram, ADownloadMustFitTheModelTheStoreRecorded) {
  const korvsim::Bytes good = bird::Writer()
                                  .Info("1300", "3.0.1", "0000ABCD", "Zorlan")
                                  .Firmware(0x4000, bird::Pattern(600, 0x51))
                                  .File();
  const std::string entry = ".tessivar/updater/0000ABCD/";
  struct Case {
    const char* name;
    std::string serverModel;  // what op=qu names, and the model the server serves for
    std::string fileModel;
    bool stored;
  } const cases[] = {
      {"the server names no model, another model's file", "", "Zorpa", false},
      {"the server names a prefix, another model's file", "Zor", "Zorpa", false},
      {"the server names no model, the recorded model's file", "", "Zorlan", true},
      {"the server names a prefix, the recorded model's file", "Zor", "Zorlan", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ASSERT_EQ(Run(home, {"-D", "-d", "ABCD"}).status, 0);
    ASSERT_NE(ReadAll(home / (entry + ".settings")).find("MODEL_NAME=Zorlan\n"), std::string::npos);
    const std::string stored = home / (entry + "1300.bird");
    ASSERT_TRUE(bird::WriteFile(stored, good));

    TempDir otherFiles;
    const korvsim::Bytes served = bird::Writer()
                                      .Info("1300", "3.0.1", "0000ABCD", c.fileModel)
                                      .Firmware(0x4000, bird::Pattern(600, 0x52))
                                      .File();
    ASSERT_TRUE(bird::WriteFile(otherFiles / "1300.src", served));
    UpdateServer::Options options;
    options.catalogueJson = R"({"devices": {"0000ABCD": {"model": ")" + c.serverModel +
                            R"(", "builds": [{"build": "1300", "version": "3.0.1", "file": ")" +
                            otherFiles / "1300.src" + R"("}]}}})";
    UpdateServer other(otherFiles, options);
    ASSERT_TRUE(other.ready()) << other.errors();
    const UpdaterRun run = RunUpdater(bed_, home.path(), {"-G", "-d", "ABCD", "-u", other.url()});
    EXPECT_EQ(run.status, c.stored ? 0 : 1) << run.out << run.err;
    if (c.stored) {
      EXPECT_NE(run.out.find("\tBuild 1300 VERIFIED.\n"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("\n\tERROR ==> Bird file model [Zorpa] != [Zorlan].\n"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("VERIFIED"), std::string::npos) << run.out;
    }
    const korvsim::Bytes& expected = c.stored ? served : good;
    EXPECT_TRUE(ReadAll(stored) == std::string(expected.begin(), expected.end())) << "the stored file";
  }
}

// A FIFO stands where -U would read a build file: the update refuses it
// at once (it never waits on it) and nothing reaches the device; -G
// replaces it with the download.
TEST_F(UpdaterUpdateProgram, ABuildFileThatIsAFIFO) {
  const std::string refused = "Error - Invalid BIRD formmated file [";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string line;
    bool fifoAfter;
  } const cases[] = {
      {"-U of the latest build", {"-U", "-d", "ABCD"}, 1, refused, true},
      {"-U of that build", {"-U", "-d", "ABCD", "-b", "1300"}, 1, refused, true},
      {"-G of that build", {"-G", "-d", "ABCD", "-b", "1300"}, 0, "\tBuild 1300 VERIFIED.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string entry = home / ".tessivar/updater/0000ABCD";
    ASSERT_TRUE(std::filesystem::create_directories(entry));
    const std::string fifo = entry + "/1300.bird";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-u", server_->url()});
    const UpdaterRun run = RunUpdater(bed_, home.path(), args, std::chrono::seconds(30));
    EXPECT_EQ(run.status, c.status) << "-1: still running after 30 s\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    if (c.fifoAfter) {
      EXPECT_NE(run.err.find("Warning: [" + fifo + "] is not a regular file\n"), std::string::npos) << run.err;
    }
    struct stat status;
    ASSERT_EQ(stat(fifo.c_str(), &status), 0);
    EXPECT_EQ(S_ISFIFO(status.st_mode), c.fifoAfter);
    if (!c.fifoAfter) {
      EXPECT_EQ(ReadAll(fifo), ReadAll(files_ / "1300.src"));
    }
    EXPECT_EQ(bed_.device(0).log().count(korvsim::Direction::Received,
                                         [](const korvsim::LoggedFrame& f) { return f.data(0) == 0x5F; }),
              0u)
        << "nothing is written to the device";
  }
}

// Two -G runs of one device and build at once, one of them served another
// device's file: each stages in a file of its own, so the refused one never
// takes or removes the good one's, and the stored file is always the good
// one.
TEST_F(UpdaterUpdateProgram, ConcurrentDownloadsOfOneBuildKeepTheGoodFile) {
  const std::string good = ReadAll(files_ / "1300.src");
  TempDir otherFiles;
  ASSERT_TRUE(bird::WriteFile(otherFiles / "1300.src", bird::Writer()
                                                           .Info("1300", "3.0.1", "0000BEEF", "Zorlan")
                                                           .Firmware(0x4000, bird::Pattern(5000, 0x77))
                                                           .File()));
  UpdateServer::Options options;
  options.catalogueJson = std::string(R"({"devices": {"0000ABCD": {"model": "Zorlan", "builds": [)") +
                          R"({"build": "1300", "version": "3.0.1", "file": ")" + otherFiles / "1300.src" +
                          R"("}]}}})";
  UpdateServer other(otherFiles, options);
  ASSERT_TRUE(other.ready()) << other.errors();
  TempDir home;
  ASSERT_EQ(Run(home, {"-G", "-d", "ABCD"}).status, 0);
  const std::string stored = home / ".tessivar/updater/0000ABCD/1300.bird";

  const int kPairs = 20;
  for (int pair = 0; pair < kPairs; pair++) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    korvusb::SpawnOptions spawn;
    spawn.environment = {"HOME=" + home.path()};
    auto goodRun = bed_.spawn({UPDATER_PROGRAM, "-G", "-d", "ABCD", "-u", server_->url()}, spawn);
    auto badRun = bed_.spawn({UPDATER_PROGRAM, "-G", "-d", "ABCD", "-u", other.url()}, spawn);
    const auto goodStatus = goodRun->wait(std::chrono::seconds(90));
    const auto badStatus = badRun->wait(std::chrono::seconds(90));
    EXPECT_EQ(goodStatus.value_or(-1), 0) << goodRun->output();
    EXPECT_NE(goodRun->output().find("\tBuild 1300 VERIFIED.\n"), std::string::npos) << goodRun->output();
    EXPECT_EQ(badStatus.value_or(-1), 1) << badRun->output();
    EXPECT_NE(badRun->output().find("\n\tERROR ==> Bird file serial number [0000BEEF] != [0000ABCD].\n"),
              std::string::npos)
        << badRun->output();
    ASSERT_TRUE(ReadAll(stored) == good) << "the stored file is the good one";
    std::vector<std::string> entries;
    for (const auto& [path, text] : Store(home)) entries.push_back(path);
    ASSERT_EQ(entries, (std::vector<std::string>{".history", "0000ABCD/", "0000ABCD/.history", "0000ABCD/.settings",
                                                 "0000ABCD/1300.bird"}))
        << "no staging file is left";
  }
}

// The server greeting goes out first from -G and -B while the server
// client's console package (0x20) is active, never from -U's file choice.
TEST_F(UpdaterUpdateProgram, TheServerGreetingGoesOutOnlyFromDownloadAndListWithItsPackage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool greeting;
  } cases[] = {
      {"-G", {"-G", "-d", "ABCD"}, false},
      {"-G with the package", {"-X", "0x20", "-G", "-d", "ABCD"}, true},
      {"-B with the package", {"-X", "0x20", "-B", "-d", "ABCD"}, true},
      {"-U with the package", {"-X", "0x20", "-U", "-d", "ABCD"}, false},
  };
  TempDir home;  // one store: -U needs the entry the first -G made
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_->requests().size();
    const UpdaterRun run = Run(home, c.args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> requests = server_->requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before] == "/cgi/u?op=hi&rv=2", c.greeting) << requests[before];
    EXPECT_EQ(std::count(requests.begin() + static_cast<long>(before), requests.end(), "/cgi/u?op=hi&rv=2"),
              c.greeting ? 1 : 0);
    EXPECT_EQ(run.out.find("CONNECT ==> [ok\nupdate server\n]\n") != std::string::npos, c.greeting) << run.out;
  }
}

TEST_F(UpdaterUpdateProgram, RecoveryThroughTheLpcBootLoader) {
  struct Case {
    const char* name;
    bootsim::LpcFaults faults;
    int status;
  } cases[] = {{"recovered", {}, 0}, {"port vanishes during the write", {}, 1}};
  cases[1].faults.vanishOn = 'W';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::LpcIspSim sim(c.faults);
    sim.SetDeviceId(kChip);
    sim.SetFlash(0, korvsim::Bytes(0x3000, 0x11));
    TempDir home;
    const UpdaterRun run = Run(home, {"-U", "-t", "RECOVER", "-s", sim.path()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find("\tGot device fingerprint [ 26013F37 A1B2C3D4 01020304 CAFEF00D ]\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("END of Firmware_Recovery via Serial Interface\n"), std::string::npos) << run.out;
    // A failed transfer was an attempt: the i.MX path is not tried after it.
    EXPECT_EQ(run.out.find("Fingerprint: 0x"), std::string::npos) << run.out;
    EXPECT_TRUE(ReadAll(home / ".tessivar/updater/RECOVER/1400.bird") == ReadAll(files_ / "recovery.src"));
    EXPECT_EQ(sim.Jumped(), c.status == 0);
  }
}

// What the update server names for the chip decides what the LPC recovery
// keeps and writes: a served file made for another device is neither
// stored (the file kept earlier for that build stays) nor written; a model
// the reply does not name (no model line, or an empty one) is not checked.
TEST_F(UpdaterUpdateProgram, TheLpcRecoveryTakesWhatTheServerNamedForTheChip) {
  const std::string fix = R"("26013F37 A1B2C3D4 01020304 CAFEF00D")";
  const std::string devices = R"("devices": {"0000F00D": {"model": "Zorlan", "builds": [{"build": "1400", "file": ")" +
                              files_ / "recovery.src" + R"("}]}})";
  const std::string good = ReadAll(files_ / "recovery.src");
  const korvsim::Bytes image = bird::Pattern(5000, 0x40);  // the fixture's recovery image
  const std::string kept = ".tessivar/updater/RECOVER/1400.bird";
  struct Case {
    const char* name;
    std::string catalogue;
    korvsim::Bytes served;  // replaces the server's file when not empty
    bool givenFile;         // the good file with -f
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"the server serves another device's file",
       "{" + devices + R"(, "fix": {)" + fix + R"(: {"serial": "0000F00D", "model": "13", "build": "1400"}}})",
       bird::Writer().Info("1400", "3.0.2", "0000BEEF", "Zorlan").Firmware(0, image).ScrambledFor(kChip).File(), false,
       1, {"Error: Bird serial number [0000BEEF] != [0000F00D]\n"}},
      {"an empty model line",
       "{" + devices + R"(, "fix": {)" + fix + R"(: {"serial": "0000F00D", "model": "", "build": "1400"}}})", {}, false,
       0, {"Rebooting Device\n"}},
      {"no model line, -f", "{" + devices + R"(, "raw": {"op=fix&fp=26013F37%20A1B2C3D4%2001020304%20CAFEF00D": )" +
                                R"("ok\n0000F00D\n"}})",
       {}, true, 0, {"Rebooting Device\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir files;
    if (!c.served.empty()) {
      ASSERT_TRUE(bird::WriteFile(files_ / "recovery.src", c.served));
    }
    UpdateServer::Options options;
    options.catalogueJson = c.catalogue;
    UpdateServer server(files, options);
    ASSERT_TRUE(server.ready()) << server.errors();
    TempDir home;
    std::filesystem::create_directories(home / ".tessivar/updater/RECOVER");
    std::ofstream(home / kept, std::ios::binary) << good;
    bootsim::LpcIspSim sim;
    sim.SetDeviceId(kChip);
    sim.SetFlash(0, korvsim::Bytes(0x3000, 0x11));
    const korvsim::Bytes before = sim.Flash();
    std::vector<std::string> args = {"-U", "-t", "RECOVER", "-s", sim.path(), "-u", server.url()};
    if (c.givenFile) args.insert(args.end(), {"-f", files_ / "recovery.src"});
    const UpdaterRun run = RunUpdater(bed_, home.path(), args);
    ASSERT_TRUE(bird::WriteFile(files_ / "recovery.src", korvsim::Bytes(good.begin(), good.end())));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    ExpectOutput(run.out, c.lines, {"do not match"});
    EXPECT_TRUE(ReadAll(home / kept) == good) << "the file kept for the build";
    const std::vector<std::string> commands = sim.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.rfind("E ", 0) == 0; }),
              c.status == 0 ? 1 : 0);
    for (int i = 0; i < 200 && c.status == 0 && !sim.Jumped(); i++) usleep(5000);
    korvsim::Bytes flash = sim.Flash();
    if (c.status != 0) {
      EXPECT_TRUE(flash == before) << "the flash is as it was";
      EXPECT_FALSE(sim.Jumped());
    } else {
      flash.resize(image.size());
      std::copy(image.begin() + 0x1C, image.begin() + 0x20, flash.begin() + 0x1C);  // the vector checksum
      EXPECT_TRUE(flash == image) << "the image";
      EXPECT_TRUE(sim.Jumped());
    }
  }
}

// -e reaches the LPC boot loader: the echo stays on for the write with it
// and is switched off without it.
TEST_F(UpdaterUpdateProgram, EchoFlagReachesTheLpcBootLoader) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* echoCommand;  // the last echo command before the first write
  } cases[] = {{"-e given", {"-e", "1"}, "A 1"}, {"without -e", {}, "A 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::LpcIspSim sim;
    sim.SetDeviceId(kChip);
    TempDir home;
    std::vector<std::string> args = {"-U", "-t", "RECOVER", "-s", sim.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const UpdaterRun run = Run(home, args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::string echo;
    bool wrote = false;
    for (const std::string& command : sim.Commands()) {
      if (command.rfind("W ", 0) == 0) {
        wrote = true;
        break;
      }
      if (command.rfind("A ", 0) == 0) echo = command;
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(echo, c.echoCommand);
  }
}

// Recovery files of each kind, given with -f and the device's serial with
// -d (the server still has to know the chip and names its serial, which
// -d may leave out but not contradict), through the LPC boot loader
// on a serial port and the i.MX boot ROM over USB. A refused file leaves
// the flash as it was, and is refused before the LPC chip is erased or the
// ROM gets a byte (unless only the started loader could tell); a written
// one holds the image, an offline image with the device's serial.
TEST_F(UpdaterUpdateProgram, RecoveryOfEachFileKindThroughBothBootLoaders) {
  enum Path { kLpc, kImx };
  // kLoaderRefused: the ROM took the loader, whose answers refused the file.
  enum After { kUntouched, kLoaderRefused, kImage, kImageWithSerial };
  // Small images keep the runs short.
  const korvsim::Bytes image = bird::Pattern(1024, 0x45);
  const korvsim::Bytes loader = bird::Pattern(512, 0x21);
  const std::string lpcSerial = "0000F00D";
  const std::string imxSerial = "0000BEEF";
  // An empty serial names an offline file, its serial number going to serialAt.
  auto lpcFile = [&](const std::string& serial, const std::string& model, const korvsim::Bytes& firmware) {
    bird::Writer writer;
    writer.Info("1400", "3.0.2", serial, model);
    if (serial.empty()) writer.Offsets(kSerialAt, 0);
    return writer.Firmware(0, firmware).ScrambledFor(kChip).File();
  };
  // A good file's firmware blocks laid out as given: (address, image size).
  auto lpcLaid = [&](const std::vector<std::pair<uint32_t, size_t>>& blocks) {
    bird::Writer writer;
    writer.Info("1400", "3.0.2", lpcSerial, "Zorlan");
    for (const auto& [address, size] : blocks) writer.Firmware(address, bird::Pattern(size, 0x45));
    return writer.ScrambledFor(kChip).File();
  };
  auto unwritable = [](int block, const std::string& what) {
    return "Error: Firmware block " + std::to_string(block) + " (" + what + ") cannot be written: ";
  };
  const std::string notFour = "its length is not a multiple of 4.\n";
  const std::string notAligned = "its address is not a multiple of 256.\n";
  const std::string outsideFlash = "it does not lie inside the flash.\n";
  auto imxFile = [&](const std::string& serial, const std::string& model, const korvsim::Bytes& firmware,
                     uint32_t serialAt = kSerialAt, uint32_t descriptorAt = 0) {
    bird::Writer writer;
    writer.Info("1400", "3.0.1", serial, model);
    if (serial.empty()) writer.Offsets(serialAt, descriptorAt);
    return writer.Loader(0x20000000, loader).Firmware(0x4000, firmware).File();
  };
  // An image of 4 bytes ends the serial recovery before it writes anything.
  const korvsim::Bytes none, endMarker = {1, 2, 3, 4};
  auto cutShort = [](korvsim::Bytes file) {
    file.resize(file.size() / 2);
    return file;
  };
  const korvsim::Bytes noFirmware =
      bird::Writer().Info("1400", "3.0.1", imxSerial, "Zorlan").Loader(0x20000000, loader).File();
  const std::string offlineRefused =
      "Recovery command does not currently support an OFFLINE BIRD file (because it is not device specific).\n";
  const std::string noBlocks = "Error:  No valid firmware blocks in the BIRD file.\n";
  const std::string lpcFailed = "Error in Recovery process:\n";
  const std::string imxDone = "Completed updating firmware on device [0000BEEF]\n";
  const std::string imxFailed = "Error transfering firmware on device [0000BEEF]\n";
  const std::string mismatch = "Connected device model and Bird file model do not match [Zorlan]\n";
  const std::string overriding = "****\n***** OVERRIDING INVALID BIRD MODEL [Zorlan] for device [0000BEEF].\n****\n";
  // The LPC boot loader tells no model; the update server named one for the chip.
  const std::string lpcOverriding = "****\n***** OVERRIDING INVALID BIRD MODEL [Zorlan] for device [0000F00D].\n****\n";
  const std::string serialNotPlaced = "Error: Unable to modify serial number in bird.\n";
  struct Case {
    const char* name;
    Path path;
    korvsim::Bytes file;
    std::vector<std::string> options;
    bool loaderTellsModel;
    int status;
    std::vector<std::string> lines;   // in this order in the output
    std::vector<std::string> absent;  // nowhere in the output
    After after;
    uint32_t idNoise = 0;  // bits the LPC boot loader flips in its later ID answers
    const char* given = nullptr;  // -d: the path's device when null, none when empty
  } cases[] = {
      {"LPC, good", kLpc, lpcFile(lpcSerial, "Zorlan", image), {}, true, 0, {"Rebooting Device\n"}, {lpcFailed},
       kImage},
      {"LPC, offline", kLpc, lpcFile("", "Zorlan", image), {}, true, 1, {offlineRefused, lpcFailed}, {}, kUntouched},
      {"LPC, no firmware block", kLpc, bird::Writer().Info("1400", "3.0.2", lpcSerial, "Zorlan").File(), {}, true, 1,
       {noBlocks, lpcFailed}, {}, kUntouched},
      {"LPC, empty image", kLpc, lpcFile(lpcSerial, "Zorlan", none), {}, true, 1, {noBlocks, lpcFailed}, {},
       kUntouched},
      {"LPC, the ending block only", kLpc, lpcFile(lpcSerial, "Zorlan", endMarker), {}, true, 1,
       {noBlocks, lpcFailed}, {}, kUntouched},
      // The LPC boot loader cannot tell a model, but the update server named
      // one for the chip.
      {"LPC, another model", kLpc, lpcFile(lpcSerial, "Pirrel", image), {}, true, 1, {mismatch, lpcFailed},
       {lpcOverriding, "Rebooting Device\n"}, kUntouched},
      {"LPC, another model, -OVERRIDE", kLpc, lpcFile(lpcSerial, "Pirrel", image), {"-OVERRIDE"}, true, 0,
       {lpcOverriding, "Rebooting Device\n"}, {mismatch, lpcFailed}, kImage},
      // Each block the transfer would write must suit the write and copy
      // commands and lie inside the flash.
      {"LPC, an image of 10001 bytes", kLpc, lpcLaid({{0, 10001}}), {}, true, 1,
       {unwritable(0, "10001 bytes to address 0x00000000") + notFour, lpcFailed}, {}, kUntouched},
      {"LPC, an image of 2 bytes", kLpc, lpcLaid({{0, 2}}), {}, true, 1,
       {unwritable(0, "2 bytes to address 0x00000000") + notFour, lpcFailed}, {}, kUntouched},
      {"LPC, address 0x80", kLpc, lpcLaid({{0x80, 1024}}), {}, true, 1,
       {unwritable(0, "1024 bytes to address 0x00000080") + notAligned, lpcFailed}, {}, kUntouched},
      {"LPC, past the end of the flash", kLpc, lpcLaid({{0x80000, 1024}}), {}, true, 1,
       {unwritable(0, "1024 bytes to address 0x00080000") + outsideFlash, lpcFailed}, {}, kUntouched},
      {"LPC, running past the end of the flash", kLpc, lpcLaid({{0x7F000, 10000}}), {}, true, 1,
       {unwritable(0, "10000 bytes to address 0x0007F000") + outsideFlash, lpcFailed}, {}, kUntouched},
      {"LPC, into RAM", kLpc, lpcLaid({{0x10000000, 1024}}), {}, true, 1,
       {unwritable(0, "1024 bytes to address 0x10000000") + outsideFlash, lpcFailed}, {}, kUntouched},
      {"LPC, at the top of the address space", kLpc, lpcLaid({{0xFFFFF000, 4096}}), {}, true, 1,
       {unwritable(0, "4096 bytes to address 0xFFFFF000") + outsideFlash, lpcFailed}, {}, kUntouched},
      {"LPC, the second block past the flash", kLpc, lpcLaid({{0, 1024}, {0x80000, 256}}), {}, true, 1,
       {unwritable(1, "256 bytes to address 0x00080000") + outsideFlash, lpcFailed}, {}, kUntouched},
      {"LPC, a block ending at the end of the flash", kLpc, lpcLaid({{0, 1024}, {0x7FF00, 256}}), {}, true, 0,
       {"Rebooting Device\n"}, {lpcFailed}, kImage},
      // The chip answers its second identification read otherwise (line
      // noise): the file was checked for the first answer.
      {"LPC, the device ID differs when read again", kLpc, lpcFile(lpcSerial, "Zorlan", image), {}, true, 1,
       {"DeviceRecovery: Device Fingerprint changed: [26013F37 A1B2C3D4 01020304 CAFEF00C] != "
        "[26013F37 A1B2C3D4 01020304 CAFEF00D]\n",
        lpcFailed},
       {"Rebooting Device\n"}, kUntouched, 1},
      // The server named 0000F00D for the chip: another device's file of the
      // same model is refused as the update refuses it, -OVERRIDE or not.
      {"LPC, another device's file", kLpc, lpcFile("0000BEEF", "Zorlan", image), {}, true, 1,
       {"Error: Update command must specify an OFFLINE or device specific device BIRD file.\n",
        "Error: Bird serial number [0000BEEF] != [0000F00D]\n", lpcFailed},
       {}, kUntouched},
      {"LPC, another device's file, -OVERRIDE", kLpc, lpcFile("0000BEEF", "Zorlan", image), {"-OVERRIDE"}, true, 1,
       {"Error: Bird serial number [0000BEEF] != [0000F00D]\n", lpcFailed}, {}, kUntouched},
      {"LPC, cut short", kLpc, cutShort(lpcFile(lpcSerial, "Zorlan", image)), {}, true, 1,
       {"has an invalid file format.\n", lpcFailed}, {}, kUntouched},
      {"i.MX, good", kImx, imxFile(imxSerial, "Zorlan", image), {}, true, 0, {imxDone}, {}, kImage},
      {"i.MX, offline", kImx, imxFile("", "Zorlan", image), {}, true, 0, {imxDone}, {}, kImageWithSerial},
      {"i.MX, offline, the loader tells no model", kImx, imxFile("", "Zorlan", image), {}, false, 1,
       {offlineRefused, imxFailed}, {}, kLoaderRefused},
      // The update's messages (-X 1) say why.
      {"i.MX, offline, serial number offset outside the image", kImx,
       imxFile("", "Zorlan", image, static_cast<uint32_t>(image.size())), {"-X", "1"}, true, 1,
       {serialNotPlaced, imxFailed}, {"Transferring firmware to device", imxDone}, kUntouched},
      {"i.MX, offline, descriptor offset outside the image", kImx,
       imxFile("", "Zorlan", image, kSerialAt, static_cast<uint32_t>(image.size()) - 8), {"-X", "1"}, true, 1,
       {serialNotPlaced, imxFailed}, {"Transferring firmware to device", imxDone}, kUntouched},
      {"i.MX, no firmware block", kImx, noFirmware, {}, true, 1, {noBlocks, imxFailed}, {}, kUntouched},
      {"i.MX, empty image", kImx, imxFile(imxSerial, "Zorlan", none), {}, true, 1, {noBlocks, imxFailed}, {},
       kUntouched},
      {"i.MX, another model", kImx, imxFile(imxSerial, "Pirrel", image), {}, true, 1, {mismatch, imxFailed},
       {overriding}, kUntouched},
      {"i.MX, another model, -OVERRIDE", kImx, imxFile(imxSerial, "Pirrel", image), {"-OVERRIDE"}, true, 0,
       {overriding, imxDone}, {mismatch}, kImage},
      {"i.MX, cut short", kImx, cutShort(imxFile(imxSerial, "Zorlan", image)), {}, true, 1, {noBlocks, imxFailed}, {},
       kUntouched},
      // The server named 0000BEEF for the ROM's fingerprint: that is the
      // device, with -d or without.
      {"i.MX, no -d", kImx, imxFile(imxSerial, "Zorlan", image), {}, true, 0, {imxDone}, {imxFailed}, kImage, 0, ""},
      {"i.MX, offline, no -d", kImx, imxFile("", "Zorlan", image), {}, true, 0, {imxDone}, {imxFailed},
       kImageWithSerial, 0, ""},
      {"i.MX, -d and the file of another device than the server named", kImx, imxFile("0000BEEE", "Zorlan", image),
       {}, true, 1,
       {"Error: Device [0000BEEE] is not the device the update server named [0000BEEF].\n",
        "Error transfering firmware on device [0000BEEE]\n"},
       {imxDone}, kUntouched, 0, "0000BEEE"},
      // The descriptor text would overwrite half the serial word.
      {"i.MX, offline, the serial offset inside the descriptor", kImx, imxFile("", "Zorlan", image, 577, 576),
       {"-X", "1"}, true, 1, {serialNotPlaced, imxFailed}, {"Transferring firmware to device", imxDone}, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string file = files_ / "given.bird";
    ASSERT_TRUE(bird::WriteFile(file, c.file));
    std::vector<std::string> args = {"-U", "-t", "RECOVER", "-f", file};
    const std::string given = c.given != nullptr ? c.given : c.path == kLpc ? lpcSerial : imxSerial;
    if (!given.empty()) args.insert(args.end(), {"-d", given});
    args.insert(args.end(), c.options.begin(), c.options.end());
    UpdaterRun run;
    korvsim::Bytes flash;
    bool started = false;
    if (c.path == kLpc) {
      bootsim::LpcFaults faults;
      faults.laterIdNoise = c.idNoise;
      bootsim::LpcIspSim sim(faults);
      sim.SetDeviceId(kChip);
      sim.SetFlash(0, korvsim::Bytes(0x3000, 0x11));
      const korvsim::Bytes before = sim.Flash();
      args.insert(args.end(), {"-s", sim.path()});
      run = Run(home, args);
      const std::vector<std::string> commands = sim.Commands();
      const size_t erases = std::count_if(commands.begin(), commands.end(),
                                          [](const std::string& command) { return command.rfind("E ", 0) == 0; });
      EXPECT_EQ(erases, c.after != kUntouched ? 1u : 0u);
      if (c.after == kUntouched) {
        EXPECT_TRUE(sim.Flash() == before) << "the whole flash is as it was";
      }
      for (int i = 0; i < 200 && c.after != kUntouched && !sim.Jumped(); i++) usleep(5000);
      started = sim.Jumped();
      flash = sim.Flash();
      flash.resize(image.size());
      if (c.after != kUntouched) {
        // The vector checksum is filled in by the recovery.
        std::copy(image.begin() + 0x1C, image.begin() + 0x20, flash.begin() + 0x1C);
      }
    } else {
      bootsim::ImxSdpSim rom;
      rom.SetFingerprint(0x123456789ABCDEF0ull);
      korvusb::TestBed bed({Zorlan(0x0000BEEF), RomDevice(rom)});
      bed.device(0).withUpgrade([](korvsim::FirmwareUpgrade& u) {
        u.config().blockSize = 2048;
        u.config().versionAfterReboot = kNew;  // the files' version
        const uint8_t kInitStep = 0, kLoadStep = 2;
        u.handle(korvsim::Bytes{korvsim::kUpgradeCommand, kInitStep});
        u.handle(korvsim::Bytes{korvsim::kUpgradeCommand, kLoadStep});
      });
      // The connection's own model request still passes; the checks after it are refused.
      const uint8_t kSystemCommand = 0x03, kModelOption = 0x08, kRefused = 5;
      if (!c.loaderTellsModel) bed.device(0).forceError(kSystemCommand, kModelOption, kRefused, 1);
      args.insert(args.end(), {"-s", "USB", "-u", server_->url()});
      run = RunUpdater(bed, home.path(), args);
      bed.device(0).withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x4000, image.size()); });
      started = rom.JumpedTo() != 0;
      if (c.after == kUntouched) {
        EXPECT_EQ(rom.WriteCommands(), 0u) << "the ROM got nothing";
        EXPECT_FALSE(started);
      }
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    ExpectOutput(run.out, c.lines, c.absent);

    korvsim::Bytes expected = image;
    if (c.after == kImageWithSerial) {
      const uint8_t serial[4] = {0xEF, 0xBE, 0x00, 0x00};
      std::copy(serial, serial + 4, expected.begin() + kSerialAt);
    }
    if (c.after == kUntouched || c.after == kLoaderRefused) {
      const uint8_t blank = c.path == kLpc ? 0x11 : 0xFF;
      EXPECT_TRUE(flash == korvsim::Bytes(image.size(), blank)) << "the flash is as it was";
      if (c.path == kLpc) {
        EXPECT_FALSE(started);
      }
    } else {
      EXPECT_TRUE(flash == expected) << "the image (and serial) as expected";
      EXPECT_TRUE(started);
    }
  }
}

// A device in its i.MX boot ROM, on a serial port or as USB HID: on a serial
// port the LPC boot loader is asked first and does not answer; then the ROM
// gives its fingerprint, takes the loader the server's file holds and jumps
// to it, and the firmware goes to the started loader over USB. The bed
// cannot plug a device in later, so the started loader sits on the bus from
// the start.
TEST(UpdaterRecoveryProgram, TheImxRomIsRecoveredOnASerialPortAfterTheLpcProbeAndOverUsb) {
  if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
  TempDir files;
  const korvsim::Bytes loader = bird::Pattern(2500, 0x21);
  const korvsim::Bytes image = bird::Pattern(5000, 0x41);
  ASSERT_TRUE(bird::WriteFile(files / "imx.src", bird::Writer()
                                                     .Info("1400", "3.0.1", "0000BEEF", "Zorlan")
                                                     .Loader(0x20000000, loader)
                                                     .Jump(0x20000400)
                                                     .Firmware(0x4000, image)
                                                     .File()));
  UpdateServer::Options options;
  options.catalogueJson = R"({"devices": {"0000BEEF": {"model": "Zorlan", "builds": [{"build": "1400", "file": ")" +
                          files / "imx.src" + R"("}]}}, "fix": {"00000000 00000000 12345678 9ABCDEF0": )" +
                          R"({"serial": "0000BEEF", "model": "13", "build": "1400"}}})";
  UpdateServer server(files, options);
  ASSERT_TRUE(server.ready()) << server.errors();

  const std::string lpc = "Firmware_Recovery via Serial Interface:\n";
  const std::string lpcFailed = "ERROR ==> Syncing Failed. Is this board provisioned?\n";
  for (const bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB HID" : "serial port");
    bootsim::ImxSdpSim rom;
    rom.SetFingerprint(0x123456789ABCDEF0ull);
    std::vector<korvusb::DeviceSpec> devices = {Zorlan(0x0000BEEF)};
    if (usb) devices.push_back(RomDevice(rom));
    korvusb::TestBed bed(devices);
    bed.device(0).withUpgrade([](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 2048;
      u.config().versionAfterReboot = kNew;  // the file's version
      const uint8_t kInitStep = 0, kLoadStep = 2;
      u.handle(korvsim::Bytes{korvsim::kUpgradeCommand, kInitStep});
      u.handle(korvsim::Bytes{korvsim::kUpgradeCommand, kLoadStep});
    });
    const std::string port = usb ? "USB" : rom.path();

    TempDir home;
    const UpdaterRun run = RunUpdater(bed, home.path(), {"-U", "-t", "RECOVER", "-s", port, "-u", server.url()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lines = {"Fingerprint: 0x123456789ABCDEF0\n",
                                      "\tGot device fingerprint [ 00000000 00000000 12345678 9ABCDEF0 ]\n",
                                      "Loader Transfer Successful\n",
                                      "Completed updating firmware on device [0000BEEF]\n",
                                      "END of Firmware_Recovery via Serial Interface(" + port + ")\n"};
    if (!usb) lines.insert(lines.begin(), {lpc, lpcFailed});
    size_t at = 0;
    for (const std::string& line : lines) {
      const size_t found = run.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << run.out;
      if (found != std::string::npos) at = found + line.size();
    }
    if (usb) {
      EXPECT_EQ(run.out.find(lpc), std::string::npos) << "no LPC boot loader on USB";
    }

    const auto written = rom.Written();
    ASSERT_EQ(written.count(0x20000000), 1u);
    EXPECT_EQ(written.at(0x20000000), loader);
    EXPECT_EQ(rom.JumpedTo(), 0x20000400u);
    korvsim::Bytes flash;
    bed.device(0).withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x4000, image.size()); });
    EXPECT_EQ(flash, image);

    const std::map<std::string, std::string> store = Store(home);
    EXPECT_TRUE(store.at("RECOVER/1400.bird") == ReadAll(files / "imx.src"));
    EXPECT_NE(store.at(".history").find("<time> | Update successful. Transferred 1 blocks, 5004 total bytes\n"),
              std::string::npos)
        << store.at(".history");
  }
}

// Over TCP/IP inside a private network: a device reached directly and a
// Zorlan behind a router, each with a build on the update server.
class UpdaterTcpProgram : public SimRig {
 protected:
  static constexpr uint32_t kRouter = 0x0000AAAA;
  static constexpr uint32_t kModuleSerial = 0x0000B002;
  static constexpr uint8_t kModule = 4;
  static constexpr uint8_t kRouterAddress = 2;

  void SetUp() override {
    SimRig::SetUp();
    if (IsSkipped() || HasFailure()) return;
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    ASSERT_TRUE(bird::WriteFile(files_ / "module.src", bird::Writer()
                                                           .Info("1300", "3.0.1", "0000B002", "Zorlan")
                                                           .Loader(0x10000000, bird::Pattern(120, 1))
                                                           .Firmware(0x0, image_)
                                                           .File()));
    ASSERT_TRUE(bird::WriteFile(files_ / "direct.src", bird::Writer()
                                                           .Info("1300", "3.0.1", "0000C0DE", "Zorlan")
                                                           .Loader(0x10000000, bird::Pattern(120, 1))
                                                           .Firmware(0x0, image_)
                                                           .File()));
    std::ostringstream json;
    json << R"({"devices": {"0000B002": {"model": "Zorlan", "builds": [)"
         << R"({"build": "1300", "version": "3.0.1", "file": ")" << files_ / "module.src" << R"("}]},)"
         << R"("0000C0DE": {"model": "Zorlan", "builds": [)"
         << R"({"build": "1300", "version": "3.0.1", "file": ")" << files_ / "direct.src" << R"("}]}}})";
    UpdateServer::Options options;
    options.catalogueJson = json.str();
    server_ = std::make_unique<UpdateServer>(files_, options);
    ASSERT_TRUE(server_->ready()) << server_->errors();
  }

  korvsim::Device& Router() {
    korvsim::Device& router = AddRouter(kRouter, kOld, {{kModuleSerial, 13, kModule}});
    router.withRoutedUpgrade(kModule, [](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 512;
      u.config().versionAfterReboot = kNew;
    });
    return router;
  }

  UpdaterRun Run(const TempDir& home, std::vector<std::string> args) {
    args.insert(args.end(), {"-u", server_->url()});
    return RunUpdater(bed_, home.path(), args);
  }

  korvusb::TestBed bed_{std::vector<korvusb::DeviceSpec>{}};
  TempDir files_;
  std::unique_ptr<UpdateServer> server_;
  const korvsim::Bytes image_ = bird::Pattern(3000, 0x50);
};

// A device reached directly over TCP/IP, over the transport -t names or
// over the one it is found on; the entry keeps the transport it was made
// with.
TEST_F(UpdaterTcpProgram, DirectDeviceUpdatedOverTcpIp) {
  struct Case {
    const char* name;
    std::vector<std::string> transport;
    const char* linkType;
  } cases[] = {{"-t TCPIP", {"-t", "TCPIP"}, "TCPIP"}, {"transport found", {}, "USB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    korvsim::Device& device = AddDevice(Config(0x0000C0DE, 13, kOld));
    device.withUpgrade([](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 1024;
      u.config().versionAfterReboot = kNew;
    });
    TempDir home;
    std::vector<std::string> args = {"-G", "-U", "-d", "C0DE"};
    args.insert(args.end(), c.transport.begin(), c.transport.end());
    const UpdaterRun run = Run(home, args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Completed updating firmware on device [0000C0DE]\nUpdate time: "), std::string::npos)
        << run.out;
    korvsim::Bytes flash;
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x0, image_.size()); });
    EXPECT_EQ(flash, image_);
    EXPECT_EQ(device.value(0x03, 0x07), kNew);
    const std::map<std::string, std::string> store = Store(home);
    EXPECT_EQ(store.at("0000C0DE/.settings"), "LAST_TRANSFER_DATE=<date>\nLAST_TRANSFER_VERSION=<home>/.tessivar/"
                                              "updater/0000C0DE/1300.bird\nLINK_TYPE=" + std::string(c.linkType) + "\n");
    EXPECT_NE(store.at("0000C0DE/.history").find("<time> | Update successful. Transferred 1 blocks, 3004 total bytes\n"),
              std::string::npos);
  }
}

// The module number is searched through the router, the firmware goes
// through the router's link, the module is pointed at the router again and
// reset through it; routing to the host is left off.
TEST_F(UpdaterTcpProgram, ModuleBehindARouterFoundAndUpdated) {
  korvsim::Device& router = Router();
  TempDir home;
  const UpdaterRun run = Run(home, {"-G", "-U", "-d", "B002", "-r", "AAAA"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  ExpectGolden(run.out, {"update_router.txt"});
  EXPECT_EQ(run.err, "") << "the update's notices go to standard error, and there are none";

  korvsim::Bytes flash;
  router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x0, image_.size()); });
  EXPECT_EQ(flash, image_);
  EXPECT_EQ(router.routedValue(kModule, 0x03, 0x07), kNew);
  EXPECT_EQ(router.routedValue(kModule, 0x03, 0x02), kRouterAddress) << "the module routes through the router again";
  EXPECT_GE(ResetsOfModule(router, kModule), 2u) << "by the router address reset and by the command";
  EXPECT_FALSE(RoutesToHost(router));

  const std::map<std::string, std::string> store = Store(home);
  const std::string file = "<home>/.tessivar/updater/0000B002/1300.bird";
  EXPECT_EQ(store.at("0000B002/.settings"),
            "LAST_TRANSFER_DATE=<date>\nLAST_TRANSFER_VERSION=" + file + "\nLINK_TYPE=USB\n")
      << "-G made the entry with the default transport";
  EXPECT_EQ(store.at("0000B002/.history"),
            "<time> | Created device entry\n"
            "<time> | Current settings:\n"
            "<time> | \tSerial#:[0000B002, 45058]\n"
            "<time> | \tModule#:[04]\n"
            "<time> | \tModel#:[0D, Zorlan]\n"
            "<time> | \tFirmware Version:  2.1.0\n"
            "<time> | Updating device from BIRD file: [" + file + "]\n"
            "<time> | Update successful. Transferred 1 blocks, 3004 total bytes\n");
}

// Through a router the module must come back with the file's version too:
// one that reports another fails the update, its flash written or not.
TEST_F(UpdaterTcpProgram, AModuleBackWithAnotherVersionFailsTheUpdateThroughTheRouter) {
  korvsim::Device& router = Router();
  const uint32_t kOther = korvsim::packVersion(1, 0, 0);
  router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) { u.config().versionAfterReboot = kOther; });
  TempDir home;
  const UpdaterRun run = Run(home, {"-G", "-U", "-d", "B002", "-r", "AAAA"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Error: the device reports firmware version 1.0.0 after its reboot, not the file's 3.0.1.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("Error updating firmware on device [0000B002]\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Completed updating firmware"), std::string::npos) << run.out;

  korvsim::Bytes flash;
  router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x0, image_.size()); });
  EXPECT_EQ(flash, image_);
  EXPECT_EQ(router.routedValue(kModule, 0x03, 0x07), kOther);
  const std::map<std::string, std::string> store = Store(home);
  const std::string history = store.at("0000B002/.history");
  EXPECT_EQ(history.substr(history.rfind("<time> | ")),
            "<time> | Update failed: the device reports version 1.0.0 after its reboot, not the file's 3.0.1.\n")
      << history;
  EXPECT_EQ(history.find("Update successful"), std::string::npos) << history;
  EXPECT_EQ(store.at("0000B002/.settings").find("LAST_TRANSFER"), std::string::npos) << store.at("0000B002/.settings");
}

// A device already on the file's version, whose version reply at the
// loader's start comes after its wait (just before the next reply), never
// counts as back after its reboot by that reply: silent or gone after the
// reboot, the update fails though the firmware was written and the device
// restarted. With the reboot answered the same version again is done,
// directly and through the router.
TEST_F(UpdaterTcpProgram, ALateReplyFromBeforeTheRebootNeverAnswersAfterIt) {
  struct Case {
    const char* name;
    bool routed;
    bool late;
    korvsim::AfterReboot after;
    int status;
  } const cases[] = {
      {"silent after its reboot", false, true, korvsim::AfterReboot::Silent, 1},
      {"gone after its reboot", false, true, korvsim::AfterReboot::Gone, 1},
      {"through the router, silent after its reboot", true, true, korvsim::AfterReboot::Silent, 1},
      {"the same version again", false, false, korvsim::AfterReboot::Answers, 0},
      {"the same version again, a late reply before the reboot", false, true, korvsim::AfterReboot::Answers, 0},
      {"through the router, the same version again", true, false, korvsim::AfterReboot::Answers, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDevices();
    const uint32_t serial = c.routed ? kModuleSerial : 0x0000C0DE;
    korvsim::Device* device = nullptr;
    std::function<void(const std::function<void(korvsim::FirmwareUpgrade&)>&)> upgrade;
    std::function<std::optional<uint32_t>()> version;
    if (c.routed) {
      device = &AddRouter(kRouter, kNew, {{kModuleSerial, 13, kModule}});
      upgrade = [device](const std::function<void(korvsim::FirmwareUpgrade&)>& use) {
        device->withRoutedUpgrade(kModule, use);
      };
      version = [device] { return device->routedValue(kModule, 0x03, 0x07); };
      device->setRoutedAfterReboot(kModule, c.after);
    } else {
      device = &AddDevice(Config(serial, 13, kNew));
      upgrade = [device](const std::function<void(korvsim::FirmwareUpgrade&)>& use) { device->withUpgrade(use); };
      version = [device] { return device->value(0x03, 0x07); };
      device->setAfterReboot(c.after);
    }
    upgrade([](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 1024;
      u.config().versionAfterReboot = kNew;
    });
    // The second version request: the loader's start.
    if (c.late) device->lateReplies(c.routed ? kModule : device->moduleAddress(), 0x03, 0x07, 1);
    TempDir home;
    char id[16];
    snprintf(id, sizeof(id), "%04X", serial);
    std::vector<std::string> args = {"-G", "-U", "-d", id, "-u", server_->url()};
    if (c.routed) args.insert(args.end(), {"-r", "AAAA"});
    const UpdaterRun run = RunUpdater(bed_, home.path(), args, std::chrono::seconds(150));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out.find("Completed updating firmware") != std::string::npos, c.status == 0) << run.out;

    korvsim::Bytes flash;
    unsigned reboots = 0;
    upgrade([&](korvsim::FirmwareUpgrade& u) {
      flash = u.flash().read(0x0, image_.size());
      reboots = u.stats().reboots;
    });
    EXPECT_EQ(flash, image_) << "written";
    EXPECT_EQ(reboots, 1u) << "restarted once";
    EXPECT_EQ(version(), kNew);
    EXPECT_EQ(device->present(), c.after != korvsim::AfterReboot::Gone);

    const std::map<std::string, std::string> store = Store(home);
    char entry[16];
    snprintf(entry, sizeof(entry), "%08X", serial);
    const std::string history = store.at(std::string(entry) + "/.history");
    const std::string last = history.substr(history.rfind("<time> | "));
    EXPECT_EQ(last.find(c.status == 0 ? "<time> | Update successful" : "<time> | Update failed"), 0u) << history;
    EXPECT_EQ(history.find("Update successful") != std::string::npos, c.status == 0) << history;
    EXPECT_EQ(store.at(std::string(entry) + "/.settings").find("LAST_TRANSFER") != std::string::npos, c.status == 0);
  }
}

// A failed update through a router marks the run failed; the module is
// reset through the router all the same.
TEST_F(UpdaterTcpProgram, AFailedUpdateThroughARouterMarksTheRunAndStillResetsTheModule) {
  korvsim::Device& router = Router();
  router.forceError(0x5F, std::nullopt, 5);  // the module refuses the upgrade command
  TempDir home;
  const UpdaterRun run = Run(home, {"-G", "-U", "-d", "B002", "-r", "AAAA"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Error updating firmware on device [0000B002]\n"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Rebooting Device\nEND Firmware Update\n"), std::string::npos) << run.out;
  EXPECT_GE(ResetsOfModule(router, kModule), 1u);
  korvsim::Bytes flash;
  router.withRoutedUpgrade(kModule, [&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0x0, 16); });
  EXPECT_EQ(flash, korvsim::Bytes(16, 0xFF));
  const std::map<std::string, std::string> store = Store(home);
  EXPECT_EQ(store.at("0000B002/.settings").find("LAST_TRANSFER"), std::string::npos) << store.at("0000B002/.settings");
}

}  // namespace
