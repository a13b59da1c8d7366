// A full firmware update of a 256 KiB image against a simulated device over
// TCP: the time it takes next to the protocol's bound, (round trips the
// upgrade command needs) x (one round trip on the same link). The upgrade
// moves at most 26 bytes of DATA per round trip. TCP/IP discovery runs in a
// private network namespace, so this needs root.
//
//   update_bench [--kib N] [--block-size N]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KorvaneNetwork.h"
#include "Log.h"
#include "UpdaterClass.h"
#include "quiet_stdout.h"
#include "sim/discovery_responder.h"
#include "support/private_network.h"
#include "updater/bird_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSerial = 0x00C0FFEE;
constexpr uint32_t kDataMax = 26;

// Round trips of one checked transfer of n bytes: its DATA requests and the SUM.
uint64_t transferTrips(uint64_t n) { return (n + kDataMax - 1) / kDataMax + 1; }

}  // namespace

int main(int argc, char** argv) {
  uint32_t kib = 256;
  uint16_t blockSize = 4096;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--kib") == 0) kib = static_cast<uint32_t>(atoi(argv[i + 1]));
    if (strcmp(argv[i], "--block-size") == 0) blockSize = static_cast<uint16_t>(atoi(argv[i + 1]));
  }
  korvtest::PrivateNetwork net;
  if (!net.ready()) {
    fprintf(stderr, "update_bench: %s\n", net.reason().c_str());
    return 1;
  }
  korvsim::DiscoveryResponder responder;
  korvsim::DeviceConfig config;
  config.serial = kSerial;
  config.model = 5;
  config.version = korvsim::packVersion(2, 1, 0);
  korvsim::TcpConfig tcp;
  tcp.address = "127.0.0.5";
  korvsim::SimulatedDevice sim(config, tcp);
  responder.add(sim);
  sim.device().withUpgrade([&](korvsim::FirmwareUpgrade& u) { u.config().blockSize = blockSize; });

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("update_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const uint32_t loaderSize = 2048;
  const uint32_t imageSize = kib * 1024;
  bird::Bytes loader(loaderSize), image(imageSize);
  for (size_t i = 0; i < loader.size(); i++) loader[i] = static_cast<uint8_t>(i * 3);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  const std::string file = (dir / "bench.bird").string();
  bird::WriteFile(file, bird::Writer()
                            .Info("1", "2.1.0", "00C0FFEE", "Wirrel")
                            .Loader(0x10000000, loader)
                            .Firmware(0x0, image)
                            .File());

  // One round trip on a link of its own: a system request and its reply.
  double rttMs = 0;
  {
    NetworkClass probe(INVALID);
    if (probe.Connect(TCPIP, kSerial, false) != aErrNone) {
      fprintf(stderr, "update_bench: cannot connect to the simulated device\n");
      return 1;
    }
    const int count = 500;
    const auto start = Clock::now();
    for (int i = 0; i < count; i++) probe.GetVersion();
    rttMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
  }

  // Round trips of the update itself: INIT, the loader's PREPARE and
  // transfer, LOAD, the firmware's PREPARE and per chunk transfer and WRITE.
  uint64_t trips = 1 + 1 + transferTrips(loaderSize) + 1 + 1;
  for (uint64_t left = imageSize; left > 0;) {
    const uint64_t chunk = left < blockSize ? left : blockSize;
    trips += transferTrips(chunk) + 1;
    left -= chunk;
  }

  std::unique_ptr<UpdaterClass> root = UpdaterClass::OpenRoot(dir.c_str());
  UpdaterClass* store = root ? root->Create("00C0FFEE")->store : nullptr;
  if (store == nullptr) return 1;
  bool ok = false;
  const auto start = Clock::now();
  {
    Quiet quiet;
    ok = store->UpdateFirmware(TCPIP, kSerial, file.c_str(), 0, 0, false);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bird::Bytes flash;
  sim.device().withUpgrade([&](korvsim::FirmwareUpgrade& u) { flash = u.flash().read(0, image.size()); });
  responder.remove(sim);
  std::filesystem::remove_all(dir);

  const double boundSeconds = trips * rttMs / 1000.0;
  printf("update of %u KiB (loader %u bytes, block size %u) over TCP: %s, flash %s\n", kib, loaderSize, blockSize,
         ok ? "ok" : "FAILED", flash == image ? "matches" : "DIFFERS");
  printf("  time                 %8.2f s (%.1f KiB/s)\n", seconds, kib / seconds);
  printf("  one round trip       %8.3f ms\n", rttMs);
  printf("  round trips needed   %8llu\n", static_cast<unsigned long long>(trips));
  printf("  protocol bound       %8.2f s (round trips x one round trip)\n", boundSeconds);
  printf("  time / bound         %8.2f\n", seconds / boundSeconds);
  return ok && flash == image ? 0 : 1;
}
