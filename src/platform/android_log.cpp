/*
 * Formats a log line into a stack buffer and, under one lock, hands it to the installed sink or,
 * with none, to standard error. setLogSink swaps sinks under that same lock, so no sink is
 * destroyed while a line is inside it. The lock is not recursive, so a sink must not log or call
 * setLogSink itself.
 */
#include "platform/android_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace zephyl::platform {
namespace {

constexpr size_t kLongestLine = 16384;

std::mutex sinkMutex;
LogSink* installedSink = nullptr;  // a plain pointer, so that logging works during exit

void writeToStandardError(int priority, const char* tag, std::string_view text) {
  const char* setting = std::getenv("ZEPHYL_LOG_PRIORITY");
  if (priority < (setting ? std::atoi(setting) : ANDROID_LOG_ERROR)) return;
  // The format below adds its own newline, so one at the end of the text is dropped.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // Keeps the letter lookup in range: priority 9 prints F, priority 0 prints V.
  const int level = std::clamp<int>(priority, ANDROID_LOG_VERBOSE, ANDROID_LOG_FATAL);
  std::fprintf(stderr, "%c/%s: %.*s\n", "VDIWEF"[level - ANDROID_LOG_VERBOSE], tag,
               static_cast<int>(text.size()), text.data());
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  LogSink previous = installedSink ? std::move(*installedSink) : LogSink();
  delete std::exchange(installedSink, sink ? new LogSink(std::move(sink)) : nullptr);
  return previous;
}

}  // namespace zephyl::platform

int __android_log_vprint(int priority, const char* tag, const char* format, va_list arguments) {
  using namespace zephyl::platform;
  char text[kLongestLine];
  // Longer text is cut to 16383 bytes and still logged.
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) return -1;
  if (!tag) tag = "";

  std::lock_guard lock(sinkMutex);
  if (installedSink) {
    (*installedSink)(priority, tag, text);
  } else {
    writeToStandardError(priority, tag, text);
  }
  return 1;
}

int __android_log_print(int priority, const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = __android_log_vprint(priority, tag, format, arguments);
  va_end(arguments);
  return result;
}
