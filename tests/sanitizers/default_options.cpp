// The sanitizer runtimes read these before ASAN_OPTIONS and the like (which still win), so a test
// run by hand fails just as under ctest: the first report ends the process with a failing status.

extern "C" {

#if defined(__SANITIZE_ADDRESS__)
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1";
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}
#endif

#if defined(__SANITIZE_THREAD__)
__attribute__((used, visibility("default"))) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" MORVELLE_SANITIZER_DIR "/tsan.supp";
}
#endif
}
