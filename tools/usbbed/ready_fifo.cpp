#include "usbbed/ready_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvusb {

ReadyFifo::ReadyFifo(std::string path) : path_(std::move(path)) {
  if (mkfifo(path_.c_str(), 0666) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo " + path_);
  chmod(path_.c_str(), 0666);  // whatever the umask: programs under test may run as another user
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path_);
  // One page: a single byte fills it, so POLLOUT follows our state exactly.
  fcntl(fd_, F_SETPIPE_SZ, 4096);
  setReady(false);
}

ReadyFifo::~ReadyFifo() {
  if (fd_ >= 0) close(fd_);
}

void ReadyFifo::setReady(bool ready) {
  if (ready && full_) {
    char byte;
    while (read(fd_, &byte, 1) > 0) {
    }
    full_ = false;
  } else if (!ready && !full_) {
    const char byte = 0;
    full_ = write(fd_, &byte, 1) == 1;
  }
}

}  // namespace korvusb
