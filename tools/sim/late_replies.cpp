/*
 * Decides by counting rules which replies are late, and keeps held frames in a separate list.
 */
#include "sim/late_replies.h"

#include <utility>

#include "sim/protocol.h"

namespace korvsim {

void LateReplies::add(const LateReplyRule& rule) { rules_.push_back({rule, 0}); }

bool LateReplies::late(uint8_t module, const Bytes& request) {
  bool late = false;
  // Runs through all rules even after a match, since each keeps its own count.
  for (Entry& entry : rules_) {
    const LateReplyRule& rule = entry.rule;
    if (module != rule.module || request.empty() || request[0] != rule.command) continue;
    if (rule.option && (request.size() < 2 || (request[1] & kOptionMask) != *rule.option)) continue;
    const unsigned seen = entry.seen++;
    // With `after` 1 and `count` 2, the second and third matches are late.
    if (seen >= rule.after && seen - rule.after < rule.count) late = true;
  }
  return late;
}

std::vector<Bytes> LateReplies::release() {
  std::vector<Bytes> out;
  out.swap(held_);
  return out;
}

void LateReplies::clear() {
  rules_.clear();
  held_.clear();
}

}  // namespace korvsim
