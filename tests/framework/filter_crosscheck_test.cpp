// The zlib and base64 filters against an independent implementation:
// Python's zlib and base64 modules. Skipped where python3 is missing.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "aKorvane2/aStreamFilter.h"
#include "fw_streams.h"
#include "fw_support.h"

namespace {

// Checks the filters in both directions: what the library encodes Python must decode, and what
// Python encodes the library must decode. Files are the meeting point. A test writes the plain
// data, encodeToFile adds the library's encoding, python() turns one file into another, and
// readFile or decodeFile brings the result back for comparison. The same bare file names go to the
// library and onto the script's command line, so both must resolve them in the same directory.
class FwFilterCrossCheck : public FwSandbox {
 protected:
  void SetUp() override {
    FwSandbox::SetUp();
    // A skip raised in SetUp keeps the test body from running, so no test reaches python() without
    // an interpreter.
    if (access(KORVANE_PYTHON3, X_OK) != 0) GTEST_SKIP() << "python3 (" KORVANE_PYTHON3 ") is not installed";
  }
  // Runs the cross-check script; true when it succeeded.
  bool python(const std::string& arguments) {
    std::string command = std::string(KORVANE_PYTHON3) + " " + KORVANE_CROSSCHECK_SCRIPT + " " + arguments;
    int status = system(command.c_str());
    // system() returns a wait status, not an exit code: -1 means no child could be started, and a
    // child killed by a signal has no exit code to compare.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Text, runs and noise: compressible and incompressible stretches, several
  // 16 KB blocks long.
  static std::string sample(size_t size) {
    std::string data;
    // The fixed seed makes the sample repeatable: one size gives the same bytes on every run.
    unsigned seed = 7;
    while (data.size() < size) {
      data += "the quick brown fox jumps over the lazy dog ";
      for (int i = 0; i < 300; ++i) {
        // Unsigned arithmetic wraps, so the overflow is well defined. The byte comes from bits 16
        // to 23 because the low bits of such a generator repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        data += static_cast<char>(seed >> 16);
      }
      data.append(200, static_cast<char>(seed));
    }
    // Each round adds 44 + 300 + 200 = 544 bytes, so the loop overshoots; a size of 1 is cut back
    // from 544, and a size of 0 never enters the loop.
    data.resize(size);
    return data;
  }
  // Runs data through a writing filter of the given kind into a file.
  void encodeToFile(int (*create)(aIOLibRef, aStreamRef, uint32_t, aStreamRef*, aErr*), const std::string& data,
                    const char* name) {
    aStreamRef file = nullptr;
    aStreamRef filter = nullptr;
    ASSERT_EQ(0, aStream_CreateFileOutput(lib, name, 3, &file, nullptr));
    ASSERT_EQ(0, create(lib, file, aFilterWrite, &filter, nullptr));
    size_t done = 0;
    size_t step = 1;
    while (done < data.size()) {  // blocks of varying size, single bytes included
      size_t n = std::min(step, data.size() - done);
      ASSERT_EQ(0, aStream_Write(lib, filter, data.data() + done, n, nullptr));
      done += n;
      // The sizes run 1, 4, 13, 40, 121 and so on, within 1 to 5000. The + 1 keeps the step from
      // reaching 0, which would stop all progress.
      step = step * 3 % 5000 + 1;
    }
    // The filter goes before the file: there is no separate finishing call, so this is the last
    // chance to write what it still holds, and its result is checked.
    EXPECT_EQ(aErrNone, AERR(aStream_Destroy(lib, filter, ERR)));
    aStream_Destroy(lib, file, nullptr);
  }
  std::string decodeFile(int (*create)(aIOLibRef, aStreamRef, uint32_t, aStreamRef*, aErr*), const char* name,
                         aErr* last) {
    aStreamRef file = nullptr;
    aStreamRef filter = nullptr;
    EXPECT_EQ(0, aStream_CreateFileInput(lib, name, 3, &file, nullptr));
    EXPECT_EQ(0, create(lib, file, aFilterRead, &filter, nullptr));
    std::string out = drain(lib, filter, last);
    aStream_Destroy(lib, filter, nullptr);
    aStream_Destroy(lib, file, nullptr);
    return out;
  }
};

TEST_F(FwFilterCrossCheck, ZLibAgainstPython) {
  for (size_t size : {size_t(0), size_t(1), size_t(16384), size_t(100000)}) {
    std::string data = sample(size);
    writeFile("plain", data);
    encodeToFile(aStream_CreateZLibFilter, data, "ours.z");
    ASSERT_TRUE(python("zdecompress ours.z ours.out")) << size;
    EXPECT_EQ(data, readFile("ours.out")) << size;
    for (int level : {0, 1, 9}) {
      ASSERT_TRUE(python("zcompress " + std::to_string(level) + " plain theirs.z")) << size;
      aErr last = aErrNone;
      EXPECT_EQ(data, decodeFile(aStream_CreateZLibFilter, "theirs.z", &last)) << size << "/" << level;
      EXPECT_EQ(aErrEOF, last);
    }
  }
}

TEST_F(FwFilterCrossCheck, Base64AgainstPython) {
  // 57 bytes fill one line exactly (57 / 3 * 4 = 76) and 58 start a second; 5000 leaves a
  // remainder of 2 and needs padding, 5001 divides by 3 and needs none.
  for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(57), size_t(58), size_t(5000), size_t(5001)}) {
    std::string data = sample(size);
    writeFile("plain", data);
    encodeToFile(aStream_CreateBase64Filter, data, "ours.b64");
    std::string ours = readFile("ours.b64");
    // Lines of 76 characters ended by CR LF; the text itself is Python's.
    std::string joined;
    size_t start = 0;
    for (size_t end; (end = ours.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_EQ(76u, end - start) << size;
      joined += ours.substr(start, end - start);
    }
    EXPECT_LE(ours.size() - start, 76u);
    joined += ours.substr(start);
    ASSERT_TRUE(python("b64encode plain theirs.txt")) << size;
    EXPECT_EQ(readFile("theirs.txt"), joined) << size;
    ASSERT_TRUE(python("b64decode ours.b64 ours.out")) << size;
    EXPECT_EQ(data, readFile("ours.out")) << size;
    ASSERT_TRUE(python("b64mime plain theirs.mime")) << size;
    aErr last = aErrNone;
    EXPECT_EQ(data, decodeFile(aStream_CreateBase64Filter, "theirs.mime", &last)) << size;
    EXPECT_EQ(aErrEOF, last);
  }
}

}  // namespace
