// update_probe: the updater's device operations over USB, from a child
// program on the emulated bus.
//
//   update_probe update HOME SERIAL FILE [override]
//       updates the device from FILE with the store under HOME;
//       prints "result=ok" or "result=failed"
//   update_probe version SERIAL
//       prints "version=XXXXXXXX" (0 when the device does not answer)
//   update_probe recover-imx HOME PORT URL
//       recovers the device in the i.MX boot ROM on PORT with the file the
//       update server at URL names for it; prints "result=ok" when a
//       transfer was attempted, else "result=failed"
// Serial numbers are hexadecimal.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "KorvaneNetwork.h"
#include "RecoveryCommands.h"
#include "UpdaterClass.h"

#if defined(__SANITIZE_THREAD__)
// libusb is not built with ThreadSanitizer: it sees the mutexes libusb
// creates and destroys around each transfer through its interceptors, but
// not the event handling that orders them, and takes that for races.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libusb-1.0.so.0\n"; }
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: update_probe update HOME SERIAL FILE [override] | version SERIAL | recover-imx HOME PORT URL\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "version") {
    const uint32_t serial = static_cast<uint32_t>(strtoul(argv[2], nullptr, 16));
    NetworkClass net(USB);
    const uint32_t version = net.Connect(USB, serial, false) == aErrNone ? net.GetVersion() : 0;
    printf("version=%08X\n", version);
    return 0;
  }
  if (command == "recover-imx" && argc >= 5) {
    std::unique_ptr<UpdaterClass> root = UpdaterClass::OpenRoot(argv[2]);
    if (root == nullptr) return 3;
    Parameters p;
    p.serialPort = argv[3];
    p.serverUrl = argv[4];
    p.transport = RECOVER;
    printf("result=%s\n", Firmware_Recovery_iMX(root.get(), &p) ? "ok" : "failed");
    return 0;
  }
  if (command != "update" || argc < 5) return 2;
  const uint32_t serial = static_cast<uint32_t>(strtoul(argv[3], nullptr, 16));
  std::unique_ptr<UpdaterClass> root = UpdaterClass::OpenRoot(argv[2]);
  if (root == nullptr) return 3;
  UpdaterClass* store = root->FindDevice(serial);
  if (store == nullptr) {
    char name[9];
    snprintf(name, sizeof(name), "%08X", serial);
    store = root->Create(name)->store;
  }
  if (store == nullptr) return 3;
  const bool ok = store->UpdateFirmware(USB, serial, argv[4], 0, 0, argc > 5 && std::string(argv[5]) == "override");
  printf("result=%s\n", ok ? "ok" : "failed");
  return 0;
}
