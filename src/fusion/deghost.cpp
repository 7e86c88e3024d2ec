/*
 * Builds ghost masks from the largest difference, per pixel, between the reference and the frames
 * before it, thresholded by gain and cleaned up as connected regions. calc_ghost_area() does this
 * on halved maps; calc_ghost_area_pyramid() thresholds three levels and carries the marks from
 * coarse to fine. In both, cleanUpGhosts() fills the region table that highlightRegions() then
 * reads, so that order matters. The caller's masks are assigned last, enlarged to the thumbnails'
 * size.
 */
#include "fusion/deghost.h"

#include <algorithm>
#include <array>

#include "fusion/ghost_difference.h"
#include "fusion/ghost_regions.h"
#include "fusion/mask_ops.h"
#include "fusion/mode_settings.h"
#include "imgcore/imgproc.h"
#include "imgcore/numeric.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr float kHighGain = 128;
constexpr int kPyramidLevels = 3;
constexpr float kPyramidEvFloor = -4.0f;

using Levels = std::array<Mat, kPyramidLevels>;

int capped(float value, int cap) { return std::clamp(saturateCast<int>(value), 0, cap); }

int lowGainThreshold(float gain) { return capped(gain / 40 + 12, 20); }

// Steps at gains of 128 and 256 instead of rising smoothly: 80 gives 14, 150 gives 59, and from
// 256 on it is 100.
int singleScaleThreshold(float gain) {
  if (gain < kHighGain) return lowGainThreshold(gain);
  return gain < 2 * kHighGain ? capped(gain / 30 + 54, 60) : capped(gain / 30 + 94, 100);
}

// The reference counts as clipped above this level.
int singleScaleHighlightLevel(const ModeSettings& mode) {
  if (!mode.ghostHighlightLevelFollowsLux) return 254;
  // Integer division makes this a staircase: 249 up to an index of 310, 251 at 350, and 254 from
  // 410 on.
  return 249 + (std::clamp(GlobalLuxIndex, 310, 410) - 310) / 20;
}

Mat halved(const Mat& thumbnail) {
  Mat half;
  // The floor of 1 keeps a one-pixel side from becoming an empty image.
  zvk::resize(thumbnail, half, {std::max(thumbnail.cols / 2, 1), std::max(thumbnail.rows / 2, 1)},
              zvk::kInterArea);
  return half;
}

// Takes the target size because halving drops an odd column: a width of 101 becomes 50 and must
// return to 101, not 100.
Mat enlarged(const Mat& half, zvk::Size size) {
  Mat mask;
  zvk::resize(half, mask, size);
  return mask;
}

Mat doubled(const Mat& level) {
  Mat finer;
  zvk::pyrUp(level, finer);
  return finer;
}

// The mask of the regions for which isHighlight(region, its clipped pixels) holds.
template <class IsHighlight>
Mat highlightRegions(const CCL_Context& regions, const Mat& reference, int highlightLevel,
                     IsHighlight isHighlight) {
  Mat highlights = zeroMask(reference.size());
  for (const CCL_Region& region : regionsOf(regions)) {
    int clipped = 0;
    forEachPixelOf(regions, region,
                   [&](int x, int y) { clipped += reference.at<uint8_t>(y, x) > highlightLevel; });
    if (isHighlight(region, clipped)) paintRegion(regions, region, highlights, 255);
  }
  return highlights;
}

// The largest difference of any frame on each level, with the coarser levels' merged into it.
Levels pyramidDifferences(const std::vector<Mat>& plain, const std::vector<Mat>& matched,
                          const std::vector<Mat>& reference, const std::vector<float>& evs,
                          const std::vector<OvraRect>& crops, int frames) {
  Levels largest;
  for (int level = 0; level < kPyramidLevels; ++level)
    largest[level] = zeroMask(reference[level].size());

  for (int frame = frames - 1; frame >= 0; --frame) {
    if (evs[frame] < kPyramidEvFloor) continue;
    std::vector<Mat> matchedLevels;
    std::vector<Mat> plainLevels;
    zvk::buildPyramid(matched[frame], matchedLevels, kPyramidLevels - 1);
    zvk::buildPyramid(plain[frame], plainLevels, kPyramidLevels - 1);
    const OvraRect& full = crops[frame];
    for (int level = 0; level < kPyramidLevels; ++level) {
      // The crop is in thumbnail pixels, so it shrinks with the level: a left edge of 10 becomes
      // 5, then 2.
      const OvraRect crop{full.left >> level, full.top >> level, full.right >> level,
                          full.bottom >> level};
      maxMask(largest[level],
              get_diffMap2(matchedLevels[level], reference[level], plainLevels[level], crop));
    }
  }

  // Runs from coarse to fine, so that level 0 receives level 2 through level 1.
  for (int level = kPyramidLevels - 2; level >= 0; --level) {
    maxMask(largest[level], doubled(largest[level + 1]));
  }
  return largest;
}

// The union of a mask with whatever a soft one, at least as large, touches.
void maxMaskPyr(const Mat& mask, const Mat& soft) {
  maxMask(mask, soft);
  // Makes the soft border left by doubling count as fully marked, so the marks can widen on their
  // way down.
  binarise(mask);
}

struct GhostMarks {
  Mat sure;
  Mat faint;
};

// Thresholds the levels from coarse to fine, each taking in the marks of the one above.
GhostMarks markPyramid(const Levels& differences, const std::vector<Mat>& reference, float gain) {
  const int threshold = lowGainThreshold(gain);
  GhostMarks marks;
  marks.faint = get_hard_diffMap2(differences[0], reference[0], threshold, gain);
  // Growing by 1, eroding by 2 and growing by 1 is a closing followed by an opening: gaps are
  // filled before specks are removed.
  grow(marks.faint, 1);
  erode(marks.faint, 2);
  grow(marks.faint, 1);

  for (int level = kPyramidLevels - 1; level >= 0; --level) {
    // Taken before marks.sure is replaced. It is empty at the coarsest level alone, so level 0 can
    // use it below without a test.
    const Mat fromAbove = marks.sure.empty() ? Mat() : doubled(marks.sure);
    marks.sure = get_hard_diffMap1(differences[level], reference[level], threshold, gain);
    // Opened before the merge, so that marks from the coarser level are not worn away by it.
    openMask(marks.sure, 1);
    if (!fromAbove.empty()) maxMaskPyr(marks.sure, fromAbove);
    if (level == 0) maxMaskPyr(marks.faint, fromAbove);
  }
  return marks;
}

}  // namespace

Status calc_ghost_area(const std::vector<Mat>& matched, const std::vector<float>& evs,
                       const std::vector<OvraRect>& crops, Mat& ghostMask, Mat& highlightGhostMask,
                       int ref_id, float totalGain) {
  ZVK_ASSERT(ref_id >= 0);
  if (ref_id == 0) return kOk;
  const ModeSettings& mode = currentModeSettings();
  const Mat reference = halved(matched[ref_id]);

  const Mat largest = zeroMask(reference.size());
  for (int frame = ref_id - 1; frame >= 0; --frame) {
    if (evs[frame] < mode.ghostEvFloor) continue;
    maxMask(largest, halved(get_diffMap1(matched[frame], matched[ref_id], crops[frame])));
  }

  const auto marksAbove = [&](int threshold) {
    Mat marks = get_hard_diffMap(largest, reference, threshold);
    openMask(marks, 1);
    return marks;
  };
  // Lower thresholds mark more: a gain of 80 gives 14 for the ghosts, 11 for the likely and 8 for
  // the faint ones.
  const int threshold = singleScaleThreshold(totalGain);
  const Mat ghosts = marksAbove(threshold);
  const Mat likely = marksAbove(threshold - 3);
  closeMask(likely, 1);
  const Mat faint = marksAbove(threshold - 6);
  // Growing by 3 and eroding by 2 closes gaps and leaves the marks about one pixel wider.
  grow(faint, 3);
  erode(faint, 2);

  CCL_Context regions;
  ZEPHYL_TRY(cleanUpGhosts(ghosts, faint, likely, regions));

  const double leastShare = totalGain < kHighGain ? kHighlightShare : mode.highGainHighlightShare;
  const Mat highlights = highlightRegions(regions, reference, singleScaleHighlightLevel(mode),
                                          [&](const CCL_Region& region, int clipped) {
                                            const float share = static_cast<float>(clipped) /
                                                                static_cast<float>(region.area);
                                            logAt(kLogSteps, "fHightGhostRatio = %f", share);
                                            return share > leastShare;
                                          });

  // Assigned after the last step that can fail, so on an error the caller's masks are untouched.
  ghostMask = enlarged(ghosts, matched[0].size());
  highlightGhostMask = enlarged(highlights, matched[0].size());
  return kOk;
}

Status calc_ghost_area_pyramid(const std::vector<Mat>& plain, const std::vector<Mat>& matched,
                               const std::vector<float>& evs, const std::vector<OvraRect>& crops,
                               Mat& ghostMask, Mat& highlightGhostMask, int ref_id,
                               int* highlightPixels, float totalGain) {
  ZVK_ASSERT(ref_id >= 0);
  if (ref_id == 0) return kOk;

  std::vector<Mat> reference;
  zvk::buildPyramid(matched[ref_id], reference, kPyramidLevels - 1);
  const GhostMarks marks = markPyramid(
      pyramidDifferences(plain, matched, reference, evs, crops, ref_id), reference, totalGain);

  const Mat ghosts = halved(marks.sure);
  const Mat faint = halved(marks.faint);
  // Averaging while halving leaves grey edges; this turns them back into plain marks before the
  // region search.
  binarise(ghosts);
  binarise(faint);
  CCL_Context regions;
  ZEPHYL_TRY(cleanUpGhosts(ghosts, faint, /*likely=*/ghosts, regions));

  constexpr int kFewestClipped = 13;
  constexpr double kLeastShareOfBox = 0.01;
  const Mat highlights = highlightRegions(
      regions, halved(reference[0]), capped(totalGain / 50 + 240, 250),
      [&](const CCL_Region& region, int clipped) {
        // The bounds are inclusive, hence the + 1. The share is of the box, not of the region's
        // area: in a box of 50 by 40, 20 clipped pixels give 20 / 2001 and fail, while 21 pass.
        const int box = (region.right - region.left + 1) * (region.bottom - region.top + 1);
        const float share = static_cast<float>(clipped) / static_cast<float>(box + 1);
        if (clipped < kFewestClipped || share <= kLeastShareOfBox) return false;
        // Never zeroed here, so the caller must supply a starting value.
        if (highlightPixels != nullptr) *highlightPixels += region.area;
        return true;
      });

  ghostMask = enlarged(ghosts, matched[0].size());
  highlightGhostMask = enlarged(highlights, matched[0].size());
  return kOk;
}

}  // namespace zephyl
