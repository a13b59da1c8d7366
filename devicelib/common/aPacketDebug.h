#pragma once
// Packet log: a bounded byte ring of records [direction][length][bytes] that a
// link fills with every packet it sends and receives, and a background logger
// thread that drains a link's ring into a text file.

#include <stdint.h>

#include "aError.h"
#include "aFile.h"
#include "aLink.h"

enum {
  aPacketLogSent = 1,      // written by the link
  aPacketLogReceived = 2,  // read by the link
  aPacketLogMarker = 3     // text
};

#define aPACKETLOG_DEFAULT_SIZE 65536u
#define aPACKETLOG_MAX_SIZE 0x4000000u
#define aPACKETLOG_MAX_RECORD 255u

typedef struct aPacketLog aPacketLog;

aPacketLog* aPacketLog_Create(uint32_t size);
aErr aPacketLog_Put(aPacketLog* ring, int direction, uint32_t length, const uint8_t* bytes);
// *length holds the buffer's capacity on entry and the record's length on return.
aErr aPacketLog_Get(aPacketLog* ring, int* direction, uint32_t* length, uint8_t* buffer);
aErr aPacketLog_Destroy(aPacketLog** ring);

typedef aErr (*aLoggerProc)(aFileRef file, aLinkRef link);
typedef struct aLogger* aLoggerRef;

aLoggerRef aLogger_Create(aLinkRef link, aLoggerProc proc, const char* path);
aErr aLogger_Enable(aLoggerRef logger);
aErr aLogger_Disable(aLoggerRef logger);
aErr aLogger_Destroy(aLoggerRef* logger);

// Moves one record of the link's ring into the file as one text line; pauses
// 5 ms when the ring is empty.
aErr readDebugBuffer(aFileRef file, aLinkRef link);
