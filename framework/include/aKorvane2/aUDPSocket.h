#ifndef AKORVANE2_AUDPSOCKET_H
#define AKORVANE2_AUDPSOCKET_H
/* IPv4 UDP sockets in four modes, with a receive that has a time-out.
 * Addresses and ports are in host order. */

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aUDPSocket* aUDPSocketRef;

/* Modes of aUDPSocket_Create. */
#define aUDP_UNICAST_SENDER 0   /* sends to address:port */
#define aUDP_MULTICAST_SENDER 1 /* sends to group address:port from this host's address */
#define aUDP_RECEIVER 2         /* receives on address:port (0 = any address) */
#define aUDP_MULTICAST_MEMBER 3 /* receives what is sent to group address:port */

/* A mode above 3 gives a socket that can neither send (aErrMode) nor receive. */
aKV_EXPORT int aUDPSocket_Create(aIOLibRef ref, uint32_t address, int port, uint32_t mode, aUDPSocketRef* pSocket,
                                 aErr* pErr);
aKV_EXPORT int aUDPSocket_Send(aUDPSocketRef socket, const void* data, size_t length, aErr* pErr);
/* One datagram, cut to *pLength bytes; *pLength becomes its size and the
 * optional pFromAddress its sender. Nothing within timeoutMs gives
 * aErrTimeout; timeoutMs 0 waits without limit. */
aKV_EXPORT int aUDPSocket_Receive(aUDPSocketRef socket, void* buffer, size_t* pLength, uint32_t* pFromAddress,
                                  unsigned long timeoutMs, aErr* pErr);
/* A socket that is not valid gives aErrIO. */
aKV_EXPORT int aUDPSocket_Destroy(aUDPSocketRef socket, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
