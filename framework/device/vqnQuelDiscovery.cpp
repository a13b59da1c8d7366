// vqnQuel's module discovery.

#include "aKorvane2/aUDPSocket.h"
#include "aKorvane2/vqnQuel.h"
#include "device/aDiscoveryInternal.h"

// Turns each listed USB serial or TCP/IP probe reply into a linkspec and hands it to found. That
// linkspec is a local of the lambda, so found must copy what it keeps. A USB listing error throws;
// an unsupported transport returns false.
bool vqnQuel::sFindModules(void* ioRef, linkspec::transport transport, void (*found)(linkspec&, void*),
                           void* reference) {
  aIOLibRef lib = static_cast<aIOLibRef>(ioRef);
  if (transport == linkspec::USB) {
    aErr err = sListUSBNodes(lib, [&](uint32_t serial) {
      linkspec spec(linkspec::USB);
      spec.m_serialNumber = serial;
      spec.m_usbId = serial;
      if (found) found(spec, reference);
      return true;
    });
    if (err != aErrNone) throw vqnException(err, "listing directory");
    return true;
  }
  if (transport != linkspec::TCPIP) return false;
  aErr err = sProbeTCPIP(lib, 0, aUDP_UNICAST_SENDER, [&](const uint8_t* reply, uint32_t from) {
    linkspec spec(linkspec::TCPIP);
    spec.m_ip4Address = from;
    spec.m_port = sReplyPort(reply);
    spec.m_serialNumber = sReplySerial(reply);
    spec.m_usbId = spec.m_serialNumber;
    spec.m_moduleAddress = reply[1];
    spec.m_routerAddress = reply[1];
    if (found) found(spec, reference);
    return true;
  });
  // Replies are collected until time runs out, so aErrTimeout means success; any other code,
  // aErrNone included, gives false.
  return err == aErrTimeout;
}
