#ifndef AKORVANE2_VQNSHELL_H
#define AKORVANE2_VQNSHELL_H
/* The shell runner: runs one external program (no command interpreter: the
 * command is split into words, the first names the program, relative to the
 * working directory) and hands its standard output and standard error back
 * as two pipe streams, filled by a "shell" thread while the program runs.
 * The program keeps the caller's standard input and inherits no other
 * descriptor. */

#include "aStream.h"

#ifdef __cplusplus
class vqnShell;
typedef vqnShell* aShellRef;
extern "C" {
#else
typedef struct vqnShell* aShellRef;
#endif

/* Stream numbers of aShell_GetStream. */
enum { aShellStdout = 0, aShellStdin = 1, aShellStderr = 2 };

aKV_EXPORT int aShell_Create(aIOLibRef ref, const char* command, aShellRef* pShell, aErr* pErr);
/* 0 and the stream (still owned by the shell), or 1 for a bad shell or number. */
aKV_EXPORT int aShell_GetStream(aIOLibRef ref, aShellRef shell, int which, aStreamRef* pStream);
/* Starts the program (once); 0, or 1 for a bad shell. */
aKV_EXPORT int aShell_Execute(aIOLibRef ref, aShellRef shell);
/* The completion code once the program ended and its output was relayed:
 * its exit status, the number of the signal that ended it, or -1 when it
 * could not be started. aErrBusy while it runs, aErrNotReady before
 * aShell_Execute. */
aKV_EXPORT int aShell_Completion(aIOLibRef ref, aShellRef shell, int* pCode, aErr* pErr);
/* Stops relaying and frees the shell; the program itself is not stopped. */
aKV_EXPORT int aShell_Destroy(aIOLibRef ref, aShellRef shell, aErr* pErr);

#ifdef __cplusplus
}

#include "vqnString.h"
#include "vqnThread.h"

class aKV_EXPORT vqnShell : public vqnRunable {
 public:
  // Makes the three pipe streams; failures raise vqnException.
  vqnShell(void* libRef, const vqnString& command);
  ~vqnShell() override;
  vqnShell(const vqnShell&) = delete;
  vqnShell& operator=(const vqnShell&) = delete;

  // Starts the program on the "shell" thread; later calls do nothing.
  void execute();
  bool executed() const { return thread != nullptr; }
  bool isBusy();
  // The thread's body: runs the program, then marks both output pipes as
  // ended (empty reads give aErrEOF from then on).
  int run() override;
  // Splits the command, starts the program and relays its output until it
  // ends (or the thread is told to stop); its completion code.
  int osRun();

  uint32_t checkWord;     // 0x0FEDBEEF while a valid procedural handle
  aStreamRef inputPipe;   // stream 1; not connected to the program
  aStreamRef outputPipe;  // the program's standard output (stream 0)
  aStreamRef errorPipe;   // the program's standard error (stream 2)
  aIOLibRef libRef;
  vqnString command;
  vqnThread* thread;
  int32_t completion;
};
#endif

#endif
