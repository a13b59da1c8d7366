#ifndef AKORVANE2_VQNCOMMANDLINE_H
#define AKORVANE2_VQNCOMMANDLINE_H
// An editable input line on a terminal: a prompt, typing and deleting
// anywhere in the line, the arrow keys, a history of the last 30 lines, and
// message lines printed above the line being edited, in a few colours.
// nextLine never blocks: it handles the keys that have arrived and returns.
// The subclass of the platform (vqnOSFactory::commandLine) supplies the raw
// terminal; escape sequences are those of ANSI terminals. One thread only.

#include "vqnList.h"
#include "vqnString.h"
#include "vqnThread.h"

class aKV_EXPORT vqnCommandLine {
 public:
  enum eColor { COLOR_DEFAULT = 0, COLOR_WHITE, COLOR_YELLOW, COLOR_GREEN, COLOR_RED, COLOR_BLUE, COLOR_NONE };
  enum eKey {
    KEY_INTERRUPT = 0xFF03,
    KEY_BACKSPACE = 0xFF08,
    KEY_TAB = 0xFF09,
    KEY_RETURN = 0xFF0D,
    KEY_HOME = 0xFF50,
    KEY_LEFT = 0xFF51,
    KEY_UP = 0xFF52,
    KEY_RIGHT = 0xFF53,
    KEY_DOWN = 0xFF54,
    KEY_END = 0xFF57
  };

  // plainTerminal: no escape sequences (no cursor moves, no colours).
  explicit vqnCommandLine(bool plainTerminal);
  virtual ~vqnCommandLine();
  vqnCommandLine(const vqnCommandLine&) = delete;
  vqnCommandLine& operator=(const vqnCommandLine&) = delete;

  // One raw byte, or a value whose low byte is 0xFF when none is waiting.
  virtual int nextRawChar() = 0;
  virtual void outputRawChar(char c) = 0;
  virtual void outputRawChars(const char* text, unsigned n) = 0;
  virtual void moveCursor(int n);
  virtual void bell();
  virtual void newline();
  virtual void eraseline();
  // The next key (eKey, a character 0x20..0x7E, or 0 for none).
  virtual int input();
  virtual void color(eColor c);

  // True with the finished line; false when no more keys are waiting.
  bool nextLine(vqnString& line);
  void setPrompt(const char* prompt);
  void setLine(const vqnString& text);
  // Prints a message line above the edited line.
  void displayLine(const vqnString& text, eColor colour);
  void lockCursor() {}
  void unlockCursor() {}
  void ensureStorage();

 protected:
  void write(const char* text, size_t n);
  void write(const char* text);
  void write(char c);
  // Room for n characters in the line buffer.
  void reserveLine(size_t n);

  bool plainTerminal;
  bool colourEnabled;
  vqnMutex* cursorMutex;
  char* lineBuffer;
  unsigned lineLength;
  uint32_t capacity;
  vqnString prompt;
  eColor promptColour;
  bool promptPending;
  bool editing;
  int32_t cursor;
  uint64_t outputCount;
  uint32_t historyLimit;
  int32_t historyIndex;
  vqnList<vqnString> history;  // newest first
};

#endif
