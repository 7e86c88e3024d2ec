/*
 * Formats the exports' lines and passes them to the Android log, at error priority under one of
 * two tags. An atomic level gates the ordinary lines, while refusals are written regardless of it.
 * The timers write through the gated path, so with the level below 1 they still read the clock but
 * print nothing.
 */
#include "api/api_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "imgcore/message.h"

namespace zephyl {
namespace {

constexpr char kLevelTag[] = "Quendra_C_L1";
constexpr char kAlwaysTag[] = "Quendra_C";
constexpr char kBlockPrefix[] = "jni/velkarnis_source/KVR_Imp";  // what log filters look for

std::atomic<int32_t> logLevel = 0;  // exports may run on the callback's thread

int64_t nowMs() {
  timeval now;
  gettimeofday(&now, nullptr);
  // Widened to 64 bits before multiplying, since milliseconds since 1970 do not fit in 32.
  return now.tv_sec * int64_t{1000} + now.tv_usec / 1000;
}

unsigned long threadId() { return gettid(); }

}  // namespace

int32_t setApiLogLevel(int32_t level) {
  // Relaxed order is enough because the level guards no other data. 7 is stored as 1, -3 stays -3.
  logLevel.store(std::min(level, 1), std::memory_order_relaxed);
  return std::min(level, 1);
}

void apiLog(const char* format, ...) {
  if (logLevel.load(std::memory_order_relaxed) != 1) return;
  va_list arguments;
  va_start(arguments, format);
  __android_log_vprint(ANDROID_LOG_ERROR, kLevelTag, format, arguments);
  va_end(arguments);
}

void apiLogAlways(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  __android_log_vprint(ANDROID_LOG_ERROR, kAlwaysTag, format, arguments);
  va_end(arguments);
}

Status refuse(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Formatted first, because a va_list cannot be handed on through the variadic apiLogAlways.
  const Message reason(format, arguments);
  va_end(arguments);
  apiLogAlways("refused: %s", reason.text);
  return kBadArgument;
}

PerfTimer::PerfTimer(const char* name, Kind kind) : name_(name), kind_(kind), startMs_(nowMs()) {
  if (kind_ == kFunction) {
    apiLog("AUTO_PERFORMANCE_TEST[TID%lu]: %s, begin", threadId(), name_);
  } else {
    apiLog("%s:%s[TID%lu] start", kBlockPrefix, name_, threadId());
  }
}

PerfTimer::~PerfTimer() {
  const int64_t costMs = nowMs() - startMs_;
  if (kind_ == kFunction) {
    apiLog("AUTO_PERFORMANCE_TEST[TID%lu]: %s, end cost time %dms", threadId(), name_,
           static_cast<int>(costMs));
  } else {
    apiLog("%s:%s[TID%lu] cost time %ldms", kBlockPrefix, name_, threadId(), long{costMs});
  }
}

}  // namespace zephyl
