#pragma once
// The updater's connection to one device through the device library's
// procedural core: discovery by serial number over USB or TCP/IP, a link,
// the system requests (identity, router, save, reset) and the steps of the
// upgrade command. Also the name tables every part of the updater prints.

#include <stddef.h>
#include <stdint.h>

#include "aDiscover.h"
#include "aError.h"
#include "aLink.h"
#include "aPacket.h"

// The updater's own link type for its recovery paths; never handed to the
// library. Outside linkType's range, so it travels as a plain number.
static const uint32_t RECOVER = 255;

// One discovered device, copied from its link specifier.
struct NetworkDeviceRecord {
  linkType type;
  uint32_t serialNumber;
  uint8_t module;
  uint8_t model;
  uint8_t router;
  uint32_t routerSerialNumber;
};

class NetworkClass {
 public:
  static const uint32_t MAX_DEVICES = 255;
  static const uint32_t REPLY_TIMEOUT_MS = 1000;

  // Upgrade command and its steps.
  static const uint8_t cmdUPGRADE = 0x5F;
  enum UPGRADE_STEP : uint8_t {
    val_UPGRADE_INIT = 0,
    val_UPGRADE_DATA = 1,
    val_UPGRADE_LOAD = 2,
    val_UPGRADE_PREPARE = 3,
    val_UPGRADE_SUM = 4,
    val_UPGRADE_WRITE = 5,
    val_UPGRADE_REBOOT = 6,
    val_UPGRADE_STATUS = 7,
  };
  // Most bytes one DATA request carries.
  static const uint32_t UPGRADE_DATA_MAX = 26;
  // How often one DATA chunk is sent again while the device keeps taking a
  // different count.
  static const unsigned UPGRADE_DATA_RETRIES = 8;

  static const char* const link_names[];
  static const uint32_t n_link_names;
  static const char* const MODEL_NAMES[];
  static const uint32_t N_MODELS;
  static const char* const COMMAND_NAMES[];
  static const uint32_t MAX_COMMAND;
  static const char* const ERROR_TEXT[];
  static const int MAX_ERROR;

  explicit NetworkClass(linkType t);
  ~NetworkClass();
  NetworkClass(const NetworkClass&) = delete;
  NetworkClass& operator=(const NetworkClass&) = delete;

  aErr Connect(uint32_t t, uint32_t serial, bool indirect);
  // The same, giving up at `deadline` (aTime_GetMonotonicMSTicks; 0: none):
  // no look for the device goes beyond it.
  aErr Connect(uint32_t t, uint32_t serial, bool indirect, uint64_t deadline);
  aErr ConnectIndirect(linkType t, uint32_t serial, uint8_t module);
  aErr Disconnect();
  aErr Release();
  aErr Reconnect(uint32_t delayMs);
  aErr Discover(linkType t);
  aErr DiscoverLinkType(uint32_t serial);
  static bool DiscoveredDevice(const linkSpec* spec, bool* success, void* ref);
  static bool DiscoveredLink(const linkSpec* spec, bool* success, void* ref);
  static bool IsAvailable(linkType t, uint32_t serial);

  uint8_t GetModuleAddress();
  uint32_t GetSerialNumber();
  uint8_t GetRouterAddress();
  uint8_t GetModel();
  uint32_t GetVersion();
  uint32_t GetBuild();
  aErr SetRouterAddress(uint8_t address);
  aErr SetRouteToMe(uint8_t on);
  aErr Save();
  aErr Reset();

  aErr SendPacket(const uint8_t* data, uint8_t length);
  aPacket* ReceiveResponsePacket(uint8_t option, uint8_t length, bool flag = false);
  aPacket* ReceiveCommandResponsePacket(uint8_t command, uint8_t sub, uint8_t length, bool flag = false);
  static bool MatchSystem(const aPacket* packet, void* ref);
  static bool MatchUpgrade(const aPacket* packet, void* ref);
  static bool MatchMagic(const aPacket* packet, void* ref);

  // Upgrade steps, in the order an update uses them.
  aErr LoaderInit();
  aErr LoaderBlockTransfer(const uint8_t* data, uint32_t length, uint32_t& count);
  aErr LoaderTransfer(const uint8_t* block, uint32_t blockLength);
  aErr LoaderStart();
  aErr TransferPrepare(const uint8_t* block, uint32_t blockLength, uint8_t flags, uint16_t& blockSize);
  aErr FirmwareTransfer(const uint8_t* block, uint32_t blockLength, uint16_t blockSize);
  aErr FirmwareWrite(uint32_t length);
  aErr LoaderReboot();

  // Four bytes, most significant first, as replies carry numbers.
  static uint32_t ReadBigEndian(const uint8_t* p);

  static const char* GetLinkName(uint32_t t);
  static const char* GetModelName(uint8_t model);
  static const char* GetCommandName(uint8_t option);
  static const char* GetErrorText(int e);  // any number: codes outside the table read "Unknown error"

  linkSpec* spec;
  aLinkRef link;
  uint8_t moduleAddress;
  aErr lastError;
  uint32_t serialNumber;
  linkType transport;
  // The device's firmware version as LoaderInit read it; 0 until read.
  uint32_t version;
  uint32_t deviceCount;
  // How long a request waits for its reply; shortened while probing module
  // addresses that mostly answer nothing.
  uint32_t replyTimeoutMs;
  uint32_t serials[MAX_DEVICES];
  NetworkDeviceRecord devices[MAX_DEVICES];

 private:
  // What a reply filter looks for: the reply of `module` to `command`.
  struct MatchRecord {
    uint8_t module;
    uint8_t command;
    uint8_t option;
    uint8_t length;
    bool flag;
  };

  // One system request and its reply: the reply when valid (caller frees), else null.
  aPacket* SystemRequest(uint8_t option, const uint8_t* value, uint8_t valueLength, uint8_t replyLength,
                         const char* failure);
  // The value of a system option that a get request reads; fallback without a valid reply.
  uint32_t SystemValue(uint8_t option, uint8_t replyLength, uint32_t fallback, const char* failure);
  // One upgrade request and its awaited reply.
  aErr UpgradeSend(const uint8_t* data, uint8_t length, const char* failure);

 public:
  // The transfer's progress bar on the console, always printed.
  static void DrawProgress(uint32_t blockLength, uint32_t remaining);
};
