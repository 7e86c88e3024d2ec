// The entry point of every test program.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/environment.h"

// The OpenCL and Vulkan drivers and their compilers keep memory until exit and are not
// instrumented. Their libraries are loaded at run time with thread-local storage, whose records the
// leak checker's tracking of `__tls_get_addr` can leave pointing at freed memory, so that the
// checker itself crashes at exit depending on the program's layout; it scans the threads' static
// storage and stacks without that tracking.
extern "C" {
[[gnu::visibility("default")]] const char* __asan_default_options() {
  return "allocator_may_return_null=1:use_sigaltstack=0:intercept_tls_get_addr=0";
}
[[gnu::visibility("default")]] const char* __lsan_default_options() {
  return "print_suppressions=0";
}
[[gnu::visibility("default")]] const char* __lsan_default_suppressions() {
  return "leak:libpocl\nleak:libLLVM\nleak:libclang\nleak:libtbb\nleak:libvulkan\nleak:libVkLayer_"
         "\n";
}
[[gnu::visibility("default")]] const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
[[gnu::visibility("default")]] const char* __tsan_default_options() {
  return "halt_on_error=1:die_after_fork=0:allocator_may_return_null=1";
}
[[gnu::visibility("default")]] const char* __tsan_default_suppressions() {
  return "called_from_lib:libLLVM\ncalled_from_lib:libclang-cpp\nrace:libpocl\ndeadlock:libpocl\n"
         "mutex:libpocl\n";
}
}

int main(int argc, char** argv) {
  // The pools' threads do not survive a fork, but under qemu a program cannot start itself anew.
  if (!zephyl::test::isEmulated()) GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
#ifdef __SANITIZE_THREAD__
  cv::setNumThreads(0);  // the sanitizer cannot see how OpenCV's own threads synchronise
#endif
  zephyl::test::ensureTestRoot();
  return RUN_ALL_TESTS();
}
