/*
 * Applies bilinear gains to a mosaic in 12-bit fixed point, splitting the interpolation in two.
 * SorvaneLensShading checks the sizes and stretches each table across the half width once;
 * SorvaneLscBody then blends neighbouring table rows for each half row, in parallel. A half row
 * covers two image rows of its own, so threads never write the same sample.
 */
#include "tilefusion/lens_shading.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "imgcore/zq_error.h"
#include "imgcore/zq_parallel.h"

namespace zephyl {
namespace {

constexpr int kGainBits = 12;
constexpr int kUnity = 1 << kGainBits;

// Each row of a table at the width of a half plane, in fixed point.
zq::Mat SorvaneLscResample(const cv::Mat_<float>& table, int hcols) {
  cv::Mat_<int16_t> gains(table.rows, hcols);
  for (int x = 0; x < hcols; ++x) {
    const float u =
        static_cast<float>(x) * static_cast<float>(table.cols - 1) / static_cast<float>(hcols - 1);
    // At the last column u equals table.cols - 1; holding i one lower makes the fraction 1 and
    // keeps i + 1 inside the table.
    const int i = std::min(static_cast<int>(u), table.cols - 2);
    const float fraction = u - static_cast<float>(i);
    for (int y = 0; y < table.rows; ++y) {
      // A gain of 1.5 is stored as 6144. Gains saturate at 32767, just under 8.
      gains(y, x) = saturateCast<int16_t>(
          (table(y, i) + fraction * (table(y, i + 1) - table(y, i))) * kUnity);
    }
  }
  return gains;
}

struct SorvaneLscBody {
  void operator()(const zq::Range& halfRows) const {
    const int lastRow = gains[0].rows - 1;
    const float rowScale = static_cast<float>(lastRow) / static_cast<float>(image.rows / 2 - 1);
    for (int y = halfRows.start; y < halfRows.end; ++y) {
      const float v = static_cast<float>(y) * rowScale;
      const int i = static_cast<int>(v);
      const int weight = static_cast<int>((v - static_cast<float>(i)) * kUnity);
      for (int position = 0; position < 4; ++position) {
        const int16_t* above = gains[position].ptr<int16_t>(i);
        // On the last table row there is none below, so it is blended with itself.
        const int16_t* below = gains[position].ptr<int16_t>(std::min(i + 1, lastRow));
        // Position 3, for example, starts at row 2y + 1, column 1.
        int16_t* __restrict samples = image.ptr<int16_t>(2 * y + position / 2, position % 2);
        for (int x = 0, count = image.cols / 2; x < count; ++x) {
          // With weight 1024, gains 4096 and 8192 blend to 5120, or 1.25, and a sample of 1000
          // becomes 1250. The shifts round down, also for negative samples.
          const int gain = ((kUnity - weight) * above[x] + weight * below[x]) >> kGainBits;
          samples[2 * x] = saturateCast<int16_t>(gain * samples[2 * x] >> kGainBits);
        }
      }
    }
  }

  zq::Mat& image;
  std::array<zq::Mat, 4> gains;
};

}  // namespace

void SorvaneLensShading(zq::Mat image, const std::array<zq::Mat, 4>& tables) {
  const int hrows = image.rows / 2, hcols = image.cols / 2;
  const int lscrow = tables[0].rows, lsccol = tables[0].cols;
  // At least three entries a side also keep the divisors hcols - 1 and image.rows / 2 - 1 above
  // zero.
  ZQ_ASSERT(2 < lscrow && lscrow <= hrows);
  ZQ_ASSERT(2 < lsccol && lsccol <= hcols);
  ZQ_ASSERT((image.rows | image.cols) % 2 == 0);

  SorvaneLscBody body{image, {}};
  for (int position = 0; position < 4; ++position)
    body.gains[position] = SorvaneLscResample(tables[position], hcols);
  zq::parallel_for({0, hrows}, body);
}

}  // namespace zephyl
