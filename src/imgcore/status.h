// The result codes that the exports and most components share, and how to pass one up.
#pragma once

namespace zephyl {

// An int, because components also hand on codes of their own and of the platform.
using Status = int;

inline constexpr Status kOk = 0;
inline constexpr Status kFailed = 1;
inline constexpr Status kBadArgument = 2;
inline constexpr Status kUnsupported = 3;
inline constexpr Status kOutOfMemory = 4;
inline constexpr Status kBadState = 5;
inline constexpr Status kCancelled = 6;

// The image utilities (colour conversion, resizing, plane filters, task pool) fail with these,
// before anything is written.
inline constexpr Status kNullArgument = -1;
inline constexpr Status kOutOfRange = -2;  // a size, window, format or scratch block

}  // namespace zephyl

// Returns from the calling function with the expression's result unless that is 0.
#define ZEPHYL_TRY(...)                                                            \
  do {                                                                             \
    if (const auto zephylTry_ = (__VA_ARGS__); zephylTry_ != 0) return zephylTry_; \
  } while (false)
