// Link costs against simulated devices on loopback: CPU of idle links and
// the rate and latency of entity round trips on one link.
//
//   link_bench [--idle-seconds N] [--round-trips N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aLink.h"
#include "aTime.h"
#include "sim/simulated_device.h"

namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<std::unique_ptr<korvsim::SimulatedDevice>> startDevices(int count) {
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> devices;
  for (int i = 0; i < count; ++i) {
    korvsim::DeviceConfig config;
    config.serial = 0x1000 + i;
    config.model = 5;
    config.heartbeatInterval = 1000ms;
    devices.push_back(std::make_unique<korvsim::SimulatedDevice>(config));
  }
  return devices;
}

// Percent of one core used by the whole process (links and simulator)
// while `count` links sit idle.
double idleCpuPercent(int count, int seconds) {
  auto devices = startDevices(count);
  std::vector<aLinkRef> links;
  for (auto& d : devices) links.push_back(aLink_CreateTCPIP(htonl(INADDR_LOOPBACK), d->port()));
  aTime_MSSleep(500);  // let the links settle
  const double before = cpuSeconds();
  aTime_MSSleep(static_cast<uint64_t>(seconds) * 1000);
  const double used = cpuSeconds() - before;
  for (aLinkRef& l : links) aLink_Destroy(&l);
  return 100.0 * used / seconds;
}

bool serialReply(const aPacket* p, void*) {
  return p->address == 2 && p->length == 7 && p->data[0] == 0x03 && p->data[1] == 0x09;
}

void roundTrips(int count) {
  auto devices = startDevices(1);
  aLinkRef link = aLink_CreateTCPIP(htonl(INADDR_LOOPBACK), devices[0]->port());
  while (aLink_GetStatus(link) != RUNNING) aTime_MSSleep(1);
  const uint8_t request[] = {0x03, 0x09 | 0x40, 0x20};
  aPacket* packet = aPacket_CreateWithData(2, sizeof request, request);
  std::vector<double> ms;
  int lost = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    aLink_PutPacket(link, packet);
    aPacket* reply = aLink_AwaitFirst(link, serialReply, nullptr, 1000);
    if (!reply) {
      ++lost;
      continue;
    }
    aPacket_Destroy(&reply);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  aPacket_Destroy(&packet);
  aLink_Destroy(&link);
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  printf("round trips:        %d in %.2f s = %.0f per second (goal: at least 400), %d unanswered\n", count,
         seconds, count / seconds, lost);
  printf("round trip time:    median %.3f ms (goal: under 2.5), p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
         at(0.5), at(0.9), at(0.99), at(1.0));
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 5;
  int trips = 2000;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--idle-seconds") && i + 1 < argc) {
      idleSeconds = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--round-trips") && i + 1 < argc) {
      trips = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--idle-seconds N] [--round-trips N]\n", argv[0]);
      return 2;
    }
  }
  if (idleSeconds < 1 || trips < 1) {
    fprintf(stderr, "both counts must be positive\n");
    return 2;
  }
  printf("idle, 1 link:       %.2f %% of one core (goal: below 1)\n", idleCpuPercent(1, idleSeconds));
  printf("idle, 20 links:     %.2f %% of one core (goal: below 5)\n", idleCpuPercent(20, idleSeconds));
  roundTrips(trips);
  return 0;
}
