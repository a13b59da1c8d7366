#ifndef AKORVANE2_AERR_H
#define AKORVANE2_AERR_H
/* Error codes of aKorvane2. The numbers are those of the whole tool set; code
 * 32 has no name here: it stands for any failure without a code of its own
 * (and is the default code of vqnException). A module may answer with any
 * byte as its code, which is passed on as it came: in C++ the type is based
 * on int (its size and passing as before), so every such value is one of it. */

#ifdef __cplusplus
typedef enum : int {
#else
typedef enum {
#endif
  aErrNone = 0,
  aErrMemory = 1,
  aErrParam = 2,
  aErrNotFound = 3,
  aErrFileNameLength = 4,
  aErrBusy = 5,
  aErrIO = 6,
  aErrMode = 7,
  aErrWrite = 8,
  aErrRead = 9,
  aErrEOF = 10,
  aErrNotReady = 11,
  aErrPermission = 12,
  aErrRange = 13,
  aErrSize = 14,
  aErrOverrun = 15,
  aErrParse = 16,
  aErrConfiguration = 17,
  aErrTimeout = 18,
  aErrInitialization = 19,
  aErrVersion = 20,
  aErrUnimplemented = 21,
  aErrDuplicate = 22,
  aErrCancel = 23,
  aErrPacket = 24,
  aErrConnection = 25,
  aErrIndexRange = 26,
  aErrShortCommand = 27,
  aErrInvalidEntity = 28,
  aErrInvalidOption = 29,
  aErrResource = 30,
  aErrMedia = 31,
  /* 32: any other failure */
  aErrOperation = 33,
  aErrUnknown = 34
} aErr;

#endif
