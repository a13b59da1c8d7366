#pragma once
// A comma-separated list of numbers from the command line ("1,10,50"); an
// empty or non-numeric entry reads as 0, for the caller to refuse.

#include <cstdlib>
#include <cstring>
#include <vector>

inline std::vector<int> parseNumberList(const char* text) {
  std::vector<int> values;
  for (const char* p = text; p; p = std::strchr(p, ',')) {
    if (*p == ',') ++p;
    values.push_back(std::atoi(p));
  }
  return values;
}
