// The TCP/IP scanner on machines where an enumeration asks nobody: it must
// rest between enumerations instead of starting the next one at once. Each
// case makes a private network namespace; the scanner's thread is created
// inside it, and its CPU time is read from the thread's own clock.

#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuelTcpipScanner.h"
#include "support/private_network.h"
#include "support/thread_cpu.h"

namespace {

using namespace std::chrono_literals;

std::set<long> threadIds() {
  std::set<long> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(std::stol(entry->d_name));
  }
  closedir(dir);
  return ids;
}

bool setLoopbackUp(bool up) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  if (ok) {
    lo.ifr_flags = static_cast<short>(up ? (lo.ifr_flags | IFF_UP) : (lo.ifr_flags & ~IFF_UP));
    ok = ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  }
  close(fd);
  return ok;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

struct IdleCase {
  const char* name;
  std::vector<std::string> extraAddresses;  // on the loopback, beside 127.0.0.1
  bool loopbackUp;
  const char* failure;  // the message each enumeration prints, or null
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

class TcpipScannerIdleTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(TcpipScannerIdleTest, RestsBetweenEnumerations) {
  const IdleCase& c = GetParam();
  korvtest::PrivateNetwork net(c.extraAddresses);
  if (!net.ready()) {
    if (net.unavailable()) GTEST_SKIP() << net.reason();
    FAIL() << net.reason();
  }
  // A loopback that is down keeps its addresses, but nothing can be sent
  // from them.
  if (!c.loopbackUp) {
    ASSERT_TRUE(setLoopbackUp(false)) << std::strerror(errno);
  }

  // A sanitizer's runtime may start a helper thread at the first thread
  // creation: let that happen before the scanner's thread is told apart.
  std::thread([] {}).join();
  const std::set<long> before = threadIds();
  auto scanner = std::make_unique<QuelTcpipScanner>();
  std::vector<long> created;
  for (long id : threadIds())
    if (before.count(id) == 0) created.push_back(id);
  ASSERT_EQ(created.size(), 1u) << "the scanner's thread";
  const long tid = created[0];

  // Discovery prints its failures on standard error.
  testing::internal::CaptureStderr();
  scanner->setEnabled(true);
  const double cpuStart = threadCpuSeconds(tid);
  const auto wallStart = std::chrono::steady_clock::now();
  bool enumerated = false;
  std::vector<linkSpec> found;
  for (int i = 0; i < 30; ++i) {  // about 3 s
    std::this_thread::sleep_for(100ms);
    if (scanner->takeResult(&found)) enumerated = true;
  }
  const double cpuEnd = threadCpuSeconds(tid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  scanner.reset();
  const std::string printed = testing::internal::GetCapturedStderr();

  ASSERT_GE(cpuStart, 0.0);
  ASSERT_GE(cpuEnd, 0.0);
  const double cpu = cpuEnd - cpuStart;
  EXPECT_TRUE(enumerated) << "no enumeration finished";
  EXPECT_TRUE(found.empty());
  // A scanner that rests uses next to nothing; one that spins uses the core.
  EXPECT_LT(cpu, 0.2 * wall) << "scanner thread used " << cpu << " s of CPU in " << wall << " s";
  if (c.failure != nullptr) {
    // Once per enumeration, and enumerations start at least a period apart.
    const size_t reports = occurrences(printed, c.failure);
    const auto period = std::chrono::duration<double>(QuelTcpipScanner::kPeriod).count();
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, static_cast<size_t>(wall / period) + 2)
        << "reports of \"" << c.failure << "\" in " << wall << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    NothingToAsk, TcpipScannerIdleTest,
    ::testing::Values(
        IdleCase{"OnlyLoopbackAddress", {}, true, nullptr},
        IdleCase{"EverySendFails", {"127.0.0.2"}, false, "Failed to multicast discovery package"}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

}  // namespace
