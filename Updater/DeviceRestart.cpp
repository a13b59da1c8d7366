// The reboot after an update and the wait for the device to come back: what
// shows that the device restarted, who answers afterwards, and the one limit
// on the whole wait.

#include "DeviceRestart.h"

#include <stdio.h>

#include <string>

#include "Log.h"
#include "aTime.h"
#include "aVersion.h"

RestartWait gRestartWait = {10000, 2000, 3};

std::string VersionText(uint32_t v) {
  char text[40];
  snprintf(text, sizeof(text), "%d.%d.%d", aVersion_ParseMajor(v), aVersion_ParseMinor(v), aVersion_ParsePatch(v));
  return text;
}

namespace {

const uint32_t sUpd = Log::DEBUG_Updater;
// The pause between two looks at a device that did not answer or did not
// show its restart yet.
const uint32_t kLookPauseMs = 250;

// How many times the link's connection was made, or 0 without a link.
uint32_t sConnections(const NetworkClass& net) {
  uint32_t count = 0;
  if (net.link == 0 || aLink_GetConnections(net.link, &count) != aErrNone) return 0;
  return count;
}

bool sRunning(const NetworkClass& net) { return net.link != 0 && aLink_GetStatus(net.link) == RUNNING; }

}  // namespace

aErr RestartDevice(NetworkClass& net, uint32_t serial, uint32_t expected, uint32_t& reported) {
  // Through a router the link is the router's and requests go to the
  // module: the module is asked again once the link is back.
  const uint32_t linkSerial = net.spec != nullptr ? net.spec->serial_num : net.serialNumber;
  const linkType transport = net.transport;
  const uint8_t module = net.moduleAddress;
  // A router's link dropping says nothing of the module behind it: there
  // only the module's silence shows its restart.
  const bool ownLink = linkSerial == serial;
  reported = 0;

  // What the link looked like before the REBOOT: a connection made since
  // shows that the device dropped it.
  const uint32_t before = sConnections(net);
  aErr err = net.LoaderReboot();
  if (err != aErrNone) return err;
  unsigned reboots = 1;
  uint64_t lastReboot = aTime_GetMonotonicMSTicks();

  const RestartWait wait = gRestartWait;
  Log::FPrintf(stdout, sUpd, "Waiting up to %u s for the device to restart with version %s\n",
               static_cast<unsigned>((wait.limitMs + 999) / 1000), VersionText(expected).c_str());
  const uint64_t deadline = aTime_GetMonotonicMSTicks() + wait.limitMs;
  bool restarted = false;  // something showed the restart
  bool answered = false;   // the device, restarted, reported a version
  bool unchanged = false;  // the device answered, its restart not shown
  uint32_t otherDevice = 0;
  const uint32_t replyWait = net.replyTimeoutMs;
  for (;;) {
    const uint64_t now = aTime_GetMonotonicMSTicks();
    if (now >= deadline) break;
    // No request waits beyond the limit.
    net.replyTimeoutMs = deadline - now < replyWait ? static_cast<uint32_t>(deadline - now) : replyWait;

    // A link that dropped is made anew: the drop is the restart.
    if (!sRunning(net)) {
      if (net.link != 0 && ownLink) restarted = true;
      net.Release();
      // Serial 0 would take any device for this one.
      if (linkSerial != 0 && net.Connect(transport, linkSerial, false, deadline) == aErrNone) {
        net.moduleAddress = module;
        if (ownLink) restarted = true;
      }
    } else if (ownLink && sConnections(net) != before) {
      restarted = true;  // the stream remade a connection the device dropped
    }

    if (sRunning(net)) {
      // Whoever answers now is asked who it is; what it says counts only
      // when the restart showed before the question.
      const bool shown = restarted;
      const uint32_t who = net.GetSerialNumber();
      // A request unanswered for its whole wait: the device was away.
      const bool fullWait = net.replyTimeoutMs == replyWait;
      if (net.lastError == aErrTimeout) {
        restarted = restarted || fullWait;
      } else if (net.lastError != aErrNone) {
        // a reply that says nothing: asked again
      } else if (who != serial) {
        if (who != otherDevice) {
          Log::FPrintf(stdout, 0, "Another device [%08X] answers in place of [%08X] after the reboot.\n", who,
                       serial);
        }
        otherDevice = who;
        net.Release();  // looked for again
        continue;
      } else {
        const uint32_t v = net.GetVersion();
        unchanged = false;
        if (net.lastError == aErrTimeout) {
          restarted = restarted || fullWait;
        } else if (net.lastError != aErrNone) {
          // asked again
        } else if (shown) {
          answered = true;
          reported = v;
          if (v == expected) {
            net.replyTimeoutMs = replyWait;
            return net.lastError = aErrNone;
          }
        } else {
          // The device answers as before: after a while the REBOOT counts
          // as lost and goes again.
          unchanged = true;
          if (aTime_GetMonotonicMSTicks() - lastReboot >= wait.quietMs) {
            if (reboots >= wait.reboots) break;
            Log::FPrintf(stdout, sUpd, "The device did not restart; sending the reboot again\n");
            if (net.LoaderReboot() != aErrNone) break;
            reboots++;
            lastReboot = aTime_GetMonotonicMSTicks();
          }
        }
      }
    }
    const uint64_t after = aTime_GetMonotonicMSTicks();
    if (after >= deadline) break;
    aTime_MSSleep(deadline - after < kLookPauseMs ? static_cast<uint32_t>(deadline - after) : kLookPauseMs);
  }
  net.replyTimeoutMs = replyWait;
  if (answered) {
    Log::FPrintf(stdout, 0, "Error: the device reports firmware version %s after its reboot, not the file's %s.\n",
                 VersionText(reported).c_str(), VersionText(expected).c_str());
    return net.lastError = aErrVersion;
  }
  if (!restarted && unchanged) {
    Log::FPrintf(stdout, 0, "Error: the firmware was written, but the device did not restart.\n");
    return net.lastError = aErrTimeout;
  }
  Log::FPrintf(stdout, 0, "Error: the device was not found again after its reboot.\n");
  return net.lastError = aErrNotFound;
}
