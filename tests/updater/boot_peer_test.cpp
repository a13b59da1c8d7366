// The simulated boot loaders against Debian's own clients of their
// protocols, so that they behave like the real parts and not only like the
// updater's clients.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "aTime.h"
#include "imx_sdp_sim.h"
#include "lpc_isp_sim.h"
#include "temp_dir.h"
#include "usbbed/child_process.h"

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

void PutLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(ImxSimAgainstPeer, ImxUartLoadsAndStartsAnImage) {
  if (!OnPath("imx_uart")) {
    GTEST_SKIP() << "imx_uart is not installed (Debian package imx-usb-loader): the cross-check of the simulated "
                    "i.MX boot ROM is skipped";
  }
  TempDir dir;
  // A boot image as the ROM's clients expect it: an image vector table at
  // its start naming itself, the boot data (where the image goes and its
  // size) behind it, and the entry point.
  const uint32_t base = 0x20000000;
  std::vector<uint8_t> image(3000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7);
  image[0] = 0xD1;  // tag, then length 32 big-endian, then version
  image[1] = 0x00;
  image[2] = 0x20;
  image[3] = 0x41;
  const uint32_t ivt[7] = {base + 0x400, 0, 0, base + 0x20, base, 0, 0};  // entry, -, DCD, boot data, self, CSF, -
  for (int i = 0; i < 7; i++) PutLE32(image, 4 + 4 * i, ivt[i]);
  const uint32_t bootData[3] = {base, static_cast<uint32_t>(image.size()), 0};
  for (int i = 0; i < 3; i++) PutLE32(image, 0x20 + 4 * i, bootData[i]);
  const std::string file = dir / "loader.imx";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  // The client's own description of the target: a name, then the transfer
  // settings (reports, 1024-byte packets, no DCD area worth naming) and one
  // RAM area.
  const std::string config = dir / "sim.conf";
  std::ofstream(config) << "simulated\nhid,1024,0x20000000,0x20000000,0x80000\n";

  bootsim::ImxSdpSim sim;
  ASSERT_FALSE(sim.path().empty());
  // No RTS/CTS on a pseudo-terminal, and no association phase: the ROM's
  // protocol starts with the first command.
  // Line-buffered, so that its verdict on the transfer can be read while it
  // still runs.
  korvusb::ChildProcess client({"stdbuf", "-oL", "imx_uart", "-n", "-N", sim.path(), config, file});
  const uint64_t end = aTime_GetMSTicks() + 30000;
  while (sim.JumpedTo() == 0 && aTime_GetMSTicks() < end) {
    if (client.wait(std::chrono::milliseconds(20))) break;
  }
  // After a successful jump the ROM sends the security word only, and
  // imx_uart waits on for a status that never comes: the child is ended here.
  client.wait(std::chrono::milliseconds(200));  // collects what it printed up to the jump
  EXPECT_EQ(sim.JumpedTo(), base) << client.output() << client.errors();
  const auto written = sim.Written();
  ASSERT_EQ(written.count(base), 1u) << client.output();
  EXPECT_EQ(written.at(base), image);
  EXPECT_NE(client.output().find("status 0x88888888"), std::string::npos) << client.output();
}

}  // namespace
