// link_probe: drives the device library's USB discovery, USB stream and USB
// link from a child program on the emulated bus, one printed line per step.
//
//   link_probe discover        "found serial=1234ABCD model=4 module=0 router=0
//                              router_serial=0 usb_id=1234ABCD" per device, then "count=N"
//   link_probe find SERIAL     "find=SERIAL model=M" or "find=none"
//   link_probe stream SERIAL STEP...   "create=ERR", then per step:
//       write:HEX     aStream_Write          "write=ERR"
//       read:N        N bytes, reading on past aErrNotReady for up to 3 s
//                                            "read=ERR got=HEX"
//       destroy                              "destroy=ERR"
//   link_probe link SERIAL STEP...     "link=yes|no", then per step:
//       running       waits up to 5 s for RUNNING: "status=S"
//       send:ADDR:HEX aLink_PutPacket       "send=ERR"
//       recv:ADDR     the next packet from ADDR within 10 s, skipping others
//                                            "recv=AALLDATA" or "recv=none"
//       until-down    waits up to 10 s for a status other than RUNNING: "status=S"
//   and in both:
//       wait:WORD     prints "waiting WORD", reads lines from stdin until WORD
//       mark:WORD     prints WORD
// Serial numbers are hexadecimal; ERR and S are the numbers of aErr and
// linkStatus.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "aDiscover.h"
#include "aLink.h"
#include "aStreamUSB.h"
#include "aTime.h"

#if defined(__SANITIZE_THREAD__)
// libusb and the libudev it uses are not built with ThreadSanitizer: it
// sees their mutexes through its interceptors but not the event handling
// that orders the reading and the writing thread's transfers, and takes that
// for races.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libusb-1.0.so.0\n"
         "called_from_lib:libudev.so.1\n";
}
#endif

namespace {

std::string hex(const uint8_t* data, size_t size) {
  std::string text;
  char byte[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02X", data[i]);
    text += byte;
  }
  return text;
}

std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

uint32_t serialOf(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16)); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Steps both modes share; false for a step that is not one of them.
bool commonStep(const std::string& step) {
  if (step.rfind("wait:", 0) == 0) {
    const std::string word = step.substr(5);
    say("waiting " + word);
    std::string line;
    while (std::getline(std::cin, line) && line != word) {
    }
    return true;
  }
  if (step.rfind("mark:", 0) == 0) {
    say(step.substr(5));
    return true;
  }
  return false;
}

bool report(const linkSpec* spec, bool* success, void*) {
  char line[160];
  std::snprintf(line, sizeof line, "found serial=%08X model=%u module=%u router=%u router_serial=%u usb_id=%08X",
                spec->serial_num, spec->model, spec->module, spec->router, spec->router_serial_num, spec->t.usb.usb_id);
  say(line);
  *success = true;
  return true;
}

int stream(uint32_t serial, const std::vector<std::string>& steps) {
  aStreamRef s = nullptr;
  const aErr created = aStream_CreateUSB(serial, &s);
  say("create=" + std::to_string(created));
  if (created != aErrNone) return 0;
  for (const std::string& step : steps) {
    if (commonStep(step)) continue;
    if (step.rfind("write:", 0) == 0) {
      const std::vector<uint8_t> bytes = unhex(step.substr(6));
      say("write=" + std::to_string(aStream_Write(s, bytes.data(), bytes.size())));
    } else if (step.rfind("read:", 0) == 0) {
      const size_t wanted = std::strtoul(step.substr(5).c_str(), nullptr, 10);
      std::vector<uint8_t> got;
      aErr err = aErrNone;
      const uint64_t deadline = aTime_GetMonotonicMSTicks() + 3000;
      while (got.size() < wanted && aTime_GetMonotonicMSTicks() < deadline) {
        uint8_t byte;
        err = aStream_Read(s, &byte, 1);
        if (err == aErrNone)
          got.push_back(byte);
        else if (err != aErrNotReady)
          break;
      }
      say("read=" + std::to_string(err) + " got=" + hex(got.data(), got.size()));
    } else if (step == "destroy") {
      say("destroy=" + std::to_string(aStream_Destroy(&s)));
    } else {
      say("unknown step " + step);
      return 2;
    }
  }
  if (s) aStream_Destroy(&s);
  return 0;
}

struct FromAddress {
  uint8_t address;
};

bool fromAddress(const aPacket* packet, void* ref) {
  return packet->address == static_cast<FromAddress*>(ref)->address;
}

int link(uint32_t serial, const std::vector<std::string>& steps) {
  aLinkRef l = aLink_CreateUSB(serial);
  say(std::string("link=") + (l ? "yes" : "no"));
  if (!l) return 0;
  for (const std::string& step : steps) {
    if (commonStep(step)) continue;
    if (step == "running" || step == "until-down") {
      const bool running = step == "running";
      const uint64_t deadline = aTime_GetMonotonicMSTicks() + (running ? 5000 : 10000);
      while ((aLink_GetStatus(l) == RUNNING) != running && aTime_GetMonotonicMSTicks() < deadline) aTime_MSSleep(5);
      say("status=" + std::to_string(aLink_GetStatus(l)));
    } else if (step.rfind("send:", 0) == 0) {
      const size_t colon = step.find(':', 5);
      const uint8_t address = static_cast<uint8_t>(std::strtoul(step.substr(5, colon - 5).c_str(), nullptr, 16));
      const std::vector<uint8_t> data = unhex(step.substr(colon + 1));
      aPacket* packet = aPacket_CreateWithData(address, static_cast<uint8_t>(data.size()), data.data());
      say("send=" + std::to_string(aLink_PutPacket(l, packet)));
      aPacket_Destroy(&packet);
    } else if (step.rfind("recv:", 0) == 0) {
      FromAddress from{static_cast<uint8_t>(std::strtoul(step.substr(5).c_str(), nullptr, 16))};
      aPacket* packet = aLink_AwaitFirst(l, fromAddress, &from, 10000);
      say("recv=" + (packet ? hex(aPACKET_FRAME(packet), aPACKET_FRAME_SIZE(packet)) : std::string("none")));
      if (packet) aPacket_Destroy(&packet);
    } else {
      say("unknown step " + step);
      return 2;
    }
  }
  aLink_Destroy(&l);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "usage: link_probe discover | find SERIAL | stream SERIAL STEP... | link SERIAL STEP...\n");
    return 2;
  }
  if (args[0] == "discover") {
    say("count=" + std::to_string(aDiscovery_EnumerateModules(USB, report, nullptr)));
    return 0;
  }
  if (args.size() < 2) return 2;
  const uint32_t serial = serialOf(args[1]);
  const std::vector<std::string> steps(args.begin() + 2, args.end());
  if (args[0] == "find") {
    linkSpec* spec = aDiscovery_FindModule(USB, serial);
    if (!spec) {
      say("find=none");
      return 0;
    }
    char line[64];
    std::snprintf(line, sizeof line, "find=%08X model=%u", spec->serial_num, spec->model);
    say(line);
    aLinkSpec_Destroy(&spec);
    return 0;
  }
  if (args[0] == "stream") return stream(serial, steps);
  if (args[0] == "link") return link(serial, steps);
  return 2;
}
