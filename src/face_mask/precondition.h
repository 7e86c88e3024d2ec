// Broken preconditions of the face-mask module: programming errors, never input. They stop the
// process through the C library's assertion report, in release builds too.
#pragma once

#include <cassert>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
// Declared here because <cassert> leaves it out when NDEBUG is defined.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept;
#endif

namespace zephyl::detail {

[[noreturn, gnu::cold]] inline void preconditionFailed(const char* condition, const char* file,
                                                       unsigned line, const char* function) {
#if defined(__GLIBC__)
  __assert_fail(condition, file, line, function);
#else
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::abort();
#endif
}

}  // namespace zephyl::detail

#define QVSL_REQUIRE(condition) \
  ((condition) ? void()         \
               : ::zephyl::detail::preconditionFailed(#condition, __FILE__, __LINE__, __func__))
// A condition reported under the text that callers know it by.
#define QVSL_REQUIRE_AS(condition, text) \
  ((condition) ? void() : ::zephyl::detail::preconditionFailed(text, __FILE__, __LINE__, __func__))
