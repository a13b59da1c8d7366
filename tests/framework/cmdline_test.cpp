// The command-line editor: editing, history, escape sequences and colours
// on a scripted terminal, then the real one driven on a pseudo-terminal and
// on pipes.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "aKorvane2/vqnCommandLine.h"
#include "fw_support.h"

namespace {

// Keys from a script, output into a string.
class ScriptedLine : public vqnCommandLine {
 public:
  explicit ScriptedLine(bool plain = false) : vqnCommandLine(plain) {}
  // 0xFF means that no key is waiting, so a script cannot contain that byte as a key. The cast
  // keeps bytes such as 0x80 from turning negative.
  int nextRawChar() override { return at < keys.size() ? static_cast<unsigned char>(keys[at++]) : 0xFF; }
  void outputRawChar(char c) override { out += c; }
  void outputRawChars(const char* text, unsigned n) override { out.append(text, n); }

  // Types keys; the lines nextLine finished, until it runs out of keys.
  std::vector<std::string> type(const std::string& k) {
    // Keys are appended and the read position is kept, so successive calls continue the same
    // editing session, including an unfinished line.
    keys += k;
    std::vector<std::string> lines;
    vqnString line;
    while (at < keys.size()) {
      // A false result only means that no line is finished yet; the loop goes on until the script
      // is used up.
      if (nextLine(line)) lines.push_back(line.c_str());
    }
    return lines;
  }
  // The length comes from lineLength, so the check does not depend on a terminator in the buffer.
  std::string buffer() const { return std::string(lineBuffer, lineLength); }
  int cursorAt() const { return cursor; }
  std::vector<std::string> entries() const {
    std::vector<std::string> all;
    for (unsigned i = 0; i < history.count(); ++i) all.push_back(history[i]->c_str());
    return all;
  }
  uint64_t written() const { return outputCount; }

  std::string keys;
  size_t at = 0;
  std::string out;
};

const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B";

TEST(FwCommandLine, Editing) {
  // Each output is the exact byte sequence for the keys. In the first row two moves left put the
  // cursor at 1; inserting x prints "xbc" and steps back 2, leaving the cursor at 2. In the fourth
  // row deleting b steps left, prints "cd " with a space to wipe the old last character, and steps
  // back 3 to column 1.
  const struct {
    std::string keys;
    std::string buffer;
    int cursor;
    std::string output;  // after the prompt's erase
  } cases[] = {
      {"abc" + kLeft + kLeft + "x", "axbc", 2, "abc\x1b[D\x1b[Dxbc\x1b[2D"},
      {"\x7f", "", 0, "\a"},
      {"abc\x7f", "ab", 2, "abc\x1b[D \x1b[D"},
      {"abcd" + kLeft + kLeft + "\x7f", "acd", 1, "abcd\x1b[D\x1b[D\x1b[Dcd \x1b[3D"},
      {"ab" + kRight, "ab", 2, "ab\a"},
      {kLeft, "", 0, "\a"},
      {"a\tb", "ab", 2, "ab"},
      // Unknown sequences, bytes above 0x7E and unlisted control bytes give
      // nothing.
      {"a\x1b[Zb\x80\x01\x1bxc", "abc", 3, "abc"},
      {std::string(100, 'w'), std::string(100, 'w'), 100, std::string(100, 'w')},
  };
  for (const auto& c : cases) {
    ScriptedLine line;
    EXPECT_TRUE(line.type(c.keys).empty());
    EXPECT_EQ(c.buffer, line.buffer()) << c.keys;
    EXPECT_EQ(c.cursor, line.cursorAt()) << c.keys;
    // The first nextLine erases the row and draws the prompt, which is empty here, so each
    // expected output starts with that erase.
    EXPECT_EQ("\x1b[2K\r" + c.output, line.out) << c.keys;
    EXPECT_EQ(line.out.size(), line.written());
  }
}

TEST(FwCommandLine, ReturnInterruptAndHistory) {
  ScriptedLine line;
  line.setPrompt("> ");
  // CR and LF each finish a line, so the pair gives two empty lines, of which the history keeps
  // one.
  EXPECT_EQ(std::vector<std::string>({"", ""}), line.type("\r\n"));
  EXPECT_EQ(std::vector<std::string>({""}), line.entries());  // never twice in a row
  line.out.clear();
  // Ctrl-C drops the text without finishing a line: nextLine reports nothing, and the row is
  // erased and redrawn with the bare prompt and a line feed.
  EXPECT_TRUE(line.type("ab\x03").empty());
  EXPECT_EQ("\x1b[2K\r> ab\x1b[2K\r> \n", line.out);
  EXPECT_EQ(std::vector<std::string>({"cd"}), line.type("cd\r"));  // the abandoned line is gone

  ScriptedLine browse;
  browse.type(kUp);
  EXPECT_EQ("\x1b[2K\r\a", browse.out);  // an empty history rings
  browse.type("one\rtwo\r");
  browse.out.clear();
  browse.type("xyzw" + kUp);
  EXPECT_EQ("two", browse.buffer());
  // Replacing "xyzw" by "two" goes back 4 columns, prints the new text plus one space over the
  // leftover w, then steps back 1 so the cursor ends after "two".
  EXPECT_EQ("\x1b[2K\rxyzw\x1b[4Dtwo \x1b[D", browse.out);
  browse.type(kUp);
  EXPECT_EQ("one", browse.buffer());
  browse.out.clear();
  browse.type(kUp);
  EXPECT_EQ("\a", browse.out);
  // The first Down returns to "two", the second goes past the newest entry to an empty line. One
  // more has nowhere to go and rings.
  browse.type(kDown + kDown);
  EXPECT_EQ("", browse.buffer());  // not the line typed before browsing
  EXPECT_EQ(0, browse.cursorAt());
  browse.out.clear();
  browse.type(kDown);
  EXPECT_EQ("\a", browse.out);

  ScriptedLine many;
  // One line more than the history's limit of 30: the newest entry sits at index 0 and the oldest,
  // "line0", is dropped.
  for (int i = 0; i < 31; ++i) many.type("line" + std::to_string(i) + "\r");
  std::vector<std::string> entries = many.entries();
  ASSERT_EQ(30u, entries.size());
  EXPECT_EQ("line30", entries.front());
  EXPECT_EQ("line1", entries.back());
}

TEST(FwCommandLine, SequencesAndColours) {
  ScriptedLine line;
  const struct {
    int n;
    // Negative counts move left and positive ones right; a distance of 1 leaves out the number,
    // and 0 must write nothing.
    const char* sequence;
  } moves[] = {{-120, "\x1b[120D"}, {1, "\x1b[C"}, {-1, "\x1b[D"}, {5, "\x1b[5C"}, {0, ""}};
  for (const auto& m : moves) {
    line.out.clear();
    line.moveCursor(m.n);
    EXPECT_EQ(m.sequence, line.out) << m.n;
  }
  line.setPrompt("> ");
  line.type("ab" + kLeft);
  line.out.clear();
  // A message may arrive in the middle of editing: the row is erased, the message printed, then
  // prompt, text and cursor are restored, here one column before the end.
  line.displayLine("msg", vqnCommandLine::COLOR_RED);
  EXPECT_EQ("\x1b[2K\r\x1b[31mmsg\n\x1b[0m> ab\x1b[D", line.out);
  line.out.clear();
  // Without a colour the text goes out as it is: no erase, no line feed and no redraw.
  line.displayLine("raw", vqnCommandLine::COLOR_NONE);
  EXPECT_EQ("raw", line.out);
  line.out.clear();
  line.setPrompt(">>> ");
  EXPECT_EQ("\x1b[3D>>> ab\x1b[D", line.out);
  line.out.clear();
  // The cursor stands at column 5, four for ">>> " and one for a. The new row "$ab" is 3 wide and
  // the old one was 6, so 3 spaces clear the rest; from column 6 it takes 4 steps back to column
  // 2.
  line.setPrompt("$");
  EXPECT_EQ("\x1b[5D$ab   \x1b[4D", line.out);

  // A plain terminal gets no sequences: no moves, no colours, CR to erase.
  ScriptedLine plain(true);
  plain.setPrompt("> ");
  plain.type("ab" + kLeft + "x");
  plain.displayLine("msg", vqnCommandLine::COLOR_GREEN);
  plain.moveCursor(-3);
  // The left key still moves the cursor in the buffer, so x lands between a and b, but the screen
  // shows "abxb" because nothing can move back. The redraw after the message shows the true text
  // "axb".
  EXPECT_EQ("> \r> abxb\rmsg\n> axb", plain.out);
}

// The editor as a program on a pseudo-terminal or on pipes.
class Driver {
 public:
  // Kills and reaps a child that a failed assertion left running. On a pseudo-terminal both
  // descriptors are the same one, which must be closed only once.
  ~Driver() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
    if (output >= 0 && output != input) close(output);
  }
  void startOnPty(const char* mode) {
    int slave = -1;
    ASSERT_EQ(0, openpty(&input, &slave, nullptr, nullptr, nullptr));
    output = input;
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A new session lets the child take the slave as its controlling terminal. Only then could
      // Ctrl-C raise SIGINT, which is what the raw mode test needs to rule out.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      execl(KORVANE_CMDLINE_DRIVER, KORVANE_CMDLINE_DRIVER, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's copy closed, reading the master ends once the child has exited, which lets
    // waitFor stop before its deadline.
    close(slave);
  }
  void startOnPipes() {
    int in[2], out[2];
    ASSERT_EQ(0, pipe(in));
    ASSERT_EQ(0, pipe(out));
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(KORVANE_CMDLINE_DRIVER, KORVANE_CMDLINE_DRIVER, static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent keeps only its own ends. An open copy of out[1] here would prevent end of file on
    // the output after the child exits.
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
  }
  void send(const std::string& keys) { ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(input, keys.data(), keys.size())); }
  // Reads until text has appeared (true) or the program's output ended.
  bool waitFor(const std::string& text, size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      struct pollfd p = {output, POLLIN, 0};
      // The short poll returns to the loop regularly, so the deadline is checked even when the
      // program prints nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(output, buffer, sizeof buffer);
      if (n <= 0) return seen.find(text, from) != std::string::npos;
      // Output is accumulated, so text split over two reads is still found, and a failed test can
      // print the whole session.
      seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  int exitStatus() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Marks the child as reaped, so the destructor cannot signal a process that has since received
    // the same id.
    pid = -1;
    // Exit codes stay within 0 to 255, so adding 1000 sets a death by signal apart: signal 9 gives
    // 1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  int input = -1;
  int output = -1;
  pid_t pid = -1;
  std::string seen;
};

TEST(FwCommandLinePty, RawKeysOnATerminal) {
  Driver d;
  d.startOnPty("ansi");
  ASSERT_TRUE(d.waitFor("> ")) << d.seen;
  // Keys arrive one by one and unechoed; output LF becomes CR LF.
  d.send("ab" + kLeft + "x\r");
  ASSERT_TRUE(d.waitFor("\x1b[32mgot[axb]\r\n\x1b[0m> ")) << d.seen;
  // Only the editor's own output may appear between the keys; an echo by the terminal would break
  // up this sequence.
  EXPECT_NE(std::string::npos, d.seen.find("ab\x1b[Dxb\x1b[D\x1b[2K\r")) << d.seen;
  // Ctrl-C is a key, not a signal; history works across lines.
  size_t from = d.seen.size();
  d.send("zz\x03");
  d.send(kUp + "\r");
  // Searching from the saved position skips the first "got[axb]". The match shows that Ctrl-C
  // discarded "zz", left the program alive, and that Up brought back the earlier line.
  ASSERT_TRUE(d.waitFor("got[axb]\r\n\x1b[0m> \x1b[2K\r> ", from)) << d.seen;
  d.send("quit\r");
  ASSERT_TRUE(d.waitFor("restored yes")) << d.seen;
  EXPECT_EQ(0, d.exitStatus());
}

TEST(FwCommandLinePty, PlainTerminal) {
  Driver d;
  d.startOnPty("plain");
  ASSERT_TRUE(d.waitFor("\r> ")) << d.seen;
  d.send("ab" + kLeft + "x\r");
  ASSERT_TRUE(d.waitFor("got[axb]\r\n> ")) << d.seen;
  // The arrow key sent above contains an escape byte, so this also shows that the input is not
  // echoed raw.
  EXPECT_EQ(std::string::npos, d.seen.find('\x1b')) << d.seen;
  d.send("quit\r");
  ASSERT_TRUE(d.waitFor("restored yes")) << d.seen;
  EXPECT_EQ(0, d.exitStatus());
}

TEST(FwCommandLinePty, InputThatIsNotATerminal) {
  Driver d;
  d.startOnPipes();
  ASSERT_TRUE(d.waitFor("> ")) << d.seen;
  // Both lines arrive in one write; finishing the first must not lose the "quit" behind it.
  d.send("first\nquit\n");
  ASSERT_TRUE(d.waitFor("no terminal")) << d.seen;
  EXPECT_NE(std::string::npos, d.seen.find("got[first]")) << d.seen;
  EXPECT_EQ(0, d.exitStatus());
}

}  // namespace
