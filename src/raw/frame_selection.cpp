/*
 * Scores each frame by the gradients of its downsampled gray image, then swaps a reference to the
 * front. Two of the three entry points go on to sort the other frames by blur and lower the
 * caller's count past the blurred tail; the list itself keeps its length. Scores sit in a vector
 * parallel to the frames, so both have to be swapped together until the blur values are computed.
 */
#include "raw/frame_selection.h"

#include <algorithm>
#include <span>
#include <vector>

#include "imgcore/parallel.h"
#include "raw/gradient_histogram.h"
#include "raw/previews.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

// A share of the best score among the others: if that is 1000, a score of 850 gives blur 0.15 and
// may be dropped, while 950 gives 0.05 and stays.
constexpr float kBlurThreshold = 0.1f;
constexpr int kAlwaysKept = 2;

struct RAWImageBlurItem {
  _tag_RAWImage frame;
  float blur;  // 0 for the sharpest frame beside the reference, 1 for one without texture
};

// The sum of all gradients, with the strongest counted twice.
std::vector<int64_t> measureSharpness(std::span<const _tag_RAWImage> frames,
                                      const faceInfo& faces) {
  const auto count = static_cast<int>(frames.size());
  std::vector<zvk::Mat> grays(count);
  for (int i = 0; i < count; ++i) RAWImage_G_downsample(frames[i], grays[i], 2);

  // Sized in advance, so each range writes only its own elements and needs no lock.
  std::vector<int64_t> topVar(count);
  const auto measure = [&](const zvk::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const zvk::Size size = grays[i].size();
      GradientHistogram histogram;
      histogram.count(grays[i], faces.lFaceNum > 0 ? faceSharpnessWindow(size, faces.pFaceRects[0])
                                                   : centralSharpnessWindow(size));
      topVar[i] = histogram.sum() + histogram.sumOfStrongest();
    }
  };
  zvk::parallel_for({0, count}, measure, count);
  return topVar;
}

// The earliest of equals wins.
int sharpestOfFirst(int k, const std::vector<int64_t>& topVar) {
  // A k of zero or less leaves an empty range, for which the result is index 0; a k beyond the
  // list means the whole list.
  const auto end = topVar.begin() + std::clamp<ptrdiff_t>(k, 0, std::ssize(topVar));
  return static_cast<int>(std::max_element(topVar.begin(), end) - topVar.begin());
}

void moveToFront(int index, Frames& frames, std::vector<int64_t>& topVar) {
  if (index == 0) return;
  std::swap(frames[0], frames[index]);
  std::swap(topVar[0], topVar[index]);
}

void logBlurValues(const std::vector<RAWImageBlurItem>& others) {
  const int total = static_cast<int>(others.size()) + 1;
  for (int i = 1; i < total; ++i) {
    logAt(kLogCalls, "input[%d/%d] address:%p blurvalue:%f", i, total, others[i - 1].frame.data,
          others[i - 1].blur);
  }
}

// Reorders the frames after the first, and returns them with their blur values.
std::vector<RAWImageBlurItem> orderByBlur(Frames& frames, const std::vector<int64_t>& topVar) {
  // The reference at index 0 is left out, so a much sharper reference does not make the others
  // count as blurred.
  int64_t maxAllTopVar = 0;
  for (size_t i = 1; i < frames.size(); ++i) maxAllTopVar = std::max(maxAllTopVar, topVar[i]);

  std::vector<RAWImageBlurItem> others;
  for (size_t i = 1; i < frames.size(); ++i) {
    ZVK_ASSERT(maxAllTopVar > topVar[i] || maxAllTopVar == topVar[i]);
    const auto shortfall = static_cast<float>(maxAllTopVar - topVar[i]);
    others.push_back(
        {frames[i], maxAllTopVar > 0 ? shortfall / static_cast<float>(maxAllTopVar) : 0});
  }
  logBlurValues(others);
  logAt(kLogCalls, "sort mfarray by blurratio");
  // Equally blurred frames keep their order. topVar is not sorted along, so from here on it no
  // longer matches the frames.
  std::ranges::stable_sort(others, {}, &RAWImageBlurItem::blur);
  for (size_t i = 1; i < frames.size(); ++i) frames[i] = others[i - 1].frame;
  logBlurValues(others);
  return others;
}

// With the reference at the front.
void rankOthers(Frames& frames, const std::vector<int64_t>& topVar, int keep, int& valid_framenum) {
  const auto mf_num = static_cast<int>(frames.size());
  const std::vector<RAWImageBlurItem> others = orderByBlur(frames, topVar);

  int num_kickoff = 0;
  // Goes from the most blurred frame forwards and can stop at the first acceptable one because the
  // list is sorted. The reference counts among those kept: with 6 frames and keep 3, only indices
  // 5, 4 and 3 can be dropped.
  for (int i = mf_num - 1; i >= std::max(kAlwaysKept, keep); --i) {
    const auto& [frame, blur] = others[i - 1];
    if (blur <= kBlurThreshold) break;
    logAt(kLogFailures,
          "input[%d/%d] frame address:%p has been checked blured,blurvalue:%f > blurthreshold:%f",
          i, mf_num, frame.data, blur, kBlurThreshold);
    ++num_kickoff;
    --valid_framenum;
  }
  // Holds only if valid_framenum came in as the number of frames.
  ZVK_ASSERT(valid_framenum + num_kickoff == mf_num);
}

// -1 when no frame has those samples.
int indexOf(const Frames& frames, const void* data) {
  const auto found = std::ranges::find(frames, data, &_tag_RAWImage::data);
  return found == frames.end() ? -1 : static_cast<int>(found - frames.begin());
}

}  // namespace

void select_frames(Frames& frames, int& valid_framenum, int k, int keep, int& ref_idx,
                   const faceInfo* faces) {
  std::vector<int64_t> topVar = measureSharpness(frames, *faces);
  ref_idx = sharpestOfFirst(k, topVar);
  moveToFront(ref_idx, frames, topVar);
  rankOthers(frames, topVar, keep, valid_framenum);
}

Status select_frames_ref(Frames& mfarray, const Frames& sorted, const Frames& input,
                         int& valid_framenum, int k, int keep, int& ref_out, const faceInfo* faces,
                         int ref_idx) {
  // This also turns away empty lists, so sorted[0] exists below.
  if (ref_idx < 0 || ref_idx >= std::ssize(sorted) || ref_idx >= std::ssize(input)) {
    ZEPHYL_LOG_BAD_ARGUMENT("ref < fnum");
    return kBadArgument;
  }
  std::vector<int64_t> topVar = measureSharpness(mfarray, *faces);
  ref_out = sharpestOfFirst(k, topVar);

  const void* named = input[ref_idx].data;
  // Frames are recognised by their data pointer. If the named one is not in sorted, sorted[0]
  // takes its place.
  const int index = indexOf(mfarray, sorted[std::max(indexOf(sorted, named), 0)].data);
  if (index < 0) {
    const auto count = static_cast<int>(mfarray.size());
    for (int i = 0; i < count; ++i) {
      logAt(kLogCalls, "MFArray[%d/%d] address:%p", i, count, mfarray[i].data);
    }
    logAt(kLogCalls, "RefIndex:[%d] address:%p", ref_idx, named);
    ZEPHYL_LOG_BAD_ARGUMENT("ref_idx frame is not in mfarray! please check ref_idx again\n");
    return kBadArgument;
  }
  ref_out = index;
  moveToFront(index, mfarray, topVar);
  rankOthers(mfarray, topVar, keep, valid_framenum);
  return kOk;
}

void select_frames_low(Frames& frames, const int& count, int k, int /*unused*/, int& ref_idx,
                       const faceInfo* faces) {
  // count must not exceed the number of frames. Scores for these alone are enough, as the swap
  // touches only index 0 and ref_idx.
  std::vector<int64_t> topVar = measureSharpness(std::span(frames).first(count), *faces);
  ref_idx = sharpestOfFirst(k, topVar);
  moveToFront(ref_idx, frames, topVar);
}

}  // namespace zephyl
