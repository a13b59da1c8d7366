// Discovery of devices and their lines in the -D table.

#include "DiscoverCommands.h"

#include <stdio.h>
#include <string.h>

#include "DeviceEntries.h"
#include "Log.h"
#include "aVersion.h"

namespace {

// A -D request runs from DiscoverCommand to Discover for directly linked devices or to
// DiscoverIndirect for modules behind a router. Both fill a DEVICE_INFO through DiscoverDeviceInfo
// and print it with PrintDeviceLine; only the direct path also records the device in its store
// entry. The functions share state on the NetworkClass they pass along: moduleAddress picks who is
// asked, replyTimeoutMs how long to wait, and lastError tells how it went, so whoever changes the
// first two puts them back.
const uint32_t kApp = Log::DEBUG_APP;
const char* const kSingleHeader = "    Device    Module   Router  Model          Firmware Version\n";
// A format, not plain text: it needs one string argument, the heading of the address column, which
// may be empty.
const char* const kRouterHeader = "    Device    Module   Router  Model          Firmware Version   %-15s\n";
// Module addresses on a router's I2C network: even, below 254.
const uint8_t kFirstModule = 2;
const uint8_t kLastModule = 252;
// How long an address on the router's network may take to answer before it
// counts as empty: most addresses answer nothing, and each waits this long.
const uint32_t kModuleProbeMs = 150;

// "[a.b.c.d]" of an address kept in network order, bytes as stored.
std::string AddressText(uint32_t address) {
  // Reading the bytes in memory order gives the same text on little-endian and big-endian hosts,
  // with no swap.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  char text[24];
  snprintf(text, sizeof(text), "[%d.%d.%d.%d]", b[0], b[1], b[2], b[3]);
  return text;
}

// The device's TCP/IP address text, or empty over other transports.
std::string LinkAddressText(uint32_t transport, const NetworkClass& net) {
  if (transport != TCPIP || net.spec == nullptr) return "";
  return AddressText(net.spec->t.ip.ip_address);
}

// One line of the table: serial, module, router, model, version, build
// padded to ten columns, address text.
void PrintDeviceLine(const char* lead, uint32_t serial, uint8_t module, const DEVICE_INFO& info,
                     const std::string& address) {
  char build[16];
  snprintf(build, sizeof(build), "%u", info.build);
  // Build 1234 has 4 characters, so 6 blanks follow its bracket. The largest 32-bit build has 10
  // digits and gets none.
  int padding = 10 - static_cast<int>(strlen(build));
  if (padding < 0) padding = 0;
  Log::FPrintf(stdout, 0, "%s    %08X  %02X       %02X      %-12s %3d.%d.%d (%s)%*s %s\n", lead, serial, module,
               info.router, info.modelName.c_str(), info.major, info.minor, static_cast<int>(info.patch), build,
               padding, "", address.c_str());
}

// The entry of the serial, made (and its history told so) when missing.
UpdaterItemClass* EntryFor(UpdaterClass& store, uint32_t serial, uint32_t transport) {
  UpdaterItemClass* entry = store.Find(serial);
  if (entry != nullptr) return entry;
  entry = CreateNewDevice(store, serial, transport);
  // An entry can exist without a store, and then there is no history to write to. The result
  // itself may be null, so callers check both.
  if (entry != nullptr && entry->store != nullptr) {
    entry->store->history.Log(0, "Created new device directory for [%08X]\n", serial);
  }
  return entry;
}

}  // namespace

// The version request doubles as the presence probe and runs with the caller's timeout. The
// remaining requests get at least the normal timeout, and the caller's value is back on both ways
// out.
aErr DiscoverDeviceInfo(DEVICE_INFO* info, NetworkClass* net) {
  const uint32_t probeTimeout = net->replyTimeoutMs;
  aErr result = aErrNone;
  // Each request starts clean, so that its own failure is what it reports.
  auto ask = [&](auto request) {
    net->lastError = aErrNone;
    auto value = request();
    // A later success does not clear an earlier failure: if the build request fails and the model
    // request succeeds, the build's error is still returned.
    if (net->lastError != aErrNone) result = net->lastError;
    return value;
  };
  info->version = ask([&] { return net->GetVersion(); });
  // Only a timeout means nobody is there; after another error the remaining questions are still
  // asked. The fields not yet asked for keep what the caller put in them.
  if (result == aErrTimeout) return result;
  // Raised, never lowered: a short probe wait suits empty addresses, but a device known to be
  // present gets the usual time.
  if (net->replyTimeoutMs < NetworkClass::REPLY_TIMEOUT_MS) net->replyTimeoutMs = NetworkClass::REPLY_TIMEOUT_MS;
  info->build = ask([&] { return net->GetBuild(); });
  info->model = ask([&] { return net->GetModel(); });
  info->router = ask([&] { return net->GetRouterAddress(); });
  info->module = ask([&] { return net->GetModuleAddress(); });
  info->serialNumber = ask([&] { return net->GetSerialNumber(); });
  // Without this, a router scan would wait the longer time at each empty address after the first
  // module found.
  net->replyTimeoutMs = probeTimeout;
  info->major = static_cast<uint8_t>(aVersion_ParseMajor(info->version));
  info->minor = static_cast<uint8_t>(aVersion_ParseMinor(info->version));
  info->patch = aVersion_ParsePatch(info->version);
  info->modelName = NetworkClass::GetModelName(info->model);
  return result;
}

aErr DiscoverDevice(Parameters* p, uint32_t serial, UpdaterItemClass* entry) {
  NetworkClass net(INVALID);
  net.Connect(p->transport, serial, false);
  const aErr err = net.lastError;
  if (err != aErrNone) {
    if (err == aErrBusy || err == aErrPermission) {
      Log::FPrintf(stdout, 0, "    %08X  [Error connecting: %s] Device may be in use by another process.\n", serial,
                   NetworkClass::GetErrorText(err));
    } else {
      Log::FPrintf(stdout, 0, "    %08X  [Error connecting: %s]\n", serial, NetworkClass::GetErrorText(err));
    }
    net.Release();
    return err;
  }
  DEVICE_INFO info;
  DiscoverDeviceInfo(&info, &net);
  // The result of the questions is not checked, so a connected device gets its line even when it
  // reported no serial; it is then listed under the one asked for.
  const uint32_t shown = info.serialNumber != 0 ? info.serialNumber : serial;
  // Printed before the disconnect, because the address text is read from the live connection's
  // spec.
  PrintDeviceLine("", shown, net.moduleAddress, info, LinkAddressText(p->transport, net));
  net.Disconnect();
  net.Release();

  // A device that reports another serial, or none, must not overwrite the settings kept for this
  // one.
  if (info.serialNumber == serial && entry != nullptr && entry->store != nullptr) {
    KeyValueStore& settings = entry->store->settings;
    char version[32];
    // The padded major number stores 2.2.7 with two leading blanks; the settings reader trims them
    // when the file is loaded.
    snprintf(version, sizeof(version), "%3d.%d.%d", info.major, info.minor, static_cast<int>(info.patch));
    settings.Add("LINK_TYPE", NetworkClass::GetLinkName(p->transport));
    settings.AddHex("SERIAL_NUMBER", serial);
    settings.Add("MODULE_NUMBER", static_cast<int>(info.module));
    settings.Add("MODEL_NUMBER", static_cast<int>(info.model));
    settings.Add("MODEL_NAME", info.modelName.c_str());
    settings.Add("VERSIONx", version);
    settings.Save();
  }
  return net.lastError;
}

void Discover(Parameters p, UpdaterClass& store) {
  const char* link = NetworkClass::GetLinkName(p.transport);
  if (p.serialNumber != 0) {
    Log::FPrintf(stdout, 0, "Discovering Device [%08X] [%s]:\n", p.serialNumber, link);
    Log::FPrintf(stdout, 0, "%s", kSingleHeader);
    // The entry is found or made before the connection is tried, so it does not depend on the
    // device answering.
    UpdaterItemClass* entry = EntryFor(store, p.serialNumber, p.transport);
    DiscoverDevice(&p, p.serialNumber, entry);
    return;
  }
  const char* addressHead = p.transport == TCPIP ? "IP address" : "";
  Log::FPrintf(stdout, 0, "Discovering %s Devices:\n", link);
  Log::FPrintf(stdout, 0, "    Device    Module   Router  Model          Firmware Version    %-15s\n", addressHead);
  NetworkClass net(INVALID);
  net.Discover(p.transport == USB || p.transport == TCPIP ? static_cast<linkType>(p.transport) : INVALID);
  // With the debug bit set, the raw scan records are listed first. Version and build show as zeros
  // there because no device has been asked yet.
  if ((Log::package_bitmask & kApp) != 0) {
    for (uint32_t i = 0; i < net.deviceCount; i++) {
      const NetworkDeviceRecord& d = net.devices[i];
      Log::FPrintf(stdout, kApp, "    %08X  %02X       %02X      %-12s %3d.%d.%d (%d) %s\n", d.serialNumber, d.module,
                   d.router, NetworkClass::GetModelName(d.model), 0, 0, 0, 0, "");
    }
    Log::FPrintf(stdout, kApp, "\n");
    Log::FPrintf(stdout, kApp, "Discovering Devices [%s]:\n", link);
    Log::FPrintf(stdout, kApp, kRouterHeader, p.transport == TCPIP ? "[IP address]" : "");
  }
  for (uint32_t i = 0; i < net.deviceCount; i++) {
    // The scan's net only supplies the serials; DiscoverDevice opens a connection of its own for
    // each.
    const uint32_t serial = net.serials[i];
    UpdaterItemClass* entry = EntryFor(store, serial, p.transport);
    if (entry != nullptr && entry->store != nullptr && !p.historyMessage.empty()) {
      entry->store->history.Log(0, "%s", p.historyMessage.c_str());
    }
    DiscoverDevice(&p, serial, entry);
  }
}

void DiscoverIndirect(Parameters p) {
  if (!p.transportGiven) {
    NetworkClass finder(INVALID);
    finder.DiscoverLinkType(p.routerSerialNumber);
    // p is a copy, so the transport found here stays local to this call.
    if (finder.transport != INVALID) {
      p.transport = finder.transport;
    } else {
      Log::FPrintf(stdout, 0, "Error could not discover the device on either USB or TCPIP.\n");
    }
  }
  Log::FPrintf(stdout, 0, "Discovering Network Devices from [%08X] via [%s]:\n", p.routerSerialNumber,
               NetworkClass::GetLinkName(p.transport));
  Log::FPrintf(stdout, 0, kRouterHeader, p.transport == TCPIP ? "[IP address]" : "");
  Log::FPrintf(stdout, kApp, "Connecting to [%08X] ...", p.routerSerialNumber);
  NetworkClass net(INVALID);
  net.Connect(p.transport, p.routerSerialNumber, false);
  if (net.lastError != aErrNone) {
    net.Release();
    return;
  }
  Log::FPrintf(stdout, kApp, " connected\n");
  const std::string address = LinkAddressText(p.transport, net);
  // The loop overwrites moduleAddress, so the router's own address is kept for the end.
  const uint8_t routerModule = net.moduleAddress;
  net.SetRouteToMe(1);
  net.replyTimeoutMs = kModuleProbeMs;
  // Even addresses 2 to 252 make 126 probes; at 150 ms each, an empty network takes about 19
  // seconds.
  for (unsigned module = kFirstModule; module <= kLastModule; module += 2) {
    net.moduleAddress = static_cast<uint8_t>(module);
    Log::FPrintf(stdout, kApp, "\rtrying to connect to module: %d    ", module);
    // Made anew each round, so nothing from the previous module can show up in this one's line.
    DEVICE_INFO info;
    if (DiscoverDeviceInfo(&info, &net) == aErrTimeout) continue;
    // The carriage return writes the line over the progress text. The module column shows the
    // address that was asked, not the one the module reports.
    PrintDeviceLine("\r", info.serialNumber, static_cast<uint8_t>(module), info, address);
  }
  net.replyTimeoutMs = NetworkClass::REPLY_TIMEOUT_MS;
  // The router's address goes back before the routing is switched off, so that this call is made
  // with the same address as the one that switched it on.
  net.moduleAddress = routerModule;
  net.SetRouteToMe(0);
  Log::FPrintf(stdout, kApp, "\rcompleted looking for network devices %30s", "");
  net.Disconnect();
  net.Release();
}

void DiscoverCommand(const Parameters& p, UpdaterClass& store) {
  // The router takes precedence: with its serial given, a device serial is not looked at.
  if (p.routerSerialNumber != 0) {
    DiscoverIndirect(p);
  } else if (p.serialNumber == 0 && !p.transportGiven) {
    Parameters copy = p;
    copy.transport = USB;
    Discover(copy, store);
    Log::FPrintf(stdout, 0, "\n");
    copy.transport = TCPIP;
    Discover(copy, store);
    Log::FPrintf(stdout, 0, "\n");
  } else {
    Discover(p, store);
  }
}
