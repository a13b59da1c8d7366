// A small disk for tests of full-disk handling: moves the calling process
// into a private mount namespace and mounts a tmpfs of the given size on a
// folder, so that what the test fills never touches the machine's disks.
// The destructor unmounts it and takes the process back to its old
// namespace. Needs root (CAP_SYS_ADMIN); tests skip without it. The process
// must be single-threaded when it is made (a mount namespace is unshared
// with the process's file-system context).
//
//   TempDir dir_;                       // declared first: outlives the mount
//   korvtest::SmallDisk disk_{dir_.path(), 64 * 1024};
//   if (!disk_.ready()) { if (disk_.unavailable()) GTEST_SKIP() << disk_.reason(); FAIL() << disk_.reason(); }
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace korvtest {

class SmallDisk {
 public:
  SmallDisk(const std::string& mountPoint, size_t bytes) : mountPoint_(mountPoint) {
    if (geteuid() != 0) {
      unavailable_ = true;
      reason_ = "needs root to mount a small tmpfs in a private mount namespace";
      return;
    }
    home_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      fail("cannot open this process's mount namespace");
      return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
      unavailable_ = errno == EPERM;
      fail("cannot create a mount namespace");
      return;
    }
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fail("cannot make the mounts private");
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      fail("cannot mount a tmpfs");
      return;
    }
    mounted_ = true;
    ready_ = true;
  }

  ~SmallDisk() {
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    if (entered_) setns(home_, CLONE_NEWNS);
    if (home_ >= 0) close(home_);
  }

  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return ready_; }
  bool unavailable() const { return unavailable_; }
  const std::string& reason() const { return reason_; }

  // Takes every free byte with the file `path` on the disk; false when
  // the disk did not fill for another reason.
  static bool Fill(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'f');
    int err = 0;
    for (;;) {
      const ssize_t n = write(fd, block.data(), block.size());
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
    }
    close(fd);
    return err == ENOSPC;
  }

 private:
  void fail(const char* what) {
    reason_ = std::string(what) + ": " + strerror(errno);
  }

  std::string mountPoint_;
  int home_ = -1;
  bool entered_ = false;
  bool mounted_ = false;
  bool ready_ = false;
  bool unavailable_ = false;
  std::string reason_;
};

}  // namespace korvtest
