// The updater's command-line grammar, one table of command lines: what each
// leaves in Parameters, what the parse prints and whether it failed.

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "Log.h"
#include "Options.h"

namespace {

// Runs get_params over a table of command lines and compares the whole result, not just the field
// a row is about. A row's words get a program path in front and become an argv. The Parameters
// that come back are compared field by field with defaults changed by the row's function, and the
// captured output with the row's texts. The parse can also set the global Log::package_bitmask, so
// the tests that pass -X clear it before each parse and once more at the end. Two smaller tests
// check that mask and the program name taken from argv[0].
struct GrammarCase {
  std::vector<std::string> words;  // after the program path
  // Not implied by err: "-X 3z" and "-Y -h" both expect an error text and still 0.
  int result;                      // of get_params
  // Null also serves rows that fail, such as "-d 0", where the rejected value leaves the default
  // in place.
  void (*expect)(Parameters&);     // changes from the defaults; null: none
  // Compared as a whole, so "" demands silence; it does not mean "don't care".
  const char* out;                 // standard output of the parse
  const char* err;                 // standard error of the parse
};

// A new field in Parameters is checked only once it has a line here. The where text names the row,
// since all rows fail on the same source lines.
void ExpectSameParameters(const Parameters& got, const Parameters& want, const std::string& where) {
  EXPECT_EQ(got.commands, want.commands) << where;
  // Only the low 32 bits count: 1FFFFFFFF is expected as 0xFFFFFFFF, while 100000000, whose low 32
  // bits are 0, is refused just like 0.
  EXPECT_EQ(got.serialNumber, want.serialNumber) << where;
  EXPECT_EQ(got.routerSerialNumber, want.routerSerialNumber) << where;
  EXPECT_EQ(got.transport, want.transport) << where;
  // Checked apart from the value: "-t usb" is refused with transport 0 and still counts as given.
  EXPECT_EQ(got.transportGiven, want.transportGiven) << where;
  EXPECT_EQ(got.serialPort, want.serialPort) << where;
  EXPECT_EQ(got.baudRate, want.baudRate) << where;
  EXPECT_EQ(got.moduleNumber, want.moduleNumber) << where;
  EXPECT_EQ(got.birdFile, want.birdFile) << where;
  EXPECT_EQ(got.historyMessage, want.historyMessage) << where;
  // A text that has been through a 32-bit number: 0099 becomes 99, 12ab becomes 0, and 4294967297,
  // which is 2^32 + 1, becomes 1.
  EXPECT_EQ(got.buildNumber, want.buildNumber) << where;
  EXPECT_EQ(got.echoBytes, want.echoBytes) << where;
  EXPECT_EQ(got.serverUrl, want.serverUrl) << where;
  EXPECT_EQ(got.programName, want.programName) << where;
  EXPECT_EQ(got.overrideModelCheck, want.overrideModelCheck) << where;
  EXPECT_EQ(got.debugMask, want.debugMask) << where;
  // "-X 0" leaves debugMask at its default, so this flag alone tells it from a line without -X.
  EXPECT_EQ(got.debugMaskGiven, want.debugMaskGiven) << where;
  EXPECT_EQ(got.helpRequested, want.helpRequested) << where;
}

// The summary rows spell out this path and its last part, so they must change along with it.
const char* const kProgram = "/opt/korvane/bin/Updater";
const char* const kBadSerial = "ERROR: Invalid serial number obtained from argument [%s]\n";

// ORs the bit in, so commands given before -h survive: "-D -h" expects CMD_DISCOVER and CMD_HELP
// together.
void Help(Parameters& p) {
  p.commands |= CMD_HELP;
  p.helpRequested = true;
}

// Rows do not depend on each other, but the words within a row do: the '0x' prefix is reported
// only where "-X 1" comes before the serial number, and the same prefix without it is dropped
// silently.
const GrammarCase kCases[] = {
    // No words: the defaults.
    {{}, 0, nullptr, "", ""},
    // Help ends the parse: later words are never seen, earlier errors no longer count.
    {{"-D", "-h"}, 0, [](Parameters& p) { p.commands = CMD_DISCOVER; Help(p); }, "", ""},
    {{"-X", "0", "-h"}, 0, [](Parameters& p) { p.debugMaskGiven = true; Help(p); }, "", ""},
    {{"-h", "-X", "0"}, 0, Help, "", ""},
    {{"-Y", "-h"}, 0, Help, "", "ERROR: Unhandled command: [-Y]\n"},
    {{"-h", "-Y"}, 0, Help, "", ""},
    {{"-H"}, 0, Help, "", ""},
    {{"--help"}, 0, Help, "", ""},
    {{"--he"}, 0, Help, "", ""},
    {{"-Y"}, 1, nullptr, "", "ERROR: Unhandled command: [-Y]\n"},
    // Options in error are skipped silently.
    {{"-Q"}, 0, nullptr, "", ""},
    {{"-D", "-d"}, 0, [](Parameters& p) { p.commands = CMD_DISCOVER; }, "", ""},
    {{"-D=1"}, 0, nullptr, "", ""},
    {{"-h=1"}, 0, nullptr, "", ""},
    {{"-d", "-D"}, 0, [](Parameters& p) { p.commands = CMD_DISCOVER; }, "", ""},
    {{"-f", "-G", "x.bird"}, 0, [](Parameters& p) { p.commands = CMD_GET_BUILD; }, "", ""},
    {{"-"}, 0, nullptr, "", ""},          // a beginning of every row
    {{"-OVERRIDEX"}, 0, nullptr, "", ""},  // longer than its row
    // Shortened options.
    {{"-OVER"}, 0, [](Parameters& p) { p.overrideModelCheck = true; }, "", ""},
    {{"-O"}, 0, [](Parameters& p) { p.overrideModelCheck = true; }, "", ""},
    {{"-OVERRIDE"}, 0, [](Parameters& p) { p.overrideModelCheck = true; }, "", ""},
    // Commands accumulate.
    {{"-B", "-D", "-G", "-I", "-U", "-N", "-C", "-D"},
     0,
     [](Parameters& p) {
       // -D appears twice in the words and once here; a repeated command sets the same bit again.
       p.commands = CMD_LIST_BUILDS | CMD_DISCOVER | CMD_GET_BUILD | CMD_INFO | CMD_UPDATE | CMD_NXP_ID | CMD_CHECK;
     },
     "",
     ""},
    {{"-Z", "anything"}, 0, [](Parameters& p) { p.commands = CMD_NONE; }, "", ""},
    // Serial numbers.
    {{"-d", "0x40F5849A"}, 0, [](Parameters& p) { p.serialNumber = 0x40F5849A; }, "", ""},
    {{"-d=40F5849A"}, 0, [](Parameters& p) { p.serialNumber = 0x40F5849A; }, "", ""},
    {{"-d", "40f5849a"}, 0, [](Parameters& p) { p.serialNumber = 0x40F5849A; }, "", ""},
    {{"-X", "1", "-d", "0X1F"},
     0,
     [](Parameters& p) {
       p.serialNumber = 0x1F;
       p.debugMask = 1;
       p.debugMaskGiven = true;
     },
     "Discarding '0x' serial number prefix\n",
     ""},
    {{"-d", "1FFFFFFFF"}, 0, [](Parameters& p) { p.serialNumber = 0xFFFFFFFF; }, "", ""},
    {{"-d", "0"}, 1, nullptr, "", "ERROR: Invalid serial number obtained from argument [0]\n"},
    {{"-d", "xyz"}, 1, nullptr, "", "ERROR: Invalid serial number obtained from argument [xyz]\n"},
    {{"-d", "0x"}, 1, nullptr, "", "ERROR: Invalid serial number obtained from argument []\n"},
    {{"-d="}, 1, nullptr, "", "ERROR: Invalid serial number obtained from argument []\n"},
    {{"-d", "100000000"}, 1, nullptr, "", "ERROR: Invalid serial number obtained from argument [100000000]\n"},
    {{"-d", "12 34"}, 1, nullptr, "", "ERROR: Invalid serial number obtained from argument [12 34]\n"},
    {{"-d", "5", "-d", "6"}, 0, [](Parameters& p) { p.serialNumber = 6; }, "", ""},
    {{"-r", "0xD272031D"}, 0, [](Parameters& p) { p.routerSerialNumber = 0xD272031D; }, "", ""},
    {{"-X", "1", "-r", "0xD2"},
     0,
     [](Parameters& p) {
       p.routerSerialNumber = 0xD2;
       p.debugMask = 1;
       p.debugMaskGiven = true;
     },
     "Discarding '0x' router serial number prefix\n",
     ""},
    {{"-r", "g1"}, 1, nullptr, "", "ERROR: Invalid router serial number obtained from argument [g1]\n"},
    // Transports: prefixes, case-sensitive.
    {{"-t", "TCPIP"}, 0, [](Parameters& p) { p.transport = TCPIP; p.transportGiven = true; }, "", ""},
    {{"-t", "TCP"}, 0, [](Parameters& p) { p.transport = TCPIP; p.transportGiven = true; }, "", ""},
    {{"-t", "USB"}, 0, [](Parameters& p) { p.transport = USB; p.transportGiven = true; }, "", ""},
    {{"-t", "RECOVERY"}, 0, [](Parameters& p) { p.transport = RECOVER; p.transportGiven = true; }, "", ""},
    {{"-t", "usb"},
     1,
     [](Parameters& p) { p.transport = 0; p.transportGiven = true; },
     "",
     "ERROR: invalid transport type:[usb]\nMust be one of the following: USB, TCPIP, RECOVER\n"},
    // Numbers that never fail.
    {{"-b", "12ab"}, 0, [](Parameters& p) { p.buildNumber = "0"; }, "", ""},
    {{"-b", "0099"}, 0, [](Parameters& p) { p.buildNumber = "99"; }, "", ""},
    {{"-b", "4294967297"}, 0, [](Parameters& p) { p.buildNumber = "1"; }, "", ""},
    {{"-o", "fast"}, 0, [](Parameters& p) { p.baudRate = 0; }, "", ""},
    {{"-o", "9600"}, 0, [](Parameters& p) { p.baudRate = 9600; }, "", ""},
    // Texts and flags with values.
    {{"-f", "a.bird", "-s", "/dev/ttyUSB0", "-l", "first", "-l", "second", "-u", "http://127.0.0.1:9/cgi/u"},
     0,
     [](Parameters& p) {
       p.birdFile = "a.bird";
       p.serialPort = "/dev/ttyUSB0";
       // A repeated -l replaces the earlier text and does not append to it.
       p.historyMessage = "second";
       p.serverUrl = "http://127.0.0.1:9/cgi/u";
     },
     "",
     ""},
    {{"-e", "0"}, 0, [](Parameters& p) { p.echoBytes = true; }, "", ""},
    {{"-e"}, 0, nullptr, "", ""},
    {{"-k", "APP.log"}, 0, nullptr, "", ""},
    // The package mask.
    {{"-X", "3z"},
     0,
     [](Parameters& p) {
       // The digits before the z are kept here despite the error, but the mask test below expects
       // the active mask to stay 0 for the same words.
       p.debugMask = 3;
       p.debugMaskGiven = true;
     },
     "",
     "ERROR: Invalid format for \"-X\" parameter, unprocessed characters [z]\n"},
    // The parse summary, after the last word, with ignored words behind the options.
    {{"-X", "0x10000", "-D"},
     0,
     [](Parameters& p) {
       p.commands = CMD_DISCOVER;
       // The summary is expected with this bit set; the rows with mask 1 or 3 print none.
       p.debugMask = 0x10000;
       p.debugMaskGiven = true;
     },
     "\nApplication parameters:[Updater]\n\t[/opt/korvane/bin/Updater]\n\t[-X]\n\t[0x10000]\n\t[-D]\n",
     ""},
    {{"stray", "-D", "-X=65536", "-d", "7", "last"},
     0,
     [](Parameters& p) {
       // The stray word in front does not end the parse: the options behind it still take effect.
       p.commands = CMD_DISCOVER;
       p.serialNumber = 7;
       // 65536 in decimal is the same bit as 0x10000 in the row above.
       p.debugMask = 0x10000;
       p.debugMaskGiven = true;
     },
     "\nApplication parameters:[Updater]\n\t[/opt/korvane/bin/Updater]\n\t[-D]\n\t[-X=65536]\n\t[-d]\n\t[7]\n"
     "\t[stray]\n\t[last]\n",
     ""},
};

TEST(UpdaterOptions, GrammarTable) {
  for (const GrammarCase& c : kCases) {
    std::string where = "words:";
    for (const std::string& w : c.words) where += " [" + w + "]";
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), kProgram);
    std::vector<char*> argv;
    // Pointers are taken only after the insert above, which moves the strings and would leave
    // earlier pointers dangling.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // A mask left by the previous row would make this one print more: "-r 0xD272031D" expects
    // silence although earlier rows set bit 1.
    Log::package_bitmask = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Parameters got;
    // The count comes from words, because argv also holds the closing null.
    const int result = get_params(static_cast<int>(words.size()), argv.data(), &got);
    fflush(stdout);
    fflush(stderr);
    // Both captures end before the first EXPECT, so that failure messages reach the real output.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    Parameters want;
    // Expected in every row, even where the parse returns 1.
    want.programName = "Updater";
    if (c.expect != nullptr) c.expect(want);
    EXPECT_EQ(result, c.result) << where;
    ExpectSameParameters(got, want, where);
    EXPECT_EQ(out, c.out) << where;
    EXPECT_EQ(err, c.err) << where;
  }
  Log::package_bitmask = 0;
}

// A valid mask is active for the rest of the parse; a malformed one is not.
TEST(UpdaterOptions, MaskIsActivatedOnlyWhenWellFormed) {
  const struct {
    std::vector<std::string> words;
    // 20 is read as decimal, and repeated masks add up: 0x2 and 0x4 give 0x6.
    uint32_t active;
  } cases[] = {
      {{"-X", "0x10001"}, 0x10001},
      {{"-X", "20"}, 20},
      {{"-X", "3z"}, 0},
      {{"-X", "0x2", "-X", "0x4"}, 0x6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "Updater");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The 0 expected for "3z" proves something only if the mask of the row before is gone.
    Log::package_bitmask = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Parameters p;
    get_params(static_cast<int>(argv.size()), argv.data(), &p);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Log::package_bitmask, c.active) << c.words[1];
  }
  // The mask is global and would otherwise carry the last row's 0x6 into later tests.
  Log::package_bitmask = 0;
}

// Both separators count on any platform, the extension stays, and a path ending in a separator
// gives an empty name.
TEST(UpdaterOptions, ProgramNameIsTheLastPartOfEitherPathStyle) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"Updater", "Updater"}, {"./bin/Updater", "Updater"}, {"C:\\tools\\Updater.exe", "Updater.exe"},
               {"dir/", ""}};
  for (const auto& c : cases) {
    std::string path = c.path;
    char* argv[] = {path.data(), nullptr};
    Parameters p;
    get_params(1, argv, &p);
    EXPECT_EQ(p.programName, c.name) << c.path;
  }
}

}  // namespace
