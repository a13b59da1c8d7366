// A block of bytes with its MIME type.

#include "aKorvane2/vqnTypedData.h"

#include <stdlib.h>
#include <string.h>

#include "aKorvane2/vqnException.h"

// Owns one malloc'ed block with its size and type, plus a library reference held from constructor
// to destructor and used to create streams.
vqnTypedData::vqnTypedData() : m_lib(nullptr), m_data(nullptr), m_size(0) {
  aErr err = aErrNone;
  if (aIO_GetLibRef(&m_lib, &err) != 0) throw vqnException(err, "Getting aIOLib ref");
}

vqnTypedData::~vqnTypedData() {
  free(m_data);
  aIO_ReleaseLibRef(m_lib, nullptr);
}

void vqnTypedData::setData(const void* data, unsigned long size, const vqnString& type) {
  // Copied before the old block is freed, so data may lie inside it; a failed malloc leaves the
  // object unchanged.
  unsigned char* copy = static_cast<unsigned char*>(malloc(size + 1));
  if (!copy) throw vqnException(aErrMemory, "allocating CGI binary data");
  if (size) memcpy(copy, data, size);
  copy[size] = 0;
  free(m_data);
  m_data = copy;
  m_size = size;
  m_type = type;
}

// Takes ownership, so data must come from malloc and the caller must not free it.
void vqnTypedData::adoptData(unsigned char* data, size_t size, const vqnString& type) {
  if (!data) {
    setData("", 0, type);
    return;
  }
  free(m_data);
  m_data = data;
  m_size = size;
  m_type = type;
}

// The block stays owned here and is valid until the next setData or adoptData.
void vqnTypedData::getData(void** data, unsigned long* size) const {
  if (data) *data = m_data;
  if (size) *size = m_size;
}

aStreamRef vqnTypedData::getDataStream() {
  aStreamRef stream = nullptr;
  aErr err = aErrNone;
  static unsigned char empty = 0;
  if (aStream_CreateMemory(m_lib, m_data ? m_data : &empty, m_size, &stream, &err) != 0)
    throw vqnException(err, "creating Data Stream");
  return stream;
}
