#ifndef AKORVANE2_VQNSTRING_H
#define AKORVANE2_VQNSTRING_H
// Growable 8-bit string of the class interface, with its own formatter,
// currency formatting, path joining and in-place edits. Storage failures
// raise vqnException(aErrMemory, "allocating a string").

#include "aIO.h"

class aKV_EXPORT vqnString {
 public:
  vqnString();
  vqnString(const vqnString& other);
  vqnString(const char* text);  // null gives the empty string
  explicit vqnString(int value);
  virtual ~vqnString();

  vqnString& operator=(const vqnString& other);
  vqnString& operator=(const char* text);  // null leaves the string unchanged
  vqnString& operator=(char* text);

  vqnString& operator+=(const vqnString& other);
  vqnString& operator+=(const char* text);
  vqnString& operator+=(char c);
  vqnString& operator+=(unsigned char c);
  vqnString& operator+=(short value);
  vqnString& operator+=(unsigned short value);
  vqnString& operator+=(int value);
  vqnString& operator+=(unsigned int value);
  vqnString& operator+=(long value);
  vqnString& operator+=(unsigned long value);
  vqnString& operator+=(float value);  // "%.4f" without trailing zeros, one kept after "."

  const char* c_str() const { return m_buffer ? m_buffer : ""; }
  size_t length() const { return m_length; }
  size_t capacity() const { return m_capacity; }

  const char* trim();
  const char* trimTo(char c, bool fromEnd);
  const char* keepTo(char c, bool fromEnd);
  const char* truncate(const char* suffix);
  const char* substring(unsigned long start, unsigned long count);
  const char* uppercase();
  const char* lowercase();
  const char* capitalize();
  bool startsWith(const char* text) const;
  bool endsWith(const char* text) const;

  // Conversions: %d %u %x %X %c %s %f %q (SQL literal) %r (URL escape) %%,
  // with an optional "0" width and "." precision. Anything else raises
  // vqnException(aErrParam, "illegal formating type").
  const char* format(const char* fmt, ...);
  const char* formatCurrency(double value, const char* symbol);

  void copyToBuffer(char* buffer, unsigned long size) const;
  unsigned long countChar(char c) const;
  // Position of text at or after start, or 0xFFFFFFFF.
  unsigned int contains(const char* text, unsigned int start) const;
  const char* replace(const char* what, const char* with, bool firstOnly);
  const char* buildPath(const vqnString& part);
  // Takes over other's storage; other is left empty.
  void assume(vqnString& other);
  // Discards the text and returns room for n characters; the caller fills it
  // and sets the length with setLength.
  char* ensure(unsigned long n);
  // Sets the length after filling the buffer from ensure (at most the capacity).
  void setLength(unsigned long n);

 protected:
  void reserve(size_t needed);  // room for needed characters, text kept
  void set(const char* text, size_t n);
  void append(const char* text, size_t n);

  char* m_buffer;
  size_t m_capacity;
  size_t m_length;
};

#endif
