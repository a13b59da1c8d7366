// The device listing (-I) and the build listing (-B).

#include "ListCommands.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BirdFileClass.h"
#include "DeviceEntries.h"
#include "KorvaneNetwork.h"
#include "Log.h"
#include "RegularFile.h"
#include "ServerCommClass.h"
#include "UsageTexts.h"

namespace {

using Tessivar::Updater::ServerCommClass;

// Prints what is known locally about a device, or what the server offers for it. ShowDeviceCommand
// looks the serial number up in the store, lets DisplayDevice print settings and files, and then
// copies out the history. ListBuildsCommand does not touch the store; it checks its parameters and
// asks the server. Stored and received text goes through Log::Printable before it reaches the
// console. The returned CommandOutcome tells the caller whether to mark the run as failed.
const int kReplyCapacity = 0xFA000;
// Size of the buffer for one read of the history; longer lines arrive in pieces.
const size_t kHistoryLine = 2048;

// Whether the file there can be read: a regular file that opens, or no
// file at all (its status says so). A FIFO would hold the listing for
// ever: anything else is warned of and listed as unreadable.
bool Readable(const std::string& path) {
  const int fd = OpenRegularFile(path);
  // errno must be read directly after the failed open, before another call can change it.
  if (fd < 0) return errno == ENOENT;
  close(fd);
  return true;
}

const char* const kUnreadable = "*** unreadable file ***";

}  // namespace

// Prints one entry in a fixed order, leaving out settings that are not recorded. Returns without
// output when the entry or its store is null.
void DisplayDevice(UpdaterItemClass* entry, Parameters& p) {
  if (entry == nullptr || entry->store == nullptr) return;
  UpdaterClass& device = *entry->store;
  KeyValueStore& settings = device.settings;
  Log::FPrintf(stdout, 0, "\n");
  // The fallback stands in when no serial number is recorded, and it is then also used for the
  // availability check and the file status.
  const uint32_t serial = settings.GetHex("SERIAL_NUMBER", 0x7FFFFFFF);
  // The transport is tested first, so a number outside these two link types, such as RECOVER, is
  // never cast and looked up.
  const bool present =
      (p.transport == USB || p.transport == TCPIP) && NetworkClass::IsAvailable(static_cast<linkType>(p.transport), serial);
  Log::FPrintf(stdout, 0, "\tSettings for device:\n");
  Log::FPrintf(stdout, 0, "\t%c[%s]\n", present ? '*' : ' ', Log::Printable(entry->name).c_str());
  // The firmware version: FIRMWARE when something recorded it, else the
  // version discovery recorded.
  std::string firmware = settings.GetString("FIRMWARE", "");
  if (firmware.empty()) {
    firmware = settings.GetString("VERSIONx", "");
    // Strips leading spaces; a value made only of spaces becomes empty and prints no firmware
    // line.
    firmware.erase(0, firmware.find_first_not_of(' ') == std::string::npos ? firmware.size() : firmware.find_first_not_of(' '));
  }
  if (!firmware.empty()) Log::FPrintf(stdout, 0, "\t  Firmware: %s\n", Log::Printable(firmware).c_str());
  const std::string module = settings.GetString("MODULE_NUMBER", "");
  if (!module.empty()) Log::FPrintf(stdout, 0, "\t  Module: %s\n", Log::Printable(module).c_str());
  // -1 marks a missing model: the line is left out, but the value is still passed on to
  // BirdFileStatus.
  const int model = settings.GetInt("MODEL_NUMBER", -1);
  if (model >= 0) {
    Log::FPrintf(stdout, 0, "\t  Model: %d [%s]\n", model, NetworkClass::GetModelName(static_cast<uint8_t>(model & 0xFF)));
  }
  const std::string lastVersion = settings.GetString("LAST_TRANSFER_VERSION", "");
  if (!lastVersion.empty()) Log::FPrintf(stdout, 0, "\t  Version of Last Update: %s\n", Log::Printable(lastVersion).c_str());

  bool listed = false;
  for (const auto& item : device.items) {
    // Names starting with a dot are not listed as builds and do not count as listed either.
    if (item->name.empty() || item->name[0] == '.') continue;
    // The heading waits for the first build, so an entry without builds prints none.
    if (!listed) Log::FPrintf(stdout, 0, "\t  Builds:\n");
    listed = true;
    const std::string path = device.directoryPath + "/" + item->name;
    // Readable has to run first, because BirdFileStatus opening a FIFO could block.
    const std::string status =
        Readable(path) ? BirdFileStatus(path.c_str(), BirdStatusVariant::StoreFile, serial, model) : kUnreadable;
    Log::FPrintf(stdout, 0, "\t\t%s [%d bytes] %s\n", Log::Printable(item->name).c_str(), static_cast<int>(item->fileSize),
                 status.c_str());
  }
  // Falls back to the file given in the parameters only when the store listed no build. Its status
  // is checked against the requested serial number, not the recorded one.
  if (!listed && !p.birdFile.empty()) {
    const bool readable = Readable(p.birdFile);
    const std::string status =
        readable ? BirdFileStatus(p.birdFile.c_str(), BirdStatusVariant::OptionFile, p.serialNumber) : kUnreadable;
    // Built only for its dataLength; an unreadable path is not passed on, so it is not opened here
    // either.
    BirdFileClass bird(readable ? p.birdFile.c_str() : nullptr);
    Log::FPrintf(stdout, 0, "\t\t%s [%d bytes] %s\n", Log::Printable(p.birdFile).c_str(),
                 static_cast<int>(bird.dataLength), status.c_str());
  }
}

// A missing serial number marks the run as failed, while one that is simply not in the store ends
// as Done.
CommandOutcome ShowDeviceCommand(UpdaterClass& store, Parameters& p) {
  if (p.serialNumber == 0) {
    Log::FPrintf(stdout, 0, "Error: Must supply a specfic serial number [\"-d\"] to list device information\n");
    return CommandOutcome::MarkFailed;
  }
  UpdaterItemClass* entry = store.Find(p.serialNumber);
  if (entry == nullptr) {
    Log::FPrintf(stdout, 0, "Error: Cannot locate information for specfic serial number [%08X]\n", p.serialNumber);
    return CommandOutcome::Done;
  }
  DisplayDevice(entry, p);
  // DisplayDevice returns silently for a null store, so the check is needed again before the
  // history is reached.
  if (entry->store == nullptr) return CommandOutcome::Done;
  DeviceHistory& history = entry->store->history;
  char line[kHistoryLine];
  if (history.ReadFirstLine(line, sizeof(line)) == nullptr) return CommandOutcome::Done;
  Log::FPrintf(stdout, 0, "\tHistory for device [%s]:\n", Log::Printable(entry->name).c_str());
  // The first line is already in the buffer, hence the test at the end.
  do {
    // A line keeps its own newline; a piece of a longer line has none.
    std::string text = line;
    const bool ends = !text.empty() && text.back() == '\n';
    // Removed before Printable, which would turn the newline into the text \x0A, and put back by
    // the format below.
    if (ends) text.pop_back();
    // The history's own lines hold tabs (the settings block of an update).
    Log::FPrintf(stdout, 0, "\t\t%s%s", Log::Printable(text, false, true).c_str(), ends ? "\n" : "");
  } while (history.ReadNextLine(line, sizeof(line)) != nullptr);
  return CommandOutcome::Done;
}

// Parameter errors print a message and end as Done; only a failed server request returns
// MarkFailed.
CommandOutcome ListBuildsCommand(Parameters& p) {
  if (p.serialNumber == 0) {
    Log::FPrintf(stdout, 0, "Error must supply a serial number for the List Builds command\n");
    PrintShortUsage();
    return CommandOutcome::Done;
  }
  // A device behind a router is addressed by its module number as well, so a router serial number
  // without one is turned down.
  if (p.routerSerialNumber != 0 && p.moduleNumber == 0) {
    Log::FPrintf(stdout, 0,
                 "Error: Getting Build list for networked device requires router serial number, device serial "
                 "number, and device module number.\n");
    return CommandOutcome::Done;
  }
  ServerCommClass server(p.serverUrl.c_str(), kReplyCapacity);
  // The explicit connection is made only while server debugging is switched on; the build list is
  // requested in either case.
  if ((Log::package_bitmask & Log::DEBUG_ServerComm) != 0) server.Connect();
  Log::FPrintf(stdout, 0, "\nBuild List for device[%08X]:\n", p.serialNumber);
  std::vector<std::string> builds;
  std::vector<std::string> versions;
  if (!server.GetBuildList(p.serialNumber, builds, versions)) {
    Log::FPrintf(stdout, 0, "Error getting build information from the Tessivar Update Server.\n");
    return CommandOutcome::MarkFailed;
  }
  Log::FPrintf(stdout, 0, "\t%-15.15s\t%-15.15s\n", "Build", "Version");
  // Stops at the shorter list: three builds with two versions give two rows.
  for (size_t i = 0; i < builds.size() && i < versions.size(); i++) {
    // Each column is padded to 15 characters and cut there, which keeps the rows aligned.
    Log::FPrintf(stdout, 0, "\t%-15.15s\t%-15.15s\n", Log::Printable(builds[i]).c_str(),
                 Log::Printable(versions[i]).c_str());
  }
  Log::FPrintf(stdout, 0, "\n\n");
  return CommandOutcome::Done;
}
