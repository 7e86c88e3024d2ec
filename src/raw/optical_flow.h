// Following one point from the reference into a frame: Lucas-Kanade steps of whole pixels on the
// coarse levels of a pyramid, then of sixteenths at full size.
#pragma once

#include <optional>

#include "raw/track_image.h"

namespace zephyl {

inline constexpr int kSubpixelBits = 4;
inline constexpr int kSubpixels = 1 << kSubpixelBits;

// Where the night pipeline and the burst merge library give a point up a little differently.
struct FlowRules {
  // A point may end one row nearer to the bottom edge than it may come to the right one.
  bool allowsExtraRow;
  // The limit on the fine move counts whole pixels rounded down, not towards zero.
  bool floorsMoves;
};

struct FlowImages {
  const GrayPyramid& reference;
  const GradientPyramid& gradients;  // of the reference
  const GrayPyramid& frame;
  int levels;
};

struct Displacement {
  int x = 0;
  int y = 0;
};

// The means of the gradients' products over the window of `radius` pixels each way around (x, y),
// clipped to the plane.
struct GradientTensor {
  double xx, xy, yy;
};
GradientTensor calcHessianMatrix(const Gradients& gradients, int x, int y, int radius);

// How far the reference's pixel (x, y) has moved, in sixteenths; nothing when it is no corner,
// comes too near an edge or runs away. The window reaches `radius` pixels each way.
std::optional<Displacement> calcOnePointOffsetXY(const FlowImages& images, int x, int y, int radius,
                                                 FlowRules rules);

}  // namespace zephyl
