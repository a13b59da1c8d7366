// Linked into programs that the tests run under ThreadSanitizer and that
// talk to devices through libusb. libusb is not built with ThreadSanitizer:
// it sees the mutexes libusb creates and destroys around each transfer
// through its interceptors, but not the event handling that orders them,
// and takes that for races.

extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libusb-1.0.so.0\n"; }
