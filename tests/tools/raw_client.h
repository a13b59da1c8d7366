// A minimal TCP client that speaks raw frames to a simulated device, so the
// simulator is tested without the device link library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

class RawClient {
 public:
  enum class End { Open, Closed, Reset };

  explicit RawClient(uint16_t port, const std::string& host = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  void send(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Exactly n bytes, or what arrived before the timeout or the end.
  Bytes readRaw(size_t n, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < n && fill(deadline)) {
    }
    const size_t take = std::min(n, buffer_.size());
    Bytes out(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
    return out;
  }

  // The next whole frame [address][length][data], or nothing in time.
  std::optional<Bytes> readFrame(milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < 2 || buffer_.size() < size_t(buffer_[1]) + 2) {
      if (!fill(deadline)) return std::nullopt;
    }
    const size_t size = size_t(buffer_[1]) + 2;
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    return frame;
  }

  // The next frame that is not a heartbeat ([A][2][0][v]).
  std::optional<Bytes> readReply(milliseconds timeout) {
    return readUntil([](const Bytes& f) { return !isHeartbeat(f); }, timeout);
  }

  std::optional<Bytes> readUntil(const std::function<bool(const Bytes&)>& match, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto frame = readFrame(left);
      if (!frame) return std::nullopt;
      if (match(*frame)) return frame;
    }
  }

  std::optional<Bytes> request(const Bytes& frame, milliseconds timeout = milliseconds(2000)) {
    send(frame);
    return readReply(timeout);
  }

  // Reads and discards until the device closes (FIN) or resets (RST).
  End waitEnd(milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    buffer_.clear();
    while (fill(deadline)) buffer_.clear();
    return end_;
  }

  static bool isHeartbeat(const Bytes& f) { return f.size() == 4 && f[1] == 2 && f[2] == 0; }

 private:
  // Waits for more bytes; false on timeout or at the end of the stream.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || end_ != End::Open) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    uint8_t chunk[1024];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.insert(buffer_.end(), chunk, chunk + n);
      return true;
    }
    end_ = (n < 0 && errno == ECONNRESET) ? End::Reset : End::Closed;
    return false;
  }

  int fd_ = -1;
  End end_ = End::Open;
  Bytes buffer_;
};

}  // namespace simtest
