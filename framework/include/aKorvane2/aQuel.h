#ifndef AKORVANE2_AQUEL_H
#define AKORVANE2_AQUEL_H
/* The procedural device connection of the older device protocol: it owns the
 * module stream (and an optional relay stream), keeps the link synchronised,
 * answers heartbeats, routes notifications and queues every other packet
 * for aQuel_GetPacket. One thread at a time drives a connection; packets may
 * be made and destroyed on any thread.
 *
 * A file named "QuelDebug" + the connection name in the working directory,
 * when it exists at creation, receives a time-stamped log of the traffic. */

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "aPacket.h"
#include "aStream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The connection's library version: 2.1.1. */
#define aQUEL_VERSION 0x21000001UL

/* state: true when the heartbeat's value byte is 0. */
typedef aErr (*aQuelHeartbeatProc)(bool state, void* reference);
/* A notify packet's data after the command byte. Returning 0 drops the
 * packet, aErrNotFound queues it, any other code ends the stream drain. */
typedef aErr (*aQuelNotifyProc)(const uint8_t* data, uint8_t length, void* reference);
/* Chooses packets in aQuel_GetPacket; heartbeats pass whatever it says. */
typedef bool (*aPacketFilter)(uint8_t address, uint8_t length, const uint8_t* data, void* reference);

/* Which stream aQuel_SetStream sets. */
enum { aQuelModuleStream = 0, aQuelRelayStream = 1 };

aKV_EXPORT int aQuel_GetLibRef(aQuel** pQuel, aErr* pErr);
aKV_EXPORT int aQuel_GetNamedLibRef(aQuel** pQuel, const char* name, aErr* pErr);
aKV_EXPORT int aQuel_ReleaseLibRef(aQuel* quel, aErr* pErr);
aKV_EXPORT int aQuel_GetVersion(aQuel* quel, unsigned long* pVersion, aErr* pErr);
/* The connection owns the stream from then on; a stream set before is
 * destroyed. A null stream only clears. */
aKV_EXPORT int aQuel_SetStream(aQuel* quel, aStreamRef stream, int which, aErr* pErr);
aKV_EXPORT int aQuel_SetHBCallback(aQuel* quel, aQuelHeartbeatProc proc, void* reference, aErr* pErr);
aKV_EXPORT int aQuel_SetNotifyCmdCallback(aQuel* quel, aQuelNotifyProc proc, void* reference, aErr* pErr);
aKV_EXPORT int aQuel_DebugLine(aQuel* quel, const char* text, aErr* pErr);
/* The connection takes the packet on every path and destroys it. */
aKV_EXPORT int aQuel_SendPacket(aQuel* quel, aPacket* packet, aErr* pErr);
/* packets is a malloc'ed array; the connection frees it and every packet
 * in it. All leave in one stream write. */
aKV_EXPORT int aQuel_SendPackets(aQuel* quel, aPacket** packets, uint32_t count, aErr* pErr);
/* The first queued (or newly read) packet the filter accepts, waiting up to
 * timeout ms; a null filter takes any packet. The caller destroys it. With a
 * relay stream set, packets are forwarded both ways instead and the result
 * is aErrNotFound (or aErrIO). */
aKV_EXPORT int aQuel_GetPacket(aQuel* quel, aPacketFilter filter, void* reference, uint32_t timeout,
                               aPacket** pPacket, aErr* pErr);

/* Program-file streams over a module slot. The input's reads fetch the
 * file from the module; the output's writes send it. Destroying the stream
 * checks the 8-bit sum with the module and closes the file; the result of
 * the destroy tells whether the transfer was whole. Use them on the thread
 * that drives the connection. */
aKV_EXPORT int aQuel_CreateQAVFileInput(aQuel* quel, uint8_t module, uint8_t slot, aStreamRef* pStream, aErr* pErr);
aKV_EXPORT int aQuel_CreateQAVFileOutput(aQuel* quel, uint8_t module, uint8_t slot, aStreamRef* pStream,
                                         aErr* pErr);

/* Module serial streams. Writes to a serial stream leave as packets
 * [75][port][up to 6 bytes], each awaiting the module's acknowledgement for
 * up to 1000 ms (aErrTimeout); writes to a relay stream leave as
 * [59][up to 7 bytes]. Reads hand out what the module sent, aErrNotReady
 * when nothing is buffered. Module 0, 1, 254, 255 or odd, or a null out:
 * aErrParam; a relay stream needs a module without streams and a serial
 * stream a free port, else aErrBusy. Releasing the connection detaches the
 * streams (later writes fail with aErrIO); their holders destroy them. */
aKV_EXPORT int aQuel_CreateRelayStream(aQuel* quel, uint8_t module, aStreamRef* pStream, aErr* pErr);
aKV_EXPORT int aQuel_CreateSerialStream(aQuel* quel, uint8_t module, uint8_t port, aStreamRef* pStream,
                                        aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
