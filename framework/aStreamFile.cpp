// File input and output streams, and the memory stream.

#include <stdlib.h>

#include "aStreamInternal.h"

namespace {

// Gives streams two kinds of backing: an open file reached through the aFile calls, and a block of
// memory supplied by the caller. A create function allocates a small state record and passes it to
// aStream_Create with the procedures that later receive it back as their reference. A file stream
// goes one way, chosen by its mode, and owns its file; a memory stream reads and writes at one
// position and leaves the memory to the caller.
struct FileStream {
  aIOLibRef lib;
  aFileRef file;
};

struct MemoryStream {
  // Borrowed, so the block must outlive the stream.
  unsigned char* memory;
  size_t size;
  size_t position;  // shared by reading and writing
};

}  // namespace

aErr sFileStreamGet(unsigned char* byte, void* reference) {
  FileStream* state = static_cast<FileStream*>(reference);
  if (!state) return aErrIO;
  aErr err = aErrNone;
  // The count is not asked for, so the error code alone tells whether the byte arrived.
  aFile_Read(state->lib, state->file, byte, 1, nullptr, &err);
  return err;
}

aErr sFileStreamPut(const unsigned char* byte, void* reference) {
  FileStream* state = static_cast<FileStream*>(reference);
  if (!state) return aErrIO;
  aErr err = aErrNone;
  aFile_Write(state->lib, state->file, byte, 1, nullptr, &err);
  return err;
}

aErr sFileStreamWrite(const unsigned char* data, size_t length, void* reference) {
  FileStream* state = static_cast<FileStream*>(reference);
  if (!state) return aErrIO;
  size_t written = 0;
  aErr err = aErrNone;
  aFile_Write(state->lib, state->file, data, length, &written, &err);
  // A short write loses bytes: report it.
  if (err == aErrNone && written != length) err = aErrWrite;
  return err;
}

aErr sFileStreamDelete(void* reference) {
  FileStream* state = static_cast<FileStream*>(reference);
  if (!state) return aErrIO;
  aErr err = aErrNone;
  aFile_Close(state->lib, state->file, &err);
  // The state goes even when closing fails, so this may run only once for a state; the close error
  // is still returned.
  free(state);
  return err;
}

aErr sMemory_Get(unsigned char* byte, void* reference) {
  MemoryStream* state = static_cast<MemoryStream*>(reference);
  if (state->position >= state->size) return aErrEOF;
  *byte = state->memory[state->position++];
  return aErrNone;
}

aErr sMemory_Put(const unsigned char* byte, void* reference) {
  MemoryStream* state = static_cast<MemoryStream*>(reference);
  // A full block also gives aErrEOF and stays unchanged. Because the position is shared, a get
  // after three puts into a new stream returns the fourth byte of the block, not the first.
  if (state->position >= state->size) return aErrEOF;
  state->memory[state->position++] = *byte;
  return aErrNone;
}

aErr sMemory_Delete(void* reference) {
  // Frees the state record only, not the block it points to.
  free(reference);
  return aErrNone;
}

namespace {

// A stream over an open file, which it owns from then on (closed when the
// stream cannot be made).
int sWrapFile(aIOLibRef ref, aFileRef file, uint32_t mode, aStreamRef* pStream, aErr* pErr) {
  FileStream* state = static_cast<FileStream*>(malloc(sizeof(FileStream)));
  if (!state) {
    // The null error pointer drops the result of the close, so the caller sees aErrMemory as the
    // cause.
    aFile_Close(ref, file, nullptr);
    return sResult(aErrMemory, pErr);
  }
  state->lib = ref;
  state->file = file;
  // Any mode other than aFileModeRead makes an output stream. The procedures of the other
  // direction stay null, which is what sFilterCheck looks at when it refuses a base with aErrMode.
  bool input = mode == aFileModeRead;
  aErr err = aErrNone;
  if (aStream_Create(ref, input ? sFileStreamGet : nullptr, input ? nullptr : sFileStreamPut,
                     input ? nullptr : sFileStreamWrite, sFileStreamDelete, state, pStream, &err)) {
    // Closes the file and frees the state together; the error reported is the one from
    // aStream_Create.
    sFileStreamDelete(state);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}

int sCreateFileStream(aIOLibRef ref, const char* name, aFileArea area, uint32_t mode, aStreamRef* pStream,
                      aErr* pErr) {
  if (!sLibValid(ref) || !name || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  aErr err = aErrNone;
  aFileRef file = nullptr;
  if (aFile_Open(ref, name, mode, area, &file, &err)) return sResult(err, pErr);
  return sWrapFile(ref, file, mode, pStream, pErr);
}

}  // namespace

extern "C" {

int aStream_CreateFileInput(aIOLibRef ref, const char* name, aFileArea area, aStreamRef* pStream, aErr* pErr) {
  return sCreateFileStream(ref, name, area, aFileModeRead, pStream, pErr);
}

int aStream_CreateFileOutput(aIOLibRef ref, const char* name, aFileArea area, aStreamRef* pStream, aErr* pErr) {
  return sCreateFileStream(ref, name, area, aFileModeWrite, pStream, pErr);
}

int aStream_CreateMemory(aIOLibRef ref, void* memory, size_t size, aStreamRef* pStream, aErr* pErr) {
  if (!sLibValid(ref) || !memory || !pStream) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  MemoryStream* state = static_cast<MemoryStream*>(malloc(sizeof(MemoryStream)));
  if (!state) return sResult(aErrMemory, pErr);
  state->memory = static_cast<unsigned char*>(memory);
  state->size = size;
  state->position = 0;
  aErr err = aErrNone;
  if (aStream_Create(ref, sMemory_Get, sMemory_Put, nullptr, sMemory_Delete, state, pStream, &err)) {
    free(state);
    return sResult(err, pErr);
  }
  return sResult(aErrNone, pErr);
}

}  // extern "C"

int sStream_CreateRegularFileInput(aIOLibRef ref, const char* name, aFileArea area, const char* folder,
                                   aStreamRef* pStream, aFileIdentity* pIdentity, aErr* pErr) {
  if (!sLibValid(ref) || !name || !pStream || !pIdentity) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  aErr err = aErrNone;
  aFileRef file = nullptr;
  // A failed open leaves no file to wrap. After a successful one sWrapFile takes over the file,
  // and closes it itself if it fails, so no close is needed here.
  if (sFile_OpenRegular(ref, name, area, folder, &file, pIdentity, &err)) return sResult(err, pErr);
  return sWrapFile(ref, file, aFileModeRead, pStream, pErr);
}
