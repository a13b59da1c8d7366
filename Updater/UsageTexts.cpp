// The updater's fixed console texts. The help is laid out from tables:
// an entry in 25 columns after 5 spaces, then "- " and its description.

#include "UsageTexts.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "Log.h"
#include "ServerCommClass.h"

namespace {

// Prints the program's fixed texts to standard output, each function on its own and without shared
// state, so the order on screen is the caller's. The help functions fill tables of entries or
// examples and hand them to two printers that do the column layout. The extended block also draws
// on live data: the default server address and the logging package table, so those parts follow
// their sources without an edit here.
const char* const kProgram = "Updater";
const char* const kVersion = "Version: 1.1 Feb  5 2021";
// Printed as "2.8.7". It is independent of the version text above, so changing one leaves the
// other as it is.
const int kRelease[3] = {2, 8, 7};
const char* const kNotice = "Firmware update and recovery for Korvane devices";

// One help entry: its text, up to five description lines (null ends them),
// and whether an empty line follows it.
struct HelpEntry {
  const char* entry;
  // Slots left out of an initializer are null, which ends the list. Five lines at most keep the
  // last slot free for that end mark.
  const char* lines[6];
  bool blankAfter;
};

// The text goes in as an argument, not as the format, so a percent sign in it prints as it stands.
void Out(const char* text) { Log::FPrintf(stdout, 0, "%s", text); }

void PrintEntries(const HelpEntry* entries, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const HelpEntry& e = entries[i];
    Log::FPrintf(stdout, 0, "     %-25s- %s\n", e.entry, e.lines[0]);
    // An empty string padded to 32 gives the indent: 5 spaces, 25 columns and the 2 characters of
    // "- " put continuation lines exactly under the first one.
    for (size_t l = 1; l < 6 && e.lines[l] != nullptr; l++) Log::FPrintf(stdout, 0, "%32s%s\n", "", e.lines[l]);
    if (e.blankAfter) Out("\n");
  }
}

// An example of block 3: the command line in 31 columns, then its lines.
struct Example {
  const char* command;
  // Four lines at most, plus the null that ends them.
  const char* lines[5];
};

void PrintExamples(const Example* examples, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // No dash separates the columns here, so a command needs to stay under 31 characters to keep a
    // gap. The longest one now, with the serial port, has 28 and leaves 3 spaces.
    Log::FPrintf(stdout, 0, "%-31s%s\n", examples[i].command, examples[i].lines[0]);
    for (size_t l = 1; l < 5 && examples[i].lines[l] != nullptr; l++) {
      Log::FPrintf(stdout, 0, "%31s%s\n", "", examples[i].lines[l]);
    }
    Out("\n");
  }
}

// "host:port" of the default update server, for the help of -u.
std::string DefaultServerHost() {
  std::string url = Tessivar::Updater::ServerCommClass::default_url;
  size_t start = url.find("://");
  // Without a scheme the host starts at 0; otherwise the 3 characters of the separator are
  // skipped.
  start = start == std::string::npos ? 0 : start + 3;
  // When no slash follows the host, find returns npos; the length is then huge and substr stops at
  // the end of the string.
  std::string host = url.substr(start, url.find('/', start) - start);
  // A port already in the address is kept. Otherwise a lower-case "https:" gets 443, and anything
  // else, including an address without a scheme, gets 80.
  if (host.find(':') == std::string::npos) host += url.compare(0, 6, "https:") == 0 ? ":443" : ":80";
  return host;
}

}  // namespace

void PrintBanner() {
  Log::FPrintf(stdout, 0, "%s [%s]\n[Korvane Release: %d.%d.%d]\n[%s]\n\n", kProgram, kVersion, kRelease[0], kRelease[1],
               kRelease[2], kNotice);
}

void PrintShortUsage() {
  // The pieces join into one format string with a single argument, so a literal percent sign added
  // to this text has to be doubled.
  Log::FPrintf(stdout, 0,
               "\nApplication Usage:\n%s <-B | -D | -G | -U > [-Hh | --help] [-b build_num]\n    [-d serial_num]\n"
               "    [-t transport] [-r router_serial]\n    [-s serial_port] [-o baud_rate]\n\n"
               "  Korvane Update and Maintenance Application\n    -H -h or --help for full usage information.\n\n",
               kProgram);
}

void PrintHelpBlock1() {
  static const HelpEntry kParameters[] = {
      {"-b <build number>", {"Build version of the firmware to transfer.", "[Default: latest version available]."}, false},
      {"-d <device>", {"Device serial number of the device to access."}, false},
      {"-t <transport type>", {"communications method [USB,TCP,RECOVER]."}, false},
      {"-r <router serial>", {"indirect connection through router device"}, false},
      {"-s <serial port>", {"name of serial port to use for recovery"}, false},
      {"-o <baud rate>", {"baud rate for serial port (2400, 4800, 9600,", "19200, 38400, 57600, 115200, 230400)"}, false},
  };
  // The -G and -U descriptions use all five lines, so a longer text there means enlarging
  // HelpEntry and the bound in PrintEntries.
  static const HelpEntry kCommands[] = {
      {"-B", {"list the Builds available for given device."}, true},
      {"-D", {"Discover devices that are currently connected."}, true},
      {"-G",
       {"Get build file from the Tessivar server and", "store on local machine for download to device.",
        "Must specify a specific device [\"-d\" option].", "Default is to obtain the latest build for the",
        "given device, override with \"-b\" option."},
       true},
      {"-U",
       {"Update the firmware on device specified.", "Must specify a specific device [\"-d\" option].",
        "Default is to download the latest build for the", "given device, override with \"-b\" option or",
        "specify specific BIRD file using \"-f\" option."},
       false},
      {"-H or -h", {"Display extended usage information."}, false},
  };
  Out("  Parameters to commands:\n");
  // The count comes from the array itself, so a new row needs no other change.
  PrintEntries(kParameters, sizeof(kParameters) / sizeof(kParameters[0]));
  Out("  Commands:\n");
  PrintEntries(kCommands, sizeof(kCommands) / sizeof(kCommands[0]));
  Out("\n");
}

void PrintHelpBlock2() {
  // The table below keeps a pointer into this string, so the string has to be built first and
  // outlive the printing. That is also why `parameters` is not static: a static table would hold a
  // dangling pointer after the first call.
  const std::string serverDefault = "Default: " + DefaultServerHost();
  const HelpEntry parameters[] = {
      {"-f <bird file>", {"Firmware file to be transferred to device."}, false},
      {"-e", {"echoing of bytes enabled during recovery."}, true},
      {"-l 'log message'", {"message to place in device history log"}, false},
      {"-k <filename>", {"log messages written into given filename", "Default:[APP.log]"}, false},
      {"-u <host:port>", {"The hostname and port of the update server", serverDefault.c_str()}, false},
  };
  static const HelpEntry kCommands[] = {
      {"-I",
       {"View stored device information.", "Must either use DISCOVER command [\"-D\"] or",
        "specify a specific device [\"-d\" option]."},
       true},
      {"-OVERRIDE",
       {"Override the model checks for BIRD firmware files.", "This option should only be used when authorized by",
        "Tessivar development engineers."},
       true},
      {"-N", {"Get NXP Serial number from a device, requires -s"}, true},
  };
  Out("  Extended Parameters:\n");
  PrintEntries(parameters, sizeof(parameters) / sizeof(parameters[0]));
  Out("  Extended Commands:\n");
  PrintEntries(kCommands, sizeof(kCommands) / sizeof(kCommands[0]));
  // -X lists the packages in four groups, each followed by an empty line.
  static const size_t kGroupEnds[] = {6, 9, 12, 14};
  // Printed by hand in the layout of PrintEntries, because its continuation lines come from the
  // logging table and can exceed five.
  Log::FPrintf(stdout, 0, "     %-25s- %s\n", "-X <BIT_MASK>", "Bitmask for Logging");
  size_t group = 0;
  for (size_t i = 0; i < Log::PACKAGE_COUNT; i++) {
    Log::FPrintf(stdout, 0, "%32s%-20s0x%08X\n", "", Log::PACKAGES[i].name, Log::PACKAGES[i].bit);
    // The check on `group` comes first and keeps the index inside the four ends when the table
    // holds more packages; those print without further empty lines.
    if (group < 4 && i + 1 == kGroupEnds[group]) {
      Out("\n");
      group++;
    }
  }
  // A table of its own, since this command is printed after the package list.
  static const HelpEntry kCheck[] = {{"-C", {"Check the given BIRDFILE"}, false}};
  PrintEntries(kCheck, 1);
  Out("\n");
}

void PrintHelpBlock3() {
  // The escaped apostrophes stay in the description column on purpose of layout: printf widths
  // count bytes, so a multi-byte character in a command would shift the text beside it.
  static const Example kExamples[] = {
      {"-D",
       {"Discover all devices connected by either USB or TCPIP.",
        "Records the device information into the settings for that device."}},
      {"-D -t USB",
       {"Discover all the devices connected by USB. Records the", "device information into the settings for that device."}},
      {"-D -t USB -d 0F5849A", {"Discover settings of the specific device (serial number 0x40F5849A)"}},
      {"-G -d 40F5849A",
       {"Get the latest firmware for the given device.",
        "Downloads the firmware file into the updater specific device directory."}},
      {"-U -d 40F5849A",
       {"Update the firmware on the specific device.", "Without other options, this command will try to locate",
        "the latest firmware version to be used for updating the device."}},
      {"-G -d 40F5849A -b 99528558",
       {"Get the specified build\u2019s firmware for the given device.",
        "Downloads the firmware file into the updater\u2019s specific",
        "device directory with the build number as the filename."}},
      {"-G -U -d 40F5849A",
       {"Get the latest firmware for the given device.", "Downloads the firmware file into the updater specific",
        "device directory. After download, update the firmware", "using the latest release."}},
      {"-U -t RECOVER -s /dev/serial",
       {"Update the firmware as described above, but uses the serial interface",
        "in communicating with the device to install the latest firmware."}},
  };
  static const Example kNetwork[] = {
      {"-D -r D272031D",
       {"Discover all devices connected to the I2C Korvane network", "of the given routing device D272031D."}},
  };
  Out(" Sample usage:\n\n");
  PrintExamples(kExamples, sizeof(kExamples) / sizeof(kExamples[0]));
  Out(" Sample usage for network discovery and updates:\n\n");
  // The count is a literal here, so a second network example is printed only once this number is
  // raised.
  PrintExamples(kNetwork, 1);
}
