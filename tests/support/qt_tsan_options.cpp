// ThreadSanitizer settings of the tests that run Qt objects on threads. Qt and
// GLib are not instrumented: their internal hand-offs use futexes that it
// cannot see, so their own memory and descriptor operations (event queues,
// the dispatcher's wake-up descriptor) would be reported as races. Only
// accesses from instrumented code, ours, are checked. Read only by a
// ThreadSanitizer build; TSAN_OPTIONS still adds to it.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

// Two kinds of reports cross Qt's event queue, the hand-off of every queued
// call, which ThreadSanitizer cannot see: a queued functor (Qt's functor slot
// object), and a queued signal argument, which Qt copies into its event on
// the sending thread and destroys on the receiving one with metatype helpers
// instantiated in our code. Only races with a side in one of those are
// suppressed. The names are matched without their namespaces: the
// symbolizer names a functor's constructor and its call without them.
extern "C" const char* __tsan_default_suppressions() {
  return "race:QFunctorSlotObject\n"
         "race:QMetaTypeFunctionHelper\n";
}
