// vqnCounterStream: a pass-through stream that counts bytes.

#include "aKorvane2/vqnCounterStream.h"

#include "aKorvane2/vqnException.h"
#include "aStreamInternal.h"

vqnCounterStream::vqnCounterStream(void* reference, void* target)
    : m_lib(static_cast<aIOLibRef>(reference)),
      m_stream(nullptr),
      m_target(static_cast<aStreamRef>(target)),
      m_bytesRead(0),
      m_bytesWritten(0),
      m_inDestructor(false),
      m_streamGone(false) {
  aErr err = aErrNone;
  // The stream gets this object as its reference, which ties their lives together: destroying
  // either one also ends the other.
  if (aStream_Create(m_lib, getProc, putProc, writeProc, deleteProc, this, &m_stream, &err))
    throw vqnException(err, "creating counter stream");
}

vqnCounterStream::~vqnCounterStream() {
  m_inDestructor = true;
  // Skipped when the stream's own destruction led here through deleteProc, as it would otherwise
  // be destroyed twice.
  if (!m_streamGone && m_stream) aStream_Destroy(m_lib, m_stream, nullptr);
}

aErr vqnCounterStream::get(unsigned char* byte) {
  // Without a target, reading supplies zero bytes that are not counted, whereas putProc and
  // writeProc discard their bytes but do count them.
  if (!m_target) {
    *byte = 0;
    return aErrNone;
  }
  if (!m_target->get) return aErrMode;
  aErr err = sStreamGetByte(m_target, byte);
  if (err == aErrNone) ++m_bytesRead;
  return err;
}

aErr vqnCounterStream::getProc(unsigned char* byte, void* reference) {
  return static_cast<vqnCounterStream*>(reference)->get(byte);
}

aErr vqnCounterStream::putProc(const unsigned char* byte, void* reference) {
  vqnCounterStream* self = static_cast<vqnCounterStream*>(reference);
  if (!self->m_target) {
    ++self->m_bytesWritten;
    return aErrNone;
  }
  if (!self->m_target->put) return aErrMode;
  aErr err = self->m_target->put(byte, self->m_target->procReference);
  if (err == aErrNone) ++self->m_bytesWritten;
  return err;
}

aErr vqnCounterStream::writeProc(const unsigned char* data, size_t length, void* reference) {
  vqnCounterStream* self = static_cast<vqnCounterStream*>(reference);
  aStreamRef target = self->m_target;
  if (!target) {
    self->m_bytesWritten += static_cast<uint32_t>(length);
    return aErrNone;
  }
  if (target->write) {
    // A block handed over whole counts in full or, on an error, not at all.
    aErr err = target->write(data, length, target->procReference);
    if (err == aErrNone) self->m_bytesWritten += static_cast<uint32_t>(length);
    return err;
  }
  if (!target->put) return aErrMode;
  // A target without a block write gets single bytes, and those accepted before an error stay
  // counted: a failure at the fourth of ten adds 3.
  for (size_t i = 0; i < length; ++i) {
    aErr err = target->put(&data[i], target->procReference);
    if (err != aErrNone) return err;
    ++self->m_bytesWritten;
  }
  return aErrNone;
}

aErr vqnCounterStream::deleteProc(void* reference) {
  vqnCounterStream* self = static_cast<vqnCounterStream*>(reference);
  // Stops the circle in which the destructor destroys the stream and the stream would delete the
  // object again.
  if (self->m_inDestructor) return aErrNone;  // the object is being deleted already
  self->m_streamGone = true;
  delete self;
  return aErrNone;
}
