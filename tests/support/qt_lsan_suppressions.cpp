// LeakSanitizer suppressions of the tests that run widgets on Qt's offscreen
// platform: the plugin never frees the screen it creates, and the font
// configuration library keeps its caches for the process's life (neither is
// ours). Only allocations made inside them are ignored.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:libfontconfig.so\n";
}
