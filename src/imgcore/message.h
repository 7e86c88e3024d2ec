// What the loggers of the zvk and zq cores share.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/android_log.h"

namespace zephyl {

// A formatted text, cut to 16,383 characters.
struct Message {
  Message(const char* format, va_list arguments) {
    text[0] = '\0';
    std::vsnprintf(text, sizeof text, format, arguments);
  }
  char text[16384];
};

[[noreturn]] inline void abortWithMessage(const char* tag, const char* text) {
  __android_log_print(ANDROID_LOG_ERROR, tag, "%s", text);
  std::fflush(stdout);
  std::fflush(stderr);
  std::fputs(text, stderr);
  std::fflush(stderr);
  errno = ENOTRECOVERABLE;
  std::abort();
}

}  // namespace zephyl
