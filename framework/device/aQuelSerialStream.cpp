// Module serial streams of a connection. Until streams can be made on a
// connection, the modules' serial and relay data have nowhere to go and are
// dropped, as the connection drops them for a module without a stream.

#include "device/aQuelInternal.h"

void sQuelSerialDeliver(aQuel*, const aPacket*) {}

void sQuelRelayDeliver(aQuel*, const aPacket*) {}

aErr sQuelDeleteSerialStreams(aQuel*) { return aErrNone; }
