/*
 * Scores each pixel by how far one colour channel outweighs the other two, less a fixed margin.
 * Negative scores saturate to 0, so neutral pixels vanish. The blue map is also scaled by
 * brightness and smoothed, while the red one is dimmed outside its larger connected areas.
 */
#include "fusion/colour_masks.h"

#include <algorithm>

#include "fusion/ghost_regions.h"
#include "fusion/mask_ops.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kBlueMargin = 10;
constexpr int kBlueBlackLevel = 16;
constexpr int kRedMargin = 32;
constexpr int kFaintRed = 8;
constexpr int kSmallestRedArea = 160;

}  // namespace

void calc_blue_weight(const Mat& bgr, const Mat& gray, Mat& out) {
  out.create(bgr.size(), zvk::k8UC1);
  zvk::forEachRow(bgr.size(), [&](int y) {
    const uint8_t* pixel = bgr.ptr(y);
    const uint8_t* levels = gray.ptr(y);
    uint8_t* __restrict row = out.ptr(y);
    for (int x = 0, width = bgr.cols; x < width; ++x, pixel += 3) {
      // For B 120, G and R 100 and a gray of 116, the excess is 30 and the result (100 * 30) >> 4
      // = 187.
      const int excess = 2 * pixel[0] - pixel[1] - pixel[2] - kBlueMargin;
      row[x] = saturateCast<uint8_t>((std::max(levels[x] - kBlueBlackLevel, 0) * excess) >> 4);
    }
  });
  boxSmooth(out, 3);
}

Status calc_red_mask(const Mat& bgr, Mat& out, int strength) {
  out.create(bgr.size(), zvk::k8UC1);
  zvk::forEachRow(bgr.size(), [&](int y) {
    const float factor = static_cast<float>(strength) / 10;
    const uint8_t* pixel = bgr.ptr(y);
    uint8_t* __restrict row = out.ptr(y);
    for (int x = 0, width = bgr.cols; x < width; ++x, pixel += 3) {
      const int excess = ((3 * pixel[2]) >> 1) - pixel[1] - pixel[0] - kRedMargin;
      row[x] = saturateCast<uint8_t>(factor * static_cast<float>(excess));
    }
  });

  // A copy, because the clean-up reshapes it while `out` must keep its soft values for the last
  // step, where 200 outside an area becomes 160.
  const Mat areas = out.clone();
  binarise(areas, kFaintRed);
  openMask(areas, 2);
  ZEPHYL_TRY(removeSmallRegions(areas, kSmallestRedArea));
  for (int y = 0; y < out.rows; ++y) {
    std::transform(
        out.ptr(y), out.ptr(y) + out.cols, areas.ptr(y), out.ptr(y),
        [](uint8_t red, uint8_t inArea) -> uint8_t { return inArea ? red : red * 4 / 5; });
  }
  return kOk;
}

}  // namespace zephyl
