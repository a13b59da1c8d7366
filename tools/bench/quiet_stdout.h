#pragma once
// Standard output goes nowhere while one of these lives: the updater's
// progress bars and check lines would otherwise fill a benchmark's report.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class Quiet {
 public:
  Quiet() : saved_(dup(STDOUT_FILENO)) {
    fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~Quiet() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};
