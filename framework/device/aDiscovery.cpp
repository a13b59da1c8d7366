// Discovery of devices over their USB device nodes and over UDP multicast.

#include <stdlib.h>

#include "aKorvane2/aFile.h"
#include "aKorvane2/aUDPSocket.h"
#include "aKorvane2/aUtil.h"
#include "device/aDiscoveryInternal.h"

namespace {

// Finds devices in two ways and passes each one to the caller's function, which returns false to
// end the search. USB devices are read from node names in /dev through a listing callback; network
// devices answer a multicast probe on a separate receiving socket. Neither way keeps state after
// it returns.
constexpr const char* kNodePrefix = "korvane.";
constexpr uint32_t kGroup = 0xE8020202;  // 232.2.2.2
constexpr int kProbePort = 9888;
constexpr int kReplyPort = 9889;
constexpr unsigned long kReplyWaitMs = 2000;

struct Listing {
  const std::function<bool(uint32_t)>* found;
  // Tells a stop wanted by the caller apart from a real listing error.
  bool stopped;
};

aErr sNode(const char* name, unsigned long, void* reference) {
  Listing* listing = static_cast<Listing*>(reference);
  const char* hex = aString_StartsWith(name, kNodePrefix);
  if (!hex || !*hex) return aErrNone;
  char* end = nullptr;
  unsigned long serial = strtoul(hex, &end, 16);
  // The whole rest must be hexadecimal and fit 32 bits: "korvane.1F" gives 31, while "korvane.1G"
  // is passed over.
  if (*end != '\0' || serial > 0xFFFFFFFFul) return aErrNone;
  if ((*listing->found)(static_cast<uint32_t>(serial))) return aErrNone;
  listing->stopped = true;
  return aErrCancel;  // a non-zero result stops the listing
}

}  // namespace

aErr sListUSBNodes(aIOLibRef lib, const std::function<bool(uint32_t serial)>& found) {
  Listing listing{&found, false};
  aErr err = aErrNone;
  aDirectory_List(lib, aFileAreaPath, "/dev", "", sNode, &listing, &err);
  return listing.stopped ? aErrNone : err;
}

aErr sProbeTCPIP(aIOLibRef lib, uint32_t receiveAddress, uint32_t senderMode,
                 const std::function<bool(const uint8_t* reply, uint32_t from)>& found) {
  aUDPSocketRef receiver = nullptr, sender = nullptr;
  aErr err = aErrNone;
  // The receiver is opened before the probe goes out, so that a quick reply finds its socket.
  if (aUDPSocket_Create(lib, receiveAddress, kReplyPort, aUDP_RECEIVER, &receiver, &err) != 0) return err;
  if (aUDPSocket_Create(lib, kGroup, kProbePort, senderMode, &sender, &err) != 0) {
    aUDPSocket_Destroy(receiver, nullptr);
    return err;
  }
  uint8_t probe[kDiscoveryReplySize] = {1};
  aUDPSocket_Send(sender, probe, sizeof probe, &err);
  aUDPSocket_Destroy(sender, nullptr);
  // A failed send leaves its code in err, so the loop is skipped.
  while (err == aErrNone) {
    // One byte more than a reply, so that a longer datagram does not pass for one of 16 bytes.
    uint8_t reply[kDiscoveryReplySize + 1];
    // Set anew each time, because the receive call overwrites it with the received length.
    size_t length = sizeof reply;
    uint32_t from = 0;
    aUDPSocket_Receive(receiver, reply, &length, &from, kReplyWaitMs, &err);
    if (err == aErrNotReady) {
      err = aErrNone;
      continue;
    }
    // Silence ends the search here, so a caller that accepts every reply gets the timeout code.
    if (err != aErrNone) break;
    if (length != kDiscoveryReplySize) continue;
    if (!found(reply, from)) break;
  }
  aUDPSocket_Destroy(receiver, nullptr);
  return err;
}
