// ThreadSanitizer settings of the tests that run Qt objects on threads. Qt and
// GLib are not instrumented: their internal hand-offs use futexes that it
// cannot see, so their own memory and descriptor operations (event queues,
// the dispatcher's wake-up descriptor) would be reported as races. Only
// accesses from instrumented code, ours, are checked. Read only by a
// ThreadSanitizer build; TSAN_OPTIONS still adds to it.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
