#pragma once
// Process-wide packet queues named by integer handles. Queues hold copies:
// every take returns a new record that the caller frees with aPacket_Destroy.

#include <stddef.h>
#include <stdint.h>

#include "aPacket.h"

typedef uint64_t aPacketFifoRef;  // 0 means no queue

// Accepts a packet. Runs with the queue locked: it must not call back into the
// queue; it may write into the caller's reference record. A null filter
// accepts every packet.
typedef bool (*aPacketFilterProc)(const aPacket* packet, void* ref);

aPacketFifoRef aPacketFifo_Create(void);
aErr aPacketFifo_Destroy(aPacketFifoRef* fifo);
size_t aPacketFifo_GetLength(aPacketFifoRef fifo);
aErr aPacketFifo_Put(aPacketFifoRef fifo, const aPacket* packet);
aPacket* aPacketFifo_Get(aPacketFifoRef fifo);
aPacket* aPacketFifo_Await(aPacketFifoRef fifo, uint64_t timeoutMs);
// Waits without a time limit for the first packet; null when the queue is
// woken or destroyed. For a single taker that must sleep until there is work
// and still be stoppable.
aPacket* aPacketFifo_AwaitOrWake(aPacketFifoRef fifo);
// Ends the AwaitOrWake under way on the queue with null at once, or the next
// one when none is waiting.
aErr aPacketFifo_Wake(aPacketFifoRef fifo);
aPacket* aPacketFifo_GetFirst(aPacketFifoRef fifo, aPacketFilterProc filter, void* ref);
aPacket* aPacketFifo_AwaitFirst(aPacketFifoRef fifo, aPacketFilterProc filter, void* ref,
                                uint64_t timeoutMs);
size_t aPacketFifo_DrainPackets(aPacketFifoRef fifo, aPacketFilterProc filter, void* ref);
