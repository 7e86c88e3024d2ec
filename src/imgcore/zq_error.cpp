/*
 * Turns error codes into text, prints messages and ends the process on an error. error looks its
 * code up with errorStr and passes the result, with the fatal flag set, to this namespace's own
 * printf, which an unqualified call finds ahead of the C one.
 */
#include "imgcore/zq_error.h"

#include "imgcore/message.h"

namespace zq {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0, "No Error"},
    {-1, "Backtrace"},
    {-2, "Unspecified error"},
    {-3, "Internal error"},
    {-4, "Insufficient memory"},
    {-5, "Bad argument"},
    {-7, "Iterations do not converge"},
    {-8, "Autotrace call"},
    {-13, "Image step is wrong"},
    {-15, "Bad number of chs"},
    {-17, "Input image depth is not supported by function"},
    {-24, "Input COI is not supported"},
    {-27, "Null pointer"},
    {-201, "Incorrect size of input array"},
    {-202, "Division by zero occurred"},
    {-203, "Inplace operation is not supported"},
    {-204, "Requested object was not found"},
    {-205, "Formats of input arguments do not match_layer"},
    {-206, "Bad flag (parameter or structure field)"},
    {-207, "Bad parameter of type CvPoint"},
    {-208, "Bad type of mask argument"},
    {-209, "Sizes of input arguments do not match_layer"},
    {-210, "Unsupported format or combination of formats"},
    {-211, "One of arguments' values is out of range"},
    {-212, "Parsing error"},
    {-213, "The function/feature is not implemented"},
    {-214, "Memory block has been corrupted"},
    {-215, "Assertion failed"},
    {-216, "No CUDA support"},
    {-217, "Gpu API call"},
    {-218, "No OpenGL support"},
    {-219, "OpenGL API call"},
};

}  // namespace

const char* errorStr(int code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  // One buffer serves all calls, so the text for -6, say, lasts only until the next code without
  // an entry.
  static char unknown[256];
  std::snprintf(unknown, sizeof unknown, "Unknown error code %d", code);
  return unknown;
}

void printf(int flags, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Formatted here, so that the argument list can be closed at once and both outputs below show
  // the same text.
  const zephyl::Message message(format, arguments);
  va_end(arguments);
  if (flags & kPrintFatal) zephyl::abortWithMessage("zq::error", message.text);

  std::fputs(message.text, stdout);
  // Passed through "%s", so that percent signs in the text are not read as a format.
  __android_log_print(ANDROID_LOG_INFO, "zq::printf", "%s", message.text);
}

void error(int code, const char* message, const char* function, const char* file, int line) {
  printf(kPrintFatal, "Error %s (%d): (%s) in %s, file %s, line %d\n", errorStr(code), code,
         message, function, file, line);
  // Ends the process even if printf comes back, so error itself never returns.
  std::abort();
}

}  // namespace zq
