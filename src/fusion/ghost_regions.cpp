/*
 * Cleans a ghost mask by alternating morphology with region labelling. cleanUpGhosts drives the
 * steps, and their order matters because each labelling describes the mask only as it stood at
 * that moment. When a step fails the mask stays as the steps before it left it.
 */
#include "fusion/ghost_regions.h"

#include <bitset>

#include "fusion/mask_ops.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kSmallestSeed = 16;
constexpr int kSmallestGhost = 64;
constexpr int kLargeSeed = 64;

}  // namespace

Status labelMask(const Mat& mask, CCL_Context& regions) {
  // The set-up takes its size from the first mask, so a context can be reused only for masks of
  // that size.
  if (!regions.labels) {
    ZEPHYL_TRY(
        CCL_Init(nullptr, &regions, 0, 0, mask.cols, mask.rows, mask.step, mask.rows, kMaxRegions));
  }
  return CCL_Label(nullptr, &regions, mask.data, 8, 255, true) < 0 ? kOutOfMemory : kOk;
}

void paintRegion(const CCL_Context& regions, const CCL_Region& region, const Mat& mask,
                 uint8_t value) {
  forEachPixelOf(regions, region, [&](int x, int y) { mask.at<uint8_t>(y, x) = value; });
}

Status removeSmallRegions(const Mat& mask, int minimum) {
  CCL_Context regions;
  ZEPHYL_TRY(labelMask(mask, regions));
  for (const CCL_Region& region : regionsOf(regions)) {
    if (region.area < minimum) paintRegion(regions, region, mask, 0);
  }
  return kOk;
}

void addTouchingRegions(const CCL_Context& seeds, const Mat& mask, const CCL_Context& candidates,
                        bool requireLarge) {
  // A region's label is its id plus 1, so bit 0 belongs to no candidate and is not read below.
  std::bitset<kMaxRegions> touched;  // by label
  for (const CCL_Region& seed : regionsOf(seeds)) {
    if (requireLarge && seed.area < kLargeSeed) continue;
    forEachPixelOf(seeds, seed, [&](int x, int y) {
      touched[candidates.labels[static_cast<size_t>(y) * candidates.w + x]] = true;
    });
  }

  // Growing all the regions together gives what growing each would.
  const Mat added = zeroMask(mask.size());
  for (const CCL_Region& candidate : regionsOf(candidates)) {
    if (touched[candidate.id + 1]) paintRegion(candidates, candidate, added, 255);
  }
  grow(added, 2);
  maxMask(Mat(mask, {0, 0, mask.cols, mask.rows - 1}), added);
}

Status cleanUpGhosts(const Mat& ghosts, const Mat& faint, const Mat& likely, CCL_Context& regions) {
  closeMask(ghosts, 1);
  ZEPHYL_TRY(removeSmallRegions(ghosts, kSmallestSeed));
  ZEPHYL_TRY(labelMask(ghosts, regions));

  CCL_Context candidates;
  ZEPHYL_TRY(labelMask(faint, candidates));
  addTouchingRegions(regions, ghosts, candidates, /*requireLarge=*/true);
  // `regions` still holds the seeds from before the first call, so what came in from `faint` does
  // not act as a seed here. If `likely` is `ghosts`, though, this labelling already includes it.
  ZEPHYL_TRY(labelMask(likely, candidates));
  addTouchingRegions(regions, ghosts, candidates, /*requireLarge=*/false);

  // Eroding first drops thin remnants, which the wider growth would otherwise enlarge.
  erode(ghosts, 1);
  grow(ghosts, 3);
  ZEPHYL_TRY(removeSmallRegions(ghosts, kSmallestGhost));
  ZEPHYL_TRY(CCL_FillHoles(nullptr, &regions, ghosts.data, static_cast<int>(ghosts.total() / 8)));
  // Removal and filling have changed the mask, so the caller's labelling is renewed.
  return labelMask(ghosts, regions);
}

}  // namespace zephyl
