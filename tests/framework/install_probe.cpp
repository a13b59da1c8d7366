// Built against an installed aKorvane2 through its pkg-config file: uses the
// procedural and the class interface once each.

#include <aKorvane2/aKorvane2.h>

#include <stdio.h>
#include <string.h>

// Failures are counted instead of ending the run, so the checks after a failed one still execute;
// only a missing library reference returns at once.
int main() {
  aIOLibRef lib = nullptr;
  if (aIO_GetLibRef(&lib, nullptr)) return 1;
  unsigned long version = 0;
  aIO_GetVersion(lib, &version, nullptr);
  vqnString text;
  text.format("%08X", static_cast<unsigned int>(version));
  int failures = strcmp(text.c_str(), "21000001") != 0;
  // A round trip through the compression filter.
  aStreamRef buffer = nullptr;
  aStreamRef filter = nullptr;
  aStreamBuffer_Create(lib, 64, &buffer, nullptr);
  aStream_CreateZLibFilter(lib, buffer, aFilterWrite, &filter, nullptr);
  aStream_Write(lib, filter, "installed", 9, nullptr);
  // No flush is called, so destroying the write filter has to finish the compressed data and leave
  // the buffer usable for the read filter made next.
  aStream_Destroy(lib, filter, nullptr);
  aStream_CreateZLibFilter(lib, buffer, aFilterRead, &filter, nullptr);
  char out[16] = {};
  failures += aStream_Read(lib, filter, out, 9, nullptr) != 0 || strcmp(out, "installed") != 0;
  aStream_Destroy(lib, filter, nullptr);
  aStream_Destroy(lib, buffer, nullptr);
  try {
    vqnHash map;
    map.add("k", "v");
    map.add("k", "w");
    ++failures;
  } catch (const vqnException& e) {
    failures += e.code() != aErrDuplicate;
  }
  char copy[4];
  // strlcpy returns the length of the source, 6, although only three characters and the terminator
  // fit.
  failures += strlcpy(copy, "abcdef", sizeof copy) != 6;
  aIO_ReleaseLibRef(lib, nullptr);
  printf("%s\n", failures ? "probe failed" : "probe ok");
  return failures ? 1 : 0;
}
