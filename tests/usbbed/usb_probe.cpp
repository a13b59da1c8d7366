// usb_probe: a small libusb program that the test bed tests run on the
// emulated bus. It prints one line per step, so that the tests can check
// what plain libusb saw.
//
//   usb_probe list
//       one line per USB device: "device address=2 vendor=4b56 product=0004
//       serial=1234ABCD" (serial=? and open=ERROR when it cannot be opened)
//   usb_probe session ADDRESS STEP...
//       runs the steps on the device with that address on bus 1:
//       open, claim, release, close        "open=LIBUSB_SUCCESS" ...
//       out:HEX      bulk OUT, 1 s timeout "out=RESULT sent=N"
//       in           bulk IN, 1 s timeout  "in=RESULT got=HEX"
//       idle         bulk IN, 100 ms       "idle=RESULT got=N ms=ELAPSED"
//       clear:in, clear:out                "clear=RESULT"
//       control-in:TYPE:REQUEST:VALUE:INDEX:LENGTH
//                    control transfer from the device (hexadecimal fields;
//                    LENGTH decimal), 1 s      "control-in=RESULT got=HEX"
//       control-out:TYPE:REQUEST:VALUE:INDEX:HEX
//                    control transfer with data to the device
//                                          "control-out=RESULT sent=N"
//       interrupt:LENGTH  interrupt IN, 1 s "interrupt=RESULT got=HEX"
//       wait:WORD    prints "waiting WORD", reads lines from stdin until WORD
//       mark:WORD    prints WORD
//       until-gone   bulk IN (100 ms) until the result is no time-out, at most 10 s
//                                          "until-gone=RESULT"
//       listed       whether the address is still in the device list, waiting
//                    up to 2 s for it to leave: "listed=yes|no"
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kIn = 0x81;
constexpr unsigned char kOut = 0x01;

std::string hex(const unsigned char* data, int size) {
  std::string text;
  char byte[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02X", data[i]);
    text += byte;
  }
  return text;
}

std::vector<unsigned char> unhex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// The fields of "name:a:b:c...".
std::vector<std::string> fields(const std::string& step) {
  std::vector<std::string> parts;
  size_t start = step.find(':') + 1;
  for (size_t colon; (colon = step.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(step.substr(start, colon - start));
  parts.push_back(step.substr(start));
  return parts;
}

uint16_t hex16(const std::string& text) { return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16)); }

// libusb's name of a result, "LIBUSB_SUCCESS" for 0.
std::string name(int result) { return result == 0 ? "LIBUSB_SUCCESS" : libusb_error_name(result); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

libusb_device* findByAddress(libusb_device** list, int address) {
  for (libusb_device** d = list; *d; ++d)
    if (libusb_get_bus_number(*d) == 1 && libusb_get_device_address(*d) == address) return *d;
  return nullptr;
}

bool listed(libusb_context* context, int address) {
  libusb_device** list = nullptr;
  if (libusb_get_device_list(context, &list) < 0) return false;
  const bool found = findByAddress(list, address) != nullptr;
  libusb_free_device_list(list, 1);
  return found;
}

int list(libusb_context* context) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    say(std::string("list=") + name(static_cast<int>(count)));
    return 1;
  }
  for (libusb_device** d = list; *d; ++d) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(*d, &descriptor) != 0) continue;
    char line[160];
    std::snprintf(line, sizeof line, "device address=%d vendor=%04x product=%04x", libusb_get_device_address(*d),
                  descriptor.idVendor, descriptor.idProduct);
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(*d, &handle);
    if (opened != 0) {
      say(std::string(line) + " serial=? open=" + name(opened));
      continue;
    }
    unsigned char serial[64] = {0};
    const int n = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial, sizeof serial);
    say(std::string(line) + " serial=" + (n >= 0 ? std::string(reinterpret_cast<char*>(serial), n) : "?"));
    libusb_close(handle);
  }
  libusb_free_device_list(list, 1);
  return 0;
}

int session(libusb_context* context, int address, const std::vector<std::string>& steps) {
  libusb_device_handle* handle = nullptr;
  for (const std::string& step : steps) {
    if (step == "open") {
      libusb_device** list = nullptr;
      libusb_get_device_list(context, &list);
      libusb_device* device = list ? findByAddress(list, address) : nullptr;
      const int r = device ? libusb_open(device, &handle) : LIBUSB_ERROR_NOT_FOUND;
      if (list) libusb_free_device_list(list, 1);
      say(std::string("open=") + name(r));
      if (r != 0) return 0;
    } else if (step == "claim") {
      say(std::string("claim=") + name(libusb_claim_interface(handle, 0)));
    } else if (step == "release") {
      say(std::string("release=") + name(libusb_release_interface(handle, 0)));
    } else if (step == "close") {
      libusb_close(handle);
      handle = nullptr;
      say("close");
    } else if (step.rfind("out:", 0) == 0) {
      std::vector<unsigned char> bytes = unhex(step.substr(4));
      int sent = 0;
      const int r = libusb_bulk_transfer(handle, kOut, bytes.data(), static_cast<int>(bytes.size()), &sent, 1000);
      say(std::string("out=") + name(r) + " sent=" + std::to_string(sent));
    } else if (step == "in") {
      unsigned char buffer[800];
      int got = 0;
      const int r = libusb_bulk_transfer(handle, kIn, buffer, sizeof buffer, &got, 1000);
      say(std::string("in=") + name(r) + " got=" + hex(buffer, got));
    } else if (step == "idle") {
      unsigned char buffer[800];
      int got = 0;
      const auto start = std::chrono::steady_clock::now();
      const int r = libusb_bulk_transfer(handle, kIn, buffer, sizeof buffer, &got, 100);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      say(std::string("idle=") + name(r) + " got=" + std::to_string(got) + " ms=" + std::to_string(ms));
    } else if (step == "clear:in" || step == "clear:out") {
      say(std::string("clear=") + name(libusb_clear_halt(handle, step == "clear:in" ? kIn : kOut)));
    } else if (step.rfind("control-in:", 0) == 0 || step.rfind("control-out:", 0) == 0) {
      const std::vector<std::string> f = fields(step);
      if (f.size() != 5) {
        say("bad step " + step);
        return 2;
      }
      const bool in = step.rfind("control-in:", 0) == 0;
      std::vector<unsigned char> data = in ? std::vector<unsigned char>(std::strtoul(f[4].c_str(), nullptr, 10))
                                           : unhex(f[4]);
      const int r = libusb_control_transfer(handle, static_cast<uint8_t>(hex16(f[0])), static_cast<uint8_t>(hex16(f[1])),
                                            hex16(f[2]), hex16(f[3]), data.data(), static_cast<uint16_t>(data.size()),
                                            1000);
      if (in)
        say(std::string("control-in=") + name(r < 0 ? r : 0) + " got=" + hex(data.data(), r < 0 ? 0 : r));
      else
        say(std::string("control-out=") + name(r < 0 ? r : 0) + " sent=" + std::to_string(r < 0 ? 0 : r));
    } else if (step.rfind("interrupt:", 0) == 0) {
      std::vector<unsigned char> buffer(std::strtoul(step.substr(10).c_str(), nullptr, 10));
      int got = 0;
      const int r =
          libusb_interrupt_transfer(handle, kIn, buffer.data(), static_cast<int>(buffer.size()), &got, 1000);
      say(std::string("interrupt=") + name(r) + " got=" + hex(buffer.data(), got));
    } else if (step.rfind("wait:", 0) == 0) {
      const std::string word = step.substr(5);
      say("waiting " + word);
      std::string line;
      while (std::getline(std::cin, line) && line != word) {
      }
    } else if (step == "until-gone") {
      int r = LIBUSB_ERROR_TIMEOUT;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (r == LIBUSB_ERROR_TIMEOUT && std::chrono::steady_clock::now() < end) {
        unsigned char buffer[800];
        int got = 0;
        r = libusb_bulk_transfer(handle, kIn, buffer, sizeof buffer, &got, 100);
        if (r == 0) r = LIBUSB_ERROR_TIMEOUT;  // heartbeats and the like: keep reading
      }
      say(std::string("until-gone=") + name(r));
    } else if (step.rfind("mark:", 0) == 0) {
      say(step.substr(5));
    } else if (step == "listed") {
      bool present = listed(context, address);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (present && std::chrono::steady_clock::now() < end) present = listed(context, address);
      say(std::string("listed=") + (present ? "yes" : "no"));
    } else {
      say("unknown step " + step);
      return 2;
    }
  }
  if (handle) libusb_close(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] == "session" && args.size() < 2)) {
    std::fprintf(stderr, "usage: usb_probe list | session ADDRESS STEP...\n");
    return 2;
  }
  libusb_context* context = nullptr;
  if (const int r = libusb_init(&context); r != 0) {
    say(std::string("init=") + name(r));
    return 1;
  }
  int result = 2;
  if (args[0] == "list")
    result = list(context);
  else if (args[0] == "session")
    result = session(context, std::atoi(args[1].c_str()), std::vector<std::string>(args.begin() + 2, args.end()));
  libusb_exit(context);
  return result;
}
