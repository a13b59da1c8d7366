// Link costs against simulated devices on loopback, the simulator running in
// a process of its own so that every figure is this process's alone: the
// CPU and wake-ups of idle links, then 1, 10 and 50 busy links (entity round
// trips as fast as each link goes) beside the idle ones, with a raw TCP
// ping-pong in the same run as the reference for a round trip's CPU, both
// as fast as it goes and paced as the link paces its packets.
//
//   link_bench [--seconds N] [--idle N] [--busy N,N,...] [--heartbeat MS] [--sim PATH]
//
// --heartbeat sets the simulated devices' heartbeat interval (1000 ms; 0 for
// none).

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "aLink.h"
#include "aTime.h"
#include "number_list.h"

#ifndef KORVANE_SIM_PATH
#define KORVANE_SIM_PATH "korvane-sim"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of this process so far: each one is a
// thread going to sleep or being put aside, so their rate is the wake-ups'.
long long contextSwitches() {
  long long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
  }
  closedir(dir);
  return total;
}

// The simulator in its own process: one device per port.
struct Simulator {
  pid_t pid = -1;
  std::vector<uint16_t> ports;

  bool start(const std::string& path, int devices, int heartbeatMs) {
    std::vector<std::string> args{path};
    for (int i = 0; i < devices; ++i) {
      args.push_back("--device");
      args.push_back("model=5,serial=" + std::to_string(0x1000 + i) + ",heartbeat=" + std::to_string(heartbeatMs));
    }
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (static_cast<int>(ports.size()) < devices && fgets(line, sizeof line, lines)) {
      const char* tcp = strstr(line, "tcp=");
      const char* colon = tcp ? strchr(tcp, ':') : nullptr;
      if (colon) ports.push_back(static_cast<uint16_t>(atoi(colon + 1)));
    }
    fclose(lines);
    return static_cast<int>(ports.size()) == devices;
  }

  ~Simulator() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

std::vector<aLinkRef> openLinks(const std::vector<uint16_t>& ports) {
  std::vector<aLinkRef> links;
  for (uint16_t port : ports) links.push_back(aLink_CreateTCPIP(htonl(INADDR_LOOPBACK), port));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (aLinkRef link : links)
    while (aLink_GetStatus(link) != RUNNING && Clock::now() < deadline) aTime_MSSleep(1);
  return links;
}

void closeLinks(std::vector<aLinkRef>& links) {
  for (aLinkRef& link : links) aLink_Destroy(&link);
  links.clear();
}

// Client-side cost of one raw TCP round trip of a 4-byte message against an
// echo peer in a child process: CPU in microseconds and context switches.
// With a pace, each message leaves no sooner than the pace after the last,
// as the link's do: the sleep that the pace forces on every round trip is
// the floor of a paced round trip's CPU, whatever the library does.
struct RawFigures {
  double micros = 0;
  double switches = 0;
};

RawFigures rawRoundTrips(int count, std::chrono::microseconds pace) {
  RawFigures figures;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return figures;
  const pid_t child = fork();
  if (child == 0) {
    const int peer = accept(listener, nullptr, nullptr);
    char buffer[64];
    ssize_t n;
    while ((n = read(peer, buffer, sizeof buffer)) > 0)
      if (write(peer, buffer, static_cast<size_t>(n)) != n) break;
    _exit(0);
  }
  close(listener);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const char message[4] = {1, 2, 3, 4};
    char reply[4];
    const double cpu0 = cpuSeconds();
    const long long switches0 = contextSwitches();
    auto nextSend = Clock::now();
    int done = 0;
    for (; done < count; ++done) {
      if (pace.count() > 0) {
        std::this_thread::sleep_until(nextSend);
        nextSend = Clock::now() + pace;
      }
      if (write(fd, message, sizeof message) != 4) break;
      size_t got = 0;
      while (got < sizeof reply) {
        const ssize_t n = read(fd, reply + got, sizeof reply - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got < sizeof reply) break;
    }
    if (done) {
      figures.micros = 1e6 * (cpuSeconds() - cpu0) / done;
      figures.switches = static_cast<double>(contextSwitches() - switches0) / done;
    }
  }
  close(fd);
  waitpid(child, nullptr, 0);
  return figures;
}

bool serialReply(const aPacket* p, void*) {
  return p->address == 2 && p->length == 7 && p->data[0] == 0x03 && p->data[1] == 0x09;
}

// Context switches of the calling thread so far. A thread that has ended is
// no longer listed under /proc/self/task, so the round-trip threads count
// their own.
long long threadContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Round trips on one link until stop; times in ms go to ms, the thread's
// context switches to switches.
void roundTrips(aLinkRef link, const std::atomic<bool>& stop, std::vector<double>& ms, int& lost,
                long long& switches) {
  const long long switches0 = threadContextSwitches();
  const uint8_t request[] = {0x03, 0x09 | 0x40, 0x20};
  aPacket* packet = aPacket_CreateWithData(2, sizeof request, request);
  while (!stop.load()) {
    const auto t0 = Clock::now();
    aLink_PutPacket(link, packet);
    aPacket* reply = aLink_AwaitFirst(link, serialReply, nullptr, 1000);
    if (!reply) {
      ++lost;
      continue;
    }
    aPacket_Destroy(&reply);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  aPacket_Destroy(&packet);
  switches = threadContextSwitches() - switches0;
}

// What the idle links cost per second of wall time.
struct IdleRates {
  double cpu = 0;  // seconds
  double switches = 0;
};

IdleRates idlePhase(int idle, int seconds, int heartbeatMs) {
  aTime_MSSleep(1000);  // let the links settle
  const double cpu0 = cpuSeconds();
  const long long switches0 = contextSwitches();
  const auto start = Clock::now();
  aTime_MSSleep(static_cast<uint64_t>(seconds) * 1000);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds() - cpu0;
  const long long switches = contextSwitches() - switches0;
  printf("idle, %d links:     %.3f %% of one core in total (goal: below 0.3), %.1f wake-ups per link per "
         "second (heartbeats every %d ms)\n",
         idle, 100.0 * cpu / wall, static_cast<double>(switches) / idle / wall, heartbeatMs);
  return IdleRates{cpu / wall, static_cast<double>(switches) / wall};
}

// The round trips' CPU and wake-ups leave out the idle links' share.
void busyPhase(const std::vector<uint16_t>& ports, int idle, const IdleRates& idleRates, int seconds,
               const RawFigures& raw,
               const RawFigures& paced) {
  std::vector<aLinkRef> links = openLinks(ports);
  const int n = static_cast<int>(links.size());
  std::vector<std::vector<double>> ms(links.size());
  std::vector<int> lost(links.size(), 0);
  std::vector<long long> callerSwitches(links.size(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const double cpu0 = cpuSeconds();
  const long long switches0 = contextSwitches();
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    threads.emplace_back(roundTrips, links[i], std::cref(stop), std::ref(ms[i]), std::ref(lost[i]),
                         std::ref(callerSwitches[i]));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop.store(true);
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = std::max(0.0, cpuSeconds() - cpu0 - idleRates.cpu * wall);
  double switches = static_cast<double>(contextSwitches() - switches0) - idleRates.switches * wall;
  for (long long callers : callerSwitches) switches += static_cast<double>(callers);
  closeLinks(links);

  std::vector<double> all;
  int unanswered = 0;
  double slowest = 1e9;
  for (int i = 0; i < n; ++i) {
    all.insert(all.end(), ms[i].begin(), ms[i].end());
    unanswered += lost[i];
    slowest = std::min(slowest, ms[i].size() / wall);
  }
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<size_t>(q * (all.size() - 1))]; };
  const double perTrip = all.empty() ? 0 : 1e6 * cpu / all.size();
  printf("busy %2d (+%d idle): %.0f round trips/s in total, %.0f per link (slowest link %.0f), %d unanswered; "
         "median %.3f ms, p99 %.3f ms\n"
         "                    CPU %.1f us per round trip (idle links' share left out) = %.2f x raw TCP (goal: at "
         "most 2), %.2f x paced raw TCP; %.1f wake-ups per round trip (idle links' left out)\n",
         n, idle, all.size() / wall, all.size() / wall / n, slowest, unanswered, at(0.5), at(0.99), perTrip,
         raw.micros > 0 ? perTrip / raw.micros : 0, paced.micros > 0 ? perTrip / paced.micros : 0,
         all.empty() ? 0.0 : std::max(0.0, switches) / all.size());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  int idle = 50;
  int heartbeat = 1000;
  std::vector<int> busy{1, 10, 50};
  std::string sim = KORVANE_SIM_PATH;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--idle") && i + 1 < argc) {
      idle = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--busy") && i + 1 < argc) {
      busy = parseNumberList(argv[++i]);
    } else if (!strcmp(argv[i], "--heartbeat") && i + 1 < argc) {
      heartbeat = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--sim") && i + 1 < argc) {
      sim = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--seconds N] [--idle N] [--busy N,N,...] [--heartbeat MS] [--sim PATH]\n",
              argv[0]);
      return 2;
    }
  }
  const int most = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
  if (seconds < 1 || idle < 1 || heartbeat < 0 || most > 1000 || idle > 1000 ||
      std::any_of(busy.begin(), busy.end(), [](int n) { return n < 1; })) {
    fprintf(stderr, "link_bench: counts must be positive (at most 1000 links)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  const RawFigures raw = rawRoundTrips(20000, std::chrono::microseconds(0));
  printf("raw TCP ping-pong:  CPU %.1f us per round trip (this side only), %.1f wake-ups per round trip\n",
         raw.micros, raw.switches);
  // Paced as a link paces its packets (1 ms apart).
  const RawFigures paced = rawRoundTrips(500 * seconds, std::chrono::microseconds(1000));
  printf("raw TCP paced 1 ms: CPU %.1f us per round trip (this side only), %.1f wake-ups per round trip\n",
         paced.micros, paced.switches);

  Simulator simulator;
  if (!simulator.start(sim, idle + most, heartbeat)) {
    fprintf(stderr, "link_bench: the simulator %s did not start its %d devices\n", sim.c_str(), idle + most);
    return 1;
  }
  std::vector<uint16_t> idlePorts(simulator.ports.begin(), simulator.ports.begin() + idle);
  std::vector<aLinkRef> idleLinks = openLinks(idlePorts);
  const IdleRates idleRates = idlePhase(idle, seconds, heartbeat);
  for (int n : busy)
    busyPhase(std::vector<uint16_t>(simulator.ports.begin() + idle, simulator.ports.begin() + idle + n), idle,
              idleRates, seconds, raw, paced);
  closeLinks(idleLinks);
  return 0;
}
