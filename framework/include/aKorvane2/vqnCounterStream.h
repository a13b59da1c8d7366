#ifndef AKORVANE2_VQNCOUNTERSTREAM_H
#define AKORVANE2_VQNCOUNTERSTREAM_H
// A stream that counts the bytes read from and written to its target (which
// may be null, and which it never destroys). Destroying its own stream
// deletes the object; deleting the object destroys its own stream.

#include "aStream.h"

class aKV_EXPORT vqnCounterStream {
 public:
  // reference: the aIOLibRef; target: an aStreamRef or null. Raises
  // vqnException when the own stream cannot be created.
  vqnCounterStream(void* reference, void* target);
  virtual ~vqnCounterStream();
  vqnCounterStream(const vqnCounterStream&) = delete;
  vqnCounterStream& operator=(const vqnCounterStream&) = delete;

  // One byte from the target, counted.
  virtual aErr get(unsigned char* byte);

  aStreamRef stream() const { return m_stream; }
  uint32_t bytesRead() const { return m_bytesRead; }
  uint32_t bytesWritten() const { return m_bytesWritten; }

 protected:
  aIOLibRef m_lib;
  aStreamRef m_stream;
  aStreamRef m_target;
  uint32_t m_bytesRead;
  uint32_t m_bytesWritten;

 private:
  static aErr getProc(unsigned char* byte, void* reference);
  static aErr putProc(const unsigned char* byte, void* reference);
  static aErr writeProc(const unsigned char* data, size_t length, void* reference);
  static aErr deleteProc(void* reference);

  bool m_inDestructor;
  bool m_streamGone;
};

#endif
