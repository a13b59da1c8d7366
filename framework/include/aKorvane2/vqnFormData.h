#ifndef AKORVANE2_VQNFORMDATA_H
#define AKORVANE2_VQNFORMDATA_H
// Form fields and files, encoded as a multipart/form-data or an
// application/x-www-form-urlencoded body.

#include "vqnList.h"
#include "vqnString.h"
#include "vqnTypedData.h"

class aKV_EXPORT vqnFormData {
 public:
  class aKV_EXPORT Part {
   public:
    Part(const char* name, const char* fileName, const void* data, unsigned long length, const char* contentType);
    virtual ~Part();
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    vqnString m_name;
    vqnString m_fileName;  // empty when none
    vqnString m_contentType;
    unsigned char* m_data;  // ended with an extra 0 byte
    size_t m_length;
  };

  vqnFormData();
  virtual ~vqnFormData();
  vqnFormData(const vqnFormData&) = delete;
  vqnFormData& operator=(const vqnFormData&) = delete;

  // A text part of type text/plain.
  void addPart(const char* name, const char* text);
  // A part with a copy of the data; fileName may be null.
  void addPart(const char* name, const char* fileName, const void* data, unsigned long length,
               const char* contentType);

  // New bodies, owned by the caller.
  vqnTypedData* getTypedDataAsMultipart() const;
  vqnTypedData* getTypedDataAsURLEncoded() const;

  // The fixed part boundary: 27 dashes and 41 letters or digits. When a part
  // contains it, the multipart body uses a longer one that no part contains.
  void getPartBoundary(vqnString& boundary) const;
  // Letters, digits and ! ' ( ) , - . _ stay, a blank becomes "+", every
  // other byte "%XX".
  void formURLEncode(const char* text, vqnString& out) const;

 private:
  vqnList<Part> m_parts;
};

#endif
