// The update command's recovery operations, from the chip's identity to a
// recovered device: the recovery file comes from the local update server,
// scrambled for the chip, and goes through the simulated LPC boot loader or
// the simulated i.MX boot ROM. Faults end as the command's messages say,
// with nothing written after them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "RecoveryCommands.h"
#include "UpdateCommands.h"
#include "UpdaterClass.h"
#include "bird_writer.h"
#include "imx_sdp_sim.h"
#include "lpc_isp_sim.h"
#include "read_all.h"
#include "temp_dir.h"
#include "update_server_rig.h"

namespace {

const uint32_t kChip[4] = {0x26013F37, 0xA1B2C3D4, 0x01020304, 0xCAFEF00D};
// A chip the update server names serial 00000000 for.
const uint32_t kZeroChip[4] = {0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
const uint64_t kImxFingerprint = 0x0000000100000002ull;
// A chip the server knows, but names serial 00000000 for.
const uint64_t kImxNoSerialFingerprint = 0x0000000300000004ull;
const char* const kFirmwarePath = "/cgi/u?op=bird";

// One device known to the server, once for each chip identity.
std::string Catalogue(const std::string& lpcFile, const std::string& imxFile, const std::string& zeroFile) {
  std::ostringstream json;
  json << R"({"devices": {"0000ABCD": {"model": "Zorlan", "builds": [)"
       << R"({"build": "1300", "version": "3.0.1", "file": ")" << lpcFile << R"("}]},)"
       << R"("0000BEEF": {"model": "Zorlan", "builds": [{"build": "1400", "version": "3.1.0", "file": ")" << imxFile
       << R"("}]},)"
       << R"("0000F00D": {"model": "Zorlan", "builds": [{"build": "1.5", "file": ")" << lpcFile << R"("}]},)"
       << R"("00000000": {"model": "Zorlan", "builds": [{"build": "1300", "file": ")" << zeroFile << R"("}]}},)"
       << R"("fix": {"26013F37 A1B2C3D4 01020304 CAFEF00D": {"serial": "0000ABCD", "model": "13", "build": "1300"},)"
       << R"("00000000 00000000 00000001 00000002": {"serial": "0000BEEF", "model": "13", "build": "1400"},)"
       << R"("11111111 22222222 33333333 44444444": {"serial": "0000F00D", "model": "13", "build": "1.5"},)"
       << R"("55555555 66666666 77777777 88888888": {"serial": "00000BAD", "model": "13", "build": "1"},)"
       << R"("00000000 00000000 00000003 00000004": {"serial": "00000000", "model": "13", "build": "1400"},)"
       << R"("99999999 AAAAAAAA BBBBBBBB CCCCCCCC": {"serial": "00000000", "model": "13", "build": "1300"}}})";
  return json.str();
}

class RecoveryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    saved_ = Log::package_bitmask;
    lpcFile_ = dir_ / "lpc.bird";
    ASSERT_TRUE(bird::WriteFile(lpcFile_, bird::Writer()
                                              .Info("1300", "3.0.1", "0000ABCD", "Zorlan")
                                              .Firmware(0, image_)
                                              .ScrambledFor(kChip)
                                              .File()));
    zeroFile_ = dir_ / "zero.bird";
    ASSERT_TRUE(bird::WriteFile(zeroFile_, bird::Writer()
                                               .Info("1300", "3.0.1", "00000000", "Zorlan")
                                               .Firmware(0, image_)
                                               .ScrambledFor(kZeroChip)
                                               .File()));
    // Made for another device and chip.
    otherChipFile_ = dir_ / "other.bird";
    ASSERT_TRUE(bird::WriteFile(otherChipFile_, bird::Writer()
                                                    .Info("1300", "3.0.1", "0000F00D", "Zorlan")
                                                    .Firmware(0, image_)
                                                    .ScrambledFor(kZeroChip)
                                                    .File()));
    imxFile_ = dir_ / "imx.bird";
    ASSERT_TRUE(bird::WriteFile(imxFile_, bird::Writer()
                                              .Info("1400", "3.1.0", "0000BEEF", "Zorlan")
                                              .Loader(0x20000000, loader_)
                                              .Firmware(0x4000, bird::Pattern(3000, 9))
                                              .File()));
    UpdateServer::Options options;
    options.catalogueJson = Catalogue(lpcFile_, imxFile_, zeroFile_);
    server_ = std::make_unique<UpdateServer>(dir_, options);
    ASSERT_TRUE(server_->ready()) << server_->errors();
    store_ = UpdaterClass::OpenRoot(home_.path().c_str());
    ASSERT_NE(store_, nullptr);
    p_.serverUrl = server_->url();
  }
  void TearDown() override { Log::package_bitmask = saved_; }

  // Whether the firmware was asked for after the first `from` requests.
  bool AskedForFirmware(size_t from = 0) const {
    const std::vector<std::string> requests = server_->requests();
    for (size_t i = from; i < requests.size(); i++) {
      if (requests[i].rfind(kFirmwarePath, 0) == 0) return true;
    }
    return false;
  }

  TempDir dir_;
  TempDir home_;
  bird::Bytes image_ = bird::Pattern(10000, 3);
  bird::Bytes loader_ = bird::Pattern(1500, 5);
  std::string lpcFile_;
  std::string zeroFile_;
  std::string otherChipFile_;
  std::string imxFile_;
  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<UpdaterClass> store_;
  Parameters p_;
  uint32_t saved_ = 0;
};

TEST_F(RecoveryCommands, LpcDeviceRecoveredFromTheFileTheServerNamesForItsChip) {
  bootsim::LpcIspSim sim;
  sim.SetDeviceId(kChip);
  sim.SetFlash(0, bird::Bytes(0x3000, 0x11));  // the damaged firmware
  p_.serialPort = sim.path();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Firmware_Recovery(store_.get(), &p_));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\tGot device fingerprint [ 26013F37 A1B2C3D4 01020304 CAFEF00D ]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("END of Firmware_Recovery via Serial Interface\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error in Recovery process"), std::string::npos) << out;

  // The file was stored under RECOVER (the device is new to the store) and
  // named after its build; the record now carries it and the serial number.
  const std::string stored = home_ / ".tessivar/updater/RECOVER/1300.bird";
  EXPECT_EQ(p_.birdFile, stored);
  EXPECT_EQ(p_.serialNumber, 0x0000ABCDu);
  EXPECT_EQ(ReadAll(stored), ReadAll(lpcFile_));
  EXPECT_NE(ReadAll(home_ / ".tessivar/updater/RECOVER/.history").find("Recovering device, serial#: 0000ABCD, filename: 1300.bird"),
            std::string::npos);

  for (int i = 0; i < 200 && !sim.Jumped(); i++) usleep(5000);
  EXPECT_TRUE(sim.Jumped());
  const bird::Bytes flash = sim.Flash();
  for (size_t i = 0; i < image_.size(); i++) {
    if (i >= 0x1C && i < 0x20) continue;  // the vector checksum is filled in
    ASSERT_EQ(flash[i], image_[i]) << "at " << i;
  }
}

// A recovery file from the server that does not load whole (its header is
// good) is refused before it replaces the file stored for its build, and
// nothing reaches the device.
TEST_F(RecoveryCommands, ARecoveryDownloadThatDoesNotLoadWholeReplacesNothing) {
  const std::string good = ReadAll(lpcFile_);
  std::string cutShort = good.substr(0, good.size() / 2);
  struct Case {
    const char* name;
    bird::Bytes served;
  } cases[] = {
      {"cut short", bird::Bytes(cutShort.begin(), cutShort.end())},
      {"no firmware block", bird::Writer().Info("1300", "3.0.1", "0000ABCD", "Zorlan").File()},
  };
  Log::ActivatePackage(Log::DEBUG_APP);
  const std::string stored = home_ / ".tessivar/updater/RECOVER/1300.bird";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bird::WriteFile(lpcFile_, bird::Bytes(good.begin(), good.end())));
    Parameters first = p_;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Get_Firmware_Recovery_File(store_.get(), &first, kChip));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("GetBuild BIRD [" + stored + "] VERIFIED.\n"),
              std::string::npos);
    ASSERT_EQ(ReadAll(stored), good);

    ASSERT_TRUE(bird::WriteFile(lpcFile_, c.served));
    bootsim::LpcIspSim sim;
    sim.SetDeviceId(kChip);
    sim.SetFlash(0, bird::Bytes(0x3000, 0x11));
    Parameters p = p_;
    p.serialPort = sim.path();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Firmware_Recovery(store_.get(), &p));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GetBuild BIRD [" + stored + "] INVALID.\n"), std::string::npos) << out;
    EXPECT_EQ(p.birdFile, "");
    EXPECT_EQ(ReadAll(stored), good);
    EXPECT_NE(access((home_ / ".tessivar/updater/RECOVER/.1300.bird.download").c_str(), F_OK), 0)
        << "no partial file is left";
    usleep(50000);
    EXPECT_FALSE(sim.Jumped());
    const bird::Bytes flash = sim.Flash();
    EXPECT_EQ(bird::Bytes(flash.begin(), flash.begin() + 0x3000), bird::Bytes(0x3000, 0x11));
  }
}

// The chip is erased only when its ID was read (a failed read is tried
// again) and the update server named a serial for it that the file is held
// to; -OVERRIDE lets the user's own file go to a chip whose ID was read
// without that. Every other fault ends the run with its message.
TEST_F(RecoveryCommands, LpcRunsWriteOnlyAChipWhoseIdentityIsKnown) {
  enum After { kUntouched, kErased, kImage };
  struct Case {
    const char* name;
    bootsim::LpcFaults faults;
    const uint32_t* chip;
    std::string givenFile;  // -f
    bool override;          // -OVERRIDE
    bool missingPort;
    bool result;
    std::vector<std::string> messages;
    bool asksForFirmware;
    After after;
  };
  bootsim::LpcFaults none;
  bootsim::LpcFaults silentSync;
  silentSync.silentSync = true;
  bootsim::LpcFaults silentId;
  silentId.silentDeviceId = true;
  bootsim::LpcFaults firstIdLost;
  firstIdLost.silentIdAnswers = 1;
  // The last word 2^32 over the chip's: cut to 32 bits it names the chip.
  bootsim::LpcFaults wordOver;
  for (int i = 0; i < 4; i++) wordOver.idLines.push_back(std::to_string(kChip[i] + (i == 3 ? 1ull << 32 : 0)));
  bootsim::LpcFaults vanish;
  vanish.vanishOn = 'W';
  bootsim::LpcFaults locked;
  locked.failCommand = 'U';
  locked.failCode = 15;
  const uint32_t unknownChip[4] = {1, 2, 3, 4};
  const uint32_t badBuildChip[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const uint32_t noModelChip[4] = {0x55555555, 0x66666666, 0x77777777, 0x88888888};
  const std::string idUnknown = "ERROR ==> The device's identity is unknown: nothing is erased.\n";
  const std::string noSerial = "The update server named no serial number for the device ID.\n";
  const std::string failed = "Error in Recovery process:\n";
  Case cases[] = {
      {"port missing", none, kChip, "", false, true, false, {"ERROR ==> Could not open serial port.\n"}, false,
       kUntouched},
      {"no answer to the sync", silentSync, kChip, "", false, false, false,
       {"ERROR ==> Syncing Failed. Is this board provisioned?\n"}, false, kUntouched},
      // With the user's file at hand, the missing identification still stops
      // the run before anything is descrambled or written, -OVERRIDE or not.
      {"device ID not answered", silentId, kChip, lpcFile_, false, false, true,
       {"ERROR ==> Could not read the device ID [11,", idUnknown}, false, kUntouched},
      {"device ID not answered, -OVERRIDE", silentId, kChip, lpcFile_, true, false, true, {idUnknown}, false,
       kUntouched},
      {"a device ID word over 32 bits", wordOver, kChip, "", false, false, true,
       {"ERROR ==> Could not read the device ID [", idUnknown}, false, kUntouched},
      // The ID read again names the chip to the server, which names its
      // serial: another chip's file is refused, the chip's own written.
      {"first ID read lost, another chip's file", firstIdLost, kChip, otherChipFile_, false, false, true,
       {"\tGot device fingerprint [ 26013F37 A1B2C3D4 01020304 CAFEF00D ]\n",
        "Error: Bird serial number [0000F00D] != [0000ABCD]\n", failed},
       false, kUntouched},
      {"first ID read lost, the chip's own file", firstIdLost, kChip, lpcFile_, false, false, true,
       {"Transferred 1 blocks, 10000 total bytes\n", "Rebooting Device\n"}, false, kImage},
      {"fingerprint unknown to the server", none, unknownChip, "", false, false, false,
       {"Invalid Device ID Cannot retreive the information from Tessivar update server.\n"}, false, kUntouched},
      {"fingerprint unknown to the server, -f", none, unknownChip, lpcFile_, false, false, false,
       {"Invalid Device ID Cannot retreive the information from Tessivar update server.\n"}, false, kUntouched},
      // Serial 00000000 names no device: neither the file the server serves
      // for it nor one given is written.
      {"server names serial 00000000", none, kZeroChip, "", false, false, false, {noSerial}, false, kUntouched},
      {"server names serial 00000000, -f", none, kZeroChip, zeroFile_, false, false, false, {noSerial}, false,
       kUntouched},
      {"server names serial 00000000, -f, -OVERRIDE", none, kZeroChip, zeroFile_, true, false, true,
       {noSerial, "***** OVERRIDING: the chip's identity was not checked; the file is written as given.\n",
        "Rebooting Device\n"},
       false, kImage},
      {"server knows no model for the device", none, noModelChip, "", false, false, false,
       {"Failed acquiring model string during recovery.\n"}, false, kUntouched},
      {"build that is no number", none, badBuildChip, "", false, false, false,
       {"Failed acquiring specific build during recovery.\n"}, false, kUntouched},
      {"unlock refused", locked, kChip, "", false, false, true,
       {"Recovery Error: the boot loader refused [U 23130] with code 15 (CMD_LOCKED).\n", failed}, true, kUntouched},
      {"port vanishes during the write", vanish, kChip, "", false, false, true,
       {"Recovery Error transfering data to device[26013F37]", failed}, true, kErased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::LpcIspSim sim(c.faults);
    sim.SetDeviceId(c.chip);
    sim.SetFlash(0, bird::Bytes(0x3000, 0x11));
    Parameters p = p_;
    p.serialPort = c.missingPort ? dir_ / "no-such-port" : sim.path();
    p.birdFile = c.givenFile;
    p.overrideModelCheck = c.override;
    const size_t requestsBefore = server_->requests().size();
    testing::internal::CaptureStdout();
    bool transferred = false;
    EXPECT_EQ(Firmware_Recovery(store_.get(), &p, &transferred), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const std::string& m : c.messages) {
      const size_t found = out.find(m, at);
      EXPECT_NE(found, std::string::npos) << m << "\n" << out;
      if (found != std::string::npos) at = found + m.size();
    }
    EXPECT_EQ(transferred, c.after == kImage) << out;
    EXPECT_EQ(AskedForFirmware(requestsBefore), c.asksForFirmware);
    const std::vector<std::string> commands = sim.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.rfind("E ", 0) == 0; }),
              c.after == kUntouched ? 0 : 1);
    for (int i = 0; i < 200 && c.after == kImage && !sim.Jumped(); i++) usleep(5000);
    EXPECT_EQ(sim.Jumped(), c.after == kImage);
    const bird::Bytes flash = sim.Flash();
    if (c.after == kUntouched) {
      EXPECT_EQ(bird::Bytes(flash.begin(), flash.begin() + 0x3000), bird::Bytes(0x3000, 0x11));
    } else if (c.after == kImage) {
      for (size_t i = 0; i < image_.size(); i++) {
        if (i >= 0x1C && i < 0x20) continue;  // the vector checksum is filled in
        ASSERT_EQ(flash[i], image_[i]) << "at " << i;
      }
    } else {
      EXPECT_NE(bird::Bytes(flash.begin(), flash.begin() + 64), bird::Bytes(image_.begin(), image_.begin() + 64));
    }
  }
}

TEST_F(RecoveryCommands, ImxFaultsEndTheRunWithTheirMessageAndStartNothing) {
  struct Case {
    const char* name;
    bootsim::ImxFaults faults;
    uint64_t fingerprint;
    bool result;
    std::vector<std::string> messages;
  };
  bootsim::ImxFaults none;
  bootsim::ImxFaults silent;
  silent.silent = true;
  bootsim::ImxFaults registers;
  registers.silentRegisters = true;
  bootsim::ImxFaults wrongStatus;
  wrongStatus.writeStatus = 0x12345678;
  bootsim::ImxFaults vanish;
  vanish.vanishOnWrite = true;
  const char* const noFile = "Could not retrieve valide .bird file:\n";
  const char* const transferError = "Device Error [0000BEEF] ==> [25,";
  Case cases[] = {
      {"ROM does not answer", silent, kImxFingerprint, false, {"Error: No ack from iMX device", noFile}},
      {"fingerprint read fails", registers, kImxFingerprint, false, {noFile}},
      {"fingerprint unknown to the server", none, 0x0000000700000008ull, false,
       {"Fingerprint: 0x700000008\n", "Invalid Device ID Cannot retreive", noFile}},
      {"wrong completion status", wrongStatus, kImxFingerprint, true,
       {"Fingerprint: 0x100000002\n", "Loader Transfer Unsuccessful\n", transferError,
        "Error transfering firmware on device [0000BEEF]\n", "END of Firmware_Recovery via Serial Interface("}},
      {"port vanishes at the write", vanish, kImxFingerprint, true,
       {transferError, "Error transfering firmware on device [0000BEEF]\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::ImxSdpSim sim(c.faults);
    sim.SetFingerprint(c.fingerprint);
    Parameters p = p_;
    p.serialPort = sim.path();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Firmware_Recovery_iMX(store_.get(), &p), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const std::string& m : c.messages) EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
    EXPECT_EQ(sim.JumpedTo(), 0u);
  }
}

TEST_F(RecoveryCommands, ImxLoaderStartsAtItsJumpAddressOrTheDefault) {
  struct Case {
    const char* name;
    bool jumpBlock;
    uint32_t jumpedTo;
  } cases[] = {{"jump block", true, 0x20000800}, {"no jump block", false, 0x20000400}};
  Log::ActivatePackage(Log::DEBUG_Updater);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bird::Writer writer;
    writer.Info("1400", "3.1.0", "0000BEEF", "Zorlan").Loader(0x20000000, loader_).Firmware(0x4000, bird::Pattern(100, 9));
    if (c.jumpBlock) writer.Jump(c.jumpedTo);
    const std::string file = dir_ / "jump.bird";
    ASSERT_TRUE(bird::WriteFile(file, writer.File()));
    bootsim::ImxSdpSim sim;
    testing::internal::CaptureStdout();
    // No USB bus here: the firmware stage cannot find the started loader.
    EXPECT_FALSE(store_->DeviceRecovery_iMX(sim.path(), USB, 0x0000BEEF, file.c_str()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Writting Block: 0, size 1500, address: 536870912\n"), std::string::npos) << out;
    EXPECT_EQ(sim.JumpedTo(), c.jumpedTo);
    const auto written = sim.Written();
    ASSERT_EQ(written.count(0x20000000), 1u);
    EXPECT_EQ(written.at(0x20000000), loader_);
  }
}

// The i.MX recovery holds the file to the serial number the update server
// named for the ROM's fingerprint, whatever -d says; without one named, no
// file goes. A refusal comes before the ROM is asked to take a byte. (No
// USB bus here: an accepted file's loader is written and started, and the
// firmware stage then finds no loader; the program test completes such
// runs, with and without -d.)
TEST_F(RecoveryCommands, ImxRecoveryHoldsTheFileToTheSerialTheServerNamed) {
  auto imxFile = [&](const std::string& name, const std::string& serial, uint32_t serialAt, uint32_t descriptorAt) {
    bird::Writer writer;
    writer.Info("1400", "3.1.0", serial, "Zorlan");
    if (serial.empty()) writer.Offsets(serialAt, descriptorAt);
    const std::string path = dir_ / name;
    writer.Loader(0x20000000, loader_).Firmware(0x4000, bird::Pattern(1024, 9));
    EXPECT_TRUE(bird::WriteFile(path, writer.File()));
    return path;
  };
  const std::string own = imxFile_;
  const std::string another = imxFile("another.bird", "0000BEEE", 0, 0);
  const std::string offline = imxFile("offline.bird", "", 0x10, 0x40);
  const std::string overlapping = imxFile("overlapping.bird", "", 577, 576);
  const std::string noSerial = "The update server named no serial number for the device ID.\n";
  const std::string notNamed = "Error: Device [0000BEEE] is not the device the update server named [0000BEEF].\n";
  const std::string refused = "Error transfering firmware on device [";
  // Without a serial named the run ends before the ROM is asked anything.
  const std::string noFile = "Could not retrieve valide .bird file:\n";
  struct Case {
    const char* name;
    uint64_t fingerprint;
    uint32_t given;    // -d, 0 for none
    std::string file;  // -f, empty for the server's
    bool loaded;       // the ROM took the loader and was started
    std::vector<std::string> messages;
  } cases[] = {
      {"the device's file, no -d", kImxFingerprint, 0, own, true, {}},
      {"an offline file, no -d", kImxFingerprint, 0, offline, true, {}},
      {"another device's file and -d naming it", kImxFingerprint, 0x0000BEEE, another, false, {notNamed, refused}},
      {"the device's file, -d naming another", kImxFingerprint, 0x0000BEEE, own, false, {notNamed, refused}},
      {"the server's file, -d naming another", kImxFingerprint, 0x0000BEEE, "", false, {notNamed, refused}},
      {"another device's file, no -d", kImxFingerprint, 0, another, false,
       {"Error: Bird serial number [0000BEEE] != [0000BEEF]\n", refused}},
      {"no serial named, an offline file", kImxNoSerialFingerprint, 0, offline, false, {noSerial, noFile}},
      {"no serial named, an offline file, -d", kImxNoSerialFingerprint, 0x0000BEEF, offline, false,
       {noSerial, noFile}},
      {"no serial named, the file -d names", kImxNoSerialFingerprint, 0x0000BEEF, own, false, {noSerial, noFile}},
      // The descriptor text would overwrite half the serial word.
      {"an offline file whose offsets overlap", kImxFingerprint, 0, overlapping, false,
       {"Error: Unable to modify serial number in bird.\n", "Error transfering firmware on device [0000BEEF]\n"}},
  };
  Log::ActivatePackage(Log::DEBUG_Updater);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::ImxSdpSim sim;
    sim.SetFingerprint(c.fingerprint);
    Parameters p = p_;
    p.serialPort = sim.path();
    p.serialNumber = c.given;
    p.birdFile = c.file;
    testing::internal::CaptureStdout();
    const bool reached = Firmware_Recovery_iMX(store_.get(), &p);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reached, c.fingerprint != kImxNoSerialFingerprint) << out;
    for (const std::string& m : c.messages) EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
    if (c.loaded) {
      EXPECT_GT(sim.WriteCommands(), 0u) << out;
      EXPECT_EQ(sim.JumpedTo(), 0x20000400u);
      EXPECT_NE(out.find("Device Error [0000BEEF]"), std::string::npos)
          << "the firmware stage ran for the named device\n"
          << out;
    } else {
      EXPECT_EQ(sim.WriteCommands(), 0u) << out;
      EXPECT_EQ(sim.JumpedTo(), 0u);
    }
  }
  // Asked with no serial number, the recovery itself sends nothing: an
  // offline image would get serial 00000000.
  bootsim::ImxSdpSim sim;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store_->DeviceRecovery_iMX(sim.path(), USB, 0, offline.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: The device's serial number is not known.\n"), std::string::npos) << out;
  EXPECT_EQ(sim.WriteCommands(), 0u) << out;
}

// The update command with -t RECOVER and a serial port: the LPC boot loader
// first, the i.MX boot ROM when the LPC one does not answer, and a run
// marked failed whenever the device was not recovered.
TEST_F(RecoveryCommands, RecoveryDispatchTriesTheImxPathOnlyWhenTheLpcOneFoundNoDevice) {
  enum Peer { kLpc, kLpcVanishing, kLpcSilentId, kLpcStuckBit, kImx, kNone };
  struct Case {
    const char* name;
    Peer peer;
    CommandOutcome outcome;
    bool imxTried;
  } cases[] = {
      {"LPC device recovered", kLpc, CommandOutcome::Done, false},
      // A transfer that failed was an attempt: the other path is not tried.
      {"LPC transfer fails", kLpcVanishing, CommandOutcome::MarkFailed, false},
      {"LPC device ID never read", kLpcSilentId, CommandOutcome::MarkFailed, false},
      // The compare after the copy finds the bit: no success without it.
      {"LPC chip leaves a bit unprogrammed", kLpcStuckBit, CommandOutcome::MarkFailed, false},
      // The ROM is asked after the LPC synchronisation bytes and takes the
      // loader; no USB bus here for the started loader, so the transfer
      // fails (the program test recovers such a device).
      {"i.MX ROM on the port", kImx, CommandOutcome::MarkFailed, true},
      {"nothing on the port", kNone, CommandOutcome::MarkFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::LpcFaults lpcFaults;
    lpcFaults.vanishOn = c.peer == kLpcVanishing ? 'W' : 0;
    lpcFaults.silentDeviceId = c.peer == kLpcSilentId;
    lpcFaults.stuckAddress = 0x2000;
    lpcFaults.stuckBits = c.peer == kLpcStuckBit ? static_cast<uint8_t>(~image_[0x2000] & (image_[0x2000] + 1)) : 0;
    std::unique_ptr<bootsim::LpcIspSim> lpc;
    std::unique_ptr<bootsim::ImxSdpSim> imx;
    Parameters p = p_;
    p.transport = RECOVER;
    p.transportGiven = true;
    if (c.peer != kImx && c.peer != kNone) {
      lpc = std::make_unique<bootsim::LpcIspSim>(lpcFaults);
      lpc->SetDeviceId(kChip);
      lpc->SetFlash(0, bird::Bytes(0x3000, 0x11));
      p.serialPort = lpc->path();
    } else if (c.peer == kImx) {
      imx = std::make_unique<bootsim::ImxSdpSim>();
      imx->SetFingerprint(kImxFingerprint);
      p.serialPort = imx->path();
    } else {
      p.serialPort = dir_ / "no-such-port";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(UpdateDevice(store_.get(), &p), c.outcome);
    const std::string out = testing::internal::GetCapturedStdout();
    // The i.MX path always prints the fingerprint it read (0 when none).
    const bool imxTried = out.find("\tGot device fingerprint [ 00000000 00000000 ") != std::string::npos;
    EXPECT_EQ(imxTried, c.imxTried) << out;
    if (imx) {
      EXPECT_EQ(imx->JumpedTo(), 0x20000400u) << "the loader was started\n" << out;
    }
    if (lpc) {
      usleep(50000);
      EXPECT_EQ(lpc->Jumped(), c.outcome == CommandOutcome::Done);
    }
  }
}

}  // namespace
