// vqnString: storage, assignment, appending and the in-place edits.

#include "aKorvane2/vqnString.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aIOInternal.h"
#include "aKorvane2/vqnException.h"

namespace {

// Holds text in one malloc'ed buffer with a length and a capacity that leaves out the terminator's
// byte. Assignments and cuts end in set, additions in append, and both call reserve when the
// buffer is too small. assume takes over another string's buffer and leaves that string with none,
// which is why the methods that store text test for a null m_buffer. The editing methods return
// c_str(), a pointer that a later change can invalidate.
constexpr size_t kSlack = 32;

[[noreturn]] void sNoMemory() { throw vqnException(aErrMemory, "allocating a string"); }

char* sAllocate(size_t capacity) {
  char* buffer = static_cast<char*>(malloc(capacity + 1));
  if (!buffer) sNoMemory();
  return buffer;
}

bool sBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

vqnString::vqnString() : m_buffer(sAllocate(kSlack)), m_capacity(kSlack), m_length(0) { m_buffer[0] = '\0'; }

vqnString::vqnString(const vqnString& other) : vqnString(other.c_str()) {}

vqnString::vqnString(const char* text) : m_buffer(nullptr), m_capacity(0), m_length(0) {
  size_t n = text ? strlen(text) : 0;
  m_buffer = sAllocate(n + kSlack);
  m_capacity = n + kSlack;
  if (n) memcpy(m_buffer, text, n);
  m_buffer[n] = '\0';
  m_length = n;
}

vqnString::vqnString(int value) : vqnString() { *this += value; }

vqnString::~vqnString() { free(m_buffer); }

// Room for needed characters, text kept. The capacity grows by half of what
// it was at least, so that a string built by appending copies each of its
// bytes a bounded number of times, however small the pieces.
void vqnString::reserve(size_t needed) {
  if (m_buffer && needed <= m_capacity) return;
  size_t capacity = needed + kSlack;
  // A sum that wrapped round counts as out of memory.
  if (capacity < needed) sNoMemory();
  const size_t grown = m_capacity + m_capacity / 2;
  // Capacity 100 and a need of 101 give 133 against 150, so 150 wins; from 32 to 33 it is 65
  // against 48. The last test drops a grown value that wrapped.
  if (m_buffer && grown > capacity && grown > m_capacity) capacity = grown;
  char* buffer = sAllocate(capacity);
  if (m_length) memcpy(buffer, m_buffer, m_length);
  buffer[m_length] = '\0';
  free(m_buffer);
  m_buffer = buffer;
  m_capacity = capacity;
}

void vqnString::set(const char* text, size_t n) {
  if (!m_buffer || n > m_capacity) {
    // Zero length makes reserve copy none of the old text. A piece of this string's own text does
    // not get here, since it fits the capacity.
    m_length = 0;
    reserve(n);
  }
  // memmove, because the cutting methods pass text from this same buffer.
  memmove(m_buffer, text, n);
  m_buffer[n] = '\0';
  m_length = n;
}

void vqnString::append(const char* text, size_t n) {
  if (n == 0) return;
  if (m_length + n > m_capacity || !m_buffer) {
    // The text may live in this string's own buffer.
    if (text >= m_buffer && m_buffer && text < m_buffer + m_capacity + 1) {
      // reserve frees the old buffer, so the text is saved first; s += s needs this when the room
      // runs out.
      vqnString copy;
      copy.set(text, n);
      reserve(m_length + n);
      memcpy(m_buffer + m_length, copy.m_buffer, n);
    } else {
      reserve(m_length + n);
      memcpy(m_buffer + m_length, text, n);
    }
  } else {
    memmove(m_buffer + m_length, text, n);
  }
  m_length += n;
  m_buffer[m_length] = '\0';
}

vqnString& vqnString::operator=(const vqnString& other) {
  if (this != &other) set(other.c_str(), other.m_length);
  return *this;
}

vqnString& vqnString::operator=(const char* text) {
  // Null keeps the old text, while an empty string clears it.
  if (text) set(text, strlen(text));
  return *this;
}

vqnString& vqnString::operator=(char* text) { return *this = static_cast<const char*>(text); }

vqnString& vqnString::operator+=(const vqnString& other) {
  append(other.c_str(), other.m_length);
  return *this;
}

vqnString& vqnString::operator+=(const char* text) {
  if (text) append(text, strlen(text));
  return *this;
}

vqnString& vqnString::operator+=(char c) {
  append(&c, 1);
  return *this;
}

vqnString& vqnString::operator+=(unsigned char c) { return *this += static_cast<char>(c); }

namespace {

template <typename T>
void sAppendNumber(vqnString& s, const char* fmt, T value) {
  // Enough for a 64-bit value: at most 20 characters and the terminator.
  char scratch[24];
  snprintf(scratch, sizeof scratch, fmt, value);
  s += static_cast<const char*>(scratch);
}

}  // namespace

vqnString& vqnString::operator+=(short value) { sAppendNumber(*this, "%hd", value); return *this; }
vqnString& vqnString::operator+=(unsigned short value) { sAppendNumber(*this, "%hu", value); return *this; }
vqnString& vqnString::operator+=(int value) { sAppendNumber(*this, "%d", value); return *this; }
vqnString& vqnString::operator+=(unsigned int value) { sAppendNumber(*this, "%u", value); return *this; }
vqnString& vqnString::operator+=(long value) { sAppendNumber(*this, "%ld", value); return *this; }
vqnString& vqnString::operator+=(unsigned long value) { sAppendNumber(*this, "%lu", value); return *this; }

vqnString& vqnString::operator+=(float value) {
  // "%.4f" of a huge float needs up to 39 digits before the point.
  char scratch[64];
  snprintf(scratch, sizeof scratch, "%.4f", static_cast<double>(value));
  size_t n = strlen(scratch);
  // Drops trailing zeros but keeps one digit after the point: 1.5000 becomes 1.5 and 2.0000
  // becomes 2.0. Infinity and NaN have no point and stay as printed.
  if (strchr(scratch, '.')) {
    while (n > 1 && scratch[n - 1] == '0' && scratch[n - 2] != '.') --n;
  }
  append(scratch, n);
  return *this;
}

const char* vqnString::trim() {
  size_t start = 0;
  size_t end = m_length;
  while (start < end && sBlank(m_buffer[start])) ++start;
  while (end > start && sBlank(m_buffer[end - 1])) --end;
  if (start != 0 || end != m_length) set(c_str() + start, end - start);
  return c_str();
}

// Removes the piece up to and including the first c, or with fromEnd the piece from the last c on:
// "a.b.c" cut at '.' gives "b.c" or "a.b". Without a match the text stays whole.
const char* vqnString::trimTo(char c, bool fromEnd) {
  if (!m_length) return c_str();
  if (fromEnd) {
    const char* p = strrchr(m_buffer, c);
    if (p) set(m_buffer, static_cast<size_t>(p - m_buffer));
  } else {
    const char* p = strchr(m_buffer, c);
    if (p) set(p + 1, m_length - static_cast<size_t>(p + 1 - m_buffer));
  }
  return c_str();
}

// Keeps the piece that trimTo drops, without the c: from "a.b.c" it leaves "a" or, with fromEnd,
// "c".
const char* vqnString::keepTo(char c, bool fromEnd) {
  if (!m_length) return c_str();
  if (fromEnd) {
    const char* p = strrchr(m_buffer, c);
    if (p) set(p + 1, m_length - static_cast<size_t>(p + 1 - m_buffer));
  } else {
    const char* p = strchr(m_buffer, c);
    if (p) set(m_buffer, static_cast<size_t>(p - m_buffer));
  }
  return c_str();
}

const char* vqnString::truncate(const char* suffix) {
  if (suffix && endsWith(suffix)) set(c_str(), m_length - strlen(suffix));
  return c_str();
}

// Keeps count characters from start on, clamped to the text: "abcdef" with 4 and 10 gives "ef". A
// start at or past the end changes nothing unless count is 0.
const char* vqnString::substring(unsigned long start, unsigned long count) {
  if (count == 0) {
    set("", 0);
  } else if (start == 0) {
    if (count < m_length) set(c_str(), count);
  } else if (start < m_length) {
    size_t n = m_length - start;
    if (count < n) n = count;
    set(c_str() + start, n);
  }
  return c_str();
}

const char* vqnString::uppercase() {
  // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 sequences stay intact.
  for (size_t i = 0; i < m_length; ++i)
    if (m_buffer[i] >= 'a' && m_buffer[i] <= 'z') m_buffer[i] = static_cast<char>(m_buffer[i] - 'a' + 'A');
  return c_str();
}

const char* vqnString::lowercase() {
  for (size_t i = 0; i < m_length; ++i)
    if (m_buffer[i] >= 'A' && m_buffer[i] <= 'Z') m_buffer[i] = static_cast<char>(m_buffer[i] - 'A' + 'a');
  return c_str();
}

const char* vqnString::capitalize() {
  if (m_length && m_buffer[0] >= 'a' && m_buffer[0] <= 'z') m_buffer[0] = static_cast<char>(m_buffer[0] - 'a' + 'A');
  return c_str();
}

bool vqnString::startsWith(const char* text) const {
  if (!text) return false;
  size_t n = strlen(text);
  return n <= m_length && memcmp(c_str(), text, n) == 0;
}

bool vqnString::endsWith(const char* text) const {
  if (!text) return false;
  size_t n = strlen(text);
  // The length test must come first, or m_length - n would wrap round; truncate relies on it too.
  return n <= m_length && memcmp(c_str() + m_length - n, text, n) == 0;
}

void vqnString::copyToBuffer(char* buffer, unsigned long size) const {
  if (!buffer || size == 0) return;
  // size counts the terminator: 4 bytes take "abc" of "abcdef".
  size_t n = m_length < size - 1 ? m_length : size - 1;
  memcpy(buffer, c_str(), n);
  buffer[n] = '\0';
}

unsigned long vqnString::countChar(char c) const {
  unsigned long count = 0;
  for (size_t i = 0; i < m_length; ++i)
    if (m_buffer[i] == c) ++count;
  return count;
}

// Returns the index of the match counted from the beginning of the string, not from start, so 0 is
// a hit and 0xFFFFFFFF a miss.
unsigned int vqnString::contains(const char* text, unsigned int start) const {
  if (!text || !*text || start >= m_length) return 0xFFFFFFFFu;
  const char* found = strstr(c_str() + start, text);
  return found ? static_cast<unsigned int>(found - c_str()) : 0xFFFFFFFFu;
}

const char* vqnString::replace(const char* what, const char* with, bool firstOnly) {
  if (!what || !*what || !m_length) return c_str();
  if (!with) with = "";
  size_t whatLength = strlen(what);
  size_t withLength = strlen(with);
  // The result grows apart from this string, so what and with may point into its text.
  vqnString result;
  const char* scan = c_str();
  bool changed = false;
  while (const char* found = strstr(scan, what)) {
    result.append(scan, static_cast<size_t>(found - scan));
    result.append(with, withLength);
    // The search goes on behind the match in the old text, so replacing "a" with "aa" comes to an
    // end.
    scan = found + whatLength;
    changed = true;
    if (firstOnly) break;
  }
  if (changed) {
    result.append(scan, strlen(scan));
    assume(result);
  }
  return c_str();
}

const char* vqnString::buildPath(const vqnString& part) {
  // Copied first because part may be this very string, which the next line can change.
  vqnString right(part);
  if (m_length && m_buffer[m_length - 1] == '/') set(c_str(), m_length - 1);
  const char* p = right.c_str();
  // One slash is taken off each side and one put between: "a/" and "/b" give "a/b". An empty left
  // side gives "/b".
  if (*p == '/') ++p;
  append("/", 1);
  append(p, strlen(p));
  return c_str();
}

// Moves other's buffer here in place of copying it. Without the self test the string would free
// its own text.
void vqnString::assume(vqnString& other) {
  if (this == &other) return;
  free(m_buffer);
  m_buffer = other.m_buffer;
  m_capacity = other.m_capacity;
  m_length = other.m_length;
  other.m_buffer = nullptr;
  other.m_capacity = 0;
  other.m_length = 0;
}

// Gives a buffer for n characters to be filled from outside; the old text is lost. The length
// stays 0 until the caller reports it with setLength.
char* vqnString::ensure(unsigned long n) {
  m_length = 0;
  if (!m_buffer || n > m_capacity) {
    char* buffer = sAllocate(n + kSlack);
    free(m_buffer);
    m_buffer = buffer;
    m_capacity = n + kSlack;
  }
  m_buffer[0] = '\0';
  return m_buffer;
}

void vqnString::setLength(unsigned long n) {
  if (!m_buffer) return;
  // The clamp keeps the terminator within the buffer, whose last byte is at index m_capacity.
  m_length = n < m_capacity ? n : m_capacity;
  m_buffer[m_length] = '\0';
}
