/*
 * Implements the record's longer comparisons and registers its types with Qt. Full equality is put
 * together from the same block checks that serve as gates, so a member missing from its block
 * check goes unnoticed by both.
 */
#include "Quel_DataStore.h"

#include <algorithm>

bool Quel_DataStore::sameAnalog(const Quel_DataStore& o, std::size_t count) const {
  // Clamping keeps the comparison inside the arrays: a count of 20 compares the 18 slots, and 0
  // compares nothing and yields true.
  const std::size_t n = std::min(count, analog.size());
  return std::equal(analog.begin(), analog.begin() + n, o.analog.begin());
}

bool Quel_DataStore::sameRails(const Quel_DataStore& o, std::size_t count) const {
  const std::size_t n = std::min(count, rail.size());
  return std::equal(rail.begin(), rail.begin() + n, o.rail.begin());
}

bool Quel_DataStore::operator==(const Quel_DataStore& o) const {
  return std::tie(serialNumber, model, sampleCount) ==
             std::tie(o.serialNumber, o.model, o.sampleCount) &&
         sameSystem(o) && sameDigital(o) && sameAnalog(o) && sameRelay(o) && sameRails(o) &&
         sameUSB(o) && sameMux(o) && sameUART(o) && sameClock(o) &&
         logHeaderPending == o.logHeaderPending && sameCustomDevice(o) && sameButtons(o) &&
         sameLedState(o) && sameEq2p0(o) && sameEq3p0(o) && samePowerRules(o) &&
         sameHubPorts(o) && sampleTime == o.sampleTime;
}

void quel_registerMetaTypes() {
  qRegisterMetaType<Quel_DataStore>("Quel_DataStore");
  qRegisterMetaType<std::string>("std::string");
  qRegisterMetaType<uint32_t>("uint32_t");
}
