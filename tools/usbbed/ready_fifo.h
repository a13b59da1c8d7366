// The device node that a program under test opens, as a FIFO whose write
// readiness tells libusb when a URB can be reaped. libusb polls the node for
// POLLOUT itself (the preload does not wrap poll()), so the bed keeps the
// FIFO's one-page buffer full while nothing is reapable and empty while
// something is.
#pragma once

#include <string>

namespace korvusb {

class ReadyFifo {
 public:
  // Creates the FIFO at `path` (throws std::system_error) and holds it open;
  // it starts "not ready".
  explicit ReadyFifo(std::string path);
  ~ReadyFifo();
  ReadyFifo(const ReadyFifo&) = delete;
  ReadyFifo& operator=(const ReadyFifo&) = delete;

  const std::string& path() const { return path_; }
  void setReady(bool ready);

 private:
  std::string path_;
  int fd_ = -1;
  bool full_ = false;
};

}  // namespace korvusb
