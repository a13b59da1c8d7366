/*
 * Gathers text in a string and passes it to a file descriptor on flush. No put area is set, so
 * characters arrive through overflow() or xsputn() and nothing reaches the file before sync().
 */
#include "quelLineFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

quelLineFile::quelLineFile(const std::string& fileName)
    : fd_(open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)) {}

quelLineFile::~quelLineFile() {
  if (fd_ < 0) return;
  sync();
  close(fd_);
}

quelLineFile::int_type quelLineFile::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize quelLineFile::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  return n;
}

int quelLineFile::sync() {
  if (pending_.empty()) return 0;
  if (fd_ < 0) {
    pending_.clear();
    lastError_ = EBADF;
    return -1;
  }
  // Appends go to the end; where it is now is where this text begins.
  const off_t start = lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    lastError_ = n < 0 ? errno : ENOSPC;
    // Only a partly written text needs cutting: with 40 of 100 bytes written, the file shrinks
    // back to start. Where seeking failed, start is negative and nothing is cut.
    if (done > 0 && start >= 0 && ftruncate(fd_, start) != 0) lastError_ = errno;
    pending_.clear();
    return -1;
  }
  pending_.clear();
  return 0;
}
