// The pyramids of one Laplacian blend, shared by the blend and the adjustments of its collapse.
#pragma once

#include <vector>

#include "imgcore/mat.h"

namespace zephyl {

// Level k has the full size divided by 2^k, rounded up. A level that is not built is empty.
using Pyramid = std::vector<zvk::Mat>;

// The finest level that the collapse adjusts; finer ones only add their detail.
inline constexpr int kFirstAdjustedLevel = 3;

struct BlendPyramids {
  // Gaussian, one for each frame. Level 0 is the caller's and is only read.
  std::vector<Pyramid> images;
  std::vector<Pyramid> weights;

  // Laplacian below its top level, until the collapse replaces each level by its reconstruction.
  Pyramid fused;

  // 8-bit. The first two begin at the first adjusted level, the halo one level finer.
  Pyramid portrait;
  Pyramid sky;
  Pyramid halo;

  int frames() const { return static_cast<int>(images.size()); }
  int levels() const { return static_cast<int>(fused.size()); }
};

}  // namespace zephyl
