/* The procedural headers of an installed aKorvane2 compile as C. */

#include <aKorvane2/aKorvane2.h>

int main(void) {
  aIOLibRef lib = 0;
  aErr err = aErrNone;
  if (aIO_GetLibRef(&lib, &err)) return 1;
  int value = 0;
  aUtil_ParseInt(&value, "0x1F", &err);
  aIO_ReleaseLibRef(lib, &err);
  return value == 31 ? 0 : 1;
}
