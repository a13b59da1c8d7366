// Requests and their answers on a connection drained by the caller's
// thread: an answer counts only when it comes from the module asked and
// arrived after the request left.

#include "device/aQuelInternal.h"

namespace {

struct FromModule {
  uint8_t module;
  aPacketFilter filter;
  void* reference;
};

bool sFromModule(uint8_t address, uint8_t length, const uint8_t* data, void* reference) {
  const FromModule* f = static_cast<const FromModule*>(reference);
  return address == f->module && f->filter(address, length, data, f->reference);
}

}  // namespace

aErr aQuel_Exchange(aQuel* quel, uint8_t module, const uint8_t* data, uint8_t length, aPacketFilter filter,
                    void* reference, uint32_t timeout, aPacket** reply) {
  if (!sQuelValid(quel) || !filter || !reply) return aErrParam;
  *reply = nullptr;
  aPacket* request = nullptr;
  aErr err = aErrNone;
  if (aPacket_Create(quel, module, length, data, &request, &err) != 0) return err;
  FromModule want{module, filter, reference};
  // Whatever arrived so far answers an earlier request.
  err = aQuel_DrainStream(quel, quel->moduleStream, &quel->moduleReceive, true, aPACKET_INCOMING, quel->moduleList);
  if (err != aErrNone && err != aErrNotFound) {
    aPacket_Destroy(quel, request, nullptr);
    return err;
  }
  aPacketList_Drop(quel, quel->moduleList, sFromModule, &want);
  if (aQuel_SendPacket(quel, request, &err) != 0) return err;
  aQuel_GetPacket(quel, sFromModule, &want, timeout, reply, &err);
  return err;
}
