#pragma once
// What every part of the library shares: the check words of the record
// kinds, the library record, the result convention and the clocks.

#include <stdint.h>

#include "aKorvane2/aFile.h"
#include "aKorvane2/aIO.h"

// Check words. Each record kind has its own, so that no record validates as
// another kind.
enum : uint32_t {
  aCHECK_LIBREF = 0xF11E,
  aCHECK_STREAM = 0x4321,
  aCHECK_FILE = 0xFEED,
  aCHECK_STREAMBUFFER = 0xCDEF,
  aCHECK_ZLIB = 0xC0DE,
  aCHECK_BASE64 = 0xB640,
  aCHECK_URL = 0xB00F,
  aCHECK_SERIAL = 0xBEEF,
  aCHECK_USBNODE = 0xDEAD,
  aCHECK_TCPSOCKET = 0xDEAF,
  aCHECK_SETTINGS = 0xDDDD,
  aCHECK_XML = 0x4444,
  aCHECK_PACKET = 0xCEED,
  aCHECK_QUEL = 0xEEEE,
  aCHECK_UDPSOCKET = 0xF1D0,
  aCHECK_SHELL = 0x0FEDBEEF,
};

// The default code of vqnException and of failures without a code of their own.
constexpr aErr aErrAny = static_cast<aErr>(32);

struct aIOLib {
  uint32_t check;
  uint32_t reserved[7];
};

// The result convention: the code to the caller's aErr* when given, 0 or 1.
inline int sResult(aErr code, aErr* pErr) {
  if (pErr) *pErr = code;
  return code != aErrNone ? 1 : 0;
}

inline bool sLibValid(aIOLibRef ref) { return ref && ref->check == aCHECK_LIBREF; }

// Sleeps in slices below one second until ms milliseconds have passed.
void osMSSleep(unsigned long ms);

// Microseconds of a 64-bit monotonic clock: every deadline of the library.
uint64_t sMonotonicUS();

// What tells one file from another: the same pair names the same file.
struct aFileIdentity {
  uint64_t device;
  uint64_t inode;
};

// Opens name in area for reading when it is a regular file, without
// blocking on anything else (a device, a pipe or a folder fails with
// aErrMode), and gives the file's identity. With a folder (a name in the
// same area), the file is read only where it really is inside that folder:
// its path with every link resolved must lie below the folder's, itself
// resolved; a file elsewhere fails with aErrPermission without being opened
// (and is checked again once open, against a link changed meanwhile).
int sFile_OpenRegular(aIOLibRef ref, const char* name, aFileArea area, const char* folder, aFileRef* pFile,
                      aFileIdentity* pIdentity, aErr* pErr);
