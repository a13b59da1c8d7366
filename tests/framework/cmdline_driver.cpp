// A small console program for the command-line tests: edits lines on its
// terminal, shows each finished line as "got[...]" in green, ends at "quit"
// and then tells whether the terminal got its settings back.

#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "aKorvane2/vqnCommandLine.h"

int main(int argc, char** argv) {
  bool plain = argc > 1 && strcmp(argv[1], "plain") == 0;
  vqnCommandLine* line = vqnOSFactory::commandLine(plain);
  line->setPrompt("> ");
  vqnString text;
  for (;;) {
    if (!line->nextLine(text)) {
      usleep(1000);
      continue;
    }
    if (strcmp(text.c_str(), "quit") == 0) break;
    vqnString message("got[");
    message += text;
    message += "]";
    line->displayLine(message, vqnCommandLine::COLOR_GREEN);
  }
  delete line;
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0)
    printf("no terminal\n");
  else
    printf("restored %s\n", (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) ? "yes" : "no");
  return 0;
}
