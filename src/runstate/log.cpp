/*
 * Drops a line whose level is above the process-wide one, and otherwise formats it into Android's
 * log; setLogLevel also derives two flags from that level, so that their readers need no
 * threshold.
 */
#include "runstate/log.h"

#include "imgcore/error.h"
#include "imgcore/message.h"

namespace zephyl {

void setLogLevel(int32_t level) {
  default_loglevel = level;
  stopWatchVerbose = level >= kLogSteps;
  dump_mf_ai = level >= kLogFailures;
}

void logAt(LogLevel level, const char* format, ...) {
  if (default_loglevel < level) return;
  va_list arguments;
  va_start(arguments, format);
  {
    std::lock_guard lock(zvk::logMutex());
    __android_log_vprint(ANDROID_LOG_ERROR, zvk::kLogTag, format, arguments);
  }
  va_end(arguments);
}

void logBadArgument(const char* function, const char* file, int line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Formatted up front, since the outer line takes it as one string.
  const Message message(format, arguments);
  va_end(arguments);
  logAt(kLogAlways, "Error occurs (%s) at %s:%s:%d: %s", zvk::errorStr(zvk::kErrorBadArgument),
        function, file, line, message.text);
}

}  // namespace zephyl
