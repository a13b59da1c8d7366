#pragma once
// The messages callers post to the link thread of vqnQuel. Each is deleted
// after it ran; one deleted unrun frees the packets it carries.

#include "aKorvane2/vqnQuel.h"

class vqnLogMessage : public vqnMessage {
 public:
  vqnLogMessage(aQuel* quel, const vqnString& text) : m_quel(quel), m_text(text) {}
  void process() override;

 private:
  aQuel* m_quel;
  vqnString m_text;
};

class vqnSendPacketMessage : public vqnMessage {
 public:
  // A null packet raises vqnException (17, "invalid packet") here, on the
  // caller's thread.
  vqnSendPacketMessage(aQuel* quel, aPacket* packet);
  ~vqnSendPacketMessage() override;
  void process() override;

 private:
  aQuel* m_quel;
  aPacket* m_packet;
};

class vqnSendPacketsMessage : public vqnMessage {
 public:
  // packets: a malloc'ed array that the message owns with its packets.
  vqnSendPacketsMessage(aQuel* quel, aPacket** packets, unsigned count)
      : m_quel(quel), m_packets(packets), m_count(count) {}
  ~vqnSendPacketsMessage() override;
  void process() override;

 private:
  aQuel* m_quel;
  aPacket** m_packets;
  unsigned m_count;
};

// A program-file load or unload for the owner; the result goes to the
// owner's load or unload result.
class vqnLoadSlotMessage : public vqnMessage {
 public:
  vqnLoadSlotMessage(vqnQuel* owner, aQuel* quel, aStreamRef source, uint8_t module, uint8_t slot)
      : m_owner(owner), m_quel(quel), m_stream(source), m_module(module), m_slot(slot) {}
  void process() override;

 private:
  vqnQuel* m_owner;
  aQuel* m_quel;
  aStreamRef m_stream;
  uint8_t m_module;
  uint8_t m_slot;
};

class vqnUnloadSlotMessage : public vqnMessage {
 public:
  vqnUnloadSlotMessage(vqnQuel* owner, aQuel* quel, aStreamRef destination, uint8_t module, uint8_t slot)
      : m_owner(owner), m_quel(quel), m_stream(destination), m_module(module), m_slot(slot) {}
  void process() override;

 private:
  vqnQuel* m_owner;
  aQuel* m_quel;
  aStreamRef m_stream;
  uint8_t m_module;
  uint8_t m_slot;
};
