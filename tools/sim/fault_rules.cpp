/*
 * Checks a request against the fault rules in the order they were added and merges those that take
 * effect into one verdict.
 */
#include "sim/fault_rules.h"

#include <utility>

#include "sim/protocol.h"

namespace korvsim {
namespace {

bool matches(const FaultRule& rule, const Bytes& request) {
  if (request.empty() || request[0] != rule.command) return false;
  if (!rule.option) return true;
  return request.size() > 1 && (request[1] & kOptionMask) == *rule.option;
}

}  // namespace

void FaultRules::add(FaultRule rule) { rules_.push_back({std::move(rule), 0}); }

FaultVerdict FaultRules::apply(const Bytes& request) {
  FaultVerdict verdict;
  for (auto& entry : rules_) {
    if (!matches(entry.rule, request)) continue;
    // The count goes up even while the rule still waits: with after = 1 the first match sees 0 and
    // passes, the second sees 1 and takes effect.
    if (entry.seen++ < entry.rule.after) continue;
    switch (entry.rule.kind) {
      case FaultRule::Kind::Drop:
        verdict.drop = true;
        break;
      case FaultRule::Kind::Error:
        // The first error rule wins, while delays add up.
        if (!verdict.error) verdict.error = entry.rule.code;
        break;
      case FaultRule::Kind::Rewrite:
        verdict.rewrites.push_back(entry.rule.rewrite);
        break;
      case FaultRule::Kind::Delay:
        verdict.delay += entry.rule.delay;
        break;
    }
  }
  return verdict;
}

}  // namespace korvsim
