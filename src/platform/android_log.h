// The Android log. On Linux, lines of ERROR priority and above go to standard error; the
// environment variable ZEPHYL_LOG_PRIORITY (2 to 7) moves that threshold.
#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

enum : int {
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
};

extern "C" {
[[gnu::format(printf, 3, 4)]] int __android_log_print(int priority, const char* tag,
                                                      const char* format, ...);
int __android_log_vprint(int priority, const char* tag, const char* format, va_list arguments);
}

namespace zephyl::platform {

using LogSink = std::function<void(int priority, std::string_view tag, std::string_view text)>;

// Hands lines of every priority to `sink`, one at a time, in place of standard error; an empty
// sink restores the default. Returns the sink it replaces.
LogSink setLogSink(LogSink sink);

}  // namespace zephyl::platform
