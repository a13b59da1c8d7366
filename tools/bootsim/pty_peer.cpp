/*
 * Opens the terminal pair and runs one thread that polls the device side, hands bytes to the
 * handler under mutex_, and ends after Stop or once Vanish has closed the port.
 */
#include "pty_peer.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace bootsim {

PtyPeer::PtyPeer() {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  path_ = name;
  struct termios raw;
  tcgetattr(master_, &raw);
  cfmakeraw(&raw);
  tcsetattr(master_, TCSANOW, &raw);
}

PtyPeer::~PtyPeer() {
  Stop();
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyPeer::Start(Handler handler, Tick tick) {
  if (master_ < 0 || thread_.joinable()) return;
  handler_ = std::move(handler);
  tick_ = std::move(tick);
  thread_ = std::thread(&PtyPeer::Run, this);
}

void PtyPeer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PtyPeer::Run() {
  while (!stop_) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tick_) tick_();
      fd = master_;
    }
    if (fd < 0) return;
    struct pollfd p = {fd, POLLIN, 0};
    // The 20 ms limit keeps tick_ and the stop_ check running on a quiet line.
    if (poll(&p, 1, 20) <= 0) continue;
    uint8_t buffer[2048];
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      usleep(5000);  // no client on the terminal side yet
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The handler may call Vanish, which sets master_ to -1; the rest of the buffer is then
    // dropped.
    for (ssize_t i = 0; i < n && master_ >= 0; i++) handler_(buffer[i]);
  }
}

bool PtyPeer::Write(const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (master_ >= 0 && done < n) {
    // A write may take fewer bytes than offered, so the rest goes out in further rounds.
    ssize_t w = write(master_, bytes + done, n - done);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return done == n;
}

void PtyPeer::Vanish() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

}  // namespace bootsim
