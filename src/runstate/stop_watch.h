// Timing and logging the steps of a function.
//
//   StopWatch watch("bgr_dro -||");
//   runStep(watch, "downsample", [&] { downsample(image); });
//   ZEPHYL_TRY(runStep(watch, "segment", [&] { return segment(image); }));
//
// Below log level 2 all of this costs a comparison.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "imgcore/error.h"

namespace zephyl {

// Receives every lap of every watch made while it is installed, besides the log: the watch's label,
// the lap's text and its time in milliseconds. It is called from the thread that laps, so it must
// be safe to call from several threads at once. A benchmark installs one to tabulate the stages.
using LapObserver = void (*)(const char* watch, const char* lap, double milliseconds);

// Installs the observer for watches made from now on; nullptr removes it.
void observeLaps(LapObserver observer);

// Prints one line for every lap: its number, the time since construction and the lap's own time, in
// milliseconds. A label ends in " -|", with one more bar for each level of nesting.
class StopWatch {
 public:
  StopWatch() = default;  // never prints
  explicit StopWatch(const char* label);

  [[gnu::format(printf, 2, 3)]] void lap(const char* format, ...);
  void vlap(const char* format, va_list arguments);

 private:
  int format_header();

  double msPerTick = 1000 / zvk::getTickFrequency();
  int64_t totalTicks = 0;
  int64_t lastTick = 0;
  int64_t lapTicks = 0;
  uint32_t step = 0;
  bool verbose = false;
  LapObserver observer = nullptr;
  char name[120] = {};
  char message[256] = {};
};

// One step: "<name> begin" now; at the end of the scope "<name> end" and, with a watch, a lap under
// the same name or under `lapName`.
class [[nodiscard]] Step {
 public:
  explicit Step(const char* name);
  Step(StopWatch& watch, const char* name, const char* lapName = nullptr);
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  ~Step();

  // Makes the last line "<name> end and return <code>", and hands the code on.
  template <typename Code>
  Code returns(Code code) {
    code_ = static_cast<int>(code);
    return code;
  }

  // Does the step's work; a result is reported as by returns().
  template <typename Work>
  auto run(const Work& work) {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
    } else {
      return returns(work());
    }
  }

 private:
  const char* name_;
  StopWatch* watch_ = nullptr;
  const char* lapName_ = nullptr;
  std::optional<int> code_;
};

// A step that is one call.
template <typename Work>
auto runStep(StopWatch& watch, const char* name, const Work& work) {
  return Step(watch, name).run(work);
}

// The same without a lap.
template <typename Work>
auto runStep(const char* name, const Work& work) {
  return Step(name).run(work);
}

}  // namespace zephyl
