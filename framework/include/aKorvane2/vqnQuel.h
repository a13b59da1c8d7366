#ifndef AKORVANE2_VQNQUEL_H
#define AKORVANE2_VQNQUEL_H
// The class interface to one device connection of the older protocol. It
// owns an aQuel, makes the module stream from a settings table and runs the
// link thread "quel", the only reader of the device stream: it answers
// heartbeats and queues every received packet as a vqnPacket. Callers on
// other threads post packets to the link thread and wait for replies by
// scanning the queue with a filter and a time-out (setting "timeout",
// default 1000 ms); the class's own requests take only a reply from the
// module asked that arrived after the request left. Errors are raised as
// vqnException unless a result is named.

#include <atomic>
#include <initializer_list>
#include <mutex>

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
    enum transport : int { USB = 1, TCPIP = 2 };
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

  // Calls found for every module of the transport: the "/dev" nodes
  // korvane.<hex> (USB), or the answers to a UDP multicast probe (TCP/IP),
  // which end 2000 ms after the last. False for another transport or when
  // the probe could not be made.
  static bool sFindModules(void* ioRef, linkspec::transport transport, void (*found)(linkspec&, void*),
                           void* reference);
  // Writes "usb_id", or "ip_port" and "ip_address", then "linktype".
  static aErr sSettingsFromLinkSpec(void* ioRef, void* settings, const linkspec& spec);

  // settings: an aSettingFileRef with "name", "timeout" and the stream keys.
  virtual aErr startLinkThread(void* settings);
  void setHeartbeatCallback(aErr (*callback)(bool, void*), void* reference);
  // Runs on the link thread for every notification (command 24); its
  // result decides as aQuel_SetNotifyCmdCallback says. Without one,
  // notifications are dropped.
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

  // Program-file transfers, run on the link thread: the whole source stream
  // into the module's slot, or the slot's file into the destination stream.
  // The caller waits until the transfer ended, the link thread died, or a
  // minute passed; loadResult() and unloadResult() then tell how it went
  // (aErrNotReady while one is still pending); a load without a source
  // gives aErrParam at once. Without a connection they raise vqnException 17.
  void loadSlot(void* source, uint8_t module, uint8_t slot);
  void unloadSlot(uint8_t module, uint8_t slot, void* destination);
  aErr loadResult() const { return static_cast<aErr>(m_loadResult.load()); }
  aErr unloadResult() const { return static_cast<aErr>(m_unloadResult.load()); }

  // A stream over serial port `port` of module m when the module says the
  // port is configured (command 74); aErrConfiguration otherwise or
  // without an answer. Its writes are sent by the link thread. Destroy it
  // with aStream_Destroy before the connection goes.
  aErr createSerialStream(uint8_t m, uint8_t port, void*& stream);

  // --- Store slots (data in the modules' stores). A request without a
  // reply ends in aErrTimeout; a slot opened without an answer is used
  // through handle 255. Without a connection they raise vqnException 17.
  // A load of null data with a length is aErrParam and sends nothing. ---
  aErr storeSlotCapacity(uint8_t module, uint8_t store, uint8_t slot, uint16_t& capacity);
  aErr storeSlotSize(uint8_t module, uint8_t store, uint8_t slot, uint16_t& size);
  aErr loadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, const uint8_t* data, unsigned long length);
  // At most capacity bytes into buffer; aErrOverrun when the slot held more.
  aErr unloadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, uint8_t* buffer, unsigned long capacity,
                       unsigned long* received);
  aErr enableStoreSlot(uint8_t module, uint8_t store, uint8_t slot);
  aErr disableStoreSlot(uint8_t module, uint8_t store, uint8_t slot);

  // --- Protocol commands of the modules (m: the module address). Writing
  // forms post the request and return at once; reading forms wait for the
  // reply with the reply time-out and give their failure value (0, 255,
  // 0xFFFFFFFF or -1.0) when none comes or it does not decode. ---
  float A2D(uint8_t m, uint8_t ch);
  bool A2D(uint8_t m, uint8_t ch, uint8_t a, uint16_t b, uint32_t c);
  float A2D_RD(uint8_t m, uint8_t ch);
  bool CAP(uint8_t m);
  uint32_t CAP(uint8_t m, uint8_t sub);
  uint32_t CAP(uint8_t m, uint8_t a, uint8_t b);
  uint32_t CTR_SET(uint8_t m, uint8_t ch);
  void DAC_VAL(uint8_t m, uint8_t ch, uint16_t v);
  bool DEBUG(uint8_t m, uint8_t* buffer, uint8_t count);
  uint32_t DIG_CFG(uint8_t m, uint8_t ch);
  void DIG_CFG(uint8_t m, uint8_t ch, uint8_t cfg);
  uint32_t DIG_IO(uint8_t m, uint8_t ch);
  void DIG_IO(uint8_t m, uint8_t ch, uint8_t state);
  void DIG_IO(uint8_t m, uint8_t ch, uint32_t v);
  uint32_t DIO(uint8_t m, uint8_t ch);
  void DIO(uint8_t m, uint8_t ch, bool on);
  uint32_t DIO(uint8_t m, uint8_t ch, uint32_t v);
  aErr I2C_RD(uint8_t m, uint8_t addr, uint8_t count, uint8_t* buffer);
  aErr I2C_RD(uint8_t m, uint8_t addr, uint8_t count, uint16_t v);
  void IIC_RD(uint8_t m, uint8_t addr, uint8_t count, uint8_t* buffer);
  uint32_t IR02_RD(uint8_t m, uint8_t ch);
  void IRP_CFG(uint8_t m, uint8_t a, uint8_t b);
  void IRP_XMIT(uint8_t m, uint8_t a, uint16_t v);
  void MAP_CFG(uint8_t m, uint8_t a, uint8_t b);
  void MEM_RD(uint8_t m, uint16_t address, uint8_t count, uint8_t* buffer);
  void MEM_WR(uint8_t m, uint16_t address, const uint8_t* data, uint8_t count);
  uint16_t MO_CFG(uint8_t m, uint8_t ch, uint8_t p);
  void MO_CFG(uint8_t m, uint8_t ch, uint8_t p, uint8_t a, uint8_t b);
  void MO_CFG(uint8_t m, uint8_t ch, uint8_t p, short v);
  void MO_CFG(uint8_t m, uint8_t ch, uint8_t p, float& f);
  void MO_ENC32(uint8_t m, uint8_t ch, int v);
  uint32_t MO_ENC32(uint8_t m, uint8_t ch);
  void MO_PEEK(uint8_t m, uint8_t ch);
  void MO_SAV(uint8_t m, uint8_t ch);
  void MO_SET(uint8_t m, uint8_t ch, uint16_t v);
  uint16_t MO_SET(uint8_t m, uint8_t ch);
  uint8_t PAD(uint8_t m, uint16_t offset);
  aErr PAD(uint8_t m, uint16_t offset, uint8_t count, uint8_t* buffer);
  void PAD_IO(uint8_t m, uint8_t ch, uint16_t v);
  uint8_t PAD_IO(uint8_t m, uint8_t ch);
  uint32_t PTIME_RD(uint8_t m, uint8_t ch, bool wait);
  void RAW_INPUT(uint8_t m, uint8_t a, uint8_t b);
  void RAW_INPUT(uint8_t m, uint8_t a, uint16_t v);
  void RESET(uint8_t m);
  void RFLXE_CHK(uint8_t m, uint8_t a, uint8_t b);
  uint8_t SRV_ABS(uint8_t m, uint8_t ch);
  void SRV_ABS(uint8_t m, uint8_t ch, uint8_t v);
  uint8_t SRV_CFG(uint8_t m, uint8_t ch);
  void SRV_CFG(uint8_t m, uint8_t ch, uint8_t v);
  void SRV_LMT(uint8_t m, uint8_t ch, uint8_t* low, uint8_t* high);
  void SRV_LMT(uint8_t m, uint8_t ch, uint8_t low, uint8_t high);
  void SRV_SAV(uint8_t m);
  void SRV_STOP(uint8_t m, uint8_t ch);
  bool CLOCK(uint8_t m, const aTime& t);
  bool CLOCK(uint8_t m, aTime* t);
  void TMR_SET(uint8_t m, uint8_t ch, uint16_t v);
  uint32_t VAL_GET(uint8_t m, uint8_t index);
  void VAL_SAV(uint8_t m);
  void VAL_SET(uint8_t m, uint8_t index, uint8_t v);
  void VM_KILL(uint8_t m, uint8_t process);
  // The process number, 255 when none came.
  uint8_t VM_RUN(uint8_t m, uint8_t slot, const uint8_t* data, uint8_t length);
  void VM_RUN(uint8_t m, uint8_t a, uint8_t b, const uint8_t* data, uint8_t length);

  uint32_t getSerialNumber(uint8_t m);
  static uint32_t getSoftwareBuildNumber();
  // The counter setting of the Velk1 module nearest to f (which becomes
  // the frequency it gives); returns the period in seconds.
  static float convertToVelk1Frequency(float& f, signed char& prescale, signed char& count);
  static uint32_t convertFromVelk1Frequency(short code);
  // Whether writes to the module's EEPROM are refused: byte 1023 is read,
  // its complement written and read back, and the first value restored.
  // True (nothing written) when the first read gets no answer.
  bool eepromIsLocked(uint8_t m);

  unsigned long replyTimeout() const { return m_replyTimeout; }
  // Whether the link thread runs (it ends when a posted message fails).
  bool linkThreadRunning() const;

 private:
  friend class vqnLoadSlotMessage;
  friend class vqnUnloadSlotMessage;
  friend class vqnExchangeMessage;
  friend class aModule;
  friend class aEntityClass;

  // What answers one request: a packet from module that filter accepts
  // (with no filter: one whose first byte is code).
  struct Expected {
    uint8_t module;
    uint8_t code;  // the command byte of the replies; 0: only what filter accepts
    vqnPacketFilter filter;
    const void* reference;
  };
  // Every request that waits for an answer goes through here. On the link
  // thread, what arrived is queued and the queued packets from the module
  // that answer an earlier request (those carrying code, or accepted by the
  // filter) are dropped; then the request leaves. Only then the first
  // expected packet is handed out; null when none came within timeout ms
  // (the request may then not have left).
  vqnPacket* exchange(const uint8_t* data, uint8_t length, const Expected& expected, unsigned timeout);
  // The same with a packet made by createPacket (for expected.module); a
  // null one raises "invalid packet" and sends nothing.
  vqnPacket* exchange(void* packet, const Expected& expected, unsigned timeout);
  vqnPacket* exchange(std::initializer_list<uint8_t> data, const Expected& expected);
  // Whether a packet queued before the request answers an earlier one:
  // from the module, and of the request's command or accepted by the filter.
  static bool sAnswersEarlier(uint8_t address, const uint8_t* data, uint8_t length, const void* expected);
  // Whether a packet that came after the request answers it.
  static bool sAnswers(uint8_t address, const uint8_t* data, uint8_t length, const void* expected);
  // On the link thread: whatever the connection received goes to the
  // queue; false when nothing did.
  bool queueArrivals();
  // Waits for a program-file transfer's result to leave aErrNotReady.
  void awaitTransfer(const std::atomic<uint32_t>& result);
  int run() override;
  static aErr sHeartbeat(bool state, void* reference);
  static aErr sNotify(const uint8_t* data, uint8_t length, void* reference);
  // Posts a serial stream's packet to the link thread.
  static aErr sPostSerialPacket(aPacket* packet, void* reference);
  void post(vqnMessage* message);
  // Scans the queue once under the queue mutex; removes what it returns.
  // Makes and posts one request; an unmakeable one raises "invalid packet".
  void request(uint8_t m, std::initializer_list<uint8_t> data);
  void request(uint8_t m, const uint8_t* data, uint8_t length);
  bool memRead(uint8_t m, uint16_t address, uint8_t count, uint8_t* buffer);
  // One slot request and its reply (null when none came).
  vqnPacket* slotExchange(uint8_t module, std::initializer_list<uint8_t> request);
  vqnPacket* slotExchange(uint8_t module, const uint8_t* request, uint8_t length);
  aErr slotValue(uint8_t module, uint8_t op, uint8_t store, uint8_t slot, uint16_t& value);
  aErr storeSlotSwitch(uint8_t module, uint8_t option, uint8_t store, uint8_t slot);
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
  // The user's callbacks: set on any thread, called on the link thread with
  // the lock held, so that once a setter returned the old one is not running.
  std::recursive_mutex m_callbackMutex;
  aErr (*m_heartbeatCallback)(bool, void*);
  void* m_heartbeatReference;
  aErr (*m_notifyCallback)(const uint8_t*, uint8_t, void*);
  void* m_notifyReference;
};

#endif
