// The simulated LPC boot loader against Debian's own ISP client, so that it
// behaves like the real part and not only like the updater's client.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "aTime.h"
#include "lpc_isp_sim.h"
#include "temp_dir.h"

extern char** environ;

namespace {

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs the program with its output thrown away; the exit status, or -1 when
// it did not end within the time.
int RunQuietly(std::vector<std::string> args, uint64_t timeoutMs) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  uint64_t end = aTime_GetMSTicks() + timeoutMs;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (aTime_GetMSTicks() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    aTime_MSSleep(10);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LpcSimAgainstPeer, Lpc21ispProgramsTheSimulatedFlash) {
  if (!OnPath("lpc21isp")) {
    GTEST_SKIP() << "lpc21isp is not installed (Debian package lpc21isp): the cross-check of the simulated "
                    "LPC boot loader is skipped";
  }
  TempDir dir;
  std::vector<uint8_t> image(6000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 13 + 5);
  std::string file = dir / "image.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  bootsim::LpcIspSim sim;
  ASSERT_FALSE(sim.path().empty());
  sim.SetFlash(0x1100, std::vector<uint8_t>(64, 0));  // old code: only an erase lets the image through
  ASSERT_EQ(RunQuietly({"lpc21isp", "-bin", file, sim.path(), "115200", "14746"}, 60000), 0);
  std::vector<uint8_t> flash = sim.Flash();
  // The client fills in the vector checksum word at 0x1C; everything else is
  // the image as given.
  for (size_t i = 0; i < image.size(); i++) {
    if (i >= 0x1C && i < 0x20) continue;
    ASSERT_EQ(flash[i], image[i]) << "at " << i;
  }
  uint32_t vectors = 0;
  for (int i = 0; i < 8; i++) {
    vectors += static_cast<uint32_t>(flash[i * 4]) | (flash[i * 4 + 1] << 8) | (flash[i * 4 + 2] << 16) |
               (static_cast<uint32_t>(flash[i * 4 + 3]) << 24);
  }
  EXPECT_EQ(vectors, 0u);
  EXPECT_TRUE(sim.Jumped());
}

}  // namespace
