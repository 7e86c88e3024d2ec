// The engine's result codes, and the one way in which it reports a failure on standard output.
#pragma once

#include <cstdint>

namespace zephyl::nn {

// The numbers cross the C interface. Callers may meet others: device runtimes pass theirs through.
enum class [[nodiscard]] Result : uint32_t{
    kOk = 0,
    kNoMemory = 1,         // an allocation failed, a block is too small, or no class applies
    kBadArgument = 2,      // bad counts, parameters or shapes
    kUnavailable = 3,      // no family for the device, or a kernel cannot be created
    kShapeMismatch = 4,    // shapes that cannot be combined
    kVersionMismatch = 5,  // format version or pairing id; also a short GPU workspace
    kRunFailed = 7,        // the net is not loaded, or a GPU run failed
    kListOverflow = 8,     // while choosing the layers of a partial run
    kOpenClFailed = 9,     // the OpenCL runtime did not come up
    kUnsupported = 101,    // an operation, data type, layout or option that is not offered
};

// Prints "<function>@<line>: <message>" as one line. `function` is a name or a whole signature.
[[gnu::format(printf, 3, 4), gnu::cold]] void printError(const char* function, int line,
                                                         const char* format, ...);

}  // namespace zephyl::nn

#define QENN_ERROR_AS(name, ...) ::zephyl::nn::printError(name, __LINE__, __VA_ARGS__)
#define QENN_ERROR(...) QENN_ERROR_AS(__PRETTY_FUNCTION__, __VA_ARGS__)

// `return QENN_FAIL(Result::kUnsupported, "Error: ...");` prints the line and yields the code.
#define QENN_FAIL(result, ...) (QENN_ERROR(__VA_ARGS__), (result))

// Returns a failure to the caller.
#define QENN_TRY(expression)                                                                   \
  do {                                                                                         \
    if (const ::zephyl::nn::Result tried = (expression); tried != ::zephyl::nn::Result::kOk) { \
      return tried;                                                                            \
    }                                                                                          \
  } while (false)

// The same, and adds the caller's own line below the one that the callee printed.
#define QENN_TRY_OR_REPORT(expression, ...)                                                    \
  do {                                                                                         \
    if (const ::zephyl::nn::Result tried = (expression); tried != ::zephyl::nn::Result::kOk) { \
      return QENN_FAIL(tried, __VA_ARGS__);                                                    \
    }                                                                                          \
  } while (false)
