// A small file system for tests that fill a disk: moves the calling thread
// into a new mount namespace, private all the way down, and mounts a tmpfs of
// the given size on a fresh directory. Threads and child processes created
// afterwards by this thread see it; the rest of the machine never does. The
// destructor unmounts it, takes the thread back to its old namespace (once
// the threads it created have ended) and removes the directory.
//
//   class MyTest : public ::testing::Test {
//     void SetUp() override {
//       if (!disk_.ready()) {
//         if (disk_.unavailable()) GTEST_SKIP() << disk_.reason();
//         FAIL() << disk_.reason();
//       }
//     }
//     korvtest::SmallDisk disk_{64 * 1024};
//   };
//
// Needs root (CAP_SYS_ADMIN); tests skip without it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace korvtest {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) {
    if (geteuid() != 0) {
      unavailable_ = true;
      reason_ = "needs root to mount a small file system in a private mount namespace";
      return;
    }
    char folder[] = "/tmp/korvtest-disk-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      fail("cannot make the mount point");
      return;
    }
    path_ = folder;
    home_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      fail("cannot open this thread's mount namespace");
      return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
      unavailable_ = errno == EPERM || errno == EINVAL || errno == ENOSYS;
      fail("cannot create a mount namespace");
      return;
    }
    entered_ = true;
    // Nothing mounted or unmounted here may reach the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      unavailable_ = errno == EPERM || errno == EACCES;
      fail("cannot make the mounts private");
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      unavailable_ = errno == EPERM || errno == EACCES;
      fail("cannot mount a tmpfs");
      return;
    }
    mounted_ = true;
    ready_ = true;
  }

  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (entered_) setns(home_, CLONE_NEWNS);
    if (home_ >= 0) close(home_);
    if (!path_.empty()) rmdir(path_.c_str());
  }

  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return ready_; }
  // The machine cannot make mount namespaces here (not root, not permitted).
  bool unavailable() const { return unavailable_; }
  const std::string& reason() const { return reason_; }
  // The folder the small file system is mounted on.
  const std::string& path() const { return path_; }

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
  void fail(const std::string& what) { reason_ = what + ": " + std::strerror(errno); }

  std::string path_;
  int home_ = -1;
  bool entered_ = false;
  bool mounted_ = false;
  bool ready_ = false;
  bool unavailable_ = false;
  std::string reason_;
};

}  // namespace korvtest
