#ifndef AKORVANE2_VQNTYPEDDATA_H
#define AKORVANE2_VQNTYPEDDATA_H
// A block of bytes with its MIME type: a request or response body.

#include "aStream.h"
#include "vqnString.h"

class aKV_EXPORT vqnTypedData {
 public:
  // Takes a library reference; failure throws vqnException.
  vqnTypedData();
  virtual ~vqnTypedData();
  vqnTypedData(const vqnTypedData&) = delete;
  vqnTypedData& operator=(const vqnTypedData&) = delete;

  // Keeps a copy of the bytes (with a 0 byte after them) and the type.
  void setData(const void* data, unsigned long size, const vqnString& type);
  void getData(void** data, unsigned long* size) const;
  const vqnString& type() const { return m_type; }
  // A new memory stream over the data, owned by the caller.
  aStreamRef getDataStream();

 private:
  friend class vqnHTTPRequest;
  // Takes over a malloc'ed block of size bytes and a 0 byte (null: empty).
  void adoptData(unsigned char* data, size_t size, const vqnString& type);

  aIOLibRef m_lib;
  unsigned char* m_data;
  size_t m_size;
  vqnString m_type;
};

#endif
