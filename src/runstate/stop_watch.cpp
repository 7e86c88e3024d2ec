/*
 * Measures laps between tick counts and sends each to an optional observer, to the log, or to
 * both. A watch fixes both choices when it is constructed, so changing the log level or the
 * observer later leaves it as it was. A Step logs its begin when constructed and its end when
 * destroyed, and then laps the watch it was given.
 */
#include "runstate/stop_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runstate/log.h"

namespace zephyl {
namespace {

std::atomic<LapObserver> installedObserver{nullptr};

}  // namespace

void observeLaps(LapObserver observer) { installedObserver.store(observer); }

StopWatch::StopWatch(const char* label) {
  verbose = stopWatchVerbose;
  observer = installedObserver.load();
  // vlap tests the same two members, so it never reads the start time and label left unset here.
  if (!verbose && !observer) return;
  lastTick = zvk::getTickCount();
  std::snprintf(name, sizeof name, "%s", label);
}

void StopWatch::lap(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vlap(format, arguments);
  va_end(arguments);
}

void StopWatch::vlap(const char* format, va_list arguments) {
  if (!verbose && !observer) return;
  const int64_t now = zvk::getTickCount();
  lapTicks = now - lastTick;
  totalTicks += lapTicks;
  lastTick = now;
  ++step;

  if (observer) {
    char lapText[sizeof message];
    // vsnprintf uses up the list it is given, and the log line below still needs the original.
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(lapText, sizeof lapText, format, copy);
    va_end(copy);
    observer(name, lapText, static_cast<double>(lapTicks) * msPerTick);
  }
  if (!verbose) return;
  constexpr int kLongestLine = 254;
  // snprintf returns the length it wanted, which can exceed what fits; the cap leaves a byte for
  // the terminator.
  const int header = std::min(format_header(), kLongestLine);
  std::vsnprintf(message + header, kLongestLine + 1 - header, format, arguments);
  zvk::printf(0, "%s", message);
}

int StopWatch::format_header() {
  return std::snprintf(message, sizeof message,
                       "%40s  step:%2d  total_perf:%11.6f  module_perf:%11.6f  module_name:", name,
                       static_cast<int>(step), static_cast<double>(totalTicks) * msPerTick,
                       static_cast<double>(lapTicks) * msPerTick);
}

Step::Step(const char* name) : name_(name) { logAt(kLogSteps, "%s begin", name); }

Step::Step(StopWatch& watch, const char* name, const char* lapName) : Step(name) {
  watch_ = &watch;
  lapName_ = lapName ? lapName : name;
}

Step::~Step() {
  if (code_) {
    logAt(kLogSteps, "%s end and return %d", name_, *code_);
  } else {
    logAt(kLogSteps, "%s end", name_);
  }
  if (watch_) watch_->lap("%s", lapName_);
}

}  // namespace zephyl
