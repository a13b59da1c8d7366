// Replies that arrive late: the reply to a chosen request of one module is
// held back until the device next sends a reply, and goes out just before
// it. A host that waits for each reply before it sends the next request
// sees such a reply only after its wait for it ended, among the replies to
// a later request. A rule matches a request by the module it is addressed
// to, its command byte and, optionally, its option (second byte, bits 0-5),
// and takes effect after `after` matching requests were answered in time,
// for `count` requests. Not thread-safe: the owning Device serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bytes.h"

namespace korvsim {

struct LateReplyRule {
  uint8_t module = 0;
  uint8_t command = 0;
  std::optional<uint8_t> option;
  unsigned after = 0;
  unsigned count = 1;
};

class LateReplies {
 public:
  void add(const LateReplyRule& rule);
  // Counts the request against every rule it matches; true when its reply is late.
  bool late(uint8_t module, const Bytes& request);
  // Keeps an encoded reply frame until release().
  void hold(Bytes frame) { held_.push_back(std::move(frame)); }
  // The held frames, oldest first; none are held afterwards.
  std::vector<Bytes> release();
  // A connection ended: what was held is lost with it.
  void forgetHeld() { held_.clear(); }
  void clear();

 private:
  struct Entry {
    LateReplyRule rule;
    unsigned seen = 0;
  };
  std::vector<Entry> rules_;
  std::vector<Bytes> held_;
};

}  // namespace korvsim
