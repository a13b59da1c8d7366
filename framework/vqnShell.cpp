// vqnShell: one external program started with fork and execv, its output
// relayed into pipe streams by the "shell" thread.

#include "aKorvane2/vqnShell.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aKorvane2/vqnException.h"
#include "aStreamInternal.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

constexpr size_t kCwdSize = 1000;
constexpr int kChildFailure = 127;
constexpr int kReadsPerPass = 16;  // so that one busy pipe does not starve the other
constexpr int kFinalReads = 16384;  // bounds the last drain when others keep writing

// The words of a command: blanks separate words outside double quotes;
// tabs, newlines and ";" always do. Quotes stay in their word.
std::vector<std::string> sSplit(const char* command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  auto end = [&]() {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (const char* c = command; *c; ++c) {
    if (*c == '"') {
      quoted = !quoted;
      word += *c;
    } else if (*c == ' ' && !quoted) {
      end();
    } else if (*c == '\t' || *c == '\n' || *c == ';') {
      end();
    } else {
      word += *c;
    }
  }
  end();
  return words;
}

// The program of the first word: an absolute path, or one relative to the
// working directory; a directory word.app holds it in Contents/MacOS.
std::string sProgramPath(const std::string& word) {
  std::string path = word[0] == '/' ? word : "./" + word;
  struct stat st;
  if (stat((path + ".app").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    char cwd[kCwdSize];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + word + ".app/Contents/MacOS/" + word;
  }
  return path;
}

// Writes text and a number with write() alone: the child of a fork may
// call nothing else.
void sChildWrite(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void sChildWriteNumber(int fd, int value) {
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = 0;
  unsigned v = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) *--p = '-';
  sChildWrite(fd, p);
}

// Moves what a non-blocking descriptor has now into a pipe stream; true
// when anything came. *ended is set at its end of data.
bool sMove(aIOLibRef lib, int fd, aStreamRef target, bool* ended, int passes) {
  bool any = false;
  unsigned char buffer[4096];
  for (int i = 0; i < passes && !*ended; ++i) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      aStream_Write(lib, target, buffer, static_cast<size_t>(n), nullptr);
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) *ended = true;
    break;
  }
  return any;
}

void sClose(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

vqnShell::vqnShell(void* libRef, const vqnString& command)
    : checkWord(0),
      inputPipe(nullptr),
      outputPipe(nullptr),
      errorPipe(nullptr),
      libRef(static_cast<aIOLibRef>(libRef)),
      command(command),
      thread(nullptr),
      completion(0) {
  aStreamRef* pipes[] = {&inputPipe, &outputPipe, &errorPipe};
  const char* texts[] = {"unable to create stdin buffer", "unable to create stdout buffer",
                         "unable to create stderr buffer"};
  for (int i = 0; i < 3; ++i) {
    aErr err = aErrNone;
    if (aStream_CreatePipe(this->libRef, pipes[i], &err)) {
      for (int j = 0; j < i; ++j) aStream_Destroy(this->libRef, *pipes[j], nullptr);
      throw vqnException(err, texts[i]);
    }
  }
}

vqnShell::~vqnShell() {
  // The thread's destructor stops the relay and waits for it; the program
  // itself goes on.
  delete thread;
  aStream_Destroy(libRef, inputPipe, nullptr);
  aStream_Destroy(libRef, outputPipe, nullptr);
  aStream_Destroy(libRef, errorPipe, nullptr);
}

void vqnShell::execute() {
  if (thread) return;
  thread = vqnOSFactory::thread("shell", false);
  thread->start(this);
}

bool vqnShell::isBusy() { return thread && !thread->isDone(); }

int vqnShell::run() {
  completion = osRun();
  sStreamBuffer_SetEmptyCode(outputPipe, aErrEOF);
  sStreamBuffer_SetEmptyCode(errorPipe, aErrEOF);
  return completion;
}

int vqnShell::osRun() {
  std::vector<std::string> words = sSplit(command.c_str());
  if (words.empty()) {
    const char text[] = "execution error (2): \"\"\n";
    aStream_Write(libRef, errorPipe, text, sizeof text - 1, nullptr);
    return -1;
  }
  std::string path = sProgramPath(words[0]);
  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    fprintf(stderr, "couldn't create pipes\n");
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &status[0], &status[1]}) sClose(fd);
    return -1;
  }
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(&word[0]);
  arguments.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "couldn't fork\n");
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &status[0], &status[1]}) sClose(fd);
    return -1;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // No other descriptor of this process reaches the program.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      long limit = sysconf(_SC_OPEN_MAX);
      for (long fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    execv(path.c_str(), arguments.data());
    int error = errno;
    sChildWrite(STDERR_FILENO, "execution error (");
    sChildWriteNumber(STDERR_FILENO, error);
    sChildWrite(STDERR_FILENO, "): \"");
    sChildWrite(STDERR_FILENO, path.c_str());
    sChildWrite(STDERR_FILENO, "\"\n");
    // Tells the parent that nothing was started.
    ssize_t ignored = write(status[1], &error, sizeof error);
    (void)ignored;
    _exit(kChildFailure);
  }
  sClose(&out[1]);
  sClose(&err[1]);
  sClose(&status[1]);
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);

  int waitStatus = 0;
  bool ended = false;
  bool outEnded = false, errEnded = false;
  for (;;) {
    bool any = sMove(libRef, out[0], outputPipe, &outEnded, kReadsPerPass);
    any = sMove(libRef, err[0], errorPipe, &errEnded, kReadsPerPass) || any;
    if (!any) thread->yield(1);
    if (thread->isDone()) break;
    pid_t r = waitpid(pid, &waitStatus, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ended = r == pid;
      break;
    }
  }
  sMove(libRef, out[0], outputPipe, &outEnded, kFinalReads);
  sMove(libRef, err[0], errorPipe, &errEnded, kFinalReads);

  int code = 0;
  if (ended) {
    int startError = 0;
    if (read(status[0], &startError, sizeof startError) == static_cast<ssize_t>(sizeof startError))
      code = -1;
    else if (WIFEXITED(waitStatus))
      code = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
      code = WTERMSIG(waitStatus);
  }
  sClose(&out[0]);
  sClose(&err[0]);
  sClose(&status[0]);
  return code;
}
