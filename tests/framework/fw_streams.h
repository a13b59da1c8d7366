#pragma once
// A scripted stream for the stream tests: hands out bytes from a script in
// which '\x01' stands for "nothing ready yet" (aErrNotReady), then reports
// its end; collects what is put or written into it.

#include <string>

#include "aKorvane2/aStream.h"

struct ScriptedSource {
  std::string script;
  size_t position = 0;
  aErr endCode = aErrEOF;
  std::string received;
  size_t writeCalls = 0;

  static aErr get(unsigned char* byte, void* reference) {
    ScriptedSource* self = static_cast<ScriptedSource*>(reference);
    if (self->position >= self->script.size()) return self->endCode;
    char c = self->script[self->position++];
    if (c == '\x01') return aErrNotReady;
    *byte = static_cast<unsigned char>(c);
    return aErrNone;
  }
  static aErr put(const unsigned char* byte, void* reference) {
    static_cast<ScriptedSource*>(reference)->received += static_cast<char>(*byte);
    return aErrNone;
  }
  static aErr write(const unsigned char* data, size_t length, void* reference) {
    ScriptedSource* self = static_cast<ScriptedSource*>(reference);
    self->received.append(reinterpret_cast<const char*>(data), length);
    ++self->writeCalls;
    return aErrNone;
  }
};

// Reads a stream to its end (or first error) and returns the bytes.
inline std::string drain(aIOLibRef lib, aStreamRef stream, aErr* last = nullptr) {
  std::string out;
  unsigned char byte;
  aErr err = aErrNone;
  while (aStream_Read(lib, stream, &byte, 1, &err) == 0) out += static_cast<char>(byte);
  if (last) *last = err;
  return out;
}
