/*
 * Marks pixels of the second-to-last frame where both the image and its blend weight change
 * steeply, less the portrait area. The marking is done once, one level finer than the first
 * adjusted level, then smoothed and halved level by level, so every coarser map derives from the
 * one before it.
 */
#include "fusion/black_halo.h"

#include <cstdlib>

#include "fusion/mask_ops.h"
#include "imgcore/imgproc.h"
#include "imgcore/parallel.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kHaloLevel = kFirstAdjustedLevel - 1;
constexpr int kSteepImageGradient = 100;  // 8-bit levels
constexpr int kSteepWeightGradient = 40;
constexpr int kSmoothing = 5;

// The rows around one row of a plane.
struct Cross {
  Cross(const Mat& plane, int y)
      : above(plane.ptr<int16_t>(y - 1)),
        row(plane.ptr<int16_t>(y)),
        below(plane.ptr<int16_t>(y + 1)) {}

  // Sums the central differences across and down. Neighbours of 100 and 180 beside the pixel and
  // 90 and 120 above and below give 80 + 30 = 110.
  int gradient(int x) const {
    return std::abs(row[x + 1] - row[x - 1]) + std::abs(below[x] - above[x]);
  }

  const int16_t* above;
  const int16_t* row;
  const int16_t* below;
};

// The portrait with a soft margin around it.
Mat sparedArea(const Mat& portraitLevel, zvk::Size size) {
  // Without a portrait nothing is spared, and steep pixels keep the full 255.
  if (portraitLevel.empty()) return zeroMask(size);
  Mat area = portraitLevel.clone();
  binarise(area, 128);
  grow(area, 3);
  boxSmooth(area, kSmoothing);
  // Resizing comes last, so the margin is set in pixels of the coarser portrait level and roughly
  // doubles here.
  zvk::resize(area, area, size);
  return area;
}

}  // namespace

void calc_black_halo_region(const Mat& weights, const Mat& image, Mat& halo, const Mat& mask,
                            int bits) {
  halo.create(image.size(), zvk::k8UC1);
  // The loop writes only steep pixels and skips the border, so the rest must already be zero.
  halo.setTo(0);
  zvk::forEachRow(image.size(), [&](int y) {
    if (y == 0 || y == image.rows - 1) return;
    // The limits scale with the depth: 10 bits give 400 and 160. `bits` must be at least 8.
    const int imageLimit = kSteepImageGradient << (bits - 8);
    const int weightLimit = kSteepWeightGradient << (bits - 8);
    const Cross luma(image, y);
    const Cross weight(weights, y);
    const uint8_t* spared = mask.ptr(y);
    uint8_t* out = halo.ptr(y);
    for (int x = 1, end = image.cols - 1; x < end; ++x) {
      if (luma.gradient(x) > imageLimit && weight.gradient(x) > weightLimit)
        out[x] = 255 - spared[x];
    }
  });
}

Pyramid buildBlackHaloPyramid(const BlendPyramids& pyramids, int bits) {
  Pyramid halo(pyramids.levels());
  if (pyramids.levels() <= kFirstAdjustedLevel) return halo;

  // Needs at least two frames.
  const int reference = pyramids.frames() - 2;
  const Mat& image = pyramids.images[reference][kHaloLevel];
  calc_black_halo_region(pyramids.weights[reference][kHaloLevel], image, halo[kHaloLevel],
                         sparedArea(pyramids.portrait[kFirstAdjustedLevel], image.size()), bits);
  boxSmooth(halo[kHaloLevel], kSmoothing);
  for (int level = kHaloLevel + 1; level < pyramids.levels(); ++level) {
    zvk::pyrDown(halo[level - 1], halo[level]);
  }
  return halo;
}

}  // namespace zephyl
