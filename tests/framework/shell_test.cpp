// The shell runner: command words, output and error relayed through pipe
// streams, exit codes and signals, programs that cannot start, lots of
// output, a program that does not end, and descriptors not inherited.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnShell.h"
#include "aKorvane2/vqnStringIO.h"
#include "fw_streams.h"
#include "fw_support.h"

namespace {

// Runs small shell scripts through the shell API and compares what comes back with what the
// scripts must have printed and returned. A test writes an executable file into the sandbox with
// script, then run takes a command line through create, get streams, execute, poll and destroy,
// and packs the result into an Outcome. The streams are emptied while the program runs as well as
// after it. The later tests call the API directly, because they need a shell that is still
// running, was never started or gets bad arguments.
struct Outcome {
  // No test expects -99, so a code that was never stored, as when run returns early, cannot pass
  // for 0 or -1.
  int code = -99;
  std::string out;
  std::string err;
  aErr outEnd = aErrNone;  // what the output stream reports once read empty
};

class FwShell : public FwSandbox {
 protected:
  void script(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    // The system only starts a file that has its execute bit set. A failing ASSERT leaves just
    // this method, so the test itself goes on.
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
  }
  // Runs the program to its end, moving what its streams hold into
  // collecting buffers while it runs.
  Outcome run(const std::string& command) {
    Outcome o;
    aShellRef shell = nullptr;
    EXPECT_EQ(aErrNone, AERR(aShell_Create(lib, command.c_str(), &shell, ERR)));
    if (!shell) return o;
    aStreamRef out = nullptr, err = nullptr;
    EXPECT_EQ(0, aShell_GetStream(lib, shell, aShellStdout, &out));
    EXPECT_EQ(0, aShell_GetStream(lib, shell, aShellStderr, &err));
    aStreamRef outSeen = nullptr, errSeen = nullptr;
    // LotsOfOutput gathers 3000000 bytes here before anything is taken out, more than 1 << 20 =
    // 1048576, so this size must not act as a cap.
    EXPECT_EQ(0, aStreamBuffer_Create(lib, 1 << 20, &outSeen, nullptr));
    EXPECT_EQ(0, aStreamBuffer_Create(lib, 1 << 20, &errSeen, nullptr));
    auto collect = [&]() {
      EXPECT_EQ(0, aStreamBuffer_Flush(lib, out, outSeen, nullptr));
      EXPECT_EQ(0, aStreamBuffer_Flush(lib, err, errSeen, nullptr));
    };
    // A shell that was created but not executed has no result yet, which differs from aErrBusy
    // while the program runs.
    EXPECT_EQ(aErrNotReady, AERR(aShell_Completion(lib, shell, &o.code, ERR)));
    EXPECT_EQ(0, aShell_Execute(lib, shell));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    aErr state;
    // The state is fetched before the clock is checked, so after 60 seconds it is still aErrBusy
    // and the check below fails instead of the test hanging.
    while ((state = AERR(aShell_Completion(lib, shell, &o.code, ERR))) == aErrBusy &&
           std::chrono::steady_clock::now() < deadline) {
      collect();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(aErrNone, state);
    // Picks up what arrived between the last round of the loop and the end of the program; a short
    // program may finish before the loop collects anything.
    collect();
    auto contents = [&](aStreamRef buffer) {
      size_t count = 0;
      const void* data = nullptr;
      EXPECT_EQ(0, aStreamBuffer_Get(lib, buffer, &count, &data, nullptr));
      // Built from the count, not up to a terminator, so the zero bytes of LotsOfOutput are kept.
      return std::string(static_cast<const char*>(data), count);
    };
    o.out = contents(outSeen);
    o.err = contents(errSeen);
    unsigned char byte;
    // Everything was collected, so this read finds no byte and leaves its code in outEnd. It has
    // to come before the shell goes, since out was obtained from the shell; only the two
    // collecting buffers are destroyed separately.
    aStream_Read(lib, out, &byte, 1, &o.outEnd);
    aStream_Destroy(lib, outSeen, nullptr);
    aStream_Destroy(lib, errSeen, nullptr);
    EXPECT_EQ(aErrNone, AERR(aShell_Destroy(lib, shell, ERR)));
    return o;
  }
};

TEST_F(FwShell, CommandWords) {
  // The brackets make word limits visible. The cases show that a semicolon, a newline and a run of
  // spaces separate words, and that quotes stay in the word. A space between quotes does not
  // split, but a tab there does.
  script("args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  const struct {
    const char* command;
    const char* output;
  } cases[] = {
      {"args -l;pwd", "[-l]\n[pwd]\n"},
      {"args \"a b\"", "[\"a b\"]\n"},
      {"args \"a\tb\" c", "[\"a]\n[b\"]\n[c]\n"},
      {"  args   x\ny  ", "[x]\n[y]\n"},
      {"args \xC3\xA9", "[\xC3\xA9]\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.command);
    EXPECT_EQ(c.output, o.out) << c.command;
    EXPECT_EQ(0, o.code) << c.command;
  }
  // An absolute path is taken as it is; a relative one from the working
  // directory, never from PATH.
  EXPECT_EQ("[z]\n", run(root + "/work/args z").out);
  // A program of this name is normally found through PATH, so the failure, with code 2 (ENOENT)
  // and "./" in the message, shows that only the working directory was searched.
  Outcome noPath = run("true");
  EXPECT_EQ(-1, noPath.code);
  EXPECT_EQ("execution error (2): \"./true\"\n", noPath.err);
}

TEST_F(FwShell, CompletionCodes) {
  script("code", "echo out; echo err >&2; exit $1\n");
  // The script signals itself; the sleep is reached only if SIGTERM did not end it. The expected
  // code is the plain signal number 15, not the 143 (128 + 15) that a shell would report.
  script("killself", "kill -TERM $$\nsleep 5\n");
  script("erronly", "echo only >&2\n");
  Outcome o = run("code 42");
  EXPECT_EQ(42, o.code);
  EXPECT_EQ("out\n", o.out);
  EXPECT_EQ("err\n", o.err);
  EXPECT_EQ(aErrEOF, o.outEnd);  // nothing more will come
  EXPECT_EQ(0, run("code 0").code);
  EXPECT_EQ(15, run("killself").code);
  Outcome e = run("erronly");
  EXPECT_EQ("", e.out);
  EXPECT_EQ(aErrEOF, e.outEnd);
  EXPECT_EQ("only\n", e.err);
  // Nothing to start: no words, or no such program.
  EXPECT_EQ(-1, run("   ").code);
  Outcome missing = run("missing arg");
  EXPECT_EQ(-1, missing.code);
  EXPECT_EQ("execution error (2): \"./missing\"\n", missing.err);
  // The file exists but was written without the chmod that script does, so it cannot be started.
  writeFile("notexec", "x");
  EXPECT_EQ(-1, run("notexec").code);
}

TEST_F(FwShell, LotsOfOutput) {
  // Both amounts exceed the usual 64 KiB of a Linux pipe, so the program can only finish if both
  // pipes are emptied while it runs.
  script("lots", "head -c 3000000 /dev/zero; head -c 100000 /dev/zero >&2\n");
  Outcome o = run("lots");
  EXPECT_EQ(0, o.code);
  EXPECT_EQ(3000000u, o.out.size());
  EXPECT_EQ(100000u, o.err.size());
}

TEST_F(FwShell, ApplicationBundles) {
  ASSERT_EQ(0, mkdir("Tool.app", 0700));
  ASSERT_EQ(0, mkdir("Tool.app/Contents", 0700));
  ASSERT_EQ(0, mkdir("Tool.app/Contents/MacOS", 0700));
  // No plain file "Tool" exists in the working directory, so the word "Tool" has to lead to the
  // program inside the bundle, with "-x" still passed as its first argument.
  script("Tool.app/Contents/MacOS/Tool", "echo \"bundle $1\"\n");
  EXPECT_EQ("bundle -x\n", run("Tool -x").out);
}

TEST_F(FwShell, DescriptorsAreNotInherited) {
  int fd = open("/dev/null", O_RDONLY);  // without close-on-exec
  // Descriptors 0 to 2 are the standard ones, which the program has in any case, so finding one of
  // them would prove nothing.
  ASSERT_GE(fd, 3);
  script("fds", "[ -e /proc/$$/fd/$1 ] && echo leaked; echo done\n");
  EXPECT_EQ("done\n", run("fds " + std::to_string(fd)).out);
  close(fd);
}

TEST_F(FwShell, DestroyWhileTheProgramRuns) {
  // The exec turns the script's own process into sleep, so one process stays alive after the line
  // is printed.
  script("forever", "echo started; exec sleep 3\n");
  aShellRef shell = nullptr;
  ASSERT_EQ(0, aShell_Create(lib, "forever", &shell, nullptr));
  aStreamRef out = nullptr;
  ASSERT_EQ(0, aShell_GetStream(lib, shell, aShellStdout, &out));
  ASSERT_EQ(0, aShell_Execute(lib, shell));
  EXPECT_EQ(0, aShell_Execute(lib, shell));  // a second time changes nothing
  vqnStringIO line;
  // Having read this line, the test knows that the program really started before it checks for
  // aErrBusy.
  EXPECT_EQ(aErrNone, line.readLine(out, 30000));
  EXPECT_STREQ("started", line.c_str());
  int code = 0;
  EXPECT_EQ(aErrBusy, AERR(aShell_Completion(lib, shell, &code, ERR)));
  // Destroying stops the relay without waiting for the program.
  EXPECT_EQ(aErrNone, AERR(aShell_Destroy(lib, shell, ERR)));
}

TEST_F(FwShell, BadArguments) {
  aShellRef shell = nullptr;
  EXPECT_EQ(aErrParam, AERR(aShell_Create(nullptr, "x", &shell, ERR)));
  EXPECT_EQ(aErrParam, AERR(aShell_Create(lib, "x", nullptr, ERR)));
  // Creating succeeds although no program "x" exists here, since the program is looked up only on
  // execution. This shell is never executed, and the last call on it shows that it can still be
  // destroyed.
  ASSERT_EQ(0, aShell_Create(lib, "x", &shell, nullptr));
  aStreamRef stream = nullptr;
  EXPECT_EQ(1, aShell_GetStream(lib, shell, 3, &stream));
  EXPECT_EQ(0, aShell_GetStream(lib, shell, aShellStdin, &stream));
  EXPECT_EQ(1, aShell_GetStream(nullptr, shell, aShellStdout, &stream));
  EXPECT_EQ(1, aShell_Execute(nullptr, shell));
  int code = 0;
  EXPECT_EQ(aErrParam, AERR(aShell_Completion(nullptr, shell, &code, ERR)));
  EXPECT_EQ(aErrParam, AERR(aShell_Destroy(nullptr, shell, ERR)));
  EXPECT_EQ(0, aShell_Destroy(lib, shell, nullptr));

  // The class interface: not busy before and after the run.
  vqnShell direct(lib, vqnString("/bin/true"));
  EXPECT_FALSE(direct.executed());
  EXPECT_FALSE(direct.isBusy());
  direct.execute();
  EXPECT_TRUE(direct.executed());
  while (direct.isBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(0, direct.completion);
}

}  // namespace
