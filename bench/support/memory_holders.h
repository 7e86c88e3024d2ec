// Who holds the resident memory at the high-water mark of some work: the library's large blocks
// (its heap's mapped blocks and the blocks of its memory managers' regions), grouped by the call
// chain that made them, with the pages of each that were resident at that moment.
#pragma once

#include <string>
#include <vector>

#include "support/measure.h"

namespace zephyl::bench {

struct Holder {
  std::string madeBy;  // the first calls of the chain that are not the allocators themselves
  int blocks = 0;
  double megabytes = 0;  // resident
};

struct PeakHolders {
  double residentMegabytes = 0;  // the process's resident size at the sampled peak
  std::vector<Holder> holders;   // the largest first
};

// Watches the library's blocks from now on, so that blocks made before the work are known too.
void watchBlocks();

// Samples the resident size every millisecond while the work runs and notes, at each new height,
// what every live block holds resident. Call watchBlocks first.
PeakHolders holdersAtPeak(const Work& work);

// Stops watching.
void stopWatchingBlocks();

}  // namespace zephyl::bench
