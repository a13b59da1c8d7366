// -D end to end: the Updater program discovers simulated devices on the
// emulated USB bus and over TCP/IP (in a private network), and behind a
// routing device; its table lines and the store entries it writes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sim_rig.h"
#include "store_snapshot.h"
#include "temp_dir.h"
#include "updater_program.h"

namespace {

constexpr uint8_t kWirrel = 5;
constexpr uint8_t kZorlan = 13;

korvusb::DeviceSpec UsbDevice(uint32_t serial, uint8_t model, uint32_t version, uint32_t build) {
  korvusb::DeviceSpec spec;
  spec.device.serial = serial;
  spec.device.model = model;
  spec.device.version = version;
  spec.device.build = build;
  return spec;
}

std::string History(const TempDir& home, const std::string& entry) {
  return Masked(ReadAll(home / (".tessivar/updater/" + entry + "/.history")), home.path());
}

std::string Settings(const TempDir& home, const std::string& entry) {
  return ReadAll(home / (".tessivar/updater/" + entry + "/.settings"));
}

const char* const kCreated = "<time> | Created device entry\n<time> | Created new device directory for [%s]\n";

std::string CreatedHistory(const std::string& entry) {
  char text[200];
  snprintf(text, sizeof(text), kCreated, entry.c_str());
  return text;
}

class UpdaterUsbDiscovery : public ::testing::Test {
 protected:
  // A build number of ten digits leaves no padding before the address text.
  korvusb::TestBed bed_{{UsbDevice(0x0000ABCD, kZorlan, korvsim::packVersion(2, 8, 7), 1234567890),
                         UsbDevice(0x40F5849A, kWirrel, korvsim::packVersion(1, 0, 3), 77)}};
  TempDir home_;
};

TEST_F(UpdaterUsbDiscovery, EnumerationPrintsEveryDeviceAndRecordsItsEntry) {
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-t", "USB"});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(run.out, {"discover_usb.txt"});
  EXPECT_EQ(Settings(home_, "0000ABCD"),
            "LINK_TYPE=USB\nMODEL_NAME=Zorlan\nMODEL_NUMBER=13\nMODULE_NUMBER=8\nSERIAL_NUMBER=0x0000ABCD\n"
            "VERSIONx=  2.8.7\n");
  EXPECT_EQ(Settings(home_, "40F5849A"),
            "LINK_TYPE=USB\nMODEL_NAME=Wirrel\nMODEL_NUMBER=5\nMODULE_NUMBER=2\nSERIAL_NUMBER=0x40F5849A\n"
            "VERSIONx=  1.0.3\n");
  EXPECT_EQ(History(home_, "0000ABCD"), CreatedHistory("0000ABCD"));
  EXPECT_EQ(History(home_, "40F5849A"), CreatedHistory("40F5849A"));
  // No temporary file is left beside a settings file.
  for (const auto& entry : StoreSnapshot(home_.path())) {
    EXPECT_EQ(entry.first.find(".tmp"), std::string::npos) << entry.first;
  }
}

// With -l the message goes into the store's history and, when no device is
// named, into the history of every device found.
TEST_F(UpdaterUsbDiscovery, HistoryMessageReachesEveryDeviceFoundOnlyWithoutSerial) {
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-D", "-t", "USB"}).status, 0);
  UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-t", "USB", "-l", "rack B"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("LOGGING ==> rack B\n", 0), 0u) << run.out;
  EXPECT_EQ(History(home_, "0000ABCD"), CreatedHistory("0000ABCD") + "<time> | rack B\n");
  EXPECT_EQ(History(home_, "40F5849A"), CreatedHistory("40F5849A") + "<time> | rack B\n");

  run = RunUpdater(bed_, home_.path(), {"-D", "-d", "ABCD", "-l", "only the root"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(History(home_, "0000ABCD"), CreatedHistory("0000ABCD") + "<time> | rack B\n");
  EXPECT_EQ(Masked(ReadAll(home_ / ".tessivar/updater/.history"), home_.path()),
            "<time> | rack B\n<time> | only the root\n");
}

TEST_F(UpdaterUsbDiscovery, OneDeviceBySerialNumber) {
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-d", "0x40F5849A"});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(run.out, {"discover_one.txt"});
  EXPECT_EQ(Settings(home_, "40F5849A"),
            "LINK_TYPE=USB\nMODEL_NAME=Wirrel\nMODEL_NUMBER=5\nMODULE_NUMBER=2\nSERIAL_NUMBER=0x40F5849A\n"
            "VERSIONx=  1.0.3\n");
  EXPECT_EQ(StoreSnapshot(home_ / ".tessivar/updater").count("0000ABCD/"), 0u);
}

// A serial that does not answer still gets its entry, with the transport only.
TEST_F(UpdaterUsbDiscovery, SerialThatDoesNotAnswerGetsAnEntryWithItsTransport) {
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-d", "1111"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("    00001111  [Error connecting: Not found]\n"), std::string::npos) << run.out;
  EXPECT_EQ(Settings(home_, "00001111"), "LINK_TYPE=USB\n");
  EXPECT_EQ(History(home_, "00001111"), CreatedHistory("00001111"));
}

// A FIFO or a symbolic link where a known device's settings lock goes, or a
// FIFO as its settings file: discovery neither waits nor writes anywhere
// else. It lists the device, warns that its settings were not saved, and
// the store is as it was.
TEST_F(UpdaterUsbDiscovery, ASettingsFileOrLockThatIsNotARegularFile) {
  struct Case {
    const char* name;
    const char* fault;  // in the device's folder
    const char* link;   // what the link there names; a FIFO when null
    std::vector<std::string> notRegular;
  } const cases[] = {
      {"a FIFO at the lock", ".settings.lock", nullptr, {".settings.lock"}},
      {"a link at the lock", ".settings.lock", "../elsewhere", {".settings.lock"}},
      {"a FIFO at the settings file", ".settings", nullptr, {".settings", ".settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ASSERT_EQ(RunUpdater(bed_, home.path(), {"-D", "-d", "ABCD"}).status, 0);
    const std::string folder = home / ".tessivar/updater/0000ABCD/";
    const std::string fault = folder + c.fault;
    std::filesystem::remove(fault);
    if (c.link != nullptr) {
      std::filesystem::create_symlink(c.link, fault);
    } else {
      ASSERT_EQ(mkfifo(fault.c_str(), 0600), 0);
    }
    const auto before = StoreSnapshot(home.path());
    const UpdaterRun run = RunUpdater(bed_, home.path(), {"-D", "-d", "ABCD"}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << "-1: still running after 30 s";
    EXPECT_NE(run.out.find("    0000ABCD  "), std::string::npos) << run.out;
    std::string expected;
    for (const std::string& name : c.notRegular) expected += "Warning: [" + folder + name + "] is not a regular file\n";
    expected += "Warning: could not save the settings file [" + folder + ".settings] ==> " + std::to_string(EINVAL) + "\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(StoreSnapshot(home.path()), before);
  }
}

// A device another program holds gets its error line (the link reports a
// refused claim as a connection error) and nothing recorded; the other
// device is still listed.
TEST_F(UpdaterUsbDiscovery, DeviceInUseByAnotherProgram) {
  bed_.refuseClaim(1, true);
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-t", "USB"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("    0000ABCD  08       08      Zorlan         2.8.7 (1234567890) \n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    40F5849A  [Error connecting: Connection error]\n"), std::string::npos) << run.out;
  EXPECT_EQ(Settings(home_, "40F5849A"), "LINK_TYPE=USB\n");
}

// Over TCP/IP inside a private network, with one device on USB as well.
class UpdaterTcpDiscovery : public SimRig {
 protected:
  void SetUp() override {
    SimRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    korvsim::DeviceConfig config = Config(0x1234ABCD, kWirrel, korvsim::packVersion(2, 8, 7));
    config.build = 4321;
    AddDevice(config);
  }
  korvusb::TestBed bed_{{UsbDevice(0x0000ABCD, kZorlan, korvsim::packVersion(2, 8, 7), 1234567890)}};
  TempDir home_;
};

// Without -d, -t or -r: USB, then TCP/IP with each device's address.
TEST_F(UpdaterTcpDiscovery, BothTransportsWhenNoneIsGiven) {
  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D"});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(run.out, {"discover_both.txt"});
  EXPECT_EQ(Settings(home_, "1234ABCD"),
            "LINK_TYPE=TCPIP\nMODEL_NAME=Wirrel\nMODEL_NUMBER=5\nMODULE_NUMBER=2\nSERIAL_NUMBER=0x1234ABCD\n"
            "VERSIONx=  2.8.7\n");
  EXPECT_EQ(Settings(home_, "0000ABCD").substr(0, 14), "LINK_TYPE=USB\n");
}

// Behind a router: one line per module address that answers; nothing is
// written into the store.
TEST_F(UpdaterTcpDiscovery, ModulesBehindARouter) {
  korvsim::DeviceConfig router = Config(0x0000AAAA, kWirrel, korvsim::packVersion(2, 0, 1));
  router.build = 12;
  router.routed.push_back({0x0000B002, kZorlan, 4});
  router.routed.push_back({0x0000B004, kZorlan, 6});
  AddDevice(router);
  ASSERT_EQ(RunUpdater(bed_, home_.path(), {"-Z", "1"}).status, 0);
  const auto before = StoreSnapshot(home_.path());

  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-r", "AAAA"});
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectGolden(run.out, {"discover_router.txt"});
  EXPECT_EQ(StoreSnapshot(home_.path()), before);
}

// Behind a router, replies that come after their wait (each just before the
// router's next reply, to the next module's first request) answer nothing:
// every module listed is listed at its own address with its own serial and
// version, and the module after a late one is still listed. Module 04's
// serial reply comes after its 1 s wait, module 08's version reply after the
// probe's 150 ms.
TEST_F(UpdaterTcpDiscovery, ModulesBehindARouterEachAtItsOwnAddressWhenRepliesComeLate) {
  struct Module {
    uint32_t serial;
    uint8_t module;
    uint32_t version;
    bool late;  // its reply comes after its wait: it may be missing from the list
  } const modules[] = {
      {0x0000AAAA, 0x02, korvsim::packVersion(2, 0, 1), false}, {0x0000B002, 0x04, korvsim::packVersion(2, 1, 2), true},
      {0x0000B004, 0x06, korvsim::packVersion(2, 1, 4), false}, {0x0000B008, 0x08, korvsim::packVersion(2, 1, 8), true},
      {0x0000B010, 0x0A, korvsim::packVersion(2, 2, 0), false},
  };
  korvsim::DeviceConfig config = Config(0x0000AAAA, kWirrel, korvsim::packVersion(2, 0, 1));
  for (const Module& m : modules) {
    if (m.module != 0x02) config.routed.push_back({m.serial, kZorlan, m.module, m.version});
  }
  korvsim::Device& router = AddDevice(config);
  router.lateReplies(0x04, 0x03, 0x09);  // serial
  router.lateReplies(0x08, 0x03, 0x07);  // version

  const UpdaterRun run = RunUpdater(bed_, home_.path(), {"-D", "-r", "AAAA"});
  EXPECT_EQ(run.status, 0) << run.err;
  // "\r    0000B004  06       06      Zorlan         2.1.4 (0) ..."
  const std::regex line("\r    ([0-9A-F]{8})  ([0-9A-F]{2})  .* ([0-9]+\\.[0-9]+\\.[0-9]+) \\(");
  std::set<uint32_t> listed;
  for (const std::string& text : Lines(run.out)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const uint32_t serial = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    const Module* module = nullptr;
    for (const Module& candidate : modules) {
      if (candidate.serial == serial) module = &candidate;
    }
    ASSERT_NE(module, nullptr) << text;
    char expected[16];
    snprintf(expected, sizeof(expected), "%02X", module->module);
    EXPECT_EQ(m[2], std::string(expected)) << "listed at another module's address: " << text;
    const uint32_t v = module->version;
    EXPECT_EQ(m[3], std::to_string(v >> 28) + "." + std::to_string((v >> 24) & 0xF) + "." + std::to_string(v & 0xFFFFFF))
        << "another module's version: " << text;
    EXPECT_TRUE(listed.insert(serial).second) << "listed twice: " << text;
  }
  for (const Module& m : modules) {
    if (!m.late) {
      EXPECT_EQ(listed.count(m.serial), 1u) << std::hex << m.serial << " missing\n" << run.out;
    }
  }
}

}  // namespace
