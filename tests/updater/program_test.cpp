// The Updater program as users run it: its texts, the order of a run, and
// which failures mark the run failed, which end it at once and which do not
// count, with the store left as it was by a failed run.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lpc_isp_sim.h"
#include "store_snapshot.h"
#include "temp_dir.h"
#include "update_server_rig.h"
#include "updater_program.h"

namespace {

const std::vector<std::string> kUsage = {"banner.txt", "usage.txt"};
const std::vector<std::string> kHelp = {"banner.txt", "usage.txt", "help_parameters.txt", "help_samples.txt"};
const std::vector<std::string> kExtendedHelp = {"banner.txt", "usage.txt", "help_parameters.txt", "help_extended.txt",
                                                "help_samples.txt"};

class UpdaterProgram : public ::testing::Test {
 protected:
  korvusb::TestBed bed_{{}};
};

// Runs that only show texts: their output, status, and that they touch no store.
TEST_F(UpdaterProgram, TextsAndTheirExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;
    const char* err;
  } cases[] = {
      {{}, 0, kUsage, ""},
      {{"-h"}, 0, kHelp, ""},
      {{"--help"}, 0, kHelp, ""},
      {{"-X", "0", "-h"}, 0, kExtendedHelp, ""},
      {{"-h", "-X", "0"}, 0, kHelp, ""},
      {{"-D", "-h"}, 0, kHelp, ""},
      {{"-Y", "-h"}, 0, kHelp, "ERROR: Unhandled command: [-Y]\n"},
      {{"-h", "-Y"}, 0, kHelp, ""},
      {{"-Q"}, 0, kUsage, ""},
      {{"-d"}, 0, kUsage, ""},
      {{"-D=1"}, 0, kUsage, ""},
      {{"-l", "a message"}, 0, kUsage, ""},
      {{"-d", "0", "-D"}, 1, kUsage, "ERROR: Invalid serial number obtained from argument [0]\n"},
      {{"-t", "usb", "-D"}, 1, kUsage,
       "ERROR: invalid transport type:[usb]\nMust be one of the following: USB, TCPIP, RECOVER\n"},
      {{"-Y", "-D"}, 1, kUsage, "ERROR: Unhandled command: [-Y]\n"},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const std::string& a : c.args) where += a + " ";
    SCOPED_TRACE(where);
    TempDir home;
    const UpdaterRun run = RunUpdater(bed_, home.path(), c.args);
    EXPECT_EQ(run.status, c.status);
    ExpectGolden(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(StoreSnapshot(home.path()).empty()) << "nothing is created";
  }
}

// -Z reaches the store and ends quietly; -l writes one line into the
// store's history before the commands run.
TEST_F(UpdaterProgram, StorePreparationAndHistoryMessage) {
  TempDir home;
  UpdaterRun run = RunUpdater(bed_, home.path(), {"-Z", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const std::string root = home / ".tessivar/updater";
  struct stat info {};
  ASSERT_EQ(stat((home / ".tessivar").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadAll(root + "/.history"), "");

  run = RunUpdater(bed_, home.path(), {"-C", "-l", "bench 3 rewired"});
  EXPECT_EQ(run.status, 0);
  // The message is logged before -C checks its (here empty) file name.
  EXPECT_EQ(run.out, "LOGGING ==> bench 3 rewired\n\t\t: *** invalid file format ***, SERIAL NUMBER NOT VERIFIED\n");
  EXPECT_EQ(Masked(ReadAll(root + "/.history"), home.path()), "<time> | bench 3 rewired\n");
}

// The parse summary follows the last word, whichever word activated it.
TEST_F(UpdaterProgram, ParseSummaryUnderDebugMask) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-X", "0x10000", "-Z", "1", "extra"},
                                               std::vector<std::string>{"-Z", "1", "extra", "-X", "0x10000"}}) {
    TempDir home;
    const UpdaterRun run = RunUpdater(bed_, home.path(), args);
    EXPECT_EQ(run.status, 0);
    std::string expected = std::string("\nApplication parameters:[Updater]\n\t[") + UPDATER_PROGRAM + "]\n";
    for (const std::string& word : args) {
      if (word != "extra") expected += "\t[" + word + "]\n";
    }
    expected += "\t[extra]\n";
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  }
}

// The failures of a run: which mark it failed (later commands still run),
// which end it at once, which do not count. A later command shows whether
// the run went on; the store is as it was before a failed run.
TEST_F(UpdaterProgram, FailureTable) {
  TempDir dir;
  UpdateServer::Options options;
  options.catalogueJson = R"({"devices": {}})";
  UpdateServer server(dir, options);
  ASSERT_TRUE(server.ready()) << server.errors();
  bootsim::LpcIspSim answering;
  bootsim::LpcFaults silent;
  silent.silentSync = true;
  bootsim::LpcIspSim mute(silent);
  bootsim::LpcFaults idRefused;
  idRefused.failCommand = 'N';
  idRefused.failCode = 19;
  bootsim::LpcIspSim refusing(idRefused);
  bootsim::LpcFaults idSilent;
  idSilent.silentDeviceId = true;
  bootsim::LpcIspSim idMute(idSilent);
  // Identification words that are no 32-bit words, or one line too many.
  bootsim::LpcFaults idFar;
  idFar.idLines = {"99999999999", "0", "0", "0"};
  bootsim::LpcIspSim idTooLarge(idFar);
  bootsim::LpcFaults idSigned;
  idSigned.idLines = {"-1", "0", "0", "0"};
  bootsim::LpcIspSim idNegative(idSigned);
  bootsim::LpcFaults idShifted;
  idShifted.idLines = {"0", "1", "2", "3", "4"};
  bootsim::LpcIspSim idExtraLine(idShifted);
  ASSERT_FALSE(answering.path().empty());
  const char* const kNoId = "Getting NXP device fingerprint:\nERROR ==> Could not read the device's identification\n";

  const char* const kLater = "Error: Cannot locate information for specfic serial number [00001234]\n";
  enum Effect { NotMarked, Marked, EndsAtOnce };
  const struct {
    const char* name;
    std::vector<std::string> args;
    Effect effect;
    const char* message;  // in standard output or standard error
    const char* later;    // output of a later command of the run, if it has one
  } cases[] = {
      {"parse error", {"-r", "g1", "-I", "-d", "1234"}, EndsAtOnce,
       "ERROR: Invalid router serial number obtained from argument [g1]\n", kLater},
      {"-N without -s", {"-N", "-I", "-d", "1234"}, Marked,
       "Getting NXP device fingerprint:\n\tERROR ==> Must specify the serial port used for connecting\n\n", kLater},
      {"-N port that does not open", {"-N", "-s", dir / "no-such-port", "-I", "-d", "1234"}, EndsAtOnce,
       "ERROR ==> Could not open serial port\n", kLater},
      {"-N device that does not sync", {"-N", "-s", mute.path(), "-I", "-d", "1234"}, EndsAtOnce,
       "ERROR ==> Could not communicate with device over serial port\n", kLater},
      {"-N ID read refused", {"-N", "-s", refusing.path(), "-I", "-d", "1234"}, EndsAtOnce, kNoId, kLater},
      {"-N ID read unanswered", {"-N", "-s", idMute.path(), "-I", "-d", "1234"}, EndsAtOnce, kNoId, kLater},
      {"-N ID word over 32 bits", {"-N", "-s", idTooLarge.path(), "-I", "-d", "1234"}, EndsAtOnce, kNoId, kLater},
      {"-N negative ID word", {"-N", "-s", idNegative.path(), "-I", "-d", "1234"}, EndsAtOnce, kNoId, kLater},
      {"-N extra line before the ID words", {"-N", "-s", idExtraLine.path(), "-I", "-d", "1234"}, EndsAtOnce, kNoId,
       kLater},
      {"-N reads the identifier", {"-N", "-s", answering.path(), "-I", "-d", "1234"}, NotMarked,
       "Getting NXP device fingerprint:\n\t[ 1A2B3C4D 11111111 22222222 33333333 ]\n", kLater},
      {"-I without -d", {"-I", "-B"}, Marked,
       "Error: Must supply a specfic serial number [\"-d\"] to list device information\n"
       "Error must supply a serial number for the List Builds command\n",
       "Error must supply a serial number for the List Builds command\n"},
      {"-I of an unknown device", {"-I", "-d", "1234"}, NotMarked, kLater, nullptr},
      {"-B without -d", {"-B", "-Z", "0"}, NotMarked, "Error must supply a serial number for the List Builds command\n",
       nullptr},
      {"-B through a router without module number", {"-B", "-d", "1234", "-r", "5678", "-I"}, NotMarked,
       "Error: Getting Build list for networked device requires router serial number, device serial number, and "
       "device module number.\n", nullptr},
      {"-B without a build list", {"-I", "-B", "-d", "1234", "-u", server.url()}, Marked,
       "\nBuild List for device[00001234]:\nError getting build information from the Tessivar Update Server.\n", nullptr},
      {"-D of a device that does not answer", {"-D", "-t", "USB", "-d", "1234", "-I"}, NotMarked,
       "    00001234  [Error connecting: Not found]\n", "\tSettings for device:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ASSERT_EQ(RunUpdater(bed_, home.path(), {"-Z", "1"}).status, 0);
    const auto before = StoreSnapshot(home.path());
    const UpdaterRun run = RunUpdater(bed_, home.path(), c.args);
    EXPECT_EQ(run.status, c.effect == NotMarked ? 0 : 1);
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    if (c.later != nullptr) {
      EXPECT_EQ(run.out.find(c.later) != std::string::npos, c.effect != EndsAtOnce) << run.out;
    }
    if (c.effect != NotMarked) {
      EXPECT_EQ(StoreSnapshot(home.path()), before);
    }
  }
}

// The store cannot be made: the run ends at once, with the reason under -X.
TEST_F(UpdaterProgram, StoreThatCannotBeMadeEndsTheRun) {
  TempDir dir;
  std::ofstream(dir / "plain-file") << "not a directory";
  const UpdaterRun run = RunUpdater(bed_, dir / "plain-file", {"-X", "0x10000", "-I", "-d", "1234"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Updater: FailedaDirectory_Ensure(" + (dir / "plain-file") + "/.tessivar)==> "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Error: Cannot locate"), std::string::npos);
}

}  // namespace
