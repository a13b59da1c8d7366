// BIRD files of many blocks: the time per block of loading a file and of
// the work every path does on its blocks before and while it sends them
// (the rule for the update and for the LPC recovery, whose layout check
// walks every block, and the walk of the firmware blocks a transfer makes),
// at 40,000 and 320,000 blocks. With linear work both rows give about the
// same time per block.
//
//   bird_bench [--runs N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "BirdFileClass.h"
#include "BirdFileRule.h"
#include "quiet_stdout.h"
#include "updater/bird_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  double loadNs = 0;  // per block, best run
  double workNs = 0;  // per block, best run
  double visits = 0;  // blocks looked at by the lookups, per block
  bool ok = true;
};

// A device's file: an info block, one firmware image at address 0, then
// empty firmware blocks up to `count`, two loader blocks and a jump.
std::string MakeFile(const std::filesystem::path& dir, uint32_t count) {
  bird::Writer writer;
  writer.Info("1400", "3.0.1", "40F5849A", "Zorlan").Firmware(0, bird::Pattern(256, 1));
  for (uint32_t i = 1; i < count; i++) writer.Firmware(0x1000, {});
  writer.Loader(0x20000000, bird::Pattern(64, 2)).Loader(0x20000100, bird::Pattern(64, 3)).Jump(0x20000000);
  const std::string path = (dir / ("bench-" + std::to_string(count) + ".bird")).string();
  bird::WriteFile(path, writer.File());
  return path;
}

Row Measure(const std::string& path, uint32_t count, int runs) {
  Row row;
  row.loadNs = row.workNs = 1e300;
  BirdFileTarget update;
  update.serial = 0x40F5849A;
  update.serialKnown = true;
  update.model = "Zorlan";
  BirdFileTarget recovery = update;
  recovery.use = BirdFileTarget::LPC_RECOVERY;
  for (int run = 0; run < runs; run++) {
    BirdFileClass file;
    auto start = Clock::now();
    row.ok = file.Load(path.c_str()) && row.ok;
    row.loadNs = std::min(row.loadNs, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count);
    start = Clock::now();
    {
      Quiet quiet;
      row.ok = BirdFileFits(file, update) && BirdFileFits(file, recovery) && row.ok;
    }
    uint32_t walked = 0;
    for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE); block != nullptr;
         block = file.FindBlockType(BirdFileClass::BLOCK_FIRMWARE, block)) {
      walked++;
    }
    for (BirdFileBlockClass* block = file.FindBlockType(BirdFileClass::BLOCK_LOADER); block != nullptr;
         block = file.FindBlockType(BirdFileClass::BLOCK_LOADER, block)) {
      walked++;
    }
    row.workNs = std::min(row.workNs, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count);
    row.ok = row.ok && walked == count + 2;
    row.visits = static_cast<double>(file.BlockVisits()) / count;
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bird_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const uint32_t counts[] = {40000, 320000};
  Row rows[2];
  for (int i = 0; i < 2; i++) rows[i] = Measure(MakeFile(dir, counts[i]), counts[i], runs);
  std::filesystem::remove_all(dir);

  printf("BIRD file of N empty firmware blocks (best of %d runs), time per block:\n", runs);
  printf("  %8s %12s %22s %16s\n", "blocks", "load (ns)", "rule + walks (ns)", "visits/block");
  for (int i = 0; i < 2; i++) {
    printf("  %8u %12.1f %22.1f %16.2f%s\n", counts[i], rows[i].loadNs, rows[i].workNs, rows[i].visits,
           rows[i].ok ? "" : "  FAILED");
  }
  printf("  320k / 40k per block: load %.2f, rule + walks %.2f\n", rows[1].loadNs / rows[0].loadNs,
         rows[1].workNs / rows[0].workNs);
  return rows[0].ok && rows[1].ok ? 0 : 1;
}
