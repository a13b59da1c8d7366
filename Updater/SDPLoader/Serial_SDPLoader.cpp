/*
 * Carries packets to the boot ROM, and its answers back, through a non-blocking terminal device.
 * init must succeed first, since writing and reading do nothing without an open descriptor. Both
 * are bounded by millisecond deadlines; readData appends raw bytes, from which getDataFromBuffer
 * then takes words.
 */
#include "Serial_SDPLoader.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "aTime.h"

struct Serial_SDPLoader::State {
  // Zero stands for no open port.
  int fd = 0;
  std::string port;
  struct termios settings;
};

Serial_SDPLoader::Serial_SDPLoader(const char* port) : state(new State()) {
  state->port = port ? port : "";
  memset(&state->settings, 0, sizeof(state->settings));
}

Serial_SDPLoader::~Serial_SDPLoader() {
  if (state->fd > 0) {
    tcflush(state->fd, TCIOFLUSH);
    close(state->fd);
  }
}

bool Serial_SDPLoader::init() {
  int fd = open(state->port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  if (!isatty(fd)) {
    close(fd);
    return false;
  }
  // The old port is closed only once the new one has proved to be a terminal, so a failed init
  // leaves it in use.
  if (state->fd > 0) close(state->fd);
  state->fd = fd;
  memset(&state->settings, 0, sizeof(state->settings));
  // With the other flags zero there is no echo, line editing or byte translation; CLOCAL ignores
  // the modem lines.
  state->settings.c_cflag = CS8 | CREAD | CLOCAL;
  cfsetispeed(&state->settings, B115200);
  cfsetospeed(&state->settings, B115200);
  tcsetattr(fd, TCSAFLUSH, &state->settings);
  aTime_MSSleep(1000);
  tcflush(fd, TCIOFLUSH);
  return true;
}

ssize_t Serial_SDPLoader::writeData(const std::vector<uint8_t>& packet) {
  if (packet.size() < 2) return 0;
  if (state->fd <= 0) return -1;
  // Starts past the report identifier: a 17-byte packet sends 16 bytes and returns 16.
  size_t done = 1;
  uint64_t stallEnd = aTime_GetMSTicks() + WRITE_STALL_MS;
  while (done < packet.size()) {
    ssize_t n = write(state->fd, packet.data() + done, packet.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      stallEnd = aTime_GetMSTicks() + WRITE_STALL_MS;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (aTime_GetMSTicks() > stallEnd) return -1;
    aTime_MSSleep(1);
  }
  return static_cast<ssize_t>(done - 1);
}

ssize_t Serial_SDPLoader::readData(std::vector<uint8_t>& response, unsigned timeoutMs) {
  if (state->fd <= 0) return 0;
  // Takes what has arrived, and waits within the limit until a whole answer
  // is there: a slow device's answer is not left to answer the next request.
  const uint64_t end = aTime_GetMSTicks() + timeoutMs;
  ssize_t count = 0;
  for (;;) {
    uint8_t byte;
    while (read(state->fd, &byte, 1) == 1) {
      response.push_back(byte);
      count++;
    }
    const uint64_t now = aTime_GetMSTicks();
    // A limit of 0 still takes everything already queued, then leaves without waiting.
    if (count >= static_cast<ssize_t>(ANSWER_LENGTH) || now >= end) break;
    struct pollfd ready = {state->fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(end - now)) < 0 && errno != EINTR) break;
    if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
  }
  return count;
}

bool Serial_SDPLoader::getDataFromBuffer(const std::vector<uint8_t>& response, unsigned index, unsigned& value) {
  // Words follow the 4-byte protocol word: index 0 is bytes 4 to 7, so 8 bytes must be there.
  if (index > 15 || response.size() < 4 * index + 8) return false;
  value |= LittleEndianWord(response.data() + index + 4);
  return true;
}
