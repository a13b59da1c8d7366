// Program-file loads and unloads of vqnQuel: posted to the link thread,
// which owns the connection, while the caller polls for the result.

#include <stdio.h>

#include "aKorvane2/vqnQuel.h"
#include "device/aQuelInternal.h"
#include "device/vqnQuelMessages.h"

namespace {

constexpr unsigned long kPollMs = 10;
// Long enough for a program file of tens of kilobytes.
constexpr uint64_t kTransferLimitMs = 60000;

void sReport(aErr code, const char* what) { printf("error %d: %s\n", code, what); }

// The file stream made, the copy, and the destroy that finishes it.
aErr sTransfer(aIOLibRef lib, aStreamRef from, aStreamRef to, aStreamRef file, const char* copying) {
  aErr err = aErrNone;
  aStream_Flush(lib, from, to, &err);
  if (err != aErrNone) sReport(err, copying);
  aErr closed = aErrNone;
  aStream_Destroy(lib, file, &closed);
  return err != aErrNone ? err : closed;
}

}  // namespace

void vqnLoadSlotMessage::process() {
  aStreamRef file = nullptr;
  aErr err = aErrNone;
  if (aQuel_CreateQAVFileOutput(m_quel, m_module, m_slot, &file, &err) != 0) {
    if (err != aErrConfiguration) sReport(err, "initializing slot for loading");
  } else {
    err = sTransfer(m_quel->lib, m_stream, file, file, "writing to slot");
  }
  m_owner->m_loadResult = err;
}

void vqnUnloadSlotMessage::process() {
  aStreamRef file = nullptr;
  aErr err = aErrNone;
  if (aQuel_CreateQAVFileInput(m_quel, m_module, m_slot, &file, &err) != 0) {
    if (err != aErrConfiguration) sReport(err, "initializing slot for unloading");
    m_owner->m_unloadResult = err;
    return;
  }
  // The file is held until its sum was checked at the close: the
  // destination gets only bytes known to be the slot's.
  aStreamRef held = nullptr;
  if (aStreamBuffer_Create(m_quel->lib, 256, &held, &err) != 0) {
    aStream_Destroy(m_quel->lib, file, nullptr);
    m_owner->m_unloadResult = err;
    return;
  }
  err = sTransfer(m_quel->lib, file, held, file, "reading from slot");
  if (err == aErrNone) {
    size_t count = 0;
    const void* bytes = nullptr;
    if (aStreamBuffer_Get(m_quel->lib, held, &count, &bytes, &err) == 0 && count > 0)
      aStream_Write(m_quel->lib, m_stream, bytes, count, &err);
  }
  aStream_Destroy(m_quel->lib, held, nullptr);
  m_owner->m_unloadResult = err;
}

void vqnQuel::awaitTransfer(const std::atomic<uint32_t>& result) {
  // Counted on the monotonic clock; a link thread that died runs nothing.
  uint64_t start = sMonotonicUS() / 1000;
  while (result.load() == aErrNotReady) {
    if (!linkThreadRunning() || sMonotonicUS() / 1000 - start >= kTransferLimitMs) return;
    sleep(kPollMs);
  }
}

void vqnQuel::loadSlot(void* source, uint8_t module, uint8_t slot) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before load");
  // Nothing to load from: the module's slot is not opened.
  if (!source) {
    m_loadResult = aErrParam;
    return;
  }
  m_loadResult = aErrNotReady;
  vqnString line;
  line.format("loading slot %d on module %d", slot, module);
  log(line);
  post(new vqnLoadSlotMessage(this, m_quel, static_cast<aStreamRef>(source), module, slot));
  awaitTransfer(m_loadResult);
}

void vqnQuel::unloadSlot(uint8_t module, uint8_t slot, void* destination) {
  if (!m_quel) throw vqnException(aErrConfiguration, "link stream not created before unload");
  m_unloadResult = aErrNotReady;
  vqnString line;
  line.format("unloading slot %d on module %d", slot, module);
  log(line);
  post(new vqnUnloadSlotMessage(this, m_quel, static_cast<aStreamRef>(destination), module, slot));
  awaitTransfer(m_unloadResult);
}
