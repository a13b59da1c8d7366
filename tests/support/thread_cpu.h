#pragma once
// CPU time (user + system) a thread has used so far, read from /proc: of
// this process, or of another one such as a child that runs a server.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// In seconds; negative when it cannot be read. A pid of 0 is this process.
inline double threadCpuSeconds(long tid, pid_t pid = 0) {
  const std::string process = pid ? std::to_string(pid) : "self";
  std::ifstream in("/proc/" + process + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; fields count from after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks[2] = {0, 0};
  // Fields 3 to 13 come first; utime and stime are 14 and 15.
  for (int n = 3; n <= 15 && (fields >> field); ++n) {
    if (n >= 14) ticks[n - 14] = std::stoull(field);
  }
  if (!fields) return -1;
  return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
