/*
 * Gives Qt run-time names for the rule signals' argument types; registering a type again is
 * harmless.
 */
#include "models/PDTypes.h"

#include "models/PowerRuleEditor_Model.h"

void pd_registerMetaTypes() {
  qRegisterMetaType<uint8_t>("uint8_t");
  qRegisterMetaType<uint32_t>("uint32_t");
  qRegisterMetaType<PDTypes::PowerRuleType_t>("PDTypes::PowerRuleType_t");
  qRegisterMetaType<PowerRuleEditor_Model::COLUMNS>("PowerRuleEditor_Model::COLUMNS");
}
