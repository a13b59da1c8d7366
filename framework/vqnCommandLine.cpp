// vqnCommandLine: the editing logic of the command line and its escape
// sequences; the raw terminal comes from the platform's subclass.

#include "aKorvane2/vqnCommandLine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aKorvane2/vqnException.h"

namespace {

// Capacities count characters without the terminating zero, for which each allocation adds one
// byte.
constexpr uint32_t kInitialCapacity = 2;
constexpr uint32_t kGrowth = 2;
constexpr uint32_t kHistoryLimit = 30;
constexpr char kEscape = 27;

}  // namespace

vqnCommandLine::vqnCommandLine(bool plainTerminal)
    : plainTerminal(plainTerminal),
      colourEnabled(true),
      cursorMutex(nullptr),
      lineBuffer(nullptr),
      lineLength(0),
      capacity(kInitialCapacity),
      promptColour(COLOR_DEFAULT),
      promptPending(true),
      editing(false),
      cursor(0),
      outputCount(0),
      historyLimit(kHistoryLimit),
      historyIndex(-1) {
  lineBuffer = static_cast<char*>(malloc(capacity + 1));
  if (!lineBuffer) throw vqnException(aErrMemory, "allocating command line space");
  lineBuffer[0] = 0;
  // A constructor that throws gets no destructor call, so the line buffer has to be freed here
  // when the mutex cannot be made.
  try {
    cursorMutex = vqnOSFactory::mutex("cursor");
  } catch (...) {
    free(lineBuffer);
    throw;
  }
}

vqnCommandLine::~vqnCommandLine() {
  delete cursorMutex;
  free(lineBuffer);
}

// Text, blanks and escape sequences alike go out through here, so outputCount is the number of
// bytes sent, not of columns used.
void vqnCommandLine::write(const char* text, size_t n) {
  if (n == 0) return;
  if (n == 1)
    outputRawChar(text[0]);
  else
    outputRawChars(text, static_cast<unsigned>(n));
  outputCount += n;
}

void vqnCommandLine::write(const char* text) { write(text, strlen(text)); }

void vqnCommandLine::write(char c) { write(&c, 1); }

// Grows in steps of kGrowth until n characters fit and keeps the current text: from capacity 2, a
// request for 5 gives capacity 6 and an allocation of 7 bytes. The old buffer stays in place until
// the new one is filled, so a failed allocation leaves the line intact.
void vqnCommandLine::reserveLine(size_t n) {
  if (n <= capacity) return;
  size_t grown = capacity;
  while (grown < n) grown += kGrowth;
  char* buffer = static_cast<char*>(malloc(grown + 1));
  if (!buffer) throw vqnException(aErrMemory, "allocating command line storage");
  memcpy(buffer, lineBuffer, lineLength);
  buffer[lineLength] = 0;
  free(lineBuffer);
  lineBuffer = buffer;
  capacity = static_cast<uint32_t>(grown);
}

void vqnCommandLine::ensureStorage() {
  if (lineLength >= capacity) reserveLine(capacity + kGrowth);
}

// Positive moves right, negative left: -3 sends escape, "[3D". A plain terminal gets nothing.
void vqnCommandLine::moveCursor(int n) {
  if (plainTerminal || n == 0) return;
  char sequence[24];
  // Negating as unsigned also works for the smallest int, whose positive value does not fit an
  // int.
  unsigned count = n > 0 ? static_cast<unsigned>(n) : 0u - static_cast<unsigned>(n);
  char letter = n > 0 ? 'C' : 'D';
  if (count == 1)
    snprintf(sequence, sizeof sequence, "%c[%c", kEscape, letter);
  else
    snprintf(sequence, sizeof sequence, "%c[%u%c", kEscape, count, letter);
  write(sequence);
}

void vqnCommandLine::bell() { write('\a'); }

void vqnCommandLine::newline() { write('\n'); }

void vqnCommandLine::eraseline() {
  if (plainTerminal)
    write('\r');
  else
    write("\x1b[2K\r", 5);
}

void vqnCommandLine::color(eColor c) {
  if (!colourEnabled || plainTerminal) return;
  // Indexed directly by the colour value, so the entries must stay in the order of eColor.
  static const char* const kSequences[] = {"\x1b[0m", "\x1b[37m", "\x1b[33m", "\x1b[32m", "\x1b[31m", "\x1b[34m"};
  if (c >= COLOR_DEFAULT && c < COLOR_NONE) write(kSequences[c]);
}

// Turns raw bytes into one key code or a printable ASCII character. The result 0 stands both for
// no input and for a byte or sequence that has no meaning here.
int vqnCommandLine::input() {
  int raw = nextRawChar();
  // A raw result of -1 has 0xFF as its low byte and ends here too.
  if ((raw & 0xFF) == 0xFF) return 0;
  int c = raw & 0xFF;
  switch (c) {
    case 3: return KEY_INTERRUPT;
    case 127: return KEY_BACKSPACE;
    case 9: return KEY_TAB;
    case 13:
    case 10: return KEY_RETURN;
    case 27: {
      // An arrow key arrives as three bytes, for example 27, '[' and 'A' for up; the two after the
      // escape are taken at once, and anything else in their place gives 0.
      if ((nextRawChar() & 0xFF) != '[') return 0;
      switch (nextRawChar() & 0xFF) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        default: return 0;
      }
    }
    default:
      return c >= 0x20 && c <= 0x7E ? c : 0;
  }
}

// Edits until Return gives true with the finished line. When input yields 0 it returns false but
// keeps text, cursor and prompt state, so the next call carries on in the same line; promptPending
// marks when a fresh line has to begin instead.
bool vqnCommandLine::nextLine(vqnString& line) {
  editing = true;
  if (promptPending) {
    eraseline();
    write(prompt.c_str(), prompt.length());
    lineLength = 0;
    cursor = 0;
    promptPending = false;
  }
  while (editing) {
    int code = input();
    unsigned at = static_cast<unsigned>(cursor);
    switch (code) {
      case 0:
        editing = false;
        return false;
      case KEY_INTERRUPT:
        eraseline();
        write(prompt.c_str(), prompt.length());
        newline();
        // The abandoned text is dropped by the next call, which resets length and cursor when it
        // draws the prompt.
        promptPending = true;
        editing = false;
        return false;
      case KEY_BACKSPACE:
        if (cursor == 0) {
          bell();
          break;
        }
        // At the end of the line, stepping back, writing a blank and stepping back again wipes the
        // character.
        if (at == lineLength) {
          moveCursor(-1);
          write(' ');
          moveCursor(-1);
        } else {
          moveCursor(-1);
          // Closes the gap and redraws the rest. With "abcd" and the cursor at 2, "cd" moves to
          // index 1 and is written, a blank covers the old "d", and the cursor goes back 4 - 2 + 1
          // = 3 columns to stand after "a".
          memmove(lineBuffer + at - 1, lineBuffer + at, lineLength - at);
          write(lineBuffer + at - 1, lineLength - at);
          write(' ');
          moveCursor(-static_cast<int>(lineLength - at + 1));
        }
        --cursor;
        --lineLength;
        break;
      case KEY_LEFT:
        if (cursor == 0) {
          bell();
        } else {
          --cursor;
          moveCursor(-1);
        }
        break;
      case KEY_RIGHT:
        if (at == lineLength) {
          bell();
        } else {
          ++cursor;
          moveCursor(1);
        }
        break;
      case KEY_UP:
        // Entry 0 is the newest, and index -1 means the line is not from the history. With three
        // entries, Up stops with a bell at index 2.
        if (historyIndex + 1 >= static_cast<int32_t>(history.count())) {
          bell();
        } else {
          ++historyIndex;
          setLine(*history[static_cast<unsigned>(historyIndex)]);
        }
        break;
      case KEY_DOWN:
        if (historyIndex < 0) {
          bell();
        } else {
          --historyIndex;
          // Going down past the newest entry gives an empty line; text typed before browsing is
          // not kept.
          setLine(historyIndex < 0 ? vqnString("") : *history[static_cast<unsigned>(historyIndex)]);
        }
        break;
      case KEY_TAB:
      case KEY_HOME:
      case KEY_END:
        break;
      case KEY_RETURN: {
        // Editing moves and adds characters without keeping the zero at the end, so it is set
        // before the buffer is read as a string.
        lineBuffer[lineLength] = 0;
        line = lineBuffer;
        eraseline();
        vqnString* newest = history[0];
        // A line equal to the newest entry is not stored again; an equal one further back does not
        // prevent it.
        if (!newest || strcmp(newest->c_str(), lineBuffer) != 0) {
          history.toFront(new vqnString(lineBuffer));
          // Drops the oldest entry once the limit is passed, and frees it, as the list has handed
          // it back.
          if (history.count() > historyLimit) delete history.removeTail();
        }
        lineLength = 0;
        cursor = 0;
        historyIndex = -1;
        promptPending = true;
        editing = false;
        return true;
      }
      default: {
        // Must come before either insertion, since both make the line one character longer.
        ensureStorage();
        char c = static_cast<char>(code & 0xFF);
        if (at == lineLength) {
          lineBuffer[lineLength++] = c;
          ++cursor;
          write(c);
        } else {
          // Opens a gap at the cursor and redraws from there. Typing "b" into "acd" at cursor 1
          // writes "bcd", and with the cursor now 2 and the length 4 moves back 2 columns.
          memmove(lineBuffer + at + 1, lineBuffer + at, lineLength - at);
          lineBuffer[at] = c;
          ++lineLength;
          write(lineBuffer + at, lineLength - at);
          ++cursor;
          moveCursor(cursor - static_cast<int>(lineLength));
        }
        break;
      }
    }
  }
  return false;
}

// Redraws the prompt where it stands, going back over the typed part and the old prompt first.
// With an equal length the text is still in its place and the cursor just returns; otherwise the
// text is written again at its new column.
void vqnCommandLine::setPrompt(const char* text) {
  if (!text) text = "";
  int oldLength = static_cast<int>(prompt.length());
  moveCursor(-(cursor + oldLength));
  prompt = text;
  write(prompt.c_str(), prompt.length());
  int d = oldLength - static_cast<int>(prompt.length());
  if (d < 0) {
    write(lineBuffer, lineLength);
    moveCursor(cursor - static_cast<int>(lineLength));
  } else if (d == 0) {
    moveCursor(cursor);
  } else {
    write(lineBuffer, lineLength);
    for (int i = 0; i < d; ++i) write(' ');
    // The blanks that cover the old end count as well: a prompt cut from 5 to 3 characters, with 4
    // typed and the cursor at 1, needs 1 - 4 - 2 = -5.
    moveCursor(cursor - static_cast<int>(lineLength) - d);
  }
}

void vqnCommandLine::setLine(const vqnString& text) {
  vqnString copy(text);  // text may be a history entry
  unsigned length = static_cast<unsigned>(copy.length());
  // Reserved before anything changes: growing copies lineLength characters of the old text, and if
  // it throws, line and screen still agree.
  reserveLine(length);
  unsigned oldLength = lineLength;
  memcpy(lineBuffer, copy.c_str(), length);
  lineBuffer[length] = 0;
  moveCursor(-cursor);
  write(copy.c_str(), length);
  // A shorter text leaves old characters behind. Going from 6 to 4 writes 2 blanks and steps back
  // 2, to end behind the new text.
  if (oldLength > length) {
    for (unsigned i = length; i < oldLength; ++i) write(' ');
    moveCursor(-static_cast<int>(oldLength - length));
  }
  cursor = static_cast<int32_t>(length);
  lineLength = length;
}

// Puts a message on the current row and draws prompt, typed text and cursor again on the next.
// With COLOR_NONE the text goes out as it is, without a line end or redraw.
void vqnCommandLine::displayLine(const vqnString& text, eColor colour) {
  if (colour == COLOR_NONE) {
    write(text.c_str(), text.length());
    return;
  }
  eraseline();
  color(colour);
  write(text.c_str(), text.length());
  newline();
  color(promptColour);
  write(prompt.c_str(), prompt.length());
  write(lineBuffer, lineLength);
  moveCursor(cursor - static_cast<int>(lineLength));
}
