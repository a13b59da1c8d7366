#include "sim/pty_front_end.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace korvsim {
namespace {

// While nobody has the terminal open its master reports a hang-up without
// pause, so the thread looks again at this interval instead of waiting on it.
constexpr int kOpenCheckMs = 5;

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

}  // namespace

PtyFrontEnd::PtyFrontEnd(Device& device, const PtyConfig& config) : device_(device) {
  termios raw{};
  cfmakeraw(&raw);
  // A read on the host side returns at once, with 0 bytes when none wait,
  // as the kernel driver's node does.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  int terminal = -1;
  if (openpty(&master_, &terminal, nullptr, &raw, nullptr) != 0) fail(errno, "openpty");
  // Closed at once: the host's open and close are what the master reports.
  close(terminal);
  char name[PATH_MAX];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    const int err = errno;
    closeAll({master_});
    fail(err, "ptsname");
  }
  terminalPath_ = name;
  setNonBlocking(master_);

  int fds[2];
  if (pipe(fds) != 0) {
    const int err = errno;
    closeAll({master_});
    fail(err, "pipe");
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  setNonBlocking(wakeRead_);
  setNonBlocking(wakeWrite_);

  if (!config.nodeDirectory.empty()) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "/korvane.%08X", static_cast<unsigned>(device_.identity().serial));
    const std::string path = config.nodeDirectory + leaf;
    unlink(path.c_str());  // a node left behind by an earlier run
    if (symlink(terminalPath_.c_str(), path.c_str()) != 0) {
      const int err = errno;
      closeAll({master_, wakeRead_, wakeWrite_});
      fail(err, "cannot make device node " + path);
    }
    nodePath_ = path;
  }
  device_.setWakeHandler([this] { signal(); });
}

PtyFrontEnd::~PtyFrontEnd() {
  stop();
  device_.setWakeHandler(nullptr);
  if (!nodePath_.empty()) {
    // Only our own link: another device may have taken the name meanwhile.
    char target[PATH_MAX];
    const ssize_t n = readlink(nodePath_.c_str(), target, sizeof target - 1);
    if (n > 0 && terminalPath_ == std::string(target, static_cast<size_t>(n))) unlink(nodePath_.c_str());
  }
  holdExclusive(false);
  closeAll({master_, wakeRead_, wakeWrite_});
}

void PtyFrontEnd::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void PtyFrontEnd::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  signal();
  thread_.join();
  if (connected_) hangUp();
}

void PtyFrontEnd::holdExclusive(bool on) {
  if (on && holder_ < 0) {
    const int fd = open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot open " + terminalPath_);
    if (ioctl(fd, TIOCEXCL) != 0) {
      const int err = errno;
      close(fd);
      fail(err, "TIOCEXCL");
    }
    holder_ = fd;
  } else if (!on && holder_ >= 0) {
    ioctl(holder_, TIOCNXCL);
    close(holder_);
    holder_ = -1;
  }
}

void PtyFrontEnd::signal() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
}

// True when someone has the terminal open, or left bytes in it before closing.
bool PtyFrontEnd::hostHasTerminal() const {
  pollfd probe = {master_, POLLIN, 0};
  if (::poll(&probe, 1, 0) < 0) return false;
  return (probe.revents & POLLIN) || !(probe.revents & POLLHUP);
}

void PtyFrontEnd::run() {
  while (!stopping_) {
    if (!connected_ && hostHasTerminal()) {
      connected_ = true;
      device_.connected(Clock::now());
    }
    device_.poll(Clock::now());
    flushOutput();

    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, POLLIN, 0}};
    int timeout = pollTimeoutMs();
    nfds_t count = 1;
    if (connected_) {
      count = 2;
      if (!outBuffer_.empty()) fds[1].events |= POLLOUT;
    } else if (timeout < 0 || timeout > kOpenCheckMs) {
      timeout = kOpenCheckMs;
    }
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    if (count == 2) {
      if (fds[1].revents & POLLOUT) writePending();
      if (connected_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readTerminal();
    }
  }
}

int PtyFrontEnd::pollTimeoutMs() const {
  const auto deadline = device_.nextDeadline();
  if (!deadline) return -1;
  const auto now = Clock::now();
  if (*deadline <= now) return 0;
  // Round up so a deadline less than a millisecond away does not spin.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, 60000));
}

void PtyFrontEnd::readTerminal() {
  uint8_t buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    device_.receive(buffer, static_cast<size_t>(n), Clock::now());
  } else if (n == 0 || errno == EIO) {
    hangUp();  // the host closed its last descriptor and nothing is left to read
  }
}

void PtyFrontEnd::flushOutput() {
  // Close and reset requests cannot be carried out on a terminal.
  Output out = device_.takeOutput(Clock::now());
  if (!connected_) return;
  outBuffer_.insert(outBuffer_.end(), out.bytes.begin(), out.bytes.end());
  writePending();
}

void PtyFrontEnd::writePending() {
  while (!outBuffer_.empty() && connected_) {
    const ssize_t n = write(master_, outBuffer_.data(), outBuffer_.size());
    if (n > 0) {
      outBuffer_.erase(outBuffer_.begin(), outBuffer_.begin() + n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;  // poll() reports when the terminal takes more
    } else {
      hangUp();
    }
  }
}

void PtyFrontEnd::hangUp() {
  connected_ = false;
  outBuffer_.clear();
  device_.disconnected();
}

PtySimulatedDevice::PtySimulatedDevice(const DeviceConfig& device, const PtyConfig& pty)
    : device_(device), pty_(device_, pty) {
  pty_.start();
}

PtySimulatedDevice::~PtySimulatedDevice() { pty_.stop(); }

std::string PtySimulatedDevice::readyLine() const {
  const Identity& id = device_.identity();
  char text[PATH_MAX * 2 + 128];
  std::snprintf(text, sizeof text, "ready serial=%08X model=%u module=%u pty=%s node=%s",
                static_cast<unsigned>(id.serial), static_cast<unsigned>(id.model), static_cast<unsigned>(id.module),
                pty_.terminalPath().c_str(), pty_.nodePath().empty() ? "-" : pty_.nodePath().c_str());
  return text;
}

}  // namespace korvsim
