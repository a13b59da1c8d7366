// The exception of the class interface.

#include "aKorvane2/vqnException.h"

#include <stdlib.h>
#include <string.h>

#include "aIOInternal.h"

namespace {

// The copy comes from strdup and so is released with free. It is null when memory runs out.
char* sCopyText(const char* text) { return strdup(text ? text : ""); }

}  // namespace

vqnException::vqnException() : m_code(aErrAny), m_text(sCopyText("")) {}

vqnException::vqnException(aErr code, const char* text) : m_code(code), m_text(sCopyText(text)) {}

// A text that could not be copied earlier stays null here.
vqnException::vqnException(const vqnException& other)
    : m_code(other.m_code), m_text(other.m_text ? sCopyText(other.m_text) : nullptr) {}

vqnException& vqnException::operator=(const vqnException& other) {
  if (this != &other) {
    // Copied before the old text is freed; the self-assignment check avoids needless work.
    char* copy = other.m_text ? sCopyText(other.m_text) : nullptr;
    free(m_text);
    m_text = copy;
    m_code = other.m_code;
  }
  return *this;
}

vqnException::~vqnException() { free(m_text); }
