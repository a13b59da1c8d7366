#pragma once
// Inputs that a fuzzer found to break a parser, kept as files in data/fuzz
// and run as rows of that parser's tests; and the CPU time of the calling
// thread, for the bound such a row must finish within.

#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>

#include <string>

// The bytes of one input; a test failure when it cannot be read.
inline std::string fuzzInput(const char* name) {
  std::string path = std::string(KORVANE_FUZZ_INPUTS) + "/" + name;
  std::string content;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return content;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  fclose(f);
  return content;
}

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
