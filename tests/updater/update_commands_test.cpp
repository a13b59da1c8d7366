// The download, update and check commands as a run uses them: what each
// prints, what it tells the run (nothing, mark it failed, end it) and what
// the store holds afterwards. The update server is the local one of tools/;
// the updates themselves go to simulated devices over TCP/IP inside a
// private network (those tests need root and skip without it).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaneNetwork.h"
#include "Log.h"
#include "ServerCommClass.h"
#include "UpdateCommands.h"
#include "UpdaterClass.h"
#include "bird_writer.h"
#include "console.h"
#include "read_all.h"
#include "sim_rig.h"
#include "temp_dir.h"
#include "update_server_rig.h"

namespace {

// Calls the command functions directly, with a Parameters record like the one a run would fill,
// and checks three things: console text, outcome and files. CommandRig holds the shared state, and
// two fixtures add to it: one with only the update server, the other also with simulated devices.
// Commands write back into Parameters, such as the build chosen or the link found, and later
// commands rely on that. Table tests therefore work on a copy of p_, while the test that downloads
// and then updates passes the same record to both.
constexpr uint32_t kKnown = 0x1234ABCD;  // a Wirrel with builds 1200 and 1300 (latest)
constexpr uint32_t kOddBuild = 0x0000BAD1;     // latest build "1.5"
constexpr uint32_t kCorruptBuild = 0x0000BAD2;  // its only build is no BIRD file
constexpr uint32_t kEmptyBuild = 0x0000BAD3;    // the server sends no firmware text
constexpr uint32_t kUnknown = 0x0000DEAD;       // not known to the server
constexpr uint32_t kRouter = 0x0000AAAA;
constexpr uint8_t kWirrel = 5;
constexpr uint8_t kModule = 4;
const uint32_t kOld = korvsim::packVersion(2, 1, 0);
const uint32_t kNew = korvsim::packVersion(2, 2, 7);

// Every name in a directory (hidden ones too), sorted; empty when it does not exist.
std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  std::error_code ec;
  // With an error code the iterator does not throw for a missing directory but starts at its end,
  // which gives the empty set.
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string Base64(const std::string& bytes) {
  size_t length = 0;
  char* text = Tessivar::Updater::ServerCommClass::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                                 bytes.size(), &length);
  // The encoder's buffer is malloc'd, so the text is copied out before the buffer is freed.
  std::string out(text, length);
  free(text);
  return out;
}

// A Wirrel's BIRD file for one build, made for `serial`.
bird::Bytes DeviceFile(const std::string& build, const std::string& serial, const std::string& model = "Wirrel") {
  // The firmware is 2500 patterned bytes at address 0. Flash() below reads back that same range,
  // so its length and address must change together with these.
  return bird::Writer()
      .Info(build, "2.2.7", serial, model)
      .Loader(0x10000000, bird::Pattern(300, 0x11))
      .Firmware(0x0, bird::Pattern(2500, 0x22))
      .File();
}

// The local update server with a catalogue of the devices above, files in dir.
std::string Catalogue(const TempDir& dir) {
  bird::WriteFile(dir / "1200.src", DeviceFile("1200", "1234ABCD"));
  bird::WriteFile(dir / "1300.src", DeviceFile("1300", "1234ABCD"));
  bird::WriteFile(dir / "zorlan.src", DeviceFile("1300", "1234ABCD", "Zorlan"));
  bird::WriteFile(dir / "corrupt.src", bird::Pattern(200, 7));
  // Build 1300 is listed last and so counts as the latest. The devices with an odd or empty build
  // still name a valid file, so what fails there is the build's text or the raw reply, not the
  // file.
  std::ostringstream json;
  json << R"({"devices": {"1234ABCD": {"model": "Wirrel", "builds": [)"
       << R"({"build": "1200", "version": "2.1.0", "file": ")" << dir / "1200.src" << R"("},)"
       << R"({"build": "1300", "version": "2.2.7", "file": ")" << dir / "1300.src" << R"("}]},)"
       << R"("0000BAD1": {"model": "Wirrel", "builds": [{"build": "1.5", "file": ")" << dir / "1200.src" << R"("}]},)"
       << R"("0000BAD2": {"model": "Wirrel", "builds": [{"build": "1400", "file": ")" << dir / "corrupt.src" << R"("}]},)"
       << R"("0000BAD3": {"model": "Wirrel", "builds": [{"build": "1500", "file": ")" << dir / "1200.src" << R"("}]}},)"
       << R"("raw": {"op=bird&sn=0000BAD3&fw=Wirrel&bld=1500": "ok\n\n"}})";
  return json.str();
}

// What the commands share: a store in a private home, the update server,
// the record of the run and the console mask.
class CommandRig {
 protected:
  // Reports failure by its result instead of asserting, as this class is no fixture; the fixtures
  // turn false into a test failure. The mask is saved before the first return, so Stop() can
  // restore it after a start that failed halfway.
  bool Start() {
    saved_ = Log::package_bitmask;
    // With the mask at zero the diagnostic lines stay out of the captured output, so tests can
    // compare the whole of it.
    Log::package_bitmask = 0;
    if (access(UpdateServer::kPython, X_OK) != 0) return false;
    UpdateServer::Options options;
    options.catalogueJson = Catalogue(files_);
    server_ = std::make_unique<UpdateServer>(files_, options);
    if (!server_->ready()) return false;
    store_ = UpdaterClass::OpenRoot(home_.path().c_str());
    p_.serverUrl = server_->url();
    return store_ != nullptr;
  }
  void Stop() { Log::package_bitmask = saved_; }

  std::string Root() const { return home_ / ".tessivar/updater"; }
  // Eight upper-case digits, the form the store uses for device directories: 0xBAD2 gives
  // "0000BAD2".
  std::string Entry(uint32_t serial) const {
    char name[16];
    snprintf(name, sizeof(name), "%08X", serial);
    return Root() + "/" + name;
  }
  // Both directories have random names, so they are replaced by fixed marks before text is
  // compared.
  std::string Mask(const std::string& text) const { return Masked(text, {{home_.path(), "<HOME>"}, {files_.path(), "<FILES>"}}); }

  // An entry the store knows, as discovery would have left it.
  UpdaterClass* Known(uint32_t serial) {
    char name[16];
    snprintf(name, sizeof(name), "%08X", serial);
    UpdaterItemClass* item = store_->Create(name);
    return item != nullptr ? item->store : nullptr;
  }

  bool AskedFor(const std::string& op) const {
    const std::vector<std::string> requests = server_->requests();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const std::string& r) { return r.find("op=" + op + "&") != std::string::npos; });
  }

  TempDir home_;
  TempDir files_;
  // Declared after the directories it uses, as is the store, so both are destroyed before those
  // directories are removed.
  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<UpdaterClass> store_;
  Parameters p_;
  uint32_t saved_ = 0;
};

class UpdateCommands : public ::testing::Test, public CommandRig {
 protected:
  void SetUp() override {
    // Checked here as well as in Start(), so that a missing interpreter skips the test while other
    // start problems fail it.
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    ASSERT_TRUE(Start()) << (server_ ? server_->errors() : "");
  }
  void TearDown() override { Stop(); }
};

// ---------------------------------------------------------------- -G

TEST_F(UpdateCommands, DownloadOfTheLatestBuildMakesTheEntryAndStoresTheFileUnderItsBuild) {
  // Turns on the diagnostic lines, such as the one about the update history and the one naming the
  // local file. The same steps in the table test below run with the mask at zero and print
  // neither.
  Log::package_bitmask = Log::DEBUG_APP;
  p_.serialNumber = kKnown;
  p_.transport = TCPIP;
  // Starts at a value the test does not expect, so a command that failed to set it would be
  // noticed.
  CommandOutcome outcome = CommandOutcome::EndRun;
  const Console console = CaptureConsole([&] { outcome = DownloadBuild(store_.get(), &p_); });
  EXPECT_EQ(outcome, CommandOutcome::Done);
  // The printed count and the 20-character sample refer to the base64 text as received, not to the
  // decoded file, so the expected text is encoded again from the source file.
  const std::string text = Base64(ReadAll(files_ / "1300.src"));
  EXPECT_EQ(Lines(Mask(console.out)),
            Lines("Retrieving firmware for device with serial number 1234ABCD.\n"
                  "Could not find device in our update history\n"
                  "Creating new device in updater directory: [1234ABCD]\n"
                  "\tNo build specified.\n"
                  "\tUsing Latest build for Wirrel device.\n"
                  "\tFound build: 1300.\n"
                  "\tRetrieving Wirrel firmware.\n"
                  "Get build for [1234ABCD][Wirrel][1300] ==> " + std::to_string(text.size()) + " bytes [" +
                  text.substr(0, 20) + "].\n"
                  "Downloaded firmware into local file [<HOME>/.tessivar/updater/1234ABCD/1300.bird]\n"
                  "\tBuild 1300 VERIFIED.\n"));
  // The later -U of the run takes this build.
  EXPECT_EQ(p_.buildNumber, "1300");
  EXPECT_EQ(Names(Entry(kKnown)), (std::set<std::string>{".history", ".settings", "1300.bird"}));
  EXPECT_EQ(ReadAll(Entry(kKnown) + "/1300.bird"), ReadAll(files_ / "1300.src"));
  EXPECT_NE(ReadAll(Entry(kKnown) + "/.history").find("Created device entry"), std::string::npos);
  EXPECT_NE(ReadAll(Entry(kKnown) + "/.settings").find("LINK_TYPE=TCPIP"), std::string::npos);
}

TEST_F(UpdateCommands, DownloadOutcomes) {
  struct Case {
    const char* name;
    uint32_t serial;
    std::string build;  // -b
    bool override;
    CommandOutcome outcome;
    std::string output;                // the whole standard output
    std::set<std::string> entryFiles;  // afterwards, besides .history and .settings
    bool listFetched;
  };
  const std::string head = "Retrieving firmware for device with serial number ";
  // Failures fall into two groups. When the server names no usable latest build, the outcome is
  // EndRun; a bad request or a bad file gives MarkFailed. The override skips the list query, so a
  // build the server lacks is noticed only when its download fails. Build "120" guards against a
  // prefix match with the listed 1200.
  const Case cases[] = {
      {"listed build", kKnown, "1200", false, CommandOutcome::Done,
       head + "1234ABCD.\n\tValidating build 1200 with server.\n\tBuild 1200 VALIDATED.\n\tRetrieving Wirrel firmware.\n"
              "\tBuild 1200 VERIFIED.\n",
       {"1200.bird"}, true},
      {"build the server does not list", kKnown, "1250", false, CommandOutcome::MarkFailed,
       head + "1234ABCD.\n\tValidating build 1250 with server.\nERROR ==> -G Invalid build requested.\n", {}, true},
      {"a listed build needs the whole text", kKnown, "120", false, CommandOutcome::MarkFailed,
       head + "1234ABCD.\n\tValidating build 120 with server.\nERROR ==> -G Invalid build requested.\n", {}, true},
      {"override downloads without the list", kKnown, "1200", true, CommandOutcome::Done,
       head + "1234ABCD.\n\tOverride specified, skipping validation of build 1200.\n\tRetrieving Wirrel firmware.\n"
              "\tBuild 1200 VERIFIED.\n",
       {"1200.bird"}, false},
      {"override with a build the server lacks", kKnown, "1250", true, CommandOutcome::MarkFailed,
       head + "1234ABCD.\n\tOverride specified, skipping validation of build 1250.\n\tRetrieving Wirrel firmware.\n"
              "\nERROR ==> GetBuild failed to retreive a valid BIRD file.\n",
       {}, false},
      {"no device given", 0, "", false, CommandOutcome::MarkFailed,
       "ERROR ==> -G must specify a specific device via -d.\n\t --help for usage information\n", {}, false},
      {"device unknown to the server", kUnknown, "", false, CommandOutcome::EndRun,
       head + "0000DEAD.\nERROR ==> -G no build information for device.\n", {}, false},
      // The build becomes a file name: only digits are taken.
      {"latest build is no number", kOddBuild, "", false, CommandOutcome::EndRun,
       head + "0000BAD1.\nERROR ==> -G no build information for device.\n", {}, false},
      {"the server sends no BIRD file", kCorruptBuild, "", false, CommandOutcome::MarkFailed,
       head + "0000BAD2.\n\tNo build specified.\n\tUsing Latest build for Wirrel device.\n\tFound build: 1400.\n"
              "\tRetrieving Wirrel firmware.\n\n\tERROR ==> Invalid bird file received from server.\n",
       {}, false},
      {"the server sends nothing", kEmptyBuild, "", false, CommandOutcome::MarkFailed,
       head + "0000BAD3.\n\tNo build specified.\n\tUsing Latest build for Wirrel device.\n\tFound build: 1500.\n"
              "\tRetrieving Wirrel firmware.\n\nERROR ==> GetBuild failed to retreive a valid BIRD file.\n",
       {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so that an entry or file from an earlier case cannot change the
    // output.
    TempDir home;
    store_ = UpdaterClass::OpenRoot(home.path().c_str());
    ASSERT_NE(store_, nullptr);
    // The server and its record are shared by the cases, so only requests from this index on
    // belong to the current one.
    const size_t before = server_->requests().size();
    // A copy, because the command stores the build it picked in buildNumber, which the next case
    // would otherwise take as given.
    Parameters p = p_;
    p.serialNumber = c.serial;
    p.buildNumber = c.build;
    p.overrideModelCheck = c.override;
    CommandOutcome outcome = CommandOutcome::Done;
    const Console console = CaptureConsole([&] { outcome = DownloadBuild(store_.get(), &p); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(Lines(console.out), Lines(c.output));
    if (c.serial != 0) {
      char name[16];
      snprintf(name, sizeof(name), "%08X", c.serial);
      // The entry is made before the build is validated or fetched, so even a refused download
      // leaves its directory with both dot files.
      std::set<std::string> expected = c.entryFiles;
      expected.insert({".history", ".settings"});
      EXPECT_EQ(Names(home / (".tessivar/updater/" + std::string(name))), expected);
    }
    const std::vector<std::string> requests = server_->requests();
    const bool listed = std::any_of(requests.begin() + before, requests.end(),
                                    [](const std::string& r) { return r.find("op=builds&") != std::string::npos; });
    EXPECT_EQ(listed, c.listFetched);
  }
}

TEST_F(UpdateCommands, ARefusedDownloadLeavesTheStoredFileOfThatBuildAsItWas) {
  UpdaterClass* entry = Known(kCorruptBuild);
  ASSERT_NE(entry, nullptr);
  // A valid file under the very name the download would take, since the server's only build for
  // this device is 1400. Its content shows whether the bad reply was checked before the old file
  // was replaced.
  const bird::Bytes good = DeviceFile("1400", "0000BAD2");
  ASSERT_TRUE(bird::WriteFile(Entry(kCorruptBuild) + "/1400.bird", good));
  p_.serialNumber = kCorruptBuild;
  CommandOutcome outcome = CommandOutcome::Done;
  CaptureConsole([&] { outcome = DownloadBuild(store_.get(), &p_); });
  EXPECT_EQ(outcome, CommandOutcome::MarkFailed);
  EXPECT_EQ(ReadAll(Entry(kCorruptBuild) + "/1400.bird"), std::string(good.begin(), good.end()));
  // There is no .settings here: the entry already existed in the store, and a refused download
  // saved nothing into it.
  EXPECT_EQ(Names(Entry(kCorruptBuild)), (std::set<std::string>{".history", "1400.bird"})) << "no partial file is left";
}

// ---------------------------------------------------------------- -C

TEST_F(UpdateCommands, CheckPrintsTheFileStatusAndNeverMarksTheRun) {
  const std::string valid = files_ / "1300.src";
  struct Case {
    const char* name;
    std::string file;
    std::string begins;
  } cases[] = {
      {"valid file", valid,
       "\t\t" + valid + ": verified, valid firmware blocks, SERIAL NUMBER NOT VERIFIED\n\t\t\tBuild:   1300"},
      {"no file given", "", "\t\t: *** invalid file format ***, SERIAL NUMBER NOT VERIFIED"},
      {"not a BIRD file", files_ / "corrupt.src", "\t\t" + files_ / "corrupt.src" + ": *** invalid file format ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p = p_;
    p.serialNumber = kKnown;
    p.birdFile = c.file;
    CommandOutcome outcome = CommandOutcome::MarkFailed;
    const Console console = CaptureConsole([&] { outcome = CheckBirdFile(&p); });
    EXPECT_EQ(outcome, CommandOutcome::Done);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the report, after the build, is left unchecked.
    EXPECT_EQ(console.out.rfind(c.begins, 0), 0u) << console.out;
    EXPECT_EQ(console.out.back(), '\n');
  }
}

// ---------------------------------------------------------------- -U, before any device is reached

TEST_F(UpdateCommands, UpdateRefusalsBeforeAnyDeviceIsReached) {
  // The entry must exist, or the cases about missing files would stop earlier, at the message for
  // an unknown device.
  ASSERT_NE(Known(kKnown), nullptr);
  ASSERT_TRUE(bird::WriteFile(files_ / "corrupt.bird", bird::Pattern(100, 3)));
  const std::string noFile =
      "Could not locate a valid firmware file.\nUse either -G to get current firmware or -f option to use specific file.\n";
  const std::string unsuccessful = "Firmware Update Unsuccessful\nEND Firmware Update\n";
  const std::string recoverMessage = "\nERROR ==> Must specify both the serial port and RECOVER link type.\n\n";
  struct Case {
    const char* name;
    uint32_t serial;
    uint32_t transport;
    std::string port;
    std::string build;
    std::string file;
    std::string output;
  };
  // The outputs show the order of the checks: port and link type, then a serial, then the store
  // entry, then a file. With neither -b nor -f, the latest build is looked up as 1300.bird in the
  // entry, and after that the file of the last update, whose name is still empty here.
  const Case cases[] = {
      {"RECOVER without a serial port", kKnown, RECOVER, "", "", "", recoverMessage},
      {"serial port without RECOVER", kKnown, USB, "/dev/null", "", "", recoverMessage},
      {"no device", 0, USB, "", "", "", "\nERROR ==> Must specify the specific device to be updated.\n\n"},
      {"device unknown to the store", kUnknown, USB, "", "", "",
       "Device is unknown. Try -D to discover device, then -U to Update firmware.\n"
       "BIRD firmware file does not exist [].\n" +
           noFile + unsuccessful},
      // An unknown device is refused even with a file at hand.
      {"device unknown to the store, with -f", kUnknown, USB, "", "", files_ / "1300.src",
       "Device is unknown. Try -D to discover device, then -U to Update firmware.\n" + noFile + unsuccessful},
      {"-b build not stored", kKnown, USB, "", "1200", "",
       "Given build firmware file not found [<HOME>/.tessivar/updater][1234ABCD][1200].\n"
       "BIRD firmware file does not exist [].\n" +
           noFile + unsuccessful},
      {"latest build not stored, no earlier update", kKnown, USB, "", "", "",
       "Latest release is firmware file not found [<HOME>/.tessivar/updater/1234ABCD/1300.bird].\n"
       "Last downloaded firmware file not found [].\n" +
           noFile + unsuccessful},
      {"-f file missing", kKnown, USB, "", "", files_ / "none.bird",
       "BIRD firmware file does not exist [<FILES>/none.bird].\n" + noFile + unsuccessful},
      {"-f file not a BIRD file", kKnown, USB, "", "", files_ / "corrupt.bird",
       "Error - Invalid BIRD formmated file [<FILES>/corrupt.bird].\n" + noFile + unsuccessful},
  };
  const std::set<std::string> before = Names(Entry(kKnown));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p = p_;
    p.serialNumber = c.serial;
    p.transport = c.transport;
    // Marks the link as chosen by the user, so the command does not go looking for the device.
    p.transportGiven = true;
    p.serialPort = c.port;
    p.buildNumber = c.build;
    p.birdFile = c.file;
    CommandOutcome outcome = CommandOutcome::Done;
    const Console console = CaptureConsole([&] { outcome = UpdateDevice(store_.get(), &p); });
    EXPECT_EQ(outcome, CommandOutcome::MarkFailed);
    EXPECT_EQ(Lines(Mask(console.out)), Lines(c.output));
  }
  // A refusal changes nothing in the store: no new file, and no history line.
  EXPECT_EQ(Names(Entry(kKnown)), before);
  EXPECT_EQ(ReadAll(Entry(kKnown) + "/.history"), "");
}

// ---------------------------------------------------------------- -U on devices

class UpdateCommandsOnDevices : public SimRig, public CommandRig {
 protected:
  void SetUp() override {
    // A skip or failure inside the base set-up only returns from that function, so its result has
    // to be tested before going on; otherwise the server would be started without a network.
    SimRig::SetUp();
    if (IsSkipped() || HasFailure()) return;
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    ASSERT_TRUE(Start()) << (server_ ? server_->errors() : "");
  }
  void TearDown() override { Stop(); }

  korvsim::Device& Device() {
    korvsim::Device& device = AddDevice(Config(kKnown, kWirrel, kOld));
    // The upgrade model takes 1024-byte blocks and reports the new version after its reboot. The
    // returned reference points into the rig's device list, so it is valid only until
    // ClearDevices().
    device.withUpgrade([](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 1024;
      u.config().versionAfterReboot = kNew;
    });
    return device;
  }

  // A router with the Zorlan 1234ABCD at module address 4 and, when asked,
  // other modules at every further address.
  korvsim::Device& Router(bool crowded = false) {
    std::vector<korvsim::RoutedModule> routed = {{kKnown, 13, kModule}};
    if (crowded) {
      routed.clear();
      // Fills the even addresses 4 to 252, which makes 125 modules. Their serials are derived from
      // the address, such as 0x00C00004 for module 4, so none of them equals kKnown and a search
      // has to go through them without a match.
      for (unsigned module = 4; module <= 252; module += 2) routed.push_back({0x00C00000u + module, 13, static_cast<uint8_t>(module)});
    }
    korvsim::Device& router = AddRouter(kRouter, kOld, routed);
    // This upgrade model belongs to the module behind the router, not to the router itself.
    router.withRoutedUpgrade(kModule, [](korvsim::FirmwareUpgrade& u) {
      u.config().blockSize = 512;
      u.config().versionAfterReboot = kNew;
    });
    return router;
  }

  static size_t ResetsOfTheModule(korvsim::Device& router) { return ResetsOfModule(router, kModule); }

  static bird::Bytes Flash(korvsim::Device& device) {
    bird::Bytes out;
    // Copies the flash inside the callback, so the comparison works on the test's own bytes.
    device.withUpgrade([&](korvsim::FirmwareUpgrade& u) { out = u.flash().read(0x0, 2500); });
    return out;
  }
};

TEST_F(UpdateCommandsOnDevices, DownloadThenUpdateWritesTheDownloadedBuildAndRecordsIt) {
  korvsim::Device& device = Device();
  p_.serialNumber = kKnown;
  CommandOutcome downloaded = CommandOutcome::EndRun;
  // Leaves "1300" in p_.buildNumber; the update below gets the same p_ and so finds the file just
  // stored.
  CaptureConsole([&] { downloaded = DownloadBuild(store_.get(), &p_); });
  ASSERT_EQ(downloaded, CommandOutcome::Done);
  // -U asks over which link the device answers (no -t).
  CommandOutcome outcome = CommandOutcome::MarkFailed;
  const Console console = CaptureConsole([&] { outcome = UpdateDevice(store_.get(), &p_); });
  ASSERT_EQ(outcome, CommandOutcome::Done) << console.out;
  // Nothing set the link beforehand, so this value comes from the update's own search for the
  // device.
  EXPECT_EQ(p_.transport, static_cast<uint32_t>(TCPIP));
  EXPECT_EQ(p_.birdFile, Entry(kKnown) + "/1300.bird");
  EXPECT_EQ(Flash(device), bird::Pattern(2500, 0x22));

  // The closing lines are addressed from the end, because the number of progress lines between the
  // first line and them is not fixed by the test.
  const std::vector<std::string> lines = Lines(Mask(console.out));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Transferring loader to device");
  EXPECT_EQ(lines[lines.size() - 3], "Completed updating firmware on device [1234ABCD]");
  EXPECT_EQ(lines[lines.size() - 2], "Update time: <T> sec");
  EXPECT_EQ(lines.back(), "END Firmware Update");

  const std::string settings = ReadAll(Entry(kKnown) + "/.settings");
  // The whole path is recorded, not just the build, and a later update without any choice falls
  // back to it.
  EXPECT_NE(settings.find("LAST_TRANSFER_VERSION=" + Entry(kKnown) + "/1300.bird\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("LAST_TRANSFER_DATE="), std::string::npos) << settings;
  const std::string history = ReadAll(Entry(kKnown) + "/.history");
  EXPECT_NE(history.find("Updating device from BIRD file: [" + Entry(kKnown) + "/1300.bird]"), std::string::npos);
  EXPECT_NE(history.find("Update successful."), std::string::npos);
}

TEST_F(UpdateCommandsOnDevices, TheFileChoiceTakesTheGivenFileThenTheBuildThenTheLatestThenTheLastUpdate) {
  Device();
  UpdaterClass* entry = Known(kKnown);
  ASSERT_NE(entry, nullptr);
  const bird::Bytes file = DeviceFile("1200", "1234ABCD");
  // The candidates have identical content, so the path left in birdFile is the only sign of which
  // one was taken. The name without an extension is there to show that it is tried before the one
  // with .bird.
  for (const char* name : {"99528558", "99528558.bird", "1300.bird", "last.bird"}) {
    ASSERT_TRUE(bird::WriteFile(Entry(kKnown) + "/" + name, file));
  }
  ASSERT_TRUE(bird::WriteFile(files_ / "given.bird", file));
  struct Case {
    const char* name;
    std::string build;
    std::string given;
    bool latestStored;
    std::string chosen;
  } cases[] = {
      {"-f wins", "99528558", files_ / "given.bird", true, files_ / "given.bird"},
      {"-b: the file named by the build first", "99528558", "", true, Entry(kKnown) + "/99528558"},
      {"latest build of the server", "", "", true, Entry(kKnown) + "/1300.bird"},
      {"the file of the last update", "", "", false, Entry(kKnown) + "/last.bird"},
  };
  // The order of the cases matters: the last one deletes 1300.bird, which the case before it
  // needs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.latestStored) unlink((Entry(kKnown) + "/1300.bird").c_str());
    // Set again for each case, since a successful update records its own file here. Without this,
    // the last case would look for the deleted 1300.bird.
    entry->settings.Add("LAST_TRANSFER_VERSION", (Entry(kKnown) + "/last.bird").c_str());
    Parameters p = p_;
    p.serialNumber = kKnown;
    p.transport = TCPIP;
    p.transportGiven = true;
    p.buildNumber = c.build;
    p.birdFile = c.given;
    CommandOutcome outcome = CommandOutcome::MarkFailed;
    const Console console = CaptureConsole([&] { outcome = UpdateDevice(store_.get(), &p); });
    EXPECT_EQ(outcome, CommandOutcome::Done) << console.out;
    EXPECT_EQ(p.birdFile, c.chosen);
  }
}

TEST_F(UpdateCommandsOnDevices, AFailedUpdateMarksTheRun) {
  Device();
  ASSERT_NE(Known(kKnown), nullptr);
  ASSERT_TRUE(bird::WriteFile(files_ / "other.bird", DeviceFile("1200", "0000BEEF")));
  ASSERT_TRUE(bird::WriteFile(files_ / "own.bird", DeviceFile("1200", "1234ABCD")));
  // The two failures happen at different stages: in the first the device is found and its file is
  // refused, in the second the device is listed in the store but answers nowhere. No link is
  // given, so the search runs for both, and both must end in the same closing lines.
  struct Case {
    const char* name;
    uint32_t serial;
    std::string file;
    std::string firstLine;  // of the command's own lines
  } cases[] = {
      // A file for another device is refused by the update itself.
      {"file for another device", kKnown, files_ / "other.bird", ""},
      // Known to the store but on no link now.
      {"device answers on no link", 0x00C0FFEE, files_ / "own.bird",
       "Error could not discover the device on either USB or TCPIP."},
  };
  ASSERT_NE(Known(0x00C0FFEE), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p = p_;
    p.serialNumber = c.serial;
    p.birdFile = c.file;
    CommandOutcome outcome = CommandOutcome::Done;
    const Console console = CaptureConsole([&] { outcome = UpdateDevice(store_.get(), &p); });
    EXPECT_EQ(outcome, CommandOutcome::MarkFailed);
    const std::vector<std::string> lines = Lines(Mask(console.out));
    // Four lines are needed because the checks below reach back to the fourth from the end.
    ASSERT_GE(lines.size(), 4u);
    if (!c.firstLine.empty()) {
      EXPECT_EQ(lines.front(), c.firstLine);
    }
    char failed[64];
    snprintf(failed, sizeof(failed), "Error updating firmware on device [%08X]", c.serial);
    EXPECT_EQ(lines[lines.size() - 4], failed);
    EXPECT_EQ(lines[lines.size() - 2], "Firmware Update Unsuccessful");
    EXPECT_EQ(lines.back(), "END Firmware Update");
  }
  // A failed update must not be remembered, or a later run could fall back to a file that was
  // never installed.
  EXPECT_EQ(ReadAll(Entry(kKnown) + "/.settings").find("LAST_TRANSFER_VERSION"), std::string::npos);
}

// The search takes a serial only from the module it asked: another
// module's reply that comes after its wait (just before the next module's
// reply) never names the device's address.
TEST_F(UpdateCommandsOnDevices, TheModuleSearchFindsTheDeviceBehindTheRouter) {
  struct Case {
    const char* name;
    std::vector<korvsim::RoutedModule> routed;
    std::optional<uint8_t> late;  // the module whose serial reply comes late
    uint8_t found;
  } const cases[] = {
      {"the device alone", {{kKnown, 13, kModule}}, std::nullopt, kModule},
      {"another module's serial late", {{0x00C00004, 13, 4}, {kKnown, 13, 6}}, 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same router serial, so the earlier router has to leave the network before
    // the next one is added.
    ClearDevices();
    korvsim::Device& router = AddRouter(kRouter, kOld, c.routed);
    if (c.late) router.lateReplies(*c.late, 0x03, 0x09);
    Parameters p = p_;
    p.serialNumber = kKnown;
    p.routerSerialNumber = kRouter;
    p.moduleNumber = 0x40;  // stale: the search starts from nothing
    CaptureConsole([&] { Discover_Indirect_Module(p); });
    EXPECT_EQ(p.moduleNumber, c.found);
    EXPECT_EQ(p.transport, static_cast<uint32_t>(TCPIP)) << "the router's link is kept for the update";
  }
}

TEST_F(UpdateCommandsOnDevices, UpdateThroughTheRouterResetsTheDeviceWhateverTheOutcome) {
  korvsim::Device& router = Router();
  ASSERT_NE(Known(kKnown), nullptr);
  ASSERT_TRUE(bird::WriteFile(files_ / "zorlan.bird", DeviceFile("1300", "1234ABCD", "Zorlan")));
  ASSERT_TRUE(bird::WriteFile(files_ / "wirrel.bird", DeviceFile("1300", "1234ABCD", "Wirrel")));
  // The module is a Zorlan, so the Wirrel file has the right serial but the wrong model, and the
  // override does not help it. The case without a file never gets as far as a transfer and has no
  // outcome line to check, yet the reset is still expected.
  struct Case {
    const char* name;
    std::string file;
    bool override;
    CommandOutcome outcome;
    std::string result;  // the update's own outcome line
    FILE* resultStream;
  } cases[] = {
      {"updated", files_ / "zorlan.bird", false, CommandOutcome::Done, "Completed updating firmware on device [1234ABCD]",
       stdout},
      // The model check is never skipped behind a router, -OVERRIDE or not.
      {"file for another model", files_ / "wirrel.bird", true, CommandOutcome::MarkFailed,
       "Error updating firmware on device [1234ABCD]", stderr},
      {"no file", files_ / "none.bird", false, CommandOutcome::MarkFailed, "", stderr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p = p_;
    p.serialNumber = kKnown;
    p.routerSerialNumber = kRouter;
    p.moduleNumber = kModule;
    p.transport = TCPIP;
    p.transportGiven = true;
    p.birdFile = c.file;
    p.overrideModelCheck = c.override;
    // The router is shared by the cases and its log keeps growing, so each case compares against
    // the count from before its own update.
    const size_t resets = ResetsOfTheModule(router);
    CommandOutcome outcome = CommandOutcome::Done;
    const Console console = CaptureConsole([&] { outcome = UpdateDevice(store_.get(), &p); });
    EXPECT_EQ(outcome, c.outcome) << console.out << console.err;
    const std::vector<std::string> lines = Lines(console.out);
    ASSERT_GE(lines.size(), 3u);
    // The module address is printed as two digits after the router's serial: module 4 behind
    // 0xAAAA gives [0000AAAA][04].
    EXPECT_EQ(lines.front(), "Network Update of device [1234ABCD] via [0000AAAA][04]");
    EXPECT_EQ(lines[lines.size() - 2], "Rebooting Device");
    EXPECT_EQ(lines.back(), "END Firmware Update");
    if (!c.result.empty()) {
      // On this path success is reported on standard output and failure on standard error, so the
      // stream depends on the case.
      const std::string& stream = c.resultStream == stdout ? console.out : console.err;
      EXPECT_NE(stream.find(c.result + "\n"), std::string::npos) << stream;
    }
    // Asks for at least one more reset and not for an exact number, as the transfer itself may
    // also reset the module.
    EXPECT_GT(ResetsOfTheModule(router), resets) << "the device is reset through the router";
  }
}

TEST_F(UpdateCommandsOnDevices, ARouterWithoutTheDeviceEndsTheUpdateBeforeAnyTransfer) {
  korvsim::Device& router = Router(true);
  ASSERT_NE(Known(kKnown), nullptr);
  p_.serialNumber = kKnown;
  // No module number is set, so the command has to search. Finding no match leaves the number at
  // 0, which is printed as [00] and then treated as not specified, so the update ends there.
  p_.routerSerialNumber = kRouter;
  CommandOutcome outcome = CommandOutcome::Done;
  const Console console = CaptureConsole([&] { outcome = UpdateDevice(store_.get(), &p_); });
  EXPECT_EQ(outcome, CommandOutcome::MarkFailed);
  EXPECT_EQ(Lines(console.out),
            Lines("Network Update of device [1234ABCD] via [0000AAAA][00]\n"
                  "Discovering Module # of Network Device [1234ABCD] thru [0000AAAA]\n"
                  "Using Module #[00] for Network Device\n"
                  "Error: Network Update must specify router device and network device's module number.\n"
                  "END Firmware Update\n"));
  // The router was created in this test, so the count covers everything it has received.
  EXPECT_EQ(router.log().count(korvsim::Direction::Received, [](const korvsim::LoggedFrame& f) { return f.data(0) == 0x5F; }),
            0u);
}

}  // namespace
