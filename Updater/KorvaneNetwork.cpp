// The updater's device connection: discovery, connect and release, the
// system requests and the reply filters. The upgrade steps live in
// KorvaneUpgrade.cpp, the name tables in KorvaneNames.cpp.

#include "KorvaneNetwork.h"

#include <stdio.h>
#include <string.h>

#include "Log.h"
#include "ReplyRule.h"
#include "aTime.h"
#include "aVersion.h"

namespace {

const uint32_t sNet = Log::DEBUG_Network;
const uint32_t sDump = Log::DEBUG_Network_SR;
const uint32_t sMatch = Log::DEBUG_Network_Match;

// The bytes of a system request: the command, the option with a get or set bit added, the index
// flag, and for a set one value byte. kErrorFlag and kErrorReply share a value but are tested in
// different places, the first as a bit in byte 2 of a reply, the second as the whole of byte 0.
const uint8_t kSystemCommand = 0x03;
const uint8_t kIndexFlag = 0x20;
const uint8_t kGetFlag = 0x40;
const uint8_t kSetFlag = 0x80;
const uint8_t kSetReplyBits = 0xC0;
const uint8_t kErrorFlag = 0x80;
const uint8_t kErrorReply = 0x80;
const uint8_t kQueryAddress = 0xAD;

// System options the updater asks for or sets.
enum SystemOption : uint8_t {
  kRouter = 0x02,
  kVersion = 0x07,
  kModel = 0x08,
  kSerial = 0x09,
  kSave = 0x0A,
  kReset = 0x0B,
  kRouteToMe = 0x14,
};

const uint8_t kBuildCommand = 0x49;
const uint8_t kBuildQuery = 0xFF;

// Without a deadline, a device that never shows up costs 30 pauses of 100 ms, at least 3 seconds,
// on top of the lookups themselves.
const int kFindAttempts = 30;
const uint32_t kFindPauseMs = 100;
// 200 polls of 10 ms give a new link about 2 seconds to come up.
const int kRunningPolls = 200;
const uint32_t kRunningPollMs = 10;
const int kReconnectAttempts = 5;
// Pause after Save and Reset, which wait for no reply.
const uint32_t kAfterCommandMs = 25;
// Both bits must be set before Discover prints its table, because filling it means connecting to
// each device.
const uint32_t kDiscoverTableBits = Log::DEBUG_APP | Log::DEBUG_Network;

// The head text has to end with the opening bracket, since the closing one is printed here. The
// mask is tested first to spare the loop when dumping is off.
void sDumpPacket(const char* head, const aPacket* packet) {
  if ((Log::package_bitmask & sDump) == 0) return;
  Log::FPrintf(stdout, sDump, "%s", head);
  for (uint8_t i = 0; i < packet->length; i++) Log::FPrintf(stdout, sDump, "%02X ", packet->data[i]);
  Log::FPrintf(stdout, sDump, "]\n");
}

}  // namespace

// Touches no device. A zero link, a null spec and a zero deviceCount are the states that Connect
// and ConnectIndirect test to decide what still has to be done.
NetworkClass::NetworkClass(linkType t)
    : spec(nullptr),
      link(0),
      moduleAddress(0),
      lastError(aErrNone),
      serialNumber(0),
      transport(t),
      version(0),
      deviceCount(0),
      replyTimeoutMs(REPLY_TIMEOUT_MS),
      serials(),
      devices() {}

// The object owns both handles; the link goes first, as in Release.
NetworkClass::~NetworkClass() {
  if (link != 0) aLink_Destroy(&link);
  if (spec != nullptr) aLinkSpec_Destroy(&spec);
}

// Needs four readable bytes, highest first: 01 02 03 04 gives 0x01020304. Each byte is widened
// before shifting because a plain uint8_t would become a signed int, and a top byte of 0x80 or
// more would reach its sign bit.
uint32_t NetworkClass::ReadBigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// --- Connection ---

aErr NetworkClass::Connect(uint32_t t, uint32_t serial, bool indirect) { return Connect(t, serial, indirect, 0); }

// Finds the device, opens a link, waits for it to run, then checks that the device answers with
// the expected serial number. A specifier or link already held for the same serial is reused, so a
// repeated call skips those steps. The deadline is a time on the aTime_GetMonotonicMSTicks clock,
// with 0 for none; it bounds the search and the wait for the link, not the requests after them.
// The indirect argument only changes the log text.
aErr NetworkClass::Connect(uint32_t t, uint32_t serial, bool indirect, uint64_t deadline) {
  Log::FPrintf(stdout, sNet, "NETWORK: finding Korvane module via %s [%08X] %s ...\n", GetLinkName(t), serial,
               indirect ? "indirectly" : "");
  if (t != USB && t != TCPIP) {
    Log::FPrintf(stdout, sNet, "NETWORK: %s NOT IMPLEMENTED\n", GetLinkName(t));
    return lastError = aErrInvalidOption;
  }
  const linkType type = static_cast<linkType>(t);
  // Release zeroes serialNumber, so the new serial is stored after it.
  if (spec != nullptr && spec->serial_num != serial) Release();
  serialNumber = serial;
  if (spec == nullptr) {
    // With a deadline each look gets what remains of the time, no more.
    for (int attempt = 0; attempt < kFindAttempts && spec == nullptr; attempt++) {
      const uint64_t now = aTime_GetMonotonicMSTicks();
      if (deadline != 0 && now >= deadline) break;
      const uint64_t left = deadline != 0 ? deadline - now : 0;
      spec = deadline != 0 ? aDiscovery_FindModuleWithin(type, serial, static_cast<uint32_t>(left))
                           : aDiscovery_FindModule(type, serial);
      // The pause also follows a successful lookup. With a deadline it is cut to the time left
      // before the lookup: 40 ms left gives a pause of 40 ms, not 100.
      aTime_MSSleep(deadline != 0 && left < kFindPauseMs ? static_cast<uint32_t>(left) : kFindPauseMs);
    }
    if (spec == nullptr) {
      Log::FPrintf(stdout, sNet, "NETWORK: Error [%08X] not detected\n", serial);
      return lastError = aErrNotFound;
    }
  }
  if (link == 0) {
    link = type == USB ? aLink_CreateUSB(spec->t.usb.usb_id) : aLink_CreateTCPIP(spec->t.ip.ip_address, spec->t.ip.ip_port);
  }
  // The specifier stays held on this path, so another call for the same serial goes straight to
  // creating the link.
  if (link == 0) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error could not create link [%d, %s] to [%08X]\n", lastError,
                 GetErrorText(lastError), serial);
    return lastError = aErrConnection;
  }
  for (int poll = 0; poll < kRunningPolls && aLink_GetStatus(link) != RUNNING; poll++) {
    if (deadline != 0 && aTime_GetMonotonicMSTicks() >= deadline) break;
    aTime_MSSleep(kRunningPollMs);
  }
  // The status is read again because the loop may also have ended by running out of polls or time.
  const bool running = aLink_GetStatus(link) == RUNNING;
  Log::FPrintf(stdout, sNet, "Network: (done waiting for link to init, running=%s)\n", running ? "true" : "false");
  if (!running) {
    Release();
    return lastError = aErrIO;
  }
  // Stored only once the link runs; Reconnect uses it to choose the transport.
  transport = type;
  // Must come before the other requests: SendPacket addresses its packets with this value and the
  // reply filters compare against it.
  moduleAddress = GetModuleAddress();

  const uint8_t model = GetModel();
  // 255 is what GetModel returns on failure, so a device that really reports 255 is refused as
  // well.
  if (lastError != aErrNone || model == 255) {
    Log::FPrintf(stdout, sNet, "NETWORK: failed to get model\n");
    Release();
    return lastError = aErrConnection;
  }
  const uint32_t reported = GetSerialNumber();
  // Taken from lastError because the value alone is ambiguous: GetSerialNumber also returns 0 when
  // no reply came.
  const bool answered = lastError == aErrNone;
  // A serial of 0 is accepted when the device reports 0 or gives no usable answer. Asked for 0, a
  // device that reports 0x12 is refused; asked for 0x12, one that does not answer is refused too.
  if ((answered && reported == serial) || (!answered && serial == 0)) {
    Log::FPrintf(stdout, sNet, "NETWORK: ***Connected([%08X])\n", serial);
    return lastError = aErrNone;
  }
  Log::FPrintf(stdout, sNet, "NETWORK: Error device reported different serial# [%08X] != [%08X]\n",
               answered ? reported : 0, serial);
  Release();
  return lastError = aErrNotFound;
}

// Reaches a module through another device: each discovered device is connected in turn, the module
// address is switched to the wanted module, and the serial number is asked again over the same
// link. Afterwards serialNumber and spec still belong to the device in between, and Reconnect
// relies on that to find the link again.
aErr NetworkClass::ConnectIndirect(linkType t, uint32_t serial, uint8_t module) {
  if (spec != nullptr && spec->serial_num != serial) {
    Disconnect();
    Release();
  }
  // The device list is filled only when empty; a list from an earlier discovery is used as it
  // stands.
  if (deviceCount == 0) Discover(USB);
  if (deviceCount == 0) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error connecting to [%08X]\n", serialNumber);
    return lastError = aErrNotFound;
  }
  for (uint32_t i = 0; i < deviceCount; i++) {
    if (Connect(t, serials[i], false) != aErrNone) continue;
    transport = t;
    // Connect has just set the linked device's own address, so the override has to follow it.
    moduleAddress = module;
    const uint32_t reported = GetSerialNumber();
    const bool answered = lastError == aErrNone;
    if ((answered && reported == serial) || (!answered && serial == 0)) {
      Log::FPrintf(stdout, sNet, "NETWORK: connecting to [%08X] via [%08X] module#:[%02X]\n", serial, serials[i],
                   module);
      return lastError = aErrNone;
    }
    // Drops this candidate's link and specifier before the next is tried. The device list is not
    // touched by Release, so the loop can go on.
    Release();
  }
  Log::FPrintf(stdout, sNet, "NETWORK: Error connecting to [%08X]\n", serialNumber);
  return lastError = aErrNotFound;
}

// Closes the link only. The specifier, serial number and module address stay, which is what lets
// Reconnect work afterwards. lastError is left alone and the result is always aErrNone.
aErr NetworkClass::Disconnect() {
  Log::FPrintf(stdout, sNet, "NETWORK: Disconnect [%08X] quel(%08X).\n", serialNumber, link);
  if (link != 0) {
    Log::FPrintf(stdout, sNet, "NETWORK: ***Disconnect([%08X])\n", serialNumber);
    aLink_Destroy(&link);
  }
  // Zero is the test for "no connection" throughout the class, so it is set here whatever the call
  // above left in the handle.
  link = 0;
  return aErrNone;
}

// Goes further than Disconnect: it also gives up the specifier and clears the serial number and
// module address, after which Reconnect fails with aErrNotFound. The transport and the list of
// discovered devices are kept.
aErr NetworkClass::Release() {
  Log::FPrintf(stdout, sNet, "NETWORK: Release [%08X]  Spec(%08X).\n", serialNumber,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(spec)));
  Disconnect();
  // Connect tests spec for null after a release, so it depends on this call clearing the pointer.
  if (spec != nullptr) aLinkSpec_Destroy(&spec);
  serialNumber = 0;
  moduleAddress = 0;
  return aErrNone;
}

// Needs the specifier of an earlier connect, so it works after Disconnect but not after Release.
// Each failed attempt, the last one included, is followed by a sleep of delayMs.
aErr NetworkClass::Reconnect(uint32_t delayMs) {
  Disconnect();
  if (spec == nullptr) {
    Log::FPrintf(stdout, sNet, "NETWORK: Missing needed information in order to reconnect.\n");
    return lastError = aErrNotFound;
  }
  // Copied before the loop because a failing Connect can destroy the specifier it is read from.
  const uint32_t serial = spec->serial_num;
  // Behind a router the link is the router's: the module asked stays the one
  // the exchanges go to, not the router's own address that Connect reads.
  const uint8_t module = moduleAddress;
  aErr err = aErrNone;
  for (int attempt = 0; attempt < kReconnectAttempts; attempt++) {
    Log::FPrintf(stdout, sNet, "NETWORK: Attempting to reconnect. Attempt: %d of %d\n", attempt + 2,
                 kReconnectAttempts);
    // The first attempt still holds the specifier and so skips the search; after a release, later
    // ones search again.
    err = Connect(transport, serial, false);
    if (err == aErrNone) {
      // Zero means no address was known before, and then the one Connect read is kept.
      if (module != 0) moduleAddress = module;
      Log::FPrintf(stdout, sNet, "NETWORK: Reconnected to device\n");
      return lastError = aErrNone;
    }
    Log::FPrintf(stdout, sNet, "NETWORK: Couldn't reconnect to device delaying: %d ms\n", delayMs);
    aTime_MSSleep(delayMs);
    // A failed connect releases the link specifier: the device is looked for again.
  }
  return lastError = err;
}

// --- Discovery ---

aErr NetworkClass::Discover(linkType t) {
  Log::FPrintf(stdout, sNet, "NETWORK: NetworkClass Discovering available devices:\n");
  // The callback adds to the list after whatever it already holds; deviceCount is not reset here.
  aDiscovery_EnumerateModules(t, DiscoveredDevice, this);
  Log::FPrintf(stdout, sNet, "NETWORK: %d device(s) available.\n", deviceCount);
  if ((Log::package_bitmask & kDiscoverTableBits) != kDiscoverTableBits) return lastError = aErrNone;
  Log::FPrintf(stdout, sNet, "\nNETWORK:     DevName    Serial#   Module#  Router#  Model# Firmware\n");
  for (uint32_t i = 0; i < deviceCount; i++) {
    // A separate object makes the connection, so this object's own link, specifier and serial
    // number are not disturbed.
    NetworkClass device(devices[i].type);
    if (device.Connect(devices[i].type, serials[i], false) == aErrNone) {
      // A request that fails does not drop the row; its fallback is printed instead, FF for router
      // and model, 0 for the others.
      const uint8_t module = device.GetModuleAddress();
      const uint32_t serial = device.GetSerialNumber();
      const uint8_t router = device.GetRouterAddress();
      const uint8_t model = device.GetModel();
      const uint32_t v = device.GetVersion();
      Log::FPrintf(stdout, sNet, "NETWORK:     %08X    %08X  %02X       %02X       %02X      %3d.%d.%d\n", serials[i],
                   serial, module, router, model, aVersion_ParseMajor(v), aVersion_ParseMinor(v),
                   aVersion_ParsePatch(v));
    }
    device.Disconnect();
    device.Release();
  }
  Log::FPrintf(stdout, sNet, "\n");
  // Finding nothing is not an error here; callers look at deviceCount, as ConnectIndirect does.
  return lastError = aErrNone;
}

// The answer is left in transport, which stays INVALID when neither USB nor TCPIP shows the
// device; the return value is aErrNone either way. Both members are set before enumerating because
// the callback compares with serialNumber and writes transport. An earlier serial number held here
// is replaced.
aErr NetworkClass::DiscoverLinkType(uint32_t serial) {
  serialNumber = serial;
  transport = INVALID;
  Log::FPrintf(stdout, sNet, "NETWORK: NetworkClass Discovering link type for device [%08X]:\n", serial);
  aDiscovery_EnumerateModules(USB, DiscoveredLink, this);
  if (transport == INVALID) aDiscovery_EnumerateModules(TCPIP, DiscoveredLink, this);
  return aErrNone;
}

// Enumeration callback; ref is the NetworkClass that started the discovery. It copies the fields
// it needs and does not keep the spec pointer.
bool NetworkClass::DiscoveredDevice(const linkSpec* spec, bool* success, void* ref) {
  NetworkClass* self = static_cast<NetworkClass*>(ref);
  // Keeps the index below MAX_DEVICES; further devices are logged but not recorded.
  if (self->deviceCount >= MAX_DEVICES) {
    Log::FPrintf(stdout, sNet, "NETWORK: \tSerial#:[%08X] too many devices to remember\n", spec->serial_num);
    return true;
  }
  Log::FPrintf(stdout, sNet, "NETWORK: \tNetworkClass - Serial#:[%08X]\n", spec->serial_num);
  NetworkDeviceRecord& record = self->devices[self->deviceCount];
  record.type = spec->type;
  record.serialNumber = spec->serial_num;
  record.module = static_cast<uint8_t>(spec->module);
  record.model = static_cast<uint8_t>(spec->model);
  record.router = static_cast<uint8_t>(spec->router);
  record.routerSerialNumber = spec->router_serial_num;
  // serials and devices share one index, and the count goes up only after the record is filled.
  self->serials[self->deviceCount++] = spec->serial_num;
  *success = true;
  return true;
}

// Enumeration callback for DiscoverLinkType. It returns false only for the wanted serial number,
// after storing its link type, and true for the others.
bool NetworkClass::DiscoveredLink(const linkSpec* spec, bool* success, void* ref) {
  NetworkClass* self = static_cast<NetworkClass*>(ref);
  *success = true;
  if (spec->serial_num != self->serialNumber) return true;
  Log::FPrintf(stdout, sNet, "NETWORK: Found device [%08X] via link type [%d]\n", spec->serial_num, spec->type);
  self->transport = spec->type;
  return false;
}

// Only a lookup: it opens no link, frees the specifier it was given and leaves the object's state,
// lastError included, unchanged.
bool NetworkClass::IsAvailable(linkType t, uint32_t serial) {
  linkSpec* found = aDiscovery_FindModule(t, serial);
  if (found == nullptr) return false;
  aLinkSpec_Destroy(&found);
  return true;
}

// --- Requests and replies ---

aErr NetworkClass::SendPacket(const uint8_t* data, uint8_t length) {
  if (link == 0) return lastError = aErrConnection;
  // Null data is accepted only with a length of 0, in which case the copy below is skipped.
  if (length > aPACKET_MAX_DATA || (data == nullptr && length > 0)) return lastError = aErrParam;
  uint8_t buffer[aPACKET_MAX_DATA] = {};
  if (length > 0) memcpy(buffer, data, length);
  if ((Log::package_bitmask & sDump) != 0) {
    Log::FPrintf(stdout, sDump, "NETWORK: Send [%02X, %2d]:[", moduleAddress, length);
    for (uint8_t i = 0; i < length; i++) Log::FPrintf(stdout, sDump, "%02X ", buffer[i]);
    Log::FPrintf(stdout, sDump, "]\n");
  }
  aPacket* packet = aPacket_CreateWithData(moduleAddress, length, buffer);
  if (packet == nullptr) return lastError = aErrMemory;
  // What an earlier request left queued never answers this one.
  if (length > 0) DropEarlierReplies(link, moduleAddress, buffer[0]);
  // Queued only after the old replies are dropped; in the other order the drop could remove the
  // answer to this very request.
  aErr err = aLink_PutPacket(link, packet);
  // The packet is destroyed here whether or not queuing worked.
  aPacket_Destroy(&packet);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error (%d, %s) queuing request to [%08X].\n", err, GetErrorText(err),
                 serialNumber);
  }
  // Success resets lastError to aErrNone. The receive methods set it only on failure, so their
  // callers depend on this reset to read it correctly.
  return lastError = err;
}

// A null result means aErrTimeout, also when there is no link or the module sent an 0x80 reply. A
// packet that arrives malformed is still returned, with lastError set to aErrPacket, so callers
// must check both and destroy whatever they get.
aPacket* NetworkClass::ReceiveResponsePacket(uint8_t option, uint8_t length, bool flag) {
  MatchRecord match = {moduleAddress, kSystemCommand, option, length, flag};
  aPacket* packet = link != 0 ? aLink_AwaitFirst(link, MatchSystem, &match, replyTimeoutMs) : nullptr;
  // The filter lets this reply through so the wait ends at once instead of running to the timeout.
  // The null test that follows relies on aPacket_Destroy clearing the pointer.
  if (packet != nullptr && packet->length > 0 && packet->data[0] == kErrorReply) {
    Log::FPrintf(stdout, sNet, "NETWORK: 0x80 reply to request [%02X, %s] from [%08X].\n", option,
                 GetCommandName(option), serialNumber);
    aPacket_Destroy(&packet);
  }
  if (packet == nullptr) {
    Log::FPrintf(stdout, sNet, "NETWORK: No reply to request [%02X, %s] from [%08X].\n", option,
                 GetCommandName(option), serialNumber);
    lastError = aErrTimeout;
    return nullptr;
  }
  sDumpPacket("NETWORK: Recv:[", packet);
  // The length is compared first because the filter guarantees only two bytes, while the flag test
  // reads the third. The expected length must therefore be at least 3.
  if (packet->length != length || (packet->data[2] & kErrorFlag) != 0) {
    Log::FPrintf(stdout, sDump, "NETWORK: Invalid [%02X] response from [%08X].\n", option, serialNumber);
    lastError = aErrPacket;
  }
  return packet;
}

// Works like ReceiveResponsePacket but for commands other than system ones, and checks only the
// length, not an error bit in byte 2. A wrong-length packet is returned with aErrPacket set and
// has to be destroyed by the caller.
aPacket* NetworkClass::ReceiveCommandResponsePacket(uint8_t command, uint8_t sub, uint8_t length, bool flag) {
  MatchRecord match = {moduleAddress, command, sub, length, flag};
  aPacket* packet = link != 0 ? aLink_AwaitFirst(link, MatchUpgrade, &match, replyTimeoutMs) : nullptr;
  if (packet != nullptr && packet->length > 0 && packet->data[0] == kErrorReply) {
    Log::FPrintf(stdout, sNet, "NETWORK: 0x80 reply to request [%02X][%02X, %s] from [%08X].\n", command, sub,
                 GetCommandName(sub), serialNumber);
    aPacket_Destroy(&packet);
    // A refusal is an answer: callers tell it from a reply that never came.
    lastError = aErrPacket;
    return nullptr;
  }
  if (packet == nullptr) {
    Log::FPrintf(stdout, sNet, "NETWORK: No reply to request [%02X][%02X, %s] from [%08X].\n", command, sub,
                 GetCommandName(sub), serialNumber);
    lastError = aErrTimeout;
    return nullptr;
  }
  sDumpPacket("NETWORK: Recv:[", packet);
  if (packet->length != length) {
    Log::FPrintf(stdout, sDump, "NETWORK: Invalid [%02X][%02X] response from [%08X].\n", command, sub, serialNumber);
    lastError = aErrPacket;
  }
  return packet;
}

// Decides for aLink_AwaitFirst whether a packet answers the request described by ref. The expected
// length is not tested here: a reply of the wrong size ends the wait and is rejected by the
// receiver. Empty packets are refused first because data[0] is read below.
bool NetworkClass::MatchSystem(const aPacket* packet, void* ref) {
  const MatchRecord* match = static_cast<const MatchRecord*>(ref);
  if (packet->length == 0) return false;
  const bool fromModule = ReplyFromModule(packet, match->module, match->command);
  if (fromModule && packet->data[0] == kErrorReply) return true;
  // The option may come back plain or with both top bits set: a request for 0x02 accepts 0x02 and
  // 0xC2. That is why the match record must hold the option without its get or set bit.
  if (fromModule && packet->length >= 2 &&
      (packet->data[1] == match->option || packet->data[1] == (match->option | kSetReplyBits))) {
    return true;
  }
  if (packet->data[0] != 0) {
    Log::FPrintf(stdout, sMatch, "NETWORK: waiting on SYSTEM CMD[%02X %02X]: %02x %02X\n", match->command,
                 match->option, packet->data[0], packet->length > 1 ? packet->data[1] : 0);
  }
  return false;
}

// Stricter than MatchSystem: the second byte must equal the requested one exactly, with no variant
// carrying extra bits.
bool NetworkClass::MatchUpgrade(const aPacket* packet, void* ref) {
  const MatchRecord* match = static_cast<const MatchRecord*>(ref);
  if (packet->length == 0) return false;
  const bool fromModule = ReplyFromModule(packet, match->module, match->command);
  if (fromModule && packet->data[0] == kErrorReply) return true;
  if (fromModule && packet->length >= 2 && packet->data[1] == match->option) {
    Log::FPrintf(stdout, sMatch, "NETWORK: FOUND UPGRADE CMD: %02x %02X\n", packet->data[0], packet->data[1]);
    return true;
  }
  if (packet->data[0] != 0) {
    Log::FPrintf(stdout, sMatch, "NETWORK: NOT UPGRADE CMD: %02x %02X\n", packet->data[0],
                 packet->length > 1 ? packet->data[1] : 0);
  }
  return false;
}

// Needs no match record, since the module's address is the very thing being asked for.
bool NetworkClass::MatchMagic(const aPacket* packet, void*) { return AddressReply(packet); }

// --- System requests ---

uint8_t NetworkClass::GetModuleAddress() {
  // The address is taken from the address field of the reply, not from its data. Failures return 0
  // with lastError set. The result is not stored in moduleAddress; that is up to the caller, as in
  // Connect.
  if (link == 0) {
    Log::FPrintf(stdout, sNet, "\nNETWORK:  *** no connection ***\n");
    lastError = aErrConnection;
    return 0;
  }
  Log::FPrintf(stdout, sDump, "NETWORK: Sending:[%02X, %2d]:[%02X]\n", moduleAddress, 0, kQueryAddress);
  // Built here rather than through SendPacket, which would send it to moduleAddress, a value not
  // yet known on a first connect.
  aPacket* query = aPacket_CreateWithData(kQueryAddress, 0, nullptr);
  if (query == nullptr) {
    lastError = aErrMemory;
    return 0;
  }
  DropEarlierAddressReplies(link);
  aErr err = aLink_PutPacket(link, query);
  aPacket_Destroy(&query);
  if (err != aErrNone) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error (%d, %s) queuing module number request to [%08X].\n", err,
                 GetErrorText(err), serialNumber);
    lastError = err;
    return 0;
  }
  aPacket* reply = aLink_AwaitFirst(link, MatchMagic, nullptr, replyTimeoutMs);
  if (reply == nullptr) {
    lastError = aErrTimeout;
    Log::FPrintf(stdout, sNet, "NETWORK: Error no response to module address request to [%08X].\n", serialNumber);
    Log::FPrintf(stdout, sNet, "NETWORK: [%08X] ==> module [%02X].\n", serialNumber, 0);
    return 0;
  }
  if ((Log::package_bitmask & sDump) != 0) {
    Log::FPrintf(stdout, sDump, "NETWORK: Recving:[%02X, %02X ", reply->address, reply->length);
    Log::FPrintf(stdout, sDump, "]\n");
  }
  // Read before the reply is destroyed.
  const uint8_t address = reply->address;
  aPacket_Destroy(&reply);
  Log::FPrintf(stdout, sNet, "NETWORK: [%08X] ==> module [%02X].\n", serialNumber, address);
  lastError = aErrNone;
  return address;
}

// Sends one system request and returns its checked reply, which the caller must destroy, or null
// with lastError set. The option comes with its get or set bit: reading the model sends 03 48 20,
// setting the router address to 6 sends 03 82 20 06. There is room for one value byte, so
// valueLength must be 0 or 1. The failure text is a printf format given the serial number and then
// the module address.
aPacket* NetworkClass::SystemRequest(uint8_t option, const uint8_t* value, uint8_t valueLength, uint8_t replyLength,
                                     const char* failure) {
  uint8_t request[4] = {kSystemCommand, option, kIndexFlag, 0};
  if (valueLength > 0) request[3] = value[0];
  // Removes the get and set bits, 0x48 becoming 0x08, because the filter and the name table work
  // with the plain option.
  const uint8_t plain = static_cast<uint8_t>(option & 0x3F);
  if (SendPacket(request, static_cast<uint8_t>(3 + valueLength)) != aErrNone) return nullptr;
  aPacket* reply = ReceiveResponsePacket(plain, replyLength);
  if (reply == nullptr || lastError != aErrNone) {
    Log::FPrintf(stdout, sNet, failure, serialNumber, moduleAddress);
    if (reply != nullptr) aPacket_Destroy(&reply);
    if (lastError == aErrNone) lastError = aErrPacket;
    return nullptr;
  }
  return reply;
}

// Reads one value, which starts at byte 3 of the reply, so replyLength must be 4 or 7. The
// fallback can equal a real value; only lastError tells the two apart.
uint32_t NetworkClass::SystemValue(uint8_t option, uint8_t replyLength, uint32_t fallback, const char* failure) {
  aPacket* reply = SystemRequest(option | kGetFlag, nullptr, 0, replyLength, failure);
  if (reply == nullptr) return fallback;
  // A one-byte value, or a 32-bit one in a reply of 7 bytes.
  const uint32_t value = replyLength == 7 ? ReadBigEndian(&reply->data[3]) : reply->data[3];
  aPacket_Destroy(&reply);
  return value;
}

uint32_t NetworkClass::GetSerialNumber() {
  return SystemValue(kSerial, 7, 0, "NETWORK: Error no response to serial number request to [%08X].\n");
}

uint8_t NetworkClass::GetRouterAddress() {
  return static_cast<uint8_t>(
      SystemValue(kRouter, 4, 255, "NETWORK: Error no response to router address request to [%08X].\n"));
}

uint8_t NetworkClass::GetModel() {
  return static_cast<uint8_t>(SystemValue(kModel, 4, 255, "NETWORK: Error no response to model request to [%08X].\n"));
}

uint32_t NetworkClass::GetVersion() {
  return SystemValue(kVersion, 7, 0, "NETWORK: Error no response to version request to [%08X].\n");
}

// Uses its own two-byte command instead of a system option, so the value follows directly after
// the two leading bytes, at byte 2 of 6, and not at byte 3. Returns 0 on failure.
uint32_t NetworkClass::GetBuild() {
  const uint8_t request[2] = {kBuildCommand, kBuildQuery};
  if (SendPacket(request, sizeof(request)) != aErrNone) return 0;
  aPacket* reply = ReceiveCommandResponsePacket(kBuildCommand, kBuildQuery, 6);
  if (reply == nullptr || lastError != aErrNone) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error no response to version request to [%08X].\n", serialNumber);
    // A reply of the wrong length arrives here as a packet with lastError set and still has to be
    // freed.
    if (reply != nullptr) aPacket_Destroy(&reply);
    return 0;
  }
  const uint32_t value = ReadBigEndian(&reply->data[2]);
  aPacket_Destroy(&reply);
  return value;
}

// The expected reply is 3 bytes long and carries no value; it only confirms the request.
aErr NetworkClass::SetRouterAddress(uint8_t address) {
  aPacket* reply = SystemRequest(kRouter | kSetFlag, &address, 1, 3,
                                 "NETWORK: Error no response to set router address request to [%08X:%02X].\n");
  if (reply == nullptr) return lastError;
  aPacket_Destroy(&reply);
  return lastError = aErrNone;
}

// Sends 03 94 20 and the value. Option 0x14 is 20, beyond MAX_COMMAND, so log lines name it
// "unknown".
aErr NetworkClass::SetRouteToMe(uint8_t on) {
  aPacket* reply = SystemRequest(kRouteToMe | kSetFlag, &on, 1, 3,
                                 "NETWORK: Error no response to set route to me request to [%08X:%02X].\n");
  if (reply == nullptr) return lastError;
  aPacket_Destroy(&reply);
  return lastError = aErrNone;
}

// Sends 03 8A 20 and waits for no reply, so aErrNone means only that the link took the request,
// not that the module has saved.
aErr NetworkClass::Save() {
  const uint8_t request[3] = {kSystemCommand, kSave | kSetFlag, kIndexFlag};
  if (SendPacket(request, sizeof(request)) != aErrNone) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error sending SAVE\n");
    return lastError;
  }
  aTime_MSSleep(kAfterCommandMs);
  return lastError;
}

// Like Save, reports only that the request was queued. The link and specifier are left as they
// are; Reconnect can be used to open a new link afterwards.
aErr NetworkClass::Reset() {
  const uint8_t request[3] = {kSystemCommand, kReset | kSetFlag, kIndexFlag};
  if (SendPacket(request, sizeof(request)) != aErrNone) {
    Log::FPrintf(stdout, sNet, "NETWORK: Error sending RESET\n");
    return lastError;
  }
  aTime_MSSleep(kAfterCommandMs);
  return lastError;
}
