// LeakSanitizer suppressions of the tests that run widgets on Qt's offscreen
// platform: the plugin never frees the screen it creates (Qt's own, not
// ours). Only allocations made under that plugin are ignored.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
