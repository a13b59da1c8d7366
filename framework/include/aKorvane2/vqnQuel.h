#ifndef AKORVANE2_VQNQUEL_H
#define AKORVANE2_VQNQUEL_H
// The class interface to one device connection of the older protocol. It
// owns an aQuel, makes the module stream from a settings table and runs the
// link thread "quel", the only reader of the device stream: it answers
// heartbeats and queues every received packet as a vqnPacket. Callers on
// other threads post packets to the link thread and wait for replies by
// scanning the queue with a filter and a time-out (setting "timeout",
// default 1000 ms). Errors are raised as vqnException unless a result is
// named.

#include <atomic>

#include "aPacket.h"
#include "aQuel.h"
#include "vqnException.h"
#include "vqnList.h"
#include "vqnString.h"
#include "vqnThread.h"

// Chooses queued packets: address, data, length, the caller's reference.
typedef bool (*vqnPacketFilter)(uint8_t address, const uint8_t* data, uint8_t length, const void* reference);

class aKV_EXPORT vqnQuel : private vqnRunable {
 public:
  // How to reach one module.
  struct aKV_EXPORT linkspec {
    enum transport { USB = 1, TCPIP = 2 };
    explicit linkspec(transport t);
    transport m_transport;
    uint32_t m_serialNumber;
    uint32_t m_moduleAddress;
    uint32_t m_routerAddress;
    uint32_t m_usbId;
    uint32_t m_ip4Address;
    uint16_t m_port;
  };

  vqnQuel();
  // Stops the link thread, then releases the connection.
  ~vqnQuel() override;
  vqnQuel(const vqnQuel&) = delete;
  vqnQuel& operator=(const vqnQuel&) = delete;

  // Writes "usb_id", or "ip_port" and "ip_address", then "linktype".
  static aErr sSettingsFromLinkSpec(void* ioRef, void* settings, const linkspec& spec);

  // settings: an aSettingFileRef with "name", "timeout" and the stream keys.
  virtual aErr startLinkThread(void* settings);
  void setHeartbeatCallback(aErr (*callback)(bool, void*), void* reference);
  void setNotifyCmdCallback(aErr (*callback)(const uint8_t*, uint8_t, void*), void* reference);
  // True when a heartbeat arrived less than 1000 ms ago, looking every
  // 10 ms until wait ms have passed.
  bool isConnected(unsigned long wait);
  void log(const vqnString& text);

  void* createPacket(uint8_t address, uint8_t length, const uint8_t* data);
  // Posts the packet to the link thread, which sends and destroys it.
  void sendPacket(void* packet);
  void sendPackets(void** packets, unsigned count);
  void destroyPacket(void* packet);

  // Queued packets; the caller deletes what it takes.
  vqnPacket* getPacket();
  vqnPacket* peekPacket(uint8_t address, uint8_t command);
  vqnPacket* peekPacket(uint8_t command);
  uint8_t dropPackets(vqnPacketFilter filter, const void* reference);
  vqnPacket* awaitPacket(vqnPacketFilter filter, const void* reference, unsigned timeout);
  vqnPacket* awaitPacket(vqnPacketFilter filter, const void* reference);
  vqnPacket* awaitPacket(uint8_t address, uint8_t command, unsigned timeout);
  vqnPacket* awaitPacket(uint8_t address, uint8_t command);
  // The first packet from address that is the module message "cmd index
  // error" or carries [command][sub].
  vqnPacket* awaitPacket(uint8_t address, uint8_t command, uint8_t sub);
  void formatPacket(vqnString& out, void* packet);
  void sleep(unsigned long ms);

  unsigned long replyTimeout() const { return m_replyTimeout; }
  // Whether the link thread runs (it ends when a posted message fails).
  bool linkThreadRunning() const;

 private:
  int run() override;
  static aErr sHeartbeat(bool state, void* reference);
  void post(vqnMessage* message);
  // Scans the queue once under the queue mutex; removes what it returns.
  template <class Match>
  vqnPacket* take(Match match);
  template <class Match>
  vqnPacket* await(Match match, unsigned timeout, unsigned long pollMs);

  std::atomic<uint32_t> m_loadResult;
  std::atomic<uint32_t> m_unloadResult;
  const uint64_t m_yieldTime;
  const uint64_t m_heartbeatAgeLimit;
  aIOLibRef m_lib;
  aQuel* m_quel;
  void* m_settings;
  aStreamRef m_moduleStream;
  vqnThread* m_thread;
  std::atomic<bool> m_running;
  vqnMutex* m_queueMutex;
  vqnList<vqnPacket> m_queue;
  std::atomic<uint64_t> m_lastHeartbeat;  // monotonic ms; 0 = none yet
  unsigned long m_replyTimeout;
  aErr (*m_heartbeatCallback)(bool, void*);
  void* m_heartbeatReference;
};

#endif
