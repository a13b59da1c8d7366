#ifndef AKORVANE2_VQNEXCEPTION_H
#define AKORVANE2_VQNEXCEPTION_H
// The exception of the class interface: an aErr code and a fixed English text
// naming what failed. Raised by value.

#include "aIO.h"

class aKV_EXPORT vqnException {
 public:
  vqnException();  // code 32, empty text
  vqnException(aErr code, const char* text);
  vqnException(const vqnException& other);
  vqnException& operator=(const vqnException& other);
  virtual ~vqnException();

  aErr code() const { return m_code; }
  // The text; "" when no copy could be kept.
  const char* text() const { return m_text ? m_text : ""; }

  aErr m_code;
  char* m_text;  // owned copy, null when it could not be allocated
};

#endif
