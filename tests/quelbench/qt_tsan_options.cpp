// ThreadSanitizer settings of the tests that run Qt objects on threads. Qt and
// GLib are not instrumented: their internal hand-offs use futexes that it
// cannot see, so their own memory and descriptor operations (event queues,
// the dispatcher's wake-up descriptor) would be reported as races. Only
// accesses from instrumented code, ours, are checked. Read only by a
// ThreadSanitizer build; TSAN_OPTIONS still adds to it.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

// A functor queued with QMetaObject::invokeMethod is written by the posting
// thread and read by the receiving one; the hand-off between them is Qt's
// event queue, which ThreadSanitizer cannot see. Those reports name Qt's
// functor slot object in the receiving stack.
extern "C" const char* __tsan_default_suppressions() { return "race:QtPrivate::QFunctorSlotObject\n"; }
