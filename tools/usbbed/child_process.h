// A program run as a child process: started with posix_spawn, its standard
// output and error captured (or inherited), its standard input a pipe the
// parent writes to; waited for with a time limit and killed when its owner
// goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvusb {

struct SpawnOptions {
  std::vector<std::string> environment;  // NAME=value entries added to (or replacing in) ours
  bool captureOutput = true;             // false: the child writes to our stdout and stderr
  bool pipeInput = true;                 // false: the child reads our stdin
};

class ChildProcess {
 public:
  // Throws std::system_error when the program cannot be started (it is
  // looked up in PATH when it has no slash).
  ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~ChildProcess();  // kills a child still running and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of its standard output (without the newline), waiting up
  // to `timeout`; none on timeout or at the end of the output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one equals `line`; false on timeout or end of output.
  bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);
  void writeLine(const std::string& line);
  void closeInput();

  // Exit code, 128 + signal number for a child killed by a signal; none when
  // it is still running after `timeout`. Reads its output meanwhile.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill(int signal);

  // Everything it wrote so far to standard output (lines handed out by
  // readLine included) and to standard error.
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  bool pump(std::chrono::milliseconds timeout);  // reads what is there; false when nothing came
  void reap(int status);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
  size_t lineStart_ = 0;  // start of the first line readLine did not hand out yet
  std::optional<int> exitCode_;
};

}  // namespace korvusb
