// Logger, clock and fatal checks of the zq core, on which the tile fusion and the GPU burst fusion
// stand. Its error codes are OpenCV's, and so is its matrix (cv_view.h).
#pragma once

#include "imgcore/error.h"

namespace zq {

inline constexpr int kErrorInternal = -3;
inline constexpr int kErrorBadArgument = -5;
inline constexpr int kErrorBadStep = -13;
inline constexpr int kErrorBadDepth = -17;
inline constexpr int kErrorUnsupportedFormat = -210;
inline constexpr int kErrorAssertion = -215;

using zvk::getTickCount;
using zvk::getTickFrequency;
using zvk::kPrintFatal;

// The text of an unknown code lives in one static buffer.
const char* errorStr(int code);

// Prints the text as it is to standard output and the log; with kPrintFatal to standard error, and
// then aborts.
[[gnu::format(printf, 2, 3)]] void printf(int flags, const char* format, ...);

[[noreturn, gnu::cold]] void error(int code, const char* message, const char* function = "",
                                   const char* file = "", int line = -1);

}  // namespace zq

// An assertion that reports itself under another text (a literal) than its own source.
#define ZQ_ASSERT_AS(condition, text) \
  ((condition) ? void() : ::zq::error(::zq::kErrorAssertion, "ZQ_Assert failed: " text))
#define ZQ_ASSERT(condition) ZQ_ASSERT_AS(condition, #condition)
