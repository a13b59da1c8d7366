// strlcpy and strlcat with BSD semantics, exported where the C library has
// none of its own.

#include <string.h>

#include "aIOInternal.h"

#if defined(AKORVANE2_OWN_STRL)

extern "C" {

size_t strlcpy(char* destination, const char* source, size_t size) {
  size_t length = strlen(source);
  if (size != 0) {
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(destination, source, n);
    destination[n] = '\0';
  }
  return length;
}

size_t strlcat(char* destination, const char* source, size_t size) {
  size_t used = strnlen(destination, size);
  size_t length = strlen(source);
  if (used == size) return size + length;  // not terminated within size
  size_t room = size - used - 1;
  size_t n = length < room ? length : room;
  memcpy(destination + used, source, n);
  destination[used + n] = '\0';
  return used + length;
}

}  // extern "C"

#endif
