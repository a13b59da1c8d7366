// Fuzz target for the HTTP request parser: the input is parsed whole and
// again in pieces cut where its first bytes say; both must give the same
// events, and the parser must stay within the bytes handed in.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "aKorvane2/aHTTPRequest.h"

namespace {

std::string* sEvents(const void* ref) { return static_cast<std::string*>(const_cast<void*>(ref)); }
void sURI(const char* path, const void* ref) { *sEvents(ref) += std::string("u") + path + '\n'; }
void sKind(unsigned char kind, const void* ref) { *sEvents(ref) += "k" + std::to_string(kind) + '\n'; }
void sParam(const char* name, const char* value, const void* ref) {
  *sEvents(ref) += std::string("p") + name + '=' + value + '\n';
}
void sDone(const void* ref) { *sEvents(ref) += "d\n"; }
const aHTTPRequestCallbacks kCallbacks = {sURI, sKind, sParam, sDone};

// Parses every request in the data, each piece at most the given sizes.
std::string parse(const unsigned char* data, size_t size, const std::vector<size_t>& pieces) {
  std::string events;
  aHTTPRequestState* state = new aHTTPRequestState;
  aHTTPRequest_Initialize(state, &kCallbacks, &events);
  size_t at = 0, piece = 0;
  while (at < size) {
    size_t n = pieces.empty() ? size - at : pieces[piece++ % pieces.size()];
    if (n > size - at) n = size - at;
    // A copy of exactly n bytes: reading past it is caught.
    std::vector<unsigned char> copy(data + at, data + at + n);
    uint32_t used = 0;
    int result = aHTTPRequest_AddBytes(state, copy.data(), static_cast<uint32_t>(n), &used);
    if (used > n) abort();
    at += used;
    if (result < 0) {
      events += "r" + std::to_string(aHTTPRequest_Refusal(state)) + '\n';
      break;
    }
    if (result == 1) aHTTPRequest_Initialize(state, &kCallbacks, &events);
  }
  delete state;
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first four bytes choose the piece sizes (1 to 256 each).
  std::vector<size_t> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(static_cast<size_t>(data[i]) + 1);
  data += 4;
  size -= 4;
  if (parse(data, size, {}) != parse(data, size, pieces)) abort();
  if (parse(data, size, {}) != parse(data, size, {1})) abort();
  return 0;
}
