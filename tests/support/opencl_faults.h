// Makes OpenCL misbehave for the length of a scope, for every user of the loader.
//
//   ScopedMissingOpenCl missing;                                   // opening finds no driver
//   ScopedOpenClFailure<&opencl::EntryPoints::clFinish> failure;   // every clFinish fails
//   ScopedOpenClHook<&opencl::EntryPoints::clFlush> hook(          // watch or change calls
//       [&](auto driver, cl_command_queue queue) { ++flushes; return driver(queue); });
#pragma once

#include <climits>
#include <functional>
#include <tuple>
#include <utility>

#include "platform/opencl_loader.h"

namespace zephyl::test {

// Has the loader look for other files. A driver that is already open stays open.
class ScopedOpenClLibraries {
 public:
  explicit ScopedOpenClLibraries(const opencl::LibraryNames& names)
      : saved_(std::exchange(opencl::libraryNames(), names)) {}
  ~ScopedOpenClLibraries() { opencl::libraryNames() = saved_; }
  ScopedOpenClLibraries(const ScopedOpenClLibraries&) = delete;
  ScopedOpenClLibraries& operator=(const ScopedOpenClLibraries&) = delete;

 private:
  opencl::LibraryNames saved_;
};

class ScopedMissingOpenCl : ScopedOpenClLibraries {
 public:
  ScopedMissingOpenCl() : ScopedOpenClLibraries({"absent.so", "absent.so", "absent.so"}) {}
};

template <auto Slot, typename Function = std::remove_cvref_t<decltype(opencl::EntryPoints().*Slot)>>
class ScopedOpenClHook;

// Sends the calls of one entry point to a function that also gets the driver's. One at a time for
// each entry point.
template <auto Slot, typename Result, typename... Args>
class ScopedOpenClHook<Slot, Result (*)(Args...)> {
 public:
  using Driver = Result (*)(Args...);

  explicit ScopedOpenClHook(std::function<Result(Driver, Args...)> hook) : hook_(std::move(hook)) {
    active_ = this;
    opencl::Interceptor<Slot>::function = [](Driver driver, Args... args) {
      return active_->hook_(driver, args...);
    };
  }
  ~ScopedOpenClHook() {
    opencl::Interceptor<Slot>::function = nullptr;
    active_ = nullptr;
  }
  ScopedOpenClHook(const ScopedOpenClHook&) = delete;
  ScopedOpenClHook& operator=(const ScopedOpenClHook&) = delete;

 private:
  static inline ScopedOpenClHook* active_ = nullptr;
  std::function<Result(Driver, Args...)> hook_;
};

// Lets `successes` calls through, then fails `failures` calls as a driver would: the error is the
// result, or goes to the error parameter beside a null result.
template <auto Slot>
class ScopedOpenClFailure {
 public:
  explicit ScopedOpenClFailure(cl_int error = CL_OUT_OF_RESOURCES, int successes = 0,
                               int failures = INT_MAX)
      : hook_([=, this](auto driver, auto... args) {
          const int call = calls_++;
          if (call < successes || call - successes >= failures) return driver(args...);
          return fail<decltype(driver(args...))>(error, args...);
        }) {}

  int calls() const { return calls_; }

 private:
  template <typename Result, typename... Args>
  static Result fail(cl_int error, Args... args) {
    if constexpr (std::is_same_v<Result, cl_int>) {
      return error;
    } else {
      auto last = std::get<sizeof...(Args) - 1>(std::tuple(args...));
      if constexpr (std::is_same_v<decltype(last), cl_int*>) {
        if (last != nullptr) *last = error;
      }
      return Result();
    }
  }

  int calls_ = 0;
  ScopedOpenClHook<Slot> hook_;
};

}  // namespace zephyl::test
