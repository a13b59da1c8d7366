// The procedural interface of the shell runner.

#include "aIOInternal.h"
#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnShell.h"

namespace {

// Puts a C interface over the vqnShell object, with the object's own pointer as the handle. A
// check word written after construction marks it as live, and the other calls test it along with
// the library reference before using the object. Exceptions from creating and running the shell
// are turned into return codes for C callers.
constexpr uint32_t kShellDestroyed = 0xE1E1E1E1u;

bool sShellValid(aShellRef shell) { return shell && shell->checkWord == aCHECK_SHELL; }

}  // namespace

extern "C" {

int aShell_Create(aIOLibRef ref, const char* command, aShellRef* pShell, aErr* pErr) {
  if (!sLibValid(ref) || !command || !pShell) return sResult(aErrParam, pErr);
  try {
    vqnShell* shell = new vqnShell(ref, vqnString(command));
    shell->checkWord = aCHECK_SHELL;
    *pShell = shell;
  } catch (const vqnException& e) {
    return sResult(e.code(), pErr);
  } catch (const std::bad_alloc&) {
    return sResult(aErrMemory, pErr);
  }
  return sResult(aErrNone, pErr);
}

// There is no error parameter, so a bad handle and an unknown selector both give 1, with *pStream
// left alone.
int aShell_GetStream(aIOLibRef ref, aShellRef shell, int which, aStreamRef* pStream) {
  if (!sLibValid(ref) || !sShellValid(shell) || !pStream) return 1;
  switch (which) {
    case aShellStdout: *pStream = shell->outputPipe; return 0;
    case aShellStdin: *pStream = shell->inputPipe; return 0;
    case aShellStderr: *pStream = shell->errorPipe; return 0;
    default: return 1;
  }
}

int aShell_Execute(aIOLibRef ref, aShellRef shell) {
  if (!sLibValid(ref) || !sShellValid(shell)) return 1;
  try {
    shell->execute();
  } catch (...) {
    // The kind of exception is lost here; the caller learns just that the start failed.
    return 1;
  }
  return 0;
}

int aShell_Completion(aIOLibRef ref, aShellRef shell, int* pCode, aErr* pErr) {
  if (!sLibValid(ref) || !sShellValid(shell) || !pCode) return sResult(aErrParam, pErr);
  // The order matters: a running shell answers aErrBusy, one that was not executed aErrNotReady,
  // and the completion code is read after both are ruled out.
  if (shell->isBusy()) return sResult(aErrBusy, pErr);
  if (!shell->executed()) return sResult(aErrNotReady, pErr);
  *pCode = shell->completion;
  return sResult(aErrNone, pErr);
}

int aShell_Destroy(aIOLibRef ref, aShellRef shell, aErr* pErr) {
  if (!sLibValid(ref) || !sShellValid(shell)) return sResult(aErrParam, pErr);
  // Overwritten while the object still exists, so the live mark is gone before destruction begins.
  shell->checkWord = kShellDestroyed;
  delete shell;
  return sResult(aErrNone, pErr);
}

}  // extern "C"
