// Path join of the store.

#include "BuildPath.h"

#include <stdarg.h>

std::string BuildPath(const char* first, ...) {
  std::string path = first != nullptr ? first : "";
  va_list args;
  va_start(args, first);
  // The null pointer ends the list: "a", "b", null gives "a/b". A null first part counts as empty
  // text.
  for (const char* part = va_arg(args, const char*); part != nullptr; part = va_arg(args, const char*)) {
    path += "/";
    path += part;
  }
  va_end(args);
  return path;
}
