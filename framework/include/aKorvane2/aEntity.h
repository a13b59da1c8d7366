#ifndef AKORVANE2_AENTITY_H
#define AKORVANE2_AENTITY_H
// The entity API of the older device protocol: an aLink is a connection to
// one device (it owns a vqnQuel with its link thread), an aModule one
// module address reached over a link, and an aEntityClass one function of a
// module (a pin, a channel, the system, a store) addressed by a command code
// and an index. Values travel in UEI requests [command][option | get 0x40 or
// set 0x80][index | 0x20][value, big-endian] and their replies, which echo
// them and carry the value or, with bit 7 of the index byte, the module's
// error code. Modules and entities hold plain pointers: a link must outlive
// its modules' use, a module its entities' use.

#include "aSettings.h"
#include "vqnQuel.h"

class aKV_EXPORT aLinkDelegate {
 public:
  virtual ~aLinkDelegate();
  // On the link thread, for every heartbeat; state: its value byte is 0.
  virtual void onHeartbeat(bool state) = 0;
};

class aKV_EXPORT aNotifyDelegate {
 public:
  virtual ~aNotifyDelegate();
  // On the link thread, with a notification's data after the command byte.
  virtual void onNotify(const uint8_t* data, uint8_t length) = 0;
};

class aKV_EXPORT aLink {
 public:
  // Where a device is.
  struct aKV_EXPORT specifier {
    enum transport : int { none = 0, USB = 1, TCPIP = 2 };
    explicit specifier(transport t);
    // "undefined", "USB", "TCP/IP", or "" for another transport.
    const char* transportName() const;
    // Writes "linktype" and the stream keys of the transport.
    aErr updateSettings(aSettings& settings) const;

    transport m_transport;
    uint32_t m_serialNumber;
    uint8_t m_moduleAddress;
    uint8_t m_routerAddress;
    uint8_t m_extra;
    uint32_t m_address;  // USB id or IPv4 address
    uint16_t m_port;
  };

  // Starts the link thread with the settings' keys ("name", "timeout",
  // "linktype" and the stream keys); raises what the start raises.
  aLink(aSettings& settings, const char* name);
  // Discovers the device with that serial number (any device for 0) and,
  // when discovery worked, starts the link thread to it.
  aLink(const specifier::transport& transport, unsigned serial, const char* name);
  // A moved-from link is unconnected and safe to use or destroy.
  aLink(aLink&& other) noexcept;
  aLink& operator=(aLink&& other) noexcept;
  aLink(const aLink&) = delete;
  aLink& operator=(const aLink&) = delete;
  virtual ~aLink();

  virtual bool isConnected(unsigned waitMs);
  // The address of the module that answers the address query; 0 when
  // unconnected or nothing came.
  uint8_t getModuleAddress();
  aErr sendPacket(uint8_t address, uint8_t length, const uint8_t* data);
  // The first queued packet from address with data[0] = command; length and
  // data (command included) are copied out.
  aErr receivePacket(uint8_t address, uint8_t command, uint8_t& length, uint8_t* data);
  // Returns the previous delegate.
  aLinkDelegate* setDelegate(aLinkDelegate* delegate);
  aNotifyDelegate* setNotifyDelegate(aNotifyDelegate* delegate);

  // Calls found for every device of the transport until it returns false.
  // USB: the "/dev" nodes korvane.<hex> (result 0). TCP/IP: the answers to
  // a UDP multicast probe; aErrTimeout 2000 ms after the last one, 0 when
  // found stopped it.
  static aErr sDiscover(const specifier::transport& transport, bool (*found)(specifier&, void*), void* reference);

  // The connection of a started link, else null.
  vqnQuel* connection() const;

  struct impl;

 private:
  impl* m_impl;
};

class aKV_EXPORT aModule {
 public:
  aModule(aLink& link, uint8_t address);
  virtual ~aModule();

  aErr setLink(aLink& link);
  aErr clearLink();
  aLink* getLink() const { return m_link; }
  uint8_t getAddress() const { return m_address; }
  // One delegate per link, shared by its modules; the previous one.
  aNotifyDelegate* setNotifyDelegate(aNotifyDelegate* delegate);
  // Sends [23][data] and checks the module's echo.
  aErr debug(const uint8_t* data, uint8_t length, unsigned timeoutMs);
  // Introspection (command 73): the module's answer byte, or aErrTimeout.
  aErr hasUEI(uint8_t command, uint8_t option, uint8_t index, uint8_t access, unsigned timeoutMs);
  aErr classQuantity(uint8_t command, uint8_t& count, unsigned timeoutMs);
  aErr subClassQuantity(uint8_t command, uint8_t index, uint8_t& count, unsigned timeoutMs);
  aErr entityGroup(uint8_t command, uint8_t index, uint8_t& group, unsigned timeoutMs);

 private:
  aErr introspect(const uint8_t* request, uint8_t length, uint8_t replyLength, uint8_t& answer, unsigned timeoutMs);

  aLink* m_link;
  uint8_t m_address;
};

class aKV_EXPORT aEntityClass {
 public:
  aEntityClass();
  virtual ~aEntityClass();

  void init(aModule* module, uint8_t command, uint8_t index);

  aErr callUEI(uint8_t option);
  aErr setUEI8(uint8_t option, uint8_t value);
  aErr setUEI16(uint8_t option, uint16_t value);
  aErr setUEI32(uint8_t option, uint32_t value);
  aErr getUEI8(uint8_t option, uint8_t& value);
  aErr getUEI8(uint8_t option, uint8_t subIndex, uint8_t& value);
  aErr getUEI16(uint8_t option, uint16_t& value);
  aErr getUEI32(uint8_t option, uint32_t& value);
  // Sends nothing: waits for the module's own report of a get of option.
  aErr awaitUEI32Val(unsigned option, unsigned& value, unsigned timeoutMs);
  // Deletes the queued replies of this entity to gets of option.
  aErr drainUEI(unsigned option);

 protected:
  // The connection to talk through, or null without module or link.
  vqnQuel* connection() const;
  aModule* module() const { return m_module; }
  uint8_t index() const { return m_index; }

 private:
  aErr set(uint8_t option, const uint8_t* value, uint8_t width);
  aErr get(uint8_t option, const uint8_t* sub, uint8_t width, uint32_t& value);
  aErr awaitGet(uint8_t option, uint8_t width, uint32_t& value, unsigned timeoutMs);

  aModule* m_module;
  uint8_t m_command;
  uint8_t m_index;
};

#endif
