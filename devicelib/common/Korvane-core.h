#pragma once
// The class face of the device link library: a Link is one connection to a
// device and every request/reply exchange over it; a Module is one device
// module reached through its Link; an EntityClass is one function block of a
// module whose calls become entity exchanges.
//
// Every exchange is a packet queued on the link's transmit queue and, where
// a reply is expected, a filtered wait on its receive queue (1000 ms; 3000 ms
// to open a store slot). Objects of these classes are used by one thread at a
// time; several Links may share one connection.

#include <stddef.h>
#include <stdint.h>

#include "aDiscover.h"
#include "aError.h"
#include "aLink.h"
#include "aUEI.h"

namespace Tessivar {
namespace Korvane {

class Link {
 public:
  explicit Link(const char* name);
  Link(linkSpec spec, const char* name);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connection.
  aErr connect();
  aErr discoverAndConnect(linkType type, uint32_t serialNumber, uint8_t model);
  bool isConnected();
  linkStatus getStatus();
  aErr disconnect();
  aErr reset();
  const char* getName() const;
  aErr getLinkSpecifier(linkSpec* out) const;
  aErr setLinkSpecifier(linkSpec spec);
  aErr getModuleAddress(uint8_t* address);

  // Entity requests and replies.
  aErr sendUEI(uei request);
  aErr sendUEI(uei request, uint8_t subindex);
  aErr receiveUEI(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier, uei* reply);
  aErr dropMatchingUEIPackets(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier);

  // Raw command packets: [command, up to 27 bytes].
  aErr sendPacket(uint8_t module, uint8_t command, uint8_t length, const uint8_t* data);
  aErr receivePacket(uint8_t module, const uint8_t* match, uint8_t* length, uint8_t* data);

  // Multi-packet transfers: store slots and factory data. Null data with a
  // length, or an empty factory write, is aErrParam and sends nothing.
  aErr loadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, const uint8_t* data, size_t length);
  aErr unloadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, uint8_t* buffer, size_t capacity,
                       size_t* count);
  aErr storeSlotSize(uint8_t module, uint8_t store, uint8_t slot, size_t* size);
  aErr storeSlotCapacity(uint8_t module, uint8_t store, uint8_t slot, size_t* capacity);
  aErr getFactoryData(uint8_t module, uint8_t code, uint8_t* buffer, size_t capacity, size_t* length);
  aErr setFactoryData(uint8_t module, uint8_t code, const uint8_t* data, size_t length);

  // Packet log of the connection, written to a file in the background.
  aErr enablePacketLog(const char* path);
  aErr disablePacketLog();

  // Discovery callback: ref points to a std::list<linkSpec>, to which every
  // device found is appended. Never ends the enumeration.
  static bool sFindAll(const linkSpec* spec, bool* bSuccess, void* ref);

 private:
  struct impl;
  impl* zit;
};

class Module {
 public:
  // Auto-networking on.
  Module(uint8_t address, uint8_t model);
  Module(uint8_t address, bool bAutoNetworking, uint8_t model);
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  uint8_t getModuleAddress() const { return m_address; }
  void setModuleAddress(uint8_t address) { m_address = address; }
  Link* getLink() const { return m_pLink; }
  void setNetworkingMode(bool mode) { m_bAutoNetworking = mode; }

  // Connection.
  aErr connect(linkType type, uint32_t serialNum);
  aErr discoverAndConnect(linkType type, uint32_t serialNum);
  aErr connectFromSpec(const linkSpec& linkSpecifier);
  aErr connectThroughLinkModule(Module* pModule);
  bool isConnected();
  linkStatus getStatus();
  aErr disconnect();
  aErr reconnect();
  aErr getLinkSpecifier(linkSpec* spec);
  aErr enablePacketLog(const char* packetLogName);
  aErr disablePacketLog();

  // Echo test and introspection.
  aErr debug(const uint8_t* pData, uint8_t length);
  aErr hasUEI(uint8_t command, uint8_t option, uint8_t index, uint8_t flags);
  aErr classQuantity(uint8_t command, uint8_t* count);
  aErr subClassQuantity(uint8_t command, uint8_t index, uint8_t* count);
  aErr entityGroup(uint8_t command, uint8_t index, uint8_t* group);

 private:
  void ensureLink();
  void _autoNetwork();
  aErr introspect(const uint8_t* request, uint8_t requestLength, uint8_t replyLength, uint8_t* answer);

  Link* m_pLink;
  uint8_t m_address;
  bool m_bAutoNetworking;
  uint8_t m_model;
};

class EntityClass {
 public:
  EntityClass();
  virtual ~EntityClass();
  EntityClass(const EntityClass&) = delete;
  EntityClass& operator=(const EntityClass&) = delete;

  // Binds the entity; no traffic, no checks; may be called again.
  void init(Module* pModule, uint8_t command, uint8_t index);
  uint8_t getIndex() const;

  aErr callUEI(uint8_t option);
  aErr setUEI8(uint8_t option, uint8_t value);
  aErr setUEI8(uint8_t option, uint8_t subindex, uint8_t value);
  aErr setUEI16(uint8_t option, uint16_t value);
  aErr setUEI32(uint8_t option, uint32_t value);
  aErr setUEI32(uint8_t option, uint8_t subindex, uint32_t value);
  aErr getUEI8(uint8_t option, uint8_t* out);
  aErr getUEI8(uint8_t option, uint8_t subindex, uint8_t* out);
  aErr getUEI16(uint8_t option, uint16_t* out);
  aErr getUEI16(uint8_t option, uint8_t subindex, uint16_t* out);
  aErr getUEI32(uint8_t option, uint32_t* out);
  aErr getUEI32(uint8_t option, uint8_t subindex, uint32_t* out);
  // Discards queued replies of this entity's option.
  aErr drainUEI(uint8_t option);

 protected:
  // The binding; derived classes read the command and index through zit.
  struct impl {
    EntityClass* owner;
    Module* module;
    uint8_t command;
    uint8_t index;
  };

  // The caller fills the value and type of *u; the exchange fills the rest
  // and leaves the reply in *u.
  aErr getUEI(uint8_t option, uei* u);
  aErr setUEI(uint8_t option, uei* u);
  aErr setUEI(uint8_t option, uint8_t subindex, uei* u);
  // Waits for a reply to an earlier request without sending; the third
  // argument does not change the standard reply wait.
  aErr awaitUEI32Val(uint8_t option, uint32_t* out, uint32_t);
  aErr sendPacket(uint8_t command, uint8_t length, const uint8_t* data);
  aErr receivePacket(const uint8_t* match, uint8_t* length, uint8_t* buffer);

  impl* zit;

 private:
  aErr exchange(uint8_t option, uei* u, bool set, const uint8_t* subindex);
};

}  // namespace Korvane
}  // namespace Tessivar
