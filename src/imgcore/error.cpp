/*
 * Turns error codes into text, writes log lines, reads the clock and ends the process on a failed
 * check. Ordinary messages are formatted first and then written to both outputs under one mutex.
 * The assertion and error handlers write their line without taking that mutex, so they can still
 * report while it is held, and then abort.
 */
#include "imgcore/error.h"

#include <ctime>
#include <iterator>

#include "imgcore/message.h"

namespace zvk {
namespace {

constexpr int kFirstErrorCode = -1000;
// The position is the code: the index is code + 1000, so -976 finds entry 24, the unsupported
// format. An entry inserted or moved would shift the texts of the codes after it.
constexpr const char* kErrorTexts[] = {
    "Unspecified error",
    "Internal error",
    "Insufficient memory",
    "Bad argument",
    "Iterations do not converge",
    "Invalid structure header",
    "Image offset is wrong",
    "Incorrect size of input array",
    "Image step is wrong",
    "Input image depth is not supported by function",
    "Bad number of channels",
    "Bad data pointer",
    "Bad alignment",
    "Bad callback function",
    "Null pointer",
    "Division by zero occurred",
    "In-place operation is not supported",
    "Requested object was not found",
    "Formats of input arguments do not match",
    "Sizes of input arguments do not match",
    "One of arguments' values is out of range",
    "Bad flag (parameter or structure field)",
    "Bad type of mask argument",
    "Not supported",
    "Unsupported format or combination of formats",
    "The function/feature is not implemented",
    "Memory block has been corrupted",
    "Assertion failed",
    "Bad invoke logic",
    "Operation failed",
    "Not found",
    "Parsing error",
    "IO error",
    "OpenCL initialization error",
    "GPU API call error",
    "Selected device doesn't support double",
    "OpenGL API call error",
};

}  // namespace

const char* errorStr(int code) {
  if (code == 0) return "No Error";
  if (code >= kFirstErrorCode && code < kFirstErrorCode + std::ssize(kErrorTexts)) {
    return kErrorTexts[code - kFirstErrorCode];
  }
  // Static so that the pointer outlives the call; the next unknown code overwrites the text. A
  // code of 7 reads "Unknown status code 7".
  static char unknown[256];
  std::snprintf(unknown, sizeof unknown, "Unknown %s code %d", code < 0 ? "error" : "status", code);
  return unknown;
}

std::mutex& logMutex() {
  // Made on first use, so that code running during static initialisation can already lock it.
  static std::mutex mutex;
  return mutex;
}

void printf(int flags, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const zephyl::Message message(format, arguments);
  va_end(arguments);
  // Tested before the lock is taken, so a fatal message does not wait for another thread's line.
  if (flags & kPrintFatal) zephyl::abortWithMessage(kLogTag, message.text);

  // One lock spans both writes, which keeps the lines in the same order on standard output and in
  // the log.
  std::lock_guard lock(logMutex());
  std::printf("\033[0;35m%s\033[m\n", message.text);  // in magenta
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s", message.text);
}

int64_t getTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The 64-bit factor widens the product: in 32 bits it would overflow after 2 seconds.
  return now.tv_sec * int64_t{1'000'000'000} + now.tv_nsec;
}

void assertionFailed(const char* expression, const char* function, const char* file, int line) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Assert occurs: %s, at %s:%s:%d: ", expression,
                      function, file, line);
  std::abort();
}

void fatalError(int code, const char* message, const char* function, const char* file, int line) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Error occurs (%s) at %s:%s:%d: %s",
                      errorStr(code), function, file, line, message);
  std::abort();
}

}  // namespace zvk
