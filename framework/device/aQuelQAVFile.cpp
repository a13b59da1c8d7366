// Program-file streams over a connection: an opening handshake, data
// packets of at most seven bytes (written in batches of sixteen), and a
// closing exchange of the 8-bit sum of the bytes moved.

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "device/aQuelInternal.h"

namespace {

// First data byte of each message. A transfer opens with [5][slot] both ways, moves its bytes in
// [6] packets, compares sums with [9] and closes with [8]. When reading, each [6] is requested
// with [7], and an [8] from the module marks the end of the file.
enum : uint8_t { kOpen = 5, kData = 6, kReadRequest = 7, kEnd = 8, kSum = 9 };
constexpr uint8_t kMessage = 128;
constexpr uint8_t kStoreError = 34;
constexpr uint8_t kStoreMediaError = 35;
constexpr uint32_t kWaitMs = 2000;
constexpr uint8_t kDataBytes = 7;
constexpr uint32_t kBatch = 16;
constexpr unsigned long kPacketPauseMs = 5;
constexpr uint32_t kBoundary = 64;
// Replies that bring no byte are asked again this many times in a row.
constexpr unsigned kEmptyTries = 16;

// State behind one stream, freed by the stream's delete procedure. It keeps a plain pointer to the
// connection, which therefore has to stay until the stream is destroyed.
struct aQAVFileState {
  aIOLibRef lib;
  aQuel* quel;
  aErr error;  // the first failure seen
  uint8_t buffer[kDataBytes];
  // Writing: packets made but not yet sent, owned by the state until sFlushPending hands them
  // over.
  aPacket* pending[kBatch];
  uint32_t pendingCount;
  uint32_t buffered;  // bytes in buffer
  uint32_t readAt;    // reading: the next buffered byte handed out
  // Sum modulo 256: the bytes 200 and 100 give 44.
  uint8_t checksum;
  // Bytes that went through packets; when writing, those still in buffer are not counted yet.
  uint32_t total;
  bool end;
  uint8_t module;
  uint8_t slot;
};

bool sIsMessage(const uint8_t* data, uint8_t length, uint8_t code) {
  return length >= 2 && data[0] == kMessage && data[1] == code;
}

bool sOpenFilter(uint8_t, uint8_t length, const uint8_t* data, void*) {
  // Refusals are accepted too, so a refused open ends the wait at once and not after kWaitMs.
  return (length >= 1 && data[0] == kOpen) || sIsMessage(data, length, kStoreError) ||
         sIsMessage(data, length, kStoreMediaError);
}

bool sDataFilter(uint8_t, uint8_t length, const uint8_t* data, void*) {
  return (length >= 1 && (data[0] == kData || data[0] == kEnd)) || sIsMessage(data, length, kStoreError) ||
         sIsMessage(data, length, kStoreMediaError);
}

// The module's store errors, which may have come at any time during the
// transfer, are recorded in the state: a refused file is not a file taken,
// whatever sum follows.
bool sSumFilter(uint8_t, uint8_t length, const uint8_t* data, void* reference) {
  aQAVFileState* s = static_cast<aQAVFileState*>(reference);
  // aQuel_Exchange also runs this filter over the packets already queued, before the request
  // leaves, which is how errors from the middle of the transfer are seen. Returning false keeps
  // the wait for the sum going. A media error replaces an earlier error, a store error does not.
  if (sIsMessage(data, length, kStoreMediaError)) {
    s->error = aErrConfiguration;
    return false;
  }
  if (sIsMessage(data, length, kStoreError)) {
    if (s->error == aErrNone) s->error = aErrIO;
    return false;
  }
  return length >= 1 && data[0] == kSum;
}

aErr sSend(aQAVFileState* s, std::initializer_list<uint8_t> data) {
  aPacket* packet = nullptr;
  aErr err = aErrNone;
  if (aPacket_Create(s->quel, s->module, static_cast<uint8_t>(data.size()), data.begin(), &packet, &err) != 0)
    return err;
  aQuel_SendPacket(s->quel, packet, &err);
  return err;
}

// Sends the request and waits for the module's answer that the filter
// accepts; the caller destroys it.
aErr sAsk(aQAVFileState* s, std::initializer_list<uint8_t> request, aPacketFilter filter, aPacket** packet) {
  // s is also the filter's reference; sSumFilter needs it to record errors.
  return aQuel_Exchange(s->quel, s->module, request.begin(), static_cast<uint8_t>(request.size()), filter, s, kWaitMs,
                        packet);
}

// The module has to echo the request: for slot 3, [5][3] succeeds, [5][4] and [128][34] give
// aErrIO, and [128][35] gives aErrConfiguration. The error is only returned, not stored in
// s->error.
aErr sHandshake(aQAVFileState* s) {
  aPacket* reply = nullptr;
  aErr err = sAsk(s, {kOpen, s->slot}, sOpenFilter, &reply);
  if (err != aErrNone) return err;
  if (sIsMessage(reply->data, reply->length, kStoreError))
    err = aErrIO;
  else if (sIsMessage(reply->data, reply->length, kStoreMediaError))
    err = aErrConfiguration;
  else if (reply->length != 2 || reply->data[1] != s->slot)
    err = aErrIO;
  aPacket_Destroy(s->quel, reply, nullptr);
  return err;
}

aErr sFlushPending(aQAVFileState* s) {
  if (s->pendingCount == 0) return aErrNone;
  aPacket** batch = static_cast<aPacket**>(malloc(s->pendingCount * sizeof(aPacket*)));
  if (!batch) return aErrMemory;
  memcpy(batch, s->pending, s->pendingCount * sizeof(aPacket*));
  uint32_t count = s->pendingCount;
  // Cleared before the send, so that sFreeState does not destroy packets already handed over. If
  // malloc fails above, the count stands and they still belong to the state.
  s->pendingCount = 0;
  aErr err = aErrNone;
  aQuel_SendPackets(s->quel, batch, count, &err);
  return err;
}

// The buffered bytes become one data packet on the pending list.
aErr sQueueBuffer(aQAVFileState* s) {
  uint8_t data[1 + kDataBytes] = {kData};
  memcpy(data + 1, s->buffer, s->buffered);
  aPacket* packet = nullptr;
  aErr err = aErrNone;
  if (aPacket_Create(s->quel, s->module, static_cast<uint8_t>(1 + s->buffered), data, &packet, &err) != 0) return err;
  s->pending[s->pendingCount++] = packet;
  osMSSleep(kPacketPauseMs);
  return aErrNone;
}

void sFreeState(aQAVFileState* s) {
  for (uint32_t i = 0; i < s->pendingCount; ++i) aPacket_Destroy(s->quel, s->pending[i], nullptr);
  free(s);
}

aErr sQuelQAVFile_Get(unsigned char* byte, void* reference) {
  aQAVFileState* s = static_cast<aQAVFileState*>(reference);
  if (!s) return aErrIO;
  if (s->end) return aErrEOF;
  // Runs only when the buffer is used up. A data packet without bytes, [6] alone, leaves buffered
  // at 0 and costs one try; the count starts again with each call.
  for (unsigned tries = 0; s->readAt >= s->buffered; ++tries) {
    if (tries >= kEmptyTries) return aErrIO;
    s->buffered = 0;
    s->readAt = 0;
    aPacket* reply = nullptr;
    aErr err = sAsk(s, {kReadRequest}, sDataFilter, &reply);
    if (err != aErrNone) return err;
    if (reply->length >= 1 && reply->data[0] == kData) {
      for (uint8_t i = 1; i < reply->length; ++i) {
        s->buffer[s->buffered++] = reply->data[i];
        // Summed on arrival, not when handed out, so closing early still compares every byte
        // received. From zero, [6][10][250] gives checksum 4 and total 2.
        s->checksum = static_cast<uint8_t>(s->checksum + reply->data[i]);
      }
      s->total += reply->length - 1u;
    } else if (reply->length >= 1 && reply->data[0] == kEnd) {
      // Remembered, so that later calls return aErrEOF without another request.
      s->end = true;
      err = aErrEOF;
    } else if (sIsMessage(reply->data, reply->length, kStoreMediaError)) {
      err = aErrConfiguration;
    }
    aPacket_Destroy(s->quel, reply, nullptr);
    if (err != aErrNone) return err;
  }
  *byte = s->buffer[s->readAt++];
  return aErrNone;
}

// Sends [9], waits for [9][sum]; the sum or the error.
aErr sExchangeSum(aQAVFileState* s, uint8_t* sum) {
  aPacket* reply = nullptr;
  aErr err = sAsk(s, {kSum}, sSumFilter, &reply);
  if (err != aErrNone) return err;
  // The filter also accepts a lone [9], which carries no sum.
  err = reply->length >= 2 ? aErrNone : aErrIO;
  if (err == aErrNone) *sum = reply->data[1];
  aPacket_Destroy(s->quel, reply, nullptr);
  return err;
}

aErr sQuelQAVFile_DeleteInput(void* reference) {
  aQAVFileState* s = static_cast<aQAVFileState*>(reference);
  if (!s) return aErrIO;
  aErr result = s->error;
  // An error already recorded, such as a failed opening, skips the whole closing exchange; the
  // state is freed either way.
  if (result == aErrNone) {
    uint8_t sum = 0;
    result = sExchangeSum(s, &sum);
    // sSumFilter may have recorded a refusal while the sum was awaited, and that counts even when
    // the sums agree.
    if (result == aErrNone && s->error != aErrNone) result = s->error;
    if (result == aErrNone && sum != s->checksum) result = aErrRead;
    if (result == aErrNone) result = sSend(s, {kEnd});
  }
  sFreeState(s);
  return result;
}

aErr sQuelQAVFile_Put(const unsigned char* byte, void* reference) {
  aQAVFileState* s = static_cast<aQAVFileState*>(reference);
  if (!s) return aErrIO;
  s->checksum = static_cast<uint8_t>(s->checksum + *byte);
  s->buffer[s->buffered++] = *byte;
  // A packet is cut at seven bytes, or earlier where the bytes so far plus 2 reach a multiple of
  // 64. Eight full packets make 56 bytes; the ninth ends after six, since 6 + 56 + 2 = 64. The
  // next early cut comes after byte 126.
  if (s->buffered < kDataBytes && (s->buffered + s->total + 2) % kBoundary != 0) return aErrNone;
  // Keep the module's traffic (heartbeats) flowing while the file leaves.
  aErr err = aQuel_DrainStream(s->quel, s->quel->moduleStream, &s->quel->moduleReceive, true, aPACKET_INCOMING,
                               s->quel->moduleList);
  if (err != aErrNone && err != aErrNotFound) return err;
  if (s->error != aErrNone) return s->error;
  err = sQueueBuffer(s);
  if (err != aErrNone) return err;
  // Up to 112 bytes leave together. Until then aErrNone only means that the byte was taken in; a
  // sending error shows in a later call or on closing.
  if (s->pendingCount == kBatch) {
    err = sFlushPending(s);
    if (err != aErrNone) return err;
  }
  s->total += s->buffered;
  s->buffered = 0;
  return aErrNone;
}

aErr sQuelQAVFile_DeleteOutput(void* reference) {
  aQAVFileState* s = static_cast<aQAVFileState*>(reference);
  if (!s) return aErrIO;
  aErr result = aErrNone;
  // The last bytes rarely fill a packet or a batch, so both are pushed out before the sum is asked
  // for.
  if (s->buffered > 0) {
    result = sQueueBuffer(s);
    s->total += s->buffered;
    s->buffered = 0;
  }
  if (result == aErrNone) result = sFlushPending(s);
  if (result == aErrNone) {
    uint8_t sum = 0;
    result = sExchangeSum(s, &sum);
    if (result == aErrNone && s->error != aErrNone) result = s->error;
    if (result == aErrNone && sum != s->checksum) result = aErrWrite;
  }
  // [8] is also sent after a wrong sum or a media error, and the earlier error stays the result.
  // After other failures, such as a timeout, nothing more is sent.
  if (result == aErrNone || result == aErrWrite || result == aErrConfiguration) {
    aErr err = sSend(s, {kEnd});
    if (result == aErrNone) result = err;
  }
  sFreeState(s);
  return result;
}

aErr sNewState(aQuel* quel, uint8_t module, uint8_t slot, aQAVFileState** pState) {
  // Zeroed memory gives the empty buffer, empty pending list and zero checksum that a transfer
  // starts from.
  aQAVFileState* s = static_cast<aQAVFileState*>(calloc(1, sizeof(aQAVFileState)));
  if (!s) return aErrMemory;
  s->lib = quel->lib;
  s->quel = quel;
  s->module = module;
  s->slot = slot;
  *pState = s;
  return aErrNone;
}

}  // namespace

extern "C" {

int aQuel_CreateQAVFileInput(aQuel* quel, uint8_t module, uint8_t slot, aStreamRef* pStream, aErr* pErr) {
  if (!sQuelValid(quel) || !pStream || (module & 1)) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  aQAVFileState* s = nullptr;
  aErr err = sNewState(quel, module, slot, &s);
  if (err != aErrNone) return sResult(err, pErr);
  aStreamRef stream = nullptr;
  // Made before the handshake: only when this call fails is the state freed directly, afterwards
  // that is left to sQuelQAVFile_DeleteInput.
  if (aStream_Create(quel->lib, sQuelQAVFile_Get, nullptr, nullptr, sQuelQAVFile_DeleteInput, s, &stream, &err) != 0) {
    free(s);
    return sResult(err, pErr);
  }
  err = sHandshake(s);
  if (err != aErrNone) {
    s->error = err;  // no closing exchange
    aStream_Destroy(quel->lib, stream, nullptr);
    return sResult(err, pErr);
  }
  *pStream = stream;
  return sResult(aErrNone, pErr);
}

int aQuel_CreateQAVFileOutput(aQuel* quel, uint8_t module, uint8_t slot, aStreamRef* pStream, aErr* pErr) {
  if (!sQuelValid(quel) || !pStream || module == 0 || (module & 1)) return sResult(aErrParam, pErr);
  *pStream = nullptr;
  aQAVFileState* s = nullptr;
  aErr err = sNewState(quel, module, slot, &s);
  if (err != aErrNone) return sResult(err, pErr);
  // Here the handshake comes before the stream exists, so a refusal needs only free; nothing is
  // pending yet.
  err = sHandshake(s);
  if (err != aErrNone) {
    free(s);
    return sResult(err, pErr);
  }
  aStreamRef stream = nullptr;
  if (aStream_Create(quel->lib, nullptr, sQuelQAVFile_Put, nullptr, sQuelQAVFile_DeleteOutput, s, &stream, &err) != 0) {
    free(s);
    return sResult(err, pErr);
  }
  *pStream = stream;
  return sResult(aErrNone, pErr);
}

}  // extern "C"
