// Build numbers as the store uses them.

#include "BuildNumber.h"

#include <ctype.h>
#include <stdlib.h>

bool DecimalBuild(const std::string& build, unsigned* value) {
  if (build.empty() || build.size() > 10) return false;
  for (char c : build) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  // Ten digits reach at most 9999999999, which unsigned long long holds, so the range test below
  // sees the true value: 4294967295 passes, 4294967296 does not.
  const unsigned long long v = strtoull(build.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  if (value != nullptr) *value = static_cast<unsigned>(v);
  return true;
}
