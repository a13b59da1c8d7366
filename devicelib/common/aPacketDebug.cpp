/*
 * Keeps packet records in a fixed-size byte ring and runs a thread that can turn them into lines
 * of a text file. Putting a record discards whole old ones when space is short, and getting one
 * takes the oldest. The ring functions take no lock, so threads that share a ring must be
 * serialised by their callers. A logger calls its procedure over and over from aLogger_Enable
 * until aLogger_Disable; readDebugBuffer has the right form for that and reaches the ring through
 * the link.
 */
#include "aPacketDebug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "aTime.h"

struct aPacketLog {
  uint8_t* buffer;
  uint32_t size;
  uint32_t first;  // oldest byte
  uint32_t next;   // where the next byte goes; first == next: empty
};

// Adding size first keeps the unsigned subtraction from wrapping below zero: with size 10, first 8
// and next 3 it gives 15 - 10 = 5.
static uint32_t sUsed(const aPacketLog* ring) {
  return (ring->next + ring->size - ring->first) % ring->size;
}

static void sPutByte(aPacketLog* ring, uint8_t byte) {
  ring->buffer[ring->next] = byte;
  ring->next = (ring->next + 1) % ring->size;
}

static uint8_t sPeekByte(const aPacketLog* ring, uint32_t offset) {
  return ring->buffer[(ring->first + offset) % ring->size];
}

aPacketLog* aPacketLog_Create(uint32_t size) {
  if (size < 3) return nullptr;  // not even an empty record would fit
  aPacketLog* ring = static_cast<aPacketLog*>(calloc(1, sizeof(aPacketLog)));
  if (!ring) return nullptr;
  ring->buffer = static_cast<uint8_t*>(malloc(size));
  if (!ring->buffer) {
    free(ring);
    return nullptr;
  }
  ring->size = size;
  return ring;
}

aErr aPacketLog_Put(aPacketLog* ring, int direction, uint32_t length, const uint8_t* bytes) {
  if (!ring || (length > 0 && !bytes)) return aErrParam;
  // The length travels in one byte: a longer record would corrupt the ring.
  if (length > aPACKETLOG_MAX_RECORD) return aErrSize;
  const uint32_t need = length + 2;
  // One byte of the ring stays unused, since a full ring would otherwise look empty. A ring of 10
  // bytes therefore takes a record of at most 7 data bytes.
  if (need >= ring->size) return aErrOverrun;
  uint32_t free = ring->size - sUsed(ring);
  // Drops whole records, never parts, so that first stays on a direction byte. It ends at the
  // latest with an empty ring, where free equals size and exceeds need. With size 10 and one
  // 7-byte record held, free is 3; a need of 4 drops that record and free becomes 10.
  while (free <= need) {
    const uint32_t dropped = 2u + sPeekByte(ring, 1);
    ring->first = (ring->first + dropped) % ring->size;
    free += dropped;
  }
  sPutByte(ring, static_cast<uint8_t>(direction));
  sPutByte(ring, static_cast<uint8_t>(length));
  for (uint32_t i = 0; i < length; ++i) sPutByte(ring, bytes[i]);
  return aErrNone;
}

aErr aPacketLog_Get(aPacketLog* ring, int* direction, uint32_t* length, uint8_t* buffer) {
  if (!ring || !direction || !length) return aErrParam;
  if (ring->first == ring->next) return aErrNotFound;
  *direction = sPeekByte(ring, 0);
  const uint32_t recordLength = sPeekByte(ring, 1);
  // The record stays in the ring and the caller learns the capacity it needs for another try.
  if (recordLength > *length) {
    *length = recordLength;
    return aErrOverrun;
  }
  if (recordLength > 0 && !buffer) return aErrParam;
  for (uint32_t i = 0; i < recordLength; ++i) buffer[i] = sPeekByte(ring, 2 + i);
  ring->first = (ring->first + 2 + recordLength) % ring->size;
  *length = recordLength;
  return aErrNone;
}

aErr aPacketLog_Destroy(aPacketLog** ring) {
  if (ring && *ring) {
    free((*ring)->buffer);
    free(*ring);
    *ring = nullptr;
  }
  return aErrNone;
}

// Background logger.

#define aLOGGER_CHECK 0xDEED

struct aLogger {
  uint16_t check;
  aLinkRef link;
  aLoggerProc proc;
  aFileRef file;
  std::thread thread;
  std::atomic<bool> running{false};
};

static bool sValidLogger(aLoggerRef logger) {
  return logger && logger->check == aLOGGER_CHECK;
}

aLoggerRef aLogger_Create(aLinkRef link, aLoggerProc proc, const char* path) {
  if (!proc) return nullptr;
  aFileRef file = aFile_Open(path, aFileModeAppend);
  if (!file) return nullptr;
  if (aFile_SetUnbuffered(file) != aErrNone) {
    aFile_Close(&file);
    return nullptr;
  }
  aLogger* logger = new (std::nothrow) aLogger;
  if (!logger) {
    aFile_Close(&file);
    return nullptr;
  }
  logger->check = aLOGGER_CHECK;
  logger->link = link;
  logger->proc = proc;
  logger->file = file;
  return logger;
}

static void sLoggerThread(aLogger* logger) {
  while (logger->running.load()) logger->proc(logger->file, logger->link);
}

aErr aLogger_Enable(aLoggerRef logger) {
  if (!sValidLogger(logger)) return aErrParam;
  if (logger->running.load()) return aErrNone;
  // Set before the thread starts, as the thread would end at once if its first test still read
  // false.
  logger->running.store(true);
  try {
    logger->thread = std::thread(sLoggerThread, logger);
  } catch (...) {
    logger->running.store(false);
    return aErrResource;
  }
  return aErrNone;
}

aErr aLogger_Disable(aLoggerRef logger) {
  if (!sValidLogger(logger)) return aErrParam;
  // Not joinable means never enabled or already joined, so disabling twice does no harm.
  if (!logger->thread.joinable()) return aErrNone;
  if (logger->thread.get_id() == std::this_thread::get_id()) return aErrNone;
  logger->running.store(false);
  try {
    logger->thread.join();
  } catch (...) {
    return aErrUnknown;
  }
  return aErrNone;
}

aErr aLogger_Destroy(aLoggerRef* ref) {
  if (!ref || !sValidLogger(*ref)) return aErrNone;
  aLogger* logger = *ref;
  // The thread uses both the file and the logger, so it must have ended before either is released;
  // if the join fails, both are kept.
  const aErr err = aLogger_Disable(logger);
  if (err != aErrNone) return err;
  aFile_Close(&logger->file);
  logger->check = 0;
  delete logger;
  *ref = nullptr;
  return aErrNone;
}

aErr readDebugBuffer(aFileRef file, aLinkRef link) {
  // Large enough for any record the ring accepts, so a record never stays
  // stuck in the ring with the logger retrying it forever.
  uint8_t buffer[aPACKETLOG_MAX_RECORD + 1];
  int direction = 0;
  uint32_t length = sizeof buffer;
  const aErr err = aLink_PacketDebug_Read(link, &direction, &length, buffer);
  if (err != aErrNone) {
    // An empty ring, or no ring or link at all: pace the loop, never spin.
    aTime_MSSleep(5);
    return err;
  }
  // Built as bytes, not as a C string: a marker may hold NUL bytes.
  char line[16 + 5 * sizeof buffer];
  // The line has room for the longest record: at most 6 characters here, 5 for each of 255 bytes
  // and 2 for the line end make 1283 of 1296. A sent record of 0x02 0x1F becomes "2 > 0x2 0x1F "
  // and the line end.
  size_t used = static_cast<size_t>(snprintf(line, sizeof line, "%d %s ", static_cast<int>(length),
                                             direction == aPacketLogSent ? ">" : "<"));
  for (uint32_t i = 0; i < length; ++i) {
    if (direction == aPacketLogMarker)
      line[used++] = static_cast<char>(buffer[i]);
    else
      used += static_cast<size_t>(snprintf(line + used, sizeof line - used, "0x%X ", buffer[i]));
  }
  line[used++] = '\r';
  line[used++] = '\n';
  return aFile_Write(file, line, used, nullptr);
}
