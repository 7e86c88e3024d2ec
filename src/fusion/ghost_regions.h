// The clean-up that turns thresholded differences into whole ghost regions, for both detectors.
// Masks are 0 or 255, of one size and without row padding. Each Status is 0, or 4 without memory.
#pragma once

#include "fusion/labeller.h"
#include "imgcore/mat.h"

namespace zephyl {

// Labels the 8-connected regions of a mask, setting the context up on its first use.
[[nodiscard]] Status labelMask(const zvk::Mat& mask, CCL_Context& regions);

// Labels the mask and erases every region of fewer than `minimum` pixels.
[[nodiscard]] Status removeSmallRegions(const zvk::Mat& mask, int minimum);

// Adds to the mask, with a margin of 2, every candidate region that overlaps a seed region. With
// `requireLarge` only seeds of 64 pixels or more count. The last row is never added to.
void addTouchingRegions(const CCL_Context& seeds, const zvk::Mat& mask,
                        const CCL_Context& candidates, bool requireLarge);

// Hysteresis: `ghosts`, the sure differences, loses its specks and takes in the regions of `faint`
// that its large regions touch and those of `likely` that any touch. It is then widened, loses its
// small regions and has its holes filled. `likely` may be `ghosts` itself, as it is by then.
// `regions` receives the labelling of the result.
[[nodiscard]] Status cleanUpGhosts(const zvk::Mat& ghosts, const zvk::Mat& faint,
                                   const zvk::Mat& likely, CCL_Context& regions);

// Sets a region's pixels in a mask.
void paintRegion(const CCL_Context& regions, const CCL_Region& region, const zvk::Mat& mask,
                 uint8_t value);

}  // namespace zephyl
