// A private network for tests that multicast: moves the calling thread into
// a new network namespace whose only interface is the loopback, up, with
// multicast on, a route 224.0.0.0/4 through it and extra local addresses
// (127.0.0.2 by default) that discovery treats as interfaces of their own.
// Threads, child processes and sockets created afterwards by this thread live
// in the namespace, so nothing a test sends there can leave the machine. The
// destructor takes the thread back to its old namespace; the private one
// disappears with its last socket.
//
//   class MyTest : public ::testing::Test {
//     void SetUp() override {
//       if (!net_.ready()) {
//         if (net_.unavailable()) GTEST_SKIP() << net_.reason();
//         FAIL() << net_.reason();
//       }
//     }
//     korvtest::PrivateNetwork net_;
//   };
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN); tests skip without it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace korvtest {

class PrivateNetwork {
 public:
  explicit PrivateNetwork(const std::vector<std::string>& addresses = {"127.0.0.2"}) {
    if (geteuid() != 0) {
      unavailable_ = true;
      reason_ = "needs root to create a private network namespace for multicast";
      return;
    }
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      fail("cannot open this thread's network namespace");
      return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
      unavailable_ = errno == EPERM || errno == EINVAL || errno == ENOSYS;
      fail("cannot create a network namespace");
      return;
    }
    entered_ = true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      fail("socket");
      return;
    }
    if (setUp(fd, addresses)) ready_ = true;
    close(fd);
  }

  ~PrivateNetwork() {
    if (entered_) setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
  }

  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool ready() const { return ready_; }
  // The machine cannot make namespaces here (not root, not permitted).
  bool unavailable() const { return unavailable_; }
  const std::string& reason() const { return reason_; }

 private:
  bool setUp(int fd, const std::vector<std::string>& addresses) {
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &lo) != 0) return fail("cannot read the loopback flags");
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_MULTICAST);
    if (ioctl(fd, SIOCSIFFLAGS, &lo) != 0) return fail("cannot bring the loopback up");

    for (size_t i = 0; i < addresses.size(); ++i) {
      ifreq alias{};
      const std::string label = "lo:" + std::to_string(i + 1);
      std::strncpy(alias.ifr_name, label.c_str(), IFNAMSIZ - 1);
      if (!setAddress(alias.ifr_addr, addresses[i]) || ioctl(fd, SIOCSIFADDR, &alias) != 0)
        return fail("cannot add address " + addresses[i]);
      setAddress(alias.ifr_netmask, "255.0.0.0");
      if (ioctl(fd, SIOCSIFNETMASK, &alias) != 0) return fail("cannot set the netmask of " + addresses[i]);
    }

    rtentry route{};
    setAddress(route.rt_dst, "224.0.0.0");
    setAddress(route.rt_genmask, "240.0.0.0");
    setAddress(route.rt_gateway, "0.0.0.0");
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    if (ioctl(fd, SIOCADDRT, &route) != 0) return fail("cannot route multicast through the loopback");
    return true;
  }

  static bool setAddress(sockaddr& target, const std::string& text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return false;
    std::memcpy(&target, &address, sizeof address);
    return true;
  }

  bool fail(const std::string& what) {
    reason_ = what + ": " + std::strerror(errno);
    return false;
  }

  int home_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  bool unavailable_ = false;
  std::string reason_;
};

}  // namespace korvtest
