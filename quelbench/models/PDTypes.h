#pragma once
// USB Power Delivery rule types of the programmable USB-C hub: each port
// keeps four lists of seven rules, and every rule is one 32-bit power data
// object (PDO) word.

#include <QMetaType>

#include <cstdint>

namespace PDTypes {

enum PowerRuleType : uint8_t {
  HUB_SOURCE = 0,      // the port's own source rules
  PARTNER_SOURCE = 1,  // the attached partner's source rules
  HUB_SINK = 2,        // the port's own sink rules
  PARTNER_SINK = 3,    // the partner's sink rules
  ALL_TYPES = 4,       // no list: all four at once
};
// The spelling used in signal and slot signatures.
using PowerRuleType_t = PowerRuleType;

// Source and sink words share their field positions and units.
using _pd_source_pdo = uint32_t;
using _pd_sink_pdo = uint32_t;

}  // namespace PDTypes

Q_DECLARE_METATYPE(PDTypes::PowerRuleType_t)

// Registers the names that the rule signals carry ("uint8_t",
// "PDTypes::PowerRuleType_t", "PowerRuleEditor_Model::COLUMNS") so that they
// can be queued and watched. Called by every rule widget's constructor.
void pd_registerMetaTypes();
