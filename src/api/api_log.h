// The log of the exports, which is apart from the pipeline's and has only two levels: off and on.
#pragma once

#include <cstdint>

#include "imgcore/status.h"

namespace zephyl {

// Returns the level now in force: min(level, 1). Lines appear at 1.
int32_t setApiLogLevel(int32_t level);

[[gnu::format(printf, 1, 2)]] void apiLog(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void apiLogAlways(const char* format, ...);

// Says, at any level, why the caller's input cannot be used, and returns kBadArgument.
[[gnu::format(printf, 1, 2), nodiscard]] Status refuse(const char* format, ...);

// Logs the begin of a function, or of a block inside one, now and its duration at the end of the
// scope. The two kinds differ only in the text of their lines.
class [[nodiscard]] PerfTimer {
 public:
  enum Kind { kFunction, kBlock };

  explicit PerfTimer(const char* name, Kind kind = kFunction);
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;
  ~PerfTimer();

 private:
  const char* name_;
  Kind kind_;
  int64_t startMs_;
};

class [[nodiscard]] BlockTimer : public PerfTimer {
 public:
  explicit BlockTimer(const char* label) : PerfTimer(label, kBlock) {}
};

template <typename Work>
auto timeBlock(const char* label, const Work& work) {
  const BlockTimer timer(label);
  return work();
}

}  // namespace zephyl
