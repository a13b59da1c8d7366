// vqnQuel's exchanges: a request and the one reply that answers it. A
// reply answers only a request to the module it came from, of the command
// and channel (or handle) it carries, sent before it arrived.

#include "aKorvane2/vqnQuel.h"
#include "aKorvane2/aUtil.h"
#include "device/aQuelInternal.h"
#include "device/vqnQuelMessages.h"

namespace {

// Milliseconds of the monotonic clock.
uint64_t sNowMS() { return sMonotonicUS() / 1000; }

}  // namespace

bool vqnQuel::sAnswersEarlier(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  const Expected& e = *static_cast<const vqnQuel::Expected*>(reference);
  if (address != e.module) return false;
  if (e.code != 0 && length > 0 && data[0] == e.code) return true;
  return e.filter && e.filter(address, data, length, e.reference);
}

bool vqnQuel::sAnswers(uint8_t address, const uint8_t* data, uint8_t length, const void* reference) {
  const Expected& e = *static_cast<const vqnQuel::Expected*>(reference);
  if (address != e.module) return false;
  if (e.filter) return e.filter(address, data, length, e.reference);
  return length > 0 && data[0] == e.code;
}

vqnExchangeMessage::vqnExchangeMessage(vqnQuel* owner, aQuel* quel, aPacket* packet,
                                       const vqnQuel::Expected& expected, std::shared_ptr<std::atomic<int>> state)
    : m_owner(owner), m_quel(quel), m_packet(packet), m_expected(expected), m_state(std::move(state)) {
  if (!packet) throw vqnException(aErrConfiguration, "invalid packet");
}

vqnExchangeMessage::~vqnExchangeMessage() {
  if (m_packet) aPacket_Destroy(m_quel, m_packet, nullptr);
}

void vqnExchangeMessage::process() {
  int pending = kPending;
  if (!m_state->compare_exchange_strong(pending, kRunning)) return;  // its caller gave up
  aErr err = aErrNone;
  try {
    m_owner->queueArrivals();
    m_owner->dropPackets(vqnQuel::sAnswersEarlier, &m_expected);
    aPacket* packet = m_packet;
    m_packet = nullptr;  // the connection takes it on every path
    aQuel_SendPacket(m_quel, packet, &err);
  } catch (...) {
    m_state->store(kCancelled);  // the caller stops waiting before the link thread ends
    throw;
  }
  if (err != aErrNone) {
    m_state->store(kCancelled);
    throw vqnException(err, "sending packet");
  }
  m_state->store(kSent);
}

bool vqnQuel::queueArrivals() {
  bool any = false;
  aPacket* packet = nullptr;
  while (aQuel_GetPacket(m_quel, nullptr, nullptr, 0, &packet, nullptr) == 0) {
    vqnPacket* message = new vqnPacket(m_quel, packet);
    MutexLock lock(m_queueMutex);
    m_queue.toBack(message);
    any = true;
  }
  return any;
}

vqnPacket* vqnQuel::exchange(const uint8_t* data, uint8_t length, const Expected& expected, unsigned timeout) {
  return exchange(createPacket(expected.module, length, data), expected, timeout);
}

vqnPacket* vqnQuel::exchange(void* packet, const Expected& expected, unsigned timeout) {
  const uint64_t deadline = sNowMS() + timeout;
  auto state = std::make_shared<std::atomic<int>>(vqnExchangeMessage::kPending);
  post(new vqnExchangeMessage(this, m_quel, static_cast<aPacket*>(packet), expected, state));
  // Nothing queued before the request left can be its answer.
  for (;;) {
    int now = state->load();
    if (now == vqnExchangeMessage::kSent) break;
    if (now == vqnExchangeMessage::kCancelled) return nullptr;
    if (now == vqnExchangeMessage::kPending && (sNowMS() >= deadline || !linkThreadRunning())) {
      if (state->compare_exchange_strong(now, vqnExchangeMessage::kCancelled)) return nullptr;
      continue;
    }
    osMSSleep(1);  // never throws: the message may still read `expected`
  }
  const uint64_t at = sNowMS();
  const unsigned left = at < deadline ? static_cast<unsigned>(deadline - at) : 0;
  return awaitPacket(sAnswers, &expected, left);
}

vqnPacket* vqnQuel::exchange(std::initializer_list<uint8_t> data, const Expected& expected) {
  return exchange(data.begin(), static_cast<uint8_t>(data.size()), expected, static_cast<unsigned>(m_replyTimeout));
}
