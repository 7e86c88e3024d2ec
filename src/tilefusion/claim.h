// The two ways in which the tile fusion's stages share items among the pool's threads.
#pragma once

#include <algorithm>

#include "imgcore/zq_parallel.h"

namespace zephyl {

// body(item), one item at a time.
template <typename Body>
void claimEach(zq::Range items, const Body& body) {
  zq::parallel_for(items, [&](std::atomic<int>& next, int end) {
    for (int item; (item = next++) < end;) body(item);
  });
}

// body(run) over [0, count), in runs that shrink to `shortest` as the items are used up.
template <typename Body>
void claimRuns(int count, int shortest, const Body& body) {
  zq::parallel_for({0, count}, [&](std::atomic<int>& next, int end) {
    while (next < end) {
      const int length = std::max((end - next) / 16, shortest);
      const int start = next.fetch_add(length);
      if (start < end) body(zq::Range{start, std::min(start + length, end)});
    }
  });
}

}  // namespace zephyl
