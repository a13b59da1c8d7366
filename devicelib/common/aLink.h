#pragma once
// Links: one open connection to one device, with a receive thread that parses
// the byte stream into packets (answering heartbeats, resynchronising after
// garbage) and a transmit thread that writes queued packets. Links are shared
// process-wide: opening a device that already has a link counts one more user.

#include <stdint.h>

#include "aError.h"
#include "aPacket.h"
#include "aPacketFifo.h"
#include "aStream.h"

typedef uint32_t aLinkRef;  // 0 means none

typedef enum {
  STOPPED = 0,
  INITIALIZING = 1,
  RUNNING = 2,
  STOPPING = 3,
  SYNCING = 4,
  INVALID_LINK_STREAM = 5,
  IO_ERROR = 6,
  RESETTING = 7,  // never entered by the library
  UNKNOWN_ERROR = 8
} linkStatus;

// The USB device with that serial number (its device node when there is one).
aLinkRef aLink_CreateUSB(uint32_t serialNumber);
// address in network byte order, port a 16-bit value.
aLinkRef aLink_CreateTCPIP(uint32_t address, uint32_t port);
// The link takes ownership of the stream, also when creation fails.
aLinkRef aLink_Create(aStreamRef stream);
aErr aLink_Destroy(aLinkRef* link);
aErr aLink_Reset(aLinkRef link);
linkStatus aLink_GetStatus(aLinkRef link);
// How many times the link's connection to its device has been made: 1 once
// open, one more each time its stream connected again by itself after the
// device dropped the connection (a TCP/IP device that restarted) and each
// time the link was reopened. A change shows that the device's end of the
// link went away in between, though the link kept running.
aErr aLink_GetConnections(aLinkRef link, uint32_t* count);

aErr aLink_PutPacket(aLinkRef link, const aPacket* packet);
aPacket* aLink_GetPacket(aLinkRef link);
aPacket* aLink_AwaitPacket(aLinkRef link, uint64_t timeoutMs);
aPacket* aLink_GetFirst(aLinkRef link, aPacketFilterProc filter, void* ref);
aPacket* aLink_AwaitFirst(aLinkRef link, aPacketFilterProc filter, void* ref, uint64_t timeoutMs);
size_t aLink_DrainPackets(aLinkRef link, aPacketFilterProc filter, void* ref);

// Packet log of the link (see aPacketDebug.h for the ring and the logger).
aErr aLink_PacketDebug_SetLogSize(aLinkRef link, int size);
aErr aLink_PacketDebug_Enable(aLinkRef link);
aErr aLink_PacketDebug_Disable(aLinkRef link);
aErr aLink_PacketDebug_Read(aLinkRef link, int* direction, uint32_t* length, uint8_t* buffer);
aErr aLink_PacketDebug_Write(aLinkRef link, int direction, uint32_t length, const uint8_t* bytes);
