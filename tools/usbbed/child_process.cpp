/*
 * Starts a program with its standard streams redirected and gathers what it prints in two strings.
 * pump() is the one place that reads the pipes; readLine(), wait() and reap() call it, so both
 * streams are drained whichever of them the caller waits for. A descriptor of -1 means closed or
 * not redirected, and readLine() takes it as the end of the output. exitCode_ is set once, by
 * reap(), and from then on pid_ is neither signalled nor waited for. Nothing here locks, so one
 * object must not be used by two threads at once.
 */
#include "usbbed/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvusb {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Our environment with `changes` (NAME=value) applied.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& change : changes) {
    // The name keeps its '=', so a change to PATH= does not match an entry such as PATH_INFO=x.
    // Changes apply in order, so the later of two for the same name wins.
    const std::string name = change.substr(0, change.find('=') + 1);
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.compare(0, name.size(), name) == 0) {
        entry = change;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(change);
  }
  return env;
}

// The pointers lead into `strings`, which must outlive them unchanged; the null at the end is how
// exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Resetting to -1 makes a second call harmless, which matters because reap() and the destructor
// may both close the same member.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  // Copied because posix_spawnp() takes pointers to non-const characters.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = mergedEnvironment(options.environment);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);

  // Standard input is a socket so that writing to a child that is gone
  // fails instead of raising SIGPIPE.
  int inPair[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fds : {inPair, outPipe, errPipe})
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
  };
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and not see it end. The dup2 actions below clear the flag on the copies at 0, 1 and
  // 2.
  if ((options.pipeInput && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) ||
      (options.captureOutput && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0))) {
    const int error = errno;
    closeAll();
    fail(error, "pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeInput) posix_spawn_file_actions_adddup2(&actions, inPair[1], 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  }
  // The child starts with no signal blocked and the usual dispositions,
  // whatever its parent set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // exec resets handled signals by itself but leaves ignored ones ignored, so these are put back
  // to default explicitly.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Returns the error number instead of setting errno, hence fail(result, ...) below.
  const int result = posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    closeAll();
    fail(result, "cannot run " + argv[0]);
  }
  // The child's ends must be closed here: while the parent held a write end, reading out_ or err_
  // would not reach end of file.
  if (options.pipeInput) {
    close(inPair[1]);
    in_ = inPair[0];
  }
  if (options.captureOutput) {
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
}

ChildProcess::~ChildProcess() {
  // Skipped once the child is reaped, as its pid may then belong to another process. waitpid() is
  // repeated on EINTR so that no zombie stays behind.
  if (!exitCode_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  // Maps each poll slot back to its member, so that closing a stream sets out_ or err_ itself to
  // -1.
  int* owners[2];
  nfds_t count = 0;
  for (int* fd : {&out_, &err_}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    owners[count++] = fd;
  }
  if (count == 0) {
    // Sleeping keeps the loop in wait() from spinning when the child has closed its output but
    // still runs.
    std::this_thread::sleep_for(timeout);
    return false;
  }
  if (poll(fds, count, static_cast<int>(timeout.count())) <= 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    // A single read after poll() reported the descriptor ready, so it does not block. End of file,
    // or an error other than EINTR, closes the stream.
    const ssize_t n = read(*owners[i], buffer, sizeof buffer);
    if (n > 0)
      (owners[i] == &out_ ? output_ : errors_).append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      closeFd(*owners[i]);
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Lines already read are handed out before the deadline is looked at. With "ab\ncd" in
    // output_, the first call returns "ab" and moves lineStart_ to 3; "cd" follows only once out_
    // is closed, and lineStart_ becomes 5. The text itself stays for output().
    const size_t end = output_.find('\n', lineStart_);
    if (end != std::string::npos) {
      std::string line = output_.substr(lineStart_, end - lineStart_);
      lineStart_ = end + 1;
      return line;
    }
    if (out_ < 0) {  // the output ended: its last line may lack a newline
      if (lineStart_ >= output_.size()) return std::nullopt;
      std::string line = output_.substr(lineStart_);
      lineStart_ = output_.size();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped to zero, so lines already buffered are still compared after the deadline. Lines that
    // do not match are consumed.
    const auto next = readLine(std::max(left, std::chrono::milliseconds(0)));
    if (!next) return false;
    if (*next == line) return true;
  }
}

// Reports no failure: with in_ closed the line is dropped, and a failed send leaves the rest
// unsent.
void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    const ssize_t n = send(in_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      return;  // the child is gone
  }
}

void ChildProcess::closeInput() { closeFd(in_); }

void ChildProcess::reap(int status) {
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Collect the rest of its output; a grandchild that keeps the pipes
  // open does not hold us up for long.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline) pump(std::chrono::milliseconds(50));
  // Closed even if a grandchild still holds the other ends, so that readLine() can report the end
  // of the output.
  closeFd(out_);
  closeFd(err_);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    // Checked before the time limit, so a timeout of zero still notices a child that has already
    // exited.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reap(status);
      break;
    }
    if (done < 0 && errno != EINTR) fail(errno, "waitpid");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Short slices bound the delay in noticing an exit, and draining the pipes keeps the child
    // from blocking on a full one.
    pump(std::min(left, std::chrono::milliseconds(10)));
  }
  return exitCode_;
}

void ChildProcess::kill(int signal) {
  if (!exitCode_ && pid_ > 0) ::kill(pid_, signal);
}

}  // namespace korvusb
