// The command line on a POSIX terminal, and the factory that makes it.

#include "unix_vqnCommandLine.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "aKorvane2/vqnException.h"

unix_vqnCommandLine::unix_vqnCommandLine(bool plainTerminal)
    : vqnCommandLine(plainTerminal), savedTerminal(), terminalSaved(false) {
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;  // not a terminal: nothing to set
  struct termios raw = savedTerminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw.c_oflag = OPOST | ONLCR;
  terminalSaved = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

unix_vqnCommandLine::~unix_vqnCommandLine() {
  try {
    if (outputCount != 0) eraseline();
  } catch (const vqnException&) {
    // The terminal is restored all the same.
  }
  if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

int unix_vqnCommandLine::nextRawChar() {
  // poll first, so that an input that is not a terminal never blocks either.
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return 0xFF;
  unsigned char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : 0xFF;
}

void unix_vqnCommandLine::outputRawChar(char c) { outputRawChars(&c, 1); }

void unix_vqnCommandLine::outputRawChars(const char* text, unsigned n) {
  while (n > 0) {
    ssize_t written = ::write(STDOUT_FILENO, text, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw vqnException(aErrIO, "mismatched expected number of bytes written");
    text += written;
    n -= static_cast<unsigned>(written);
  }
  tcdrain(STDOUT_FILENO);
}

vqnCommandLine* vqnOSFactory::commandLine(bool plainTerminal) { return new unix_vqnCommandLine(plainTerminal); }
