// The image core's logger, clock and fatal checks. A broken precondition logs one line and ends
// the process, in release builds too; nothing a caller of the library passes may reach one.
#pragma once

#include <cstdint>
#include <mutex>

namespace zvk {

// The codes that are raised; errorStr knows the whole range from -1000 to -964.
inline constexpr int kErrorInternal = -999;
inline constexpr int kErrorNoMemory = -998;
inline constexpr int kErrorBadArgument = -997;
inline constexpr int kErrorUnsupportedFormat = -976;
inline constexpr int kErrorNotImplemented = -975;

inline constexpr char kLogTag[] = "QP";
inline constexpr int kPrintFatal = 1;

// The text of an unknown code lives in one static buffer.
const char* errorStr(int code);

// Prints to standard output and the log; with kPrintFatal to standard error, and then aborts.
[[gnu::format(printf, 2, 3)]] void printf(int flags, const char* format, ...);

// Keeps the lines of zvk::printf and of the pipeline apart.
std::mutex& logMutex();

// The monotonic clock, in nanoseconds.
int64_t getTickCount();
constexpr double getTickFrequency() { return 1e9; }

[[noreturn, gnu::cold]] void assertionFailed(const char* expression, const char* function,
                                             const char* file, int line);
[[noreturn, gnu::cold]] void fatalError(int code, const char* message, const char* function,
                                        const char* file, int line);

}  // namespace zvk

// An assertion that reports itself under another text than its own source.
#define ZVK_ASSERT_AS(condition, text) \
  ((condition) ? void() : ::zvk::assertionFailed(text, __func__, __FILE_NAME__, __LINE__))
#define ZVK_ASSERT(condition) ZVK_ASSERT_AS(condition, #condition)
#define ZVK_ERROR(code, message) ::zvk::fatalError(code, message, __func__, __FILE_NAME__, __LINE__)
