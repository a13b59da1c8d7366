#pragma once
// vqnCommandLine on a POSIX terminal: standard input in raw mode (keys one
// by one, unechoed, Ctrl-C as a byte), read without blocking; output to
// standard output.

#include <termios.h>

#include "aKorvane2/vqnCommandLine.h"

class unix_vqnCommandLine : public vqnCommandLine {
 public:
  explicit unix_vqnCommandLine(bool plainTerminal);
  ~unix_vqnCommandLine() override;

  int nextRawChar() override;
  void outputRawChar(char c) override;
  void outputRawChars(const char* text, unsigned n) override;

 private:
  struct termios savedTerminal;
  bool terminalSaved;  // standard input is a terminal whose settings we changed
};
