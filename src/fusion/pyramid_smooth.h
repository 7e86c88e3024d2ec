// The low-pass of the dynamic-range module: a pyramid of 2 x 2 means, rebuilt so that each step
// towards full size keeps less of its own samples. The result is a smooth base layer with the
// mean of the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imgcore/status.h"

namespace zephyl {

// Signed 16-bit samples without row padding.
struct DensePlane {
  int16_t* data = nullptr;
  int width = 0;
  int height = 0;

  size_t size() const { return static_cast<size_t>(width) * height; }
  int16_t* row(int y) const { return data + static_cast<size_t>(y) * width; }
  std::span<int16_t> samples() const { return {data, size()}; }
};

// The mean of the row means, each division truncating.
int meanOfRows(DensePlane plane);

// Writes the 2 x 2 means of src and returns their mean. An odd last row or column is dropped and
// made up for by an offset. Does nothing and returns 0 for a null plane, or a dst larger than half
// of src.
double DRO_Downsample2x(DensePlane src, DensePlane dst);

// out = coarseWeight * (coarse, smoothed and doubled in size) + fineWeight * fine. `out` has the
// size of `fine` and may be the same plane. Needs 6 * (coarse.width + 4) samples of scratch, and
// does nothing when a plane or the scratch is null.
void DRO_PyramidUpBlend(DensePlane coarse, DensePlane fine, DensePlane out, int16_t* scratch,
                        double coarseWeight, double fineWeight);

// Samples of scratch that always suffice for DRO_PyramidSmooth.
size_t pyramidSmoothScratchSize(int width, int height);

// dst has the size of src, at least 2 x 2, and may be the same plane. Returns 0, 2 for a null or
// smaller plane, or 4 when the scratch runs out; dst is then unchanged.
[[nodiscard]] Status DRO_PyramidSmooth(DensePlane src, DensePlane dst, std::span<int16_t> scratch);

}  // namespace zephyl
