#pragma once
// Helpers of the framework library's tests: a library reference per test,
// the aErr check of a procedural call, and a sandbox directory.

#include <ftw.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "aKorvane2/aIO.h"

// AERR(call) runs a procedural call whose last argument is written ERR and
// returns the aErr it reported, checking that the result agrees with it.
#define ERR (&aerr_)
#define AERR(call)                                                   \
  ([&]() {                                                           \
    aErr aerr_ = static_cast<aErr>(99);                              \
    int result_ = (call);                                            \
    EXPECT_EQ(result_ != 0, aerr_ != aErrNone) << "result " << result_; \
    return aerr_;                                                    \
  }())

class FwLib : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, aIO_GetLibRef(&lib, nullptr)); }
  void TearDown() override { EXPECT_EQ(0, aIO_ReleaseLibRef(lib, nullptr)); }
  aIOLibRef lib = nullptr;
};

// A fresh directory tree, removed afterwards; the tests work in its "work"
// subdirectory so that the file areas ("../aUser" ...) lie inside it too.
class FwSandbox : public FwLib {
 protected:
  void SetUp() override {
    FwLib::SetUp();
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    saved = cwd;
    char pattern[] = "/tmp/fwtest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    ASSERT_EQ(0, mkdir((root + "/work").c_str(), 0700));
    ASSERT_EQ(0, chdir((root + "/work").c_str()));
  }
  void TearDown() override {
    EXPECT_EQ(0, chdir(saved.c_str()));
    if (!root.empty()) {
      nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
    }
    FwLib::TearDown();
  }
  // Writes a file with the given content (path relative to the work directory).
  void writeFile(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  std::string readFile(const std::string& path) {
    std::string content;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    fclose(f);
    return content;
  }
  std::string saved;
  std::string root;
};
