#pragma once
// Network helpers of the framework's stream and socket tests: loopback
// sockets made by hand (the peer the library talks to), a free loopback
// port, a wait for a stream byte, and a private host for tests that must
// not reach any real network: a child process with its own network
// namespace (loopback only) and its own host name "localhost".

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aKorvane2/aStream.h"
#include "fw_support.h"
#include "support/private_network.h"

namespace fwnet {

const uint32_t kLoopback = 0x7F000001;

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(kLoopback);
  return a;
}

// A listening loopback socket on a free port.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback";
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() { stop(); }
  void stop() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // The next client, or -1 when none comes within the time.
  int accept(int ms = 5000) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int fd = -1;
  uint16_t port = 0;
};

// A port on the loopback that nothing listens on (just freed).
inline uint16_t freePort() {
  Listener l;
  return l.port;
}

inline int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset instead of an orderly end.
inline void resetClose(int fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

// Up to n bytes a peer socket or terminal receives within the time.
inline std::string receive(int fd, size_t n, int ms = 5000) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char buffer[256];
    ssize_t got = read(fd, buffer, std::min(sizeof buffer, n - out.size()));
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

// Reads one byte, polling while the stream has nothing yet; the last code
// when it is not aErrNotReady or the time ran out (aErrNotReady).
inline aErr readByte(aIOLibRef lib, aStreamRef stream, unsigned char* byte, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  aErr err = aErrNotReady;
  while (std::chrono::steady_clock::now() < deadline) {
    aStream_Read(lib, stream, byte, 1, &err);
    if (err != aErrNotReady) return err;
    usleep(2000);
  }
  return err;
}

inline std::string readBytes(aIOLibRef lib, aStreamRef stream, size_t n, int ms = 5000) {
  std::string out;
  unsigned char byte;
  while (out.size() < n && readByte(lib, stream, &byte, ms) == aErrNone) out += static_cast<char>(byte);
  return out;
}

// A test with one stream of the library under test, destroyed afterwards.
class StreamTest : public FwLib {
 protected:
  void TearDown() override {
    if (stream) {
      EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr));
    }
    stream = nullptr;
    FwLib::TearDown();
  }
  // One read attempt: its code.
  aErr readOnce() {
    unsigned char byte;
    aErr err = aErrNone;
    aStream_Read(lib, stream, &byte, 1, &err);
    return err;
  }
  aErr write(const std::string& bytes) {
    aErr err = aErrNone;
    aStream_Write(lib, stream, bytes.data(), bytes.size(), &err);
    return err;
  }
  // Writes until a write fails (the failure of a vanished peer shows only
  // once its reset has arrived); that code, or aErrNone after a while.
  aErr writeUntilError() {
    aErr err = aErrNone;
    for (int i = 0; i < 500 && err == aErrNone; ++i) {
      err = write("x");
      if (err == aErrNone) usleep(2000);
    }
    return err;
  }
  aStreamRef stream = nullptr;
};

// A name server on 127.0.0.1:53 that knows no name: every question gets
// "no such name", so look-ups fail at once and for certain.
class NoNamesServer {
 public:
  bool start() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(53);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  ~NoNamesServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      unsigned char packet[512];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 12) continue;
      packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x79));  // a reply, same opcode and RD
      packet[3] = 0x83;                                                   // RA, NXDOMAIN
      memset(packet + 6, 0, 6);                                           // no records
      sendto(fd_, packet, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives this process a name-server file of its own that names 127.0.0.1.
inline std::string privateResolverFile() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "cannot make a private mount namespace";
  char path[] = "/tmp/fwnet-resolv.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "cannot make a name-server file";
  const char text[] = "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
  bool written = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
  close(fd);
  bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  return mounted ? "" : "cannot put a name-server file over /etc/resolv.conf";
}

// Runs body in a child process on a private host: its own network
// namespace with the loopback only, the host name "localhost" (so this
// host's address is 127.0.0.1) and a name server that knows no name, so no
// look-up leaves the machine. body returns "" when all went well, else what
// failed. Skips without root.
inline void onPrivateHost(const std::function<std::string()>& body) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network and host name";
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  const int kUnavailable = 77;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    std::string result;
    int code = 0;
    if (unshare(CLONE_NEWUTS) != 0 || sethostname("localhost", 9) != 0) {
      code = kUnavailable;
      result = "cannot set a private host name";
    } else {
      korvtest::PrivateNetwork net(std::vector<std::string>{});
      NoNamesServer names;
      if (!net.ready()) {
        code = net.unavailable() ? kUnavailable : 1;
        result = net.reason();
      } else if (!(result = privateResolverFile()).empty()) {
        code = kUnavailable;
      } else if (!names.start()) {
        code = 1;
        result = "cannot serve names on 127.0.0.1:53";
      } else {
        result = body();
        code = result.empty() ? 0 : 1;
      }
    }
    [[maybe_unused]] ssize_t n = write(pipeFds[1], result.data(), result.size());
    _exit(code);
  }
  close(pipeFds[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the private host died";
  if (WEXITSTATUS(status) == kUnavailable) GTEST_SKIP() << message;
  EXPECT_EQ(0, WEXITSTATUS(status)) << message;
}

}  // namespace fwnet
