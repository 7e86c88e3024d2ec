/*
 * Works on masks through their shared pixels: the handles are const, but the data behind them is
 * overwritten. Opening and closing are the two orders of the same erode and grow steps, and
 * smoothing falls back on a padded copy when the plane is too small for the filter.
 */
#include "fusion/mask_ops.h"

#include <algorithm>
#include <span>

#include "imgcore/imgproc.h"
#include "imgcore/mask_morphology.h"
#include "imgcore/parallel.h"

namespace zephyl {

using zvk::Mat;

Mat zeroMask(zvk::Size size) {
  Mat mask(size, zvk::k8UC1);
  mask.setTo(0);
  return mask;
}

void maxMask(const Mat& destination, const Mat& source) {
  zvk::forEachRow(destination.size(), [&](int y) {
    uint8_t* row = destination.ptr(y);
    std::transform(row, row + destination.cols, source.ptr(y), row,
                   [](uint8_t a, uint8_t b) { return std::max(a, b); });
  });
}

void binarise(const Mat& mask, int threshold) {
  for (int y = 0; y < mask.rows; ++y) {
    for (uint8_t& value : std::span(mask.ptr(y), mask.cols)) value = value > threshold ? 255 : 0;
  }
}

void erode(const Mat& mask, int pixels) {
  if (mask.rows >= 2 && mask.cols >= 2)
    MaskErode(mask.data, mask.step, mask.cols, mask.rows, pixels);
}

void grow(const Mat& mask, int pixels) {
  if (mask.rows >= 2 && mask.cols >= 2)
    MaskGrow(mask.data, mask.step, mask.cols, mask.rows, pixels);
}

// A speck that erosion removes has nothing left to grow back from, while larger areas regain
// roughly their extent.
void openMask(const Mat& mask, int pixels) {
  erode(mask, pixels);
  grow(mask, pixels);
}

void closeMask(const Mat& mask, int pixels) {
  grow(mask, pixels);
  erode(mask, pixels);
}

void boxSmooth(const Mat& plane, int side) {
  // A second handle on the same pixels, so that the filter's output lands in the plane itself.
  Mat result = plane;
  if (side < plane.rows && side < plane.cols) {
    zvk::boxFilter(plane, result, -1, {side, side});
    return;
  }
  // The filter wants an image larger than its window: lay out the border that it would reflect.
  Mat padded;
  // A 5 x 5 plane with a window of 17 becomes 39 x 39, which the filter accepts. The crop below
  // starts at the border's width and so returns the original area.
  zvk::copyMakeBorder(plane, padded, side, side, side, side);
  zvk::boxFilter(padded, padded, -1, {side, side});
  Mat(padded, {side, side, plane.cols, plane.rows}).copyTo(result);
}

}  // namespace zephyl
