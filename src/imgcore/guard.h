// The fence that keeps exceptions of the standard library and of OpenCV from leaving an export or a
// thread.
#pragma once

#include <exception>
#include <new>

#include "imgcore/error.h"
#include "imgcore/status.h"
#include "platform/android_log.h"

namespace zephyl {

// The work's own result; kOutOfMemory or kFailed, with a log line, if it throws.
template <typename Work>
auto guarded(const Work& work) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& error) {
    __android_log_print(ANDROID_LOG_ERROR, zvk::kLogTag, "exception: %s", error.what());
    return dynamic_cast<const std::bad_alloc*>(&error) ? kOutOfMemory : kFailed;
  }
}

}  // namespace zephyl
