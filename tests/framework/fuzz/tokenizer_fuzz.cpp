// libFuzzer target: any text through the tokenizer and its preprocessor,
// every token rendered, some pushed back and read again.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "aKorvane2/aTokenizer.h"
#include "aKorvane2/vqnStringIO.h"

// Reads tokens from a memory stream over a copy of the input until a read returns non-zero; the
// library reference is taken first and released last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aIOLibRef lib = nullptr;
  if (aIO_GetLibRef(&lib, nullptr)) return 0;
  std::vector<uint8_t> text(data, data + size);
  aStreamRef stream = nullptr;
  aTokenizerRef tk = nullptr;
  if (aStream_CreateMemory(lib, text.empty() ? nullptr : text.data(), text.size(), &stream, nullptr) == 0 &&
      aTokenizer_Create(lib, stream, "fuzz", aFileAreaUser, nullptr, nullptr, &tk, nullptr) == 0) {
    aTokenizer_Define(lib, tk, "PREDEF", "1 + \"predefined string longer than thirty-one\"", nullptr);
    vqnStringIO rendered;
    aToken* token = nullptr;
    unsigned count = 0;
    while (aTokenizer_Next(lib, tk, &token, nullptr) == 0) {
      aTokenInfo info;
      aToken_GetInfo(lib, token, &info, nullptr);
      if (rendered.length() < 4096) rendered.concatToken(token);
      // Tokens 7, 14, 21 and so on go back and are read again, so the dispose below gets what the
      // second read left in token.
      if (++count % 7 == 0) {
        aTokenizer_PushBack(lib, tk, token, nullptr);
        aTokenizer_Next(lib, tk, &token, nullptr);
      }
      aTokenizer_Dispose(lib, tk, token, nullptr);
    }
    aTokenizer_Destroy(lib, tk, nullptr);
  } else if (stream) {
    // Reached with a stream only when creating the tokenizer failed; after a success only the
    // tokenizer is destroyed.
    aStream_Destroy(lib, stream, nullptr);
  }
  aIO_ReleaseLibRef(lib, nullptr);
  return 0;
}
