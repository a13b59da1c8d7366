#pragma once
// The messages callers post to the link thread of vqnQuel. Each is deleted
// after it ran; one deleted unrun frees the packets it carries.

#include <atomic>
#include <memory>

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
class vqnSlotTransferMessage : public vqnMessage {
 public:
  vqnSlotTransferMessage(vqnQuel* owner, aQuel* quel, aStreamRef stream, uint8_t module, uint8_t slot)
      : m_owner(owner), m_quel(quel), m_stream(stream), m_module(module), m_slot(slot) {}

 protected:
  vqnQuel* m_owner;
  aQuel* m_quel;
  aStreamRef m_stream;  // the source of a load, the destination of an unload
  uint8_t m_module;
  uint8_t m_slot;
};

class vqnLoadSlotMessage : public vqnSlotTransferMessage {
 public:
  using vqnSlotTransferMessage::vqnSlotTransferMessage;
  void process() override;
};

class vqnUnloadSlotMessage : public vqnSlotTransferMessage {
 public:
  using vqnSlotTransferMessage::vqnSlotTransferMessage;
  void process() override;
};

// The request of one exchange (vqnQuel::exchange): run on the link thread,
// it queues what arrived, drops the answers to earlier requests and sends
// the packet. The waiting caller learns through the shared state whether
// the request left; a caller that gave up first cancels it, so that it is
// never sent after its wait ended.
class vqnExchangeMessage : public vqnMessage {
 public:
  enum State : int { kPending, kRunning, kSent, kCancelled };
  vqnExchangeMessage(vqnQuel* owner, aQuel* quel, aPacket* packet, const vqnQuel::Expected& expected,
                     std::shared_ptr<std::atomic<int>> state);
  ~vqnExchangeMessage() override;
  void process() override;

 private:
  vqnQuel* m_owner;
  aQuel* m_quel;
  aPacket* m_packet;
  vqnQuel::Expected m_expected;  // its reference lives while the state is pending or running
  std::shared_ptr<std::atomic<int>> m_state;
};
