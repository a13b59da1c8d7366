// vqnStringIO: strings from and to streams.

#include "aKorvane2/vqnStringIO.h"

#include "aKorvane2/vqnException.h"
#include "aStreamInternal.h"

namespace {

// Reads strings from streams, either up to a zero byte or line by line, and writes them with that
// zero. A string can also act as a stream itself: getStream registers sGet, which hands out one
// character per call from m_readPosition. The two flow control bytes are dropped by readLine, not
// by the stream constructor.
constexpr unsigned char kXON = 17;
constexpr unsigned char kXOFF = 19;

}  // namespace

vqnStringIO::vqnStringIO() : m_readPosition(0) {}

vqnStringIO::vqnStringIO(void* stream) : m_readPosition(0) {
  aStreamRef source = static_cast<aStreamRef>(stream);
  if (!sStreamValid(source)) throw vqnException(aErrParam, "creating string from stream");
  for (;;) {
    unsigned char byte = 0;
    aErr err = aErrNone;
    if (aStream_Read(source->lib, source, &byte, 1, &err) != 0) {
      if (err != aErrEOF) throw vqnException(err, "creating string from stream");
      // End of data counts as the terminator, so the text read so far is kept.
      byte = 0;
    }
    if (byte == 0) break;
    *this += static_cast<char>(byte);
  }
}

vqnStringIO::~vqnStringIO() {}

aErr vqnStringIO::writeToStream(void* stream) const {
  aStreamRef target = static_cast<aStreamRef>(stream);
  if (!sStreamValid(target)) return aErrParam;
  aErr err = aErrNone;
  // The extra byte is the terminator, at which the stream constructor stops.
  aStream_Write(target->lib, target, c_str(), length() + 1, &err);
  return err;
}

aErr vqnStringIO::readLine(void* stream, unsigned long timeLimitMs) {
  aStreamRef source = static_cast<aStreamRef>(stream);
  *this = "";
  if (!sStreamValid(source)) return aErrParam;
  uint64_t deadline = sMonotonicUS() + static_cast<uint64_t>(timeLimitMs) * 1000ULL;
  bool afterCR = false;  // a CR ended the line; waiting for a possible LF
  for (;;) {
    unsigned char byte = 0;
    aErr err = aErrNone;
    aStream_Read(source->lib, source, &byte, 1, &err);
    if (err == aErrNone) {
      if (afterCR) {
        // CR LF is one line end; any other byte after a CR begins the next line and is put back.
        if (byte != '\n') aStreamBufferChar(source, static_cast<char>(byte));
        return aErrNone;
      }
      if (byte == '\n') return aErrNone;
      if (byte == '\r') {
        afterCR = true;
      } else if (byte != kXON && byte != kXOFF) {
        *this += static_cast<char>(byte);
      }
    } else if (err == aErrNotReady) {
      osMSSleep(1);
    } else {
      // Text read before the error stays in the string, so a last line without a line end arrives
      // together with the error.
      return afterCR ? aErrNone : err;
    }
    if (timeLimitMs != 0 && sMonotonicUS() >= deadline) return afterCR ? aErrNone : aErrTimeout;
  }
}

aErr vqnStringIO::sGet(unsigned char* byte, void* reference) {
  vqnStringIO* self = static_cast<vqnStringIO*>(reference);
  if (!byte) return aErrParam;
  if (self->m_readPosition >= self->length()) return aErrEOF;
  *byte = static_cast<unsigned char>(self->c_str()[self->m_readPosition++]);
  return aErrNone;
}

aStreamRef vqnStringIO::getStream(void* reference) {
  // The position belongs to the string, so a second stream rewinds the first, and the string must
  // outlive its streams.
  m_readPosition = 0;
  aStreamRef stream = nullptr;
  if (aStream_Create(static_cast<aIOLibRef>(reference), sGet, nullptr, nullptr, nullptr, this, &stream, nullptr))
    throw vqnException(aErrIO, "creating string stream");
  return stream;
}
