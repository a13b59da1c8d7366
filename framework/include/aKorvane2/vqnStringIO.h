#ifndef AKORVANE2_VQNSTRINGIO_H
#define AKORVANE2_VQNSTRINGIO_H
// vqnString with stream input and output: a whole stream into a string, a
// string to a stream, a line with a time limit, a string read as a stream.

#include "aStream.h"
#include "aTokenizer.h"
#include "vqnString.h"

class aKV_EXPORT vqnStringIO : public vqnString {
 public:
  vqnStringIO();
  // The text becomes everything the stream (an aStreamRef) delivers up to its
  // end or a zero byte; other read errors raise vqnException.
  explicit vqnStringIO(void* stream);
  ~vqnStringIO() override;

  vqnStringIO& operator=(const char* text) {
    vqnString::operator=(text);
    return *this;
  }

  // Writes the text and its terminating zero byte.
  aErr writeToStream(void* stream) const;
  // Appends the text of a tokenizer token, after a space when the string is
  // not empty and the token follows white space.
  void concatToken(const aToken* token);
  // The text becomes the next line of the stream (ended by LF, CR or CR LF;
  // XON and XOFF dropped). aErrTimeout when timeLimitMs (0: none) runs out
  // first; the text keeps what was read.
  aErr readLine(void* stream, unsigned long timeLimitMs);
  // A new read-only stream over the text (reference: the aIOLibRef). The
  // string must outlive it and stay unchanged while it is read.
  aStreamRef getStream(void* reference);

 protected:
  size_t m_readPosition;

 private:
  static aErr sGet(unsigned char* byte, void* reference);
};

#endif
