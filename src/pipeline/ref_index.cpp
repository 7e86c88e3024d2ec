// The base-frame choice, made before a capture is processed.
#include "pipeline/burst_order.h"
#include "pipeline/duskweave.h"
#include "raw/frame_selection.h"
#include "runstate/log.h"

namespace zephyl {

// Sorts a copy, so the caller's order survives for the returned index. The result is 0 when there
// is no main exposure.
int Duskweave_RefIndex(const Frames* frames, const faceInfo* faces) {
  StopWatch watch("selectrefindex");
  Frames sorted = *frames;
  reverseAndSort(sorted, watch);
  calculateRealEv(sorted, watch);
  const ExposureLevels levels = countLevels(sorted);

  int result = 0;
  if (levels.mainCount > 0) {
    Frames burst(sorted.end() - levels.mainCount, sorted.end());
    int count = levels.mainCount;
    int chosen = 0;
    const int k = baseCandidateCount(levels.mainCount, *faces);
    select_frames(burst, count, k, levels.mainCount, chosen, faces);
    watch.lap("select_frames");
    // Selection leaves the base frame first in burst; its data pointer identifies it in the
    // caller's list, as the sort has changed the positions.
    for (size_t i = 0; i < frames->size(); ++i) {
      if ((*frames)[i].data == burst.front().data) result = static_cast<int>(i);
    }
  }
  logAt(kLogCalls, "Duskweave_RefIndex %d", result);
  return result;
}

}  // namespace zephyl
