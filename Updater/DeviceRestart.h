#pragma once
// The reboot at the end of an update and the wait for the device to come
// back: an answer counts as the restarted device's only once something shows
// that the device restarted after the REBOOT went out, and only when that
// device reports the serial number of the one updated.

#include <stdint.h>

#include <string>

#include "KorvaneNetwork.h"

// The bounds of the wait, which tests may shorten.
struct RestartWait {
  // The whole wait, looks for the device on the network included.
  uint32_t limitMs;
  // How long a device may go on answering unchanged after a REBOOT before
  // the REBOOT counts as lost and goes again.
  uint32_t quietMs;
  // REBOOTs sent at most.
  unsigned reboots;
};
extern RestartWait gRestartWait;

// A version word as the update's lines print it ("2.2.7").
std::string VersionText(uint32_t version);

// Sends the REBOOT and waits for the device `serial` (reached through the
// link net holds: its own, or a router's with net.moduleAddress the
// module's) to come back reporting `expected`. aErrNone once it did;
// otherwise, each with its line printed:
//   aErrTimeout   the device went on answering unchanged after every REBOOT:
//                 the firmware was written, but the device did not restart;
//   aErrNotFound  it was not found again (another device answering in its
//                 place is not it);
//   aErrVersion   it came back reporting another version (in `reported`);
//   or the error of sending the REBOOT.
aErr RestartDevice(NetworkClass& net, uint32_t serial, uint32_t expected, uint32_t& reported);
