// Text from outside the program (the update server's replies, stored
// settings and history) on the console and in settings files: control
// characters are printed as \xNN, and a value holding a line break is never
// stored, since it would add lines of its own to the settings file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "KeyValueStore.h"
#include "KorvaneNetwork.h"
#include "ListCommands.h"
#include "Log.h"
#include "UpdateCommands.h"
#include "UpdaterClass.h"
#include "bird_writer.h"
#include "console.h"
#include "read_all.h"
#include "temp_dir.h"
#include "update_server_rig.h"

namespace {

TEST(UpdaterOutsideText, ControlCharactersArePrintedEscaped) {
  struct Case {
    const char* what;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"plain", "Wirrel 2.1", "Wirrel 2.1"},
      {"empty", "", ""},
      {"clear screen", "\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},
      {"window title", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"line breaks and tab", "a\rb\nc\td", "a\\x0Db\\x0Ac\\x09d"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"C1 control in UTF-8", "\xc2\x9b" "31m", "\\xC2\\x9B31m"},
      {"C1 control as a raw byte", "\x9b" "31m", "\\x9B31m"},
      {"UTF-8 letters and a 4-byte character", "Z\xc3\xbcrich \xf0\x9f\x94\xa7", "Z\xc3\xbcrich \xf0\x9f\x94\xa7"},
      {"cut-off UTF-8", "ab\xc3", "ab\\xC3"},
      {"overlong UTF-8", "\xc0\xaf", "\\xC0\\xAF"},
      {"UTF-16 surrogate in UTF-8", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"not UTF-8", "\xff\xfe", "\\xFF\\xFE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Log::Printable(c.text), c.printed) << c.what;
  }
  // Traces of whole replies keep their lines, and only those.
  EXPECT_EQ(Log::Printable("ok\n\x1b[2J\r\n", true), "ok\n\\x1B[2J\\x0D\n");
  // The program's own history lines keep their tabs, and only those.
  EXPECT_EQ(Log::Printable("\tSerial#:\x1b[2J\n", false, true), "\tSerial#:\\x1B[2J\\x0A");
}

TEST(UpdaterOutsideText, AValueWithALineBreakIsNotStored) {
  struct Case {
    const char* what;
    std::string value;
    bool stored;
  };
  const Case cases[] = {
      {"a -f path with a line feed", "/tmp/x\nLAST_TRANSFER_DATE=never", false},
      {"a carriage return", "a\rb", false},
      {"a trailing line feed", "1400.bird\n", false},
      {"other control characters", "a\x1b[2J\tb", true},
  };
  TempDir dir;
  const std::string path = dir / ".settings";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int setter = 0; setter < 2; setter++) {
      KeyValueStore store;
      store.Add("LAST_TRANSFER_VERSION", "/store/1300.bird");
      std::string value = c.value;
      const Console console = CaptureConsole([&] {
        if (setter == 0) {
          store.Add("LAST_TRANSFER_VERSION", value.c_str());
        } else {
          store.Add("LAST_TRANSFER_VERSION", value);
        }
        store.Save(path.c_str());
      });
      const std::string kept = c.stored ? c.value : "/store/1300.bird";
      EXPECT_EQ(store.GetString("LAST_TRANSFER_VERSION", nullptr), kept);
      EXPECT_EQ(ReadAll(path), "LAST_TRANSFER_VERSION=" + kept + "\n");
      EXPECT_EQ(console.err,
                c.stored ? "" : "Warning: setting [LAST_TRANSFER_VERSION] not stored: its value holds a line break\n");
      EXPECT_EQ(console.out, "");
    }
  }
}

// The update server names a hostile model, build list and versions; stored
// settings, history and BIRD files and a -f path hold hostile texts: none
// reaches the terminal raw.
class UpdaterOutsideTextCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    saved_ = Log::package_bitmask;
    Log::package_bitmask = 0;
    ASSERT_TRUE(bird::WriteFile(files_ / "1300.src", bird::Writer()
                                                         .Info("1300", "2.2.7", "1234ABCD", "Wir\x1b[2Jrel\x07")
                                                         .Firmware(0x0, bird::Pattern(500, 0x22))
                                                         .File()));
    UpdateServer::Options options;
    options.catalogueJson = R"({"devices": {"1234ABCD": {"model": "Wir\u001b[2Jrel\u0007", "builds": [)"
                            R"({"build": "12\u001b[31m", "version": "2.1\u001b[5m\u0007", "file": "x"},)"
                            R"({"build": "1300", "version": "2.2.7", "file": ")" +
                            files_ / "1300.src" + R"("}]}}})";
    server_ = std::make_unique<UpdateServer>(files_, options);
    ASSERT_TRUE(server_->ready()) << server_->errors();
    p_.serverUrl = server_->url();
    p_.serialNumber = 0x1234ABCD;
    p_.transport = RECOVER;  // -I asks no link whether the device is present
  }
  void TearDown() override { Log::package_bitmask = saved_; }

  TempDir home_;
  TempDir files_;
  std::unique_ptr<UpdateServer> server_;
  Parameters p_;
  uint32_t saved_ = 0;
};

TEST_F(UpdaterOutsideTextCommands, ServerTextsAndStoredTextsArePrintedEscaped) {
  auto store = UpdaterClass::OpenRoot(home_.path().c_str());
  ASSERT_TRUE(store);
  Log::package_bitmask = Log::DEBUG_APP | Log::DEBUG_ServerComm;
  const Console download = CaptureConsole([&] { DownloadBuild(store.get(), &p_); });
  const Console builds = CaptureConsole([&] { ListBuildsCommand(p_); });
  Log::package_bitmask = 0;
  EXPECT_NE(download.out.find("\tUsing Latest build for Wir\\x1B[2Jrel\\x07 device.\n"), std::string::npos)
      << download.out;
  EXPECT_NE(download.out.find("\tRetrieving Wir\\x1B[2Jrel\\x07 firmware.\n"), std::string::npos) << download.out;
  EXPECT_NE(download.out.find("\tBuild 1300 VERIFIED.\n"), std::string::npos) << download.out;
  EXPECT_NE(builds.out.find("\t12\\x1B[31m     \t2.1\\x1B[5m\\x07 \n"), std::string::npos) << builds.out;

  // What earlier runs or other programs left in the store.
  const std::string entry = home_ / ".tessivar/updater/1234ABCD";
  std::ofstream(entry + "/.settings", std::ios::app) << "LAST_TRANSFER_VERSION=/x/\x1b[2J.bird\n";
  std::ofstream(entry + "/.history", std::ios::app) << "2021:02:05:14:03:59 | -l \x1b]0;owned\x07\n";
  // A BIRD file whose info fields hold escape sequences and bells.
  const bird::Bytes hostile = bird::Writer()
                                  .Info("14\x1b[2J", "3.0\x07", "1234\x1b[H", "Wir\x1b]0;x\x07")
                                  .Firmware(0x0, bird::Pattern(64, 0x22))
                                  .File();
  ASSERT_TRUE(bird::WriteFile(entry + "/hostile.bird", hostile));
  const std::string fields =
      "\n\t\t\tBuild:   14\\x1B[2J          \n\t\t\tVersion: 3.0\\x07            "
      "\n\t\t\tSerial#: 1234\\x1B[H         \n\t\t\tModel:   Wir\\x1B]0;x\\x07       \n\t\t\t\n";
  store = UpdaterClass::OpenRoot(home_.path().c_str());
  ASSERT_TRUE(store);
  const Console shown = CaptureConsole([&] { ShowDeviceCommand(*store, p_); });
  EXPECT_NE(shown.out.find("\t  Version of Last Update: /x/\\x1B[2J.bird\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\t\t2021:02:05:14:03:59 | -l \\x1B]0;owned\\x07\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(fields), std::string::npos) << shown.out;

  // -C of that file under a name with an escape sequence of its own.
  const std::string given = files_ / "given\x1b[2J.bird";
  ASSERT_TRUE(bird::WriteFile(given, hostile));
  Parameters p = p_;
  p.birdFile = given;
  const Console checked = CaptureConsole([&] { CheckBirdFile(&p); });
  EXPECT_EQ(checked.out.find("\t\t" + files_.path() + "/given\\x1B[2J.bird: verified, valid firmware blocks"), 0u)
      << checked.out;
  EXPECT_NE(checked.out.find(fields), std::string::npos) << checked.out;

  // -I of a device with no stored build shows the -f file and dumps its
  // firmware blocks (no product text in them); the file's own traces too.
  std::filesystem::create_directories(home_ / ".tessivar/updater/0000C0DE");
  store = UpdaterClass::OpenRoot(home_.path().c_str());
  ASSERT_TRUE(store);
  Parameters bare = p_;
  bare.serialNumber = 0x0000C0DE;
  bare.birdFile = given;
  Log::package_bitmask = Log::DEBUG_BirdFile;
  const Console dumped = CaptureConsole([&] { ShowDeviceCommand(*store, bare); });
  Log::package_bitmask = 0;
  EXPECT_NE(dumped.out.find("BIRDFILE: BLOCK DUMP [" + files_.path() + "/given\\x1B[2J.bird]\n"), std::string::npos)
      << dumped.out;
  EXPECT_NE(dumped.out.find("BIRDFILE: Loading File [" + files_.path() + "/given\\x1B[2J.bird]\n"), std::string::npos)
      << dumped.out;
  // The dump's rows end in CR LF by design; nothing else is raw.
  for (char control : {'\x1b', '\x07'}) {
    EXPECT_EQ(dumped.out.find(control), std::string::npos) << dumped.out;
  }

  for (const Console* console : {&download, &builds, &shown, &checked}) {
    for (char control : {'\x1b', '\x07', '\r'}) {
      EXPECT_EQ(console->out.find(control), std::string::npos) << console->out;
      EXPECT_EQ(console->err.find(control), std::string::npos) << console->err;
    }
  }
}

}  // namespace
