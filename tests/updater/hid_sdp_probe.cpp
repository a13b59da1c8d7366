// hid_sdp_probe: the i.MX serial download protocol over USB HID (hidapi's
// libusb back end), from a child program on the emulated bus.
//
//   hid_sdp_probe fingerprint
//       the updater's fingerprint read of the boot ROM on USB; prints
//       "fingerprint=XXXXXXXXXXXXXXXX"
//   hid_sdp_probe load ADDRESS LENGTH JUMP
//       reads the fingerprint, writes LENGTH bytes of the pattern
//       (i * 11) & 0xFF to ADDRESS, then jumps to JUMP; prints one line per
//       step: "fingerprint=...", "write=<result>", "jumped"
// Addresses are hexadecimal. Exit code 1 when a step fails.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "HID_SDPLoader.h"
#include "SDPLoader.h"
#include "UpdaterClass.h"

#if defined(__SANITIZE_THREAD__)
// libusb and hidapi are not built with ThreadSanitizer: it sees their
// mutexes through its interceptors but not the event handling that orders
// them, and takes that for races.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libusb-1.0.so.0\n"
         "called_from_lib:libhidapi-libusb.so.0\n";
}
#endif

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "fingerprint" && argc == 2) {
    printf("fingerprint=%016llX\n", static_cast<unsigned long long>(UpdaterClass::GetFingerPrint_iMX("USB")));
    return 0;
  }
  if (command != "load" || argc != 5) {
    fprintf(stderr, "usage: hid_sdp_probe fingerprint | load ADDRESS LENGTH JUMP\n");
    return 2;
  }
  const unsigned address = static_cast<unsigned>(strtoul(argv[2], nullptr, 16));
  const size_t length = strtoul(argv[3], nullptr, 10);
  const unsigned jump = static_cast<unsigned>(strtoul(argv[4], nullptr, 16));

  SDPLoader loader;
  if (!loader.setLoader(new HID_SDPLoader(HID_SDPLoader::NXP_VENDOR_ID, HID_SDPLoader::ROM_PRODUCT_ID)) ||
      loader.init() != 0) {
    printf("init failed\n");
    return 1;
  }
  uint64_t fingerprint = 0;
  if (loader.getFingerprint(fingerprint) != 0) {
    printf("fingerprint failed\n");
    return 1;
  }
  printf("fingerprint=%016llX\n", static_cast<unsigned long long>(fingerprint));
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 11);
  const int written = loader.writeLoader(image, address);
  printf("write=%d\n", written);
  if (written != 0) return 1;
  loader.startLoader(jump);
  printf("jumped\n");
  return 0;
}
