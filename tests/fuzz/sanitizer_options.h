// The sanitizers' settings for every fuzzer; included once by each fuzzer's main file.
//
// The OpenCL driver and its compiler keep memory until exit and are not instrumented. Their
// libraries are loaded at run time with thread-local storage, whose records the leak checker's
// tracking of `__tls_get_addr` can leave pointing at freed memory, so that the checker itself
// crashes at exit depending on the program's layout; it scans the threads' static storage and
// stacks without that tracking.
#pragma once

extern "C" {
[[gnu::visibility("default")]] const char* __asan_default_options() {
  return "allocator_may_return_null=1:use_sigaltstack=0:intercept_tls_get_addr=0";
}
[[gnu::visibility("default")]] const char* __lsan_default_suppressions() {
  return "leak:libpocl\nleak:libLLVM\nleak:libclang\nleak:libtbb\nleak:libvulkan_lvp\n"
         "leak:libvulkan\n";
}
[[gnu::visibility("default")]] const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
}
