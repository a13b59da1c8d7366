#pragma once
// The per-user update store: one UpdaterClass per directory of the tree
// HOME/.tessivar/updater (the root, one directory per device named by its
// serial as "%08X", RECOVER), each with its settings, its history and its
// entries; an entry that is a directory carries its own UpdaterClass.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BirdFileRule.h"
#include "DeviceHistory.h"
#include "KeyValueStore.h"
#include "aDirectory.h"
#include "aDiscover.h"
#include "aError.h"

class UpdaterClass;

class UpdaterItemClass {
 public:
  UpdaterItemClass(const char* parentPath, const char* name, uint8_t isDirectory, uint64_t fileSize);
  ~UpdaterItemClass();
  UpdaterItemClass(const UpdaterItemClass&) = delete;
  UpdaterItemClass& operator=(const UpdaterItemClass&) = delete;

  // Writes a downloaded BIRD file into the entry's directory. aErrNotFound
  // for null data or a file that does not open; aErrParam for a name that
  // would leave the directory; aErrIO when not every byte reached the file.
  // A failed write leaves in *failure (when given) what failed, on which
  // path, and the system's error. `accept` (when given) sees the written
  // bytes' path before they take the file's name, and refuses them by
  // returning false: aErrParse, and nothing is replaced.
  aErr Write_Birdfile(const char* fileName, const uint8_t* data, size_t length, std::string* failure = nullptr,
                      const std::function<bool(const std::string& path)>& accept = nullptr);

  std::string parentPath;
  std::string name;
  uint8_t isDirectory;
  uint64_t fileSize;
  UpdaterClass* store;  // the directory's own store; null for a file or a failed directory; owned
};

class NXPSerialClass;

class UpdaterClass {
 public:
  // Name of the store root inside HOME/.tessivar.
  static const char* const STORE_ROOT_NAME;
  static const char* const MAKER_DIRECTORY;
  static const uint16_t DIRECTORY_MODE = 0755;

  static bool echo_bytes;

  UpdaterClass(const char* parentPath, const char* name);
  ~UpdaterClass();
  UpdaterClass(const UpdaterClass&) = delete;
  UpdaterClass& operator=(const UpdaterClass&) = delete;

  // Prepares HOME/.tessivar (mode 0755) and returns the store root on its
  // "updater" directory, or null after printing why. The program passes no
  // home: the user's own is taken (password entry, then HOME). Tests pass a
  // directory of their own.
  static std::unique_ptr<UpdaterClass> OpenRoot(const char* homeDirectory = nullptr);

  UpdaterItemClass* Find(const char* name) const;
  UpdaterItemClass* Find(uint32_t serial) const;
  // The store of the first entry named by the serial; null when there is no
  // such entry or it has no store (a plain file, a failed directory).
  UpdaterClass* FindDevice(uint32_t serial) const;
  UpdaterItemClass* Create(const char* name);
  aErr Refresh();

  // Writes a BIRD file into the device over its link (module 0: the device
  // itself answers; routerSerial 0: a direct connection; override lets a
  // model mismatch pass) and records the outcome in this directory's
  // history and settings. True only for a device updated and rebooted.
  bool UpdateFirmware(linkType transport, uint32_t serial, const char* birdFile, uint8_t module,
                      uint32_t routerSerial, bool override);
  // Rewrites the flash of a device waiting in its LPC boot loader from a
  // recovery BIRD file descrambled for that chip; the port is open and in
  // sync (the recovery reads the identification itself). True only when the
  // device was told to run it.
  // The file must fit the target by the one rule (what the update server
  // named for the chip: its serial and model; override) and the boot
  // loader's block layout, before anything is erased. chipId is the
  // identification the caller read and the file was found for: without it,
  // or for a chip that now answers otherwise, nothing is touched. Every
  // copied range is compared on the chip before it is told to run.
  static bool DeviceRecovery(NXPSerialClass* isp, const char* birdFile, const BirdFileTarget& target = BirdFileTarget(),
                             const uint32_t* chipId = nullptr);
  // Recovers a device waiting in its i.MX boot ROM on the port ("USB": the
  // ROM's HID device): loads and starts the file's loader, then sends the
  // firmware over USB to the started loader. Records the outcome in this
  // directory's history and settings. True only for a device updated and
  // rebooted. The file is checked by the one rule (model: the name the
  // update server gave for the chip, empty when none; serial: the one it
  // named, 0 when none, which is refused) before the ROM gets anything; the
  // started loader is then checked as UpdateFirmware checks a device
  // (override lets a model mismatch pass).
  bool DeviceRecovery_iMX(std::string port, linkType transport, uint32_t serial, const char* birdFile,
                          bool override = false, const std::string& model = std::string());
  // The 64-bit fingerprint of the chip in the boot ROM on the port; 0 when
  // it cannot be read.
  static uint64_t GetFingerPrint_iMX(std::string port);
  // Makes a device behind a router use that router again.
  static aErr ResetRouterAddress(linkType transport, uint32_t routerSerial, uint32_t deviceSerial, uint8_t module);

  // False when the directory could neither be found nor made.
  bool IsOpen() const { return open; }

  std::string directoryPath;
  DeviceHistory history;
  KeyValueStore settings;
  std::vector<std::unique_ptr<UpdaterItemClass>> items;

 private:
  friend bool UpdaterFileEnum(const aDirectoryListData* entry, void* ref);
  aErr ListEntries();

  bool open;
};

bool UpdaterFileEnum(const aDirectoryListData* entry, void* ref);
