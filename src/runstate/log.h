// The pipeline's log: lines at ERROR priority under the tag "QP", one thread at a time. The level
// is the process's, set when a pipeline is created; the exports always set 0.
#pragma once

#include <cstdint>

namespace zephyl {

// The level from which each kind of output appears.
enum LogLevel : int {
  kLogAlways = 0,
  kLogCalls = 1,     // functions entered and left, versions, the inputs
  kLogSteps = 2,     // the begin, end and time of every step
  kLogFailures = 3,  // failures that are also returned
  kLogDumps = 4,     // images written to files
};

inline int32_t default_loglevel = 0;
inline bool stopWatchVerbose = false;
inline bool dump_mf_ai = false;

// Sets all three.
void setLogLevel(int32_t level);

[[gnu::format(printf, 2, 3)]] void logAt(LogLevel level, const char* format, ...);

// The image core's "Bad argument" error line, at any level, without ending the process.
#define ZEPHYL_LOG_BAD_ARGUMENT(...) \
  ::zephyl::logBadArgument(__func__, __FILE_NAME__, __LINE__, __VA_ARGS__)
[[gnu::format(printf, 4, 5)]] void logBadArgument(const char* function, const char* file, int line,
                                                  const char* format, ...);

inline const char* printable(const char* text) { return text ? text : "(null)"; }

// "function <name> in" now and "function <name> out" at the end of the scope.
class [[nodiscard]] FunctionLog {
 public:
  explicit FunctionLog(const char* name) : name_(name) { logAt(kLogCalls, "function %s in", name); }
  FunctionLog(const FunctionLog&) = delete;
  FunctionLog& operator=(const FunctionLog&) = delete;
  ~FunctionLog() { logAt(kLogCalls, "function %s out", name_); }

 private:
  const char* name_;
};

}  // namespace zephyl
