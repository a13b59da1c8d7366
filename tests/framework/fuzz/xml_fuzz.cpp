// libFuzzer target: any document through the XML reader, walked with every
// procedure, searched by path and asked for attributes.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "aKorvane2/aXML.h"

namespace {

// Reads a copy of the input as an XML document, first traversing it with four callbacks, then
// searching from its root for one path. Both passes share one Walk, which carries the library
// reference that the callbacks need for their node calls and counts the data calls of either pass.
struct Walk {
  aIOLibRef lib;
  unsigned tokens;
};

aErr sStart(void* node, const char*, void* ref) {
  const char* value = nullptr;
  aXMLNode_GetAttribute(static_cast<Walk*>(ref)->lib, static_cast<aXMLNode*>(node), "id", &value, nullptr);
  return aErrNone;
}

aErr sData(void*, const char*, const aToken*, void* ref) {
  ++static_cast<Walk*>(ref)->tokens;
  return aErrNone;
}

// The report's result lands in a local and is dropped, so the callback returns aErrNone whatever
// the report gives.
aErr sEnd(void* node, void*, const char*, void* ref) {
  aErr result = aErrNone;
  aXMLNode_ReportError(static_cast<Walk*>(ref)->lib, static_cast<aXMLNode*>(node), "checked", &result);
  return aErrNone;
}

aErr sError(const char*, void*) { return aErrNone; }

aErr sReport(int, uint32_t, uint32_t, uint32_t, const char**, void*) { return aErrNone; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aIOLibRef lib = nullptr;
  if (aIO_GetLibRef(&lib, nullptr)) return 0;
  std::vector<uint8_t> text(data, data + size);
  aStreamRef stream = nullptr;
  aXML* xml = nullptr;
  if (aStream_CreateMemory(lib, text.empty() ? nullptr : text.data(), text.size(), &stream, nullptr) == 0 &&
      aXML_Create(lib, stream, sReport, nullptr, &xml, nullptr) == 0) {
    Walk walk{lib, 0};
    aXMLCallbacks cb{sStart, sData, sEnd, sError, &walk};
    aXML_Traverse(lib, xml, &cb, nullptr);
    aXMLNode* root = nullptr;
    aXML_GetRoot(lib, xml, &root, nullptr);
    // sData serves here too, so calls made by the search add to the count the traversal left.
    aXMLNode_FindKey(lib, root, "a/b", sData, &walk, nullptr);
    aXML_Destroy(lib, xml, nullptr);
  }
  aIO_ReleaseLibRef(lib, nullptr);
  return 0;
}
