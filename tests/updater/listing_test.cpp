// -I and -B end to end: the Updater program shows what the store knows
// about a device (its settings, BIRD files and history) and the builds the
// local update server offers for it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "DeviceEntries.h"
#include "bird_writer.h"
#include "store_snapshot.h"
#include "temp_dir.h"
#include "update_server_rig.h"
#include "updater_program.h"

namespace {

constexpr uint8_t kZorlan = 13;

korvusb::DeviceSpec Zorlan(uint32_t serial) {
  korvusb::DeviceSpec spec;
  spec.device.serial = serial;
  spec.device.model = kZorlan;
  spec.device.version = korvsim::packVersion(2, 8, 7);
  spec.device.build = 1300;
  return spec;
}

bird::Bytes Firmware() {
  bird::Bytes image = bird::Pattern(48, 0x30);
  const uint8_t serial[4] = {0xCD, 0xAB, 0x00, 0x00};
  std::copy(serial, serial + 4, image.begin() + 8);
  return image;
}

bird::Bytes DeviceFile() {
  return bird::Writer().Info("1400", "3.0.1", "0000ABCD", "Zorlan").Firmware(0x4000, Firmware()).File();
}

class UpdaterListing : public ::testing::Test {
 protected:
  std::string Entry(const std::string& name) { return home_ / (".tessivar/updater/" + name); }

  korvusb::TestBed bed_{{Zorlan(0x0000ABCD)}};
  TempDir home_;
};

// A discovered device with a valid and a corrupt file: both listed under
// Builds, the history after them; -f is not shown then.
TEST_F(UpdaterListing, DiscoveredDeviceWithItsFilesAndHistory) {
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-D", "-d", "ABCD"}).status, 0);
  ASSERT_TRUE(bird::WriteFile(Entry("0000ABCD") + "/1400.bird", DeviceFile()));
  std::ofstream(Entry("0000ABCD") + "/broken.bird") << "truncated download";
  const auto before = StoreSnapshot(home_.path());

  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-I", "-d", "ABCD", "-f", home_ / "elsewhere.bird"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The listing order of the directory is the file system's: compare the
  // two file lines apart from the rest.
  std::string out = Masked(run.out, home_.path());
  const std::string valid = "\t\t1400.bird [" + std::to_string(std::filesystem::file_size(Entry("0000ABCD") + "/1400.bird")) +
                            " bytes] verified, valid firmware blocks, serial number verifed, model verifed"
                            "\n\t\t\tBuild:   1400            \n\t\t\tVersion: 3.0.1           "
                            "\n\t\t\tSerial#: 0000ABCD        \n\t\t\tModel:   Zorlan          \n\t\t\t\n";
  const std::string broken =
      "\t\tbroken.bird [18 bytes] *** invalid file format ***, SERIAL NUMBER NOT VERIFIED, MODEL NOT VERIFIED\n";
  for (const std::string& line : {valid, broken}) {
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    out.erase(at, line.size());
  }
  ExpectGolden(out, {"show_discovered.txt"});
  EXPECT_EQ(StoreSnapshot(home_.path()), before) << "-I changes nothing";
}

// A device entered without discovery (as a download makes it): no module,
// model or version lines; its file and its history.
TEST_F(UpdaterListing, DeviceEnteredWithoutDiscovery) {
  {
    auto store = UpdaterClass::OpenRoot(home_.path().c_str());
    ASSERT_TRUE(store);
    ::testing::internal::CaptureStdout();
    ASSERT_NE(CreateNewDevice(*store, 0x0000BEEF, USB), nullptr);
    ::testing::internal::GetCapturedStdout();
  }
  ASSERT_TRUE(bird::WriteFile(Entry("0000BEEF") + "/1400.bird", DeviceFile()));
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-I", "-d", "BEEF"});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(Masked(run.out, home_.path()), {"show_entered.txt"});
}

// An entry without files shows the -f file with its own checks.
TEST_F(UpdaterListing, EntryWithoutFilesShowsTheGivenFile) {
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-D", "-d", "ABCD"}).status, 0);
  bird::Bytes image = Firmware();
  const std::string marker = "Pirrel";
  for (size_t i = 0; i < marker.size(); i++) {
    image[20 + 2 * i] = static_cast<uint8_t>(marker[i]);
    image[21 + 2 * i] = 0;
  }
  const std::string file = home_ / "given.bird";
  ASSERT_TRUE(bird::WriteFile(file, bird::Writer().Offsets(8, 0).Firmware(0x4000, image).File()));
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-I", "-d", "ABCD", "-f", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\t\t" + file +
                         " [78 bytes] verified, valid firmware blocks, offline compatible, serial number verifed, "
                         "Pirrel verifed\n"),
            std::string::npos)
      << run.out;
}

// FIFOs as the store's and the device's settings files: -I waits on
// neither, warns of each, shows the device and leaves the store as it was.
TEST_F(UpdaterListing, SettingsFilesThatAreFIFOsAreNotRead) {
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-D", "-d", "ABCD"}).status, 0);
  for (const std::string& settings : {Entry(".settings"), Entry("0000ABCD/.settings")}) {
    std::filesystem::remove(settings);
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  }
  const auto before = StoreSnapshot(home_.path());
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-I", "-d", "ABCD"}, std::chrono::seconds(30));
  EXPECT_EQ(run.status, 0) << "-1: still running after 30 s";
  EXPECT_NE(run.out.find("\tSettings for device:\n\t [0000ABCD]\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Warning: [" + Entry(".settings") + "] is not a regular file\nWarning: [" +
                         Entry("0000ABCD/.settings") + "] is not a regular file\n");
  EXPECT_EQ(StoreSnapshot(home_.path()), before);
}

// A FIFO among the device's BIRD files (and given with -f): -I waits on
// neither, warns of each and lists them as unreadable.
TEST_F(UpdaterListing, BuildFilesThatAreFIFOsAreListedAsUnreadable) {
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-D", "-d", "ABCD"}).status, 0);
  const std::string stored = Entry("0000ABCD/1400.bird");
  ASSERT_EQ(mkfifo(stored.c_str(), 0600), 0);
  const std::string given = home_ / "given.bird";
  ASSERT_EQ(mkfifo(given.c_str(), 0600), 0);
  const auto before = StoreSnapshot(home_.path());
  struct Case {
    const char* name;
    std::string device;  // -d
    std::string fifo;
  } const cases[] = {
      {"a stored build", "ABCD", stored},
      {"the -f file of an entry without files", "BEEF", given},
  };
  ASSERT_TRUE(std::filesystem::create_directories(Entry("0000BEEF")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdaterRun run =
        RunUpdater(bed_, home_.path(), {"-I", "-d", c.device, "-f", given}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << "-1: still running after 30 s";
    const std::string name = c.fifo == stored ? "1400.bird" : given;
    EXPECT_NE(run.out.find("\t\t" + name + " [0 bytes] *** unreadable file ***\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "Warning: [" + c.fifo + "] is not a regular file\n");
  }
  std::filesystem::remove_all(Entry("0000BEEF"));
  EXPECT_EQ(StoreSnapshot(home_.path()), before);
}

TEST_F(UpdaterListing, BuildListFromTheUpdateServer) {
  TempDir dir;
  UpdateServer::Options options;
  options.catalogueJson = R"({"devices": {"0000ABCD": {"model": "Zorlan", "builds": [)"
                          R"({"build": "1200", "version": "2.1.0", "file": "x"},)"
                          R"({"build": "1400", "version": "3.0.1", "file": "x"},)"
                          R"({"build": "15000000000000000001", "version": "a version text too long", "file": "x"}]}}})";
  UpdateServer server(dir, options);
  ASSERT_TRUE(server.ready()) << server.errors();
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-Z", "1"}).status, 0);
  const auto before = StoreSnapshot(home_.path());
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-B", "-d", "ABCD", "-u", server.url()});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(run.out, {"builds.txt"});
  EXPECT_EQ(StoreSnapshot(home_.path()), before) << "-B changes nothing";
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/cgi/u?op=builds&sn=0000ABCD"});
}

// Commands run in their fixed order whatever their order on the command line.
TEST_F(UpdaterListing, CommandsRunInTheirFixedOrder) {
  TempDir dir;
  UpdateServer::Options options;
  options.catalogueJson = R"({"devices": {"0000ABCD": {"model": "Zorlan", "builds": [{"build": "1400", "file": "x"}]}}})";
  UpdateServer server(dir, options);
  ASSERT_TRUE(server.ready()) << server.errors();
  const UpdaterRun run =
      RunUpdater(bed_, home_.path(), {"-B", "-I", "-u", server.url(), "-D", "-l", "order", "-d", "ABCD"});
  EXPECT_EQ(run.status, 0) << run.err;
  size_t previous = 0;
  for (const char* mark : {"LOGGING ==> order\n", "Discovering Device [0000ABCD] [USB]:\n", "\tSettings for device:\n",
                           "\nBuild List for device[0000ABCD]:\n"}) {
    const size_t at = run.out.find(mark);
    ASSERT_NE(at, std::string::npos) << mark << run.out;
    EXPECT_GE(at, previous) << mark << run.out;
    previous = at;
  }
}

}  // namespace
