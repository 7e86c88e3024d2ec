/*
 * Precomputes, for each 16-bit signed sample value, the result of a gain, a black level and a
 * clamp, and then maps a mosaic in place by lookup. The forward table subtracts black before the
 * gain; the inverse divides by the gain and adds black afterwards.
 */
#include "tilefusion/gain_lut.h"

#include <algorithm>
#include <cfloat>
#include <climits>

#include "imgcore/numeric.h"
#include "imgcore/zq_error.h"
#include "imgcore/zq_parallel.h"
#include "tilefusion/context.h"

namespace zephyl {

SorvaneGainLut::SorvaneGainLut(Direction direction, int black, const std::array<float, 3>& gains,
                               double scale, int outmin, int outmax) {
  constexpr int kEntries = 1 << 16;
  ZQ_ASSERT(outmin < outmax && SHRT_MIN <= outmin && outmax <= SHRT_MAX);
  // Equal gains share one table of 128 KiB instead of filling three.
  const bool equal =
      std::abs(gains[0] - gains[1]) <= FLT_EPSILON && std::abs(gains[0] - gains[2]) <= FLT_EPSILON;
  const int count = equal ? 1 : 3;
  tables_ = zvk::allocateBuffer<int16_t>(count * kEntries);

  const bool inverse = direction == kInverse;
  const int before = inverse ? 0 : black;
  const int after = inverse ? black : 0;
  for (int colour = 0; colour < count; ++colour) {
    const double gain = inverse ? 1 / (scale * gains[colour]) : scale * gains[colour];
    // Points at the entry for 0, so that negative samples index the table directly, down to
    // centre[-32768].
    int16_t* centre = &tables_[colour * kEntries - SHRT_MIN];
    for (int v = SHRT_MIN; v <= SHRT_MAX; ++v) {
      const int16_t mapped = saturateCast<int16_t>(std::nearbyint(gain * (v - before)) + after);
      centre[v] = static_cast<int16_t>(std::clamp<int>(mapped, outmin, outmax));
    }
    // Fills to the end, and later colours overwrite their part; a single table thus serves all.
    std::fill(centres_.begin() + colour, centres_.end(), centre);
  }
}

void SorvaneGainLut::apply(zq::Mat src) const {
  const int hrows = src.rows / 2, hcols = src.cols / 2;
  ZQ_ASSERT(hrows >= 2 && hcols >= 2);
  ZQ_ASSERT(hrows * 2 == src.rows);
  ZQ_ASSERT(hcols * 2 == src.cols);
  zq::parallel_for({0, src.rows}, [&](const zq::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const int16_t* left = table(y % 2 * 2);
      const int16_t* right = table(y % 2 * 2 + 1);
      auto* row = src.ptr<int16_t>(y);
      for (int x = 0; x < 2 * hcols; x += 2) {
        row[x] = left[row[x]];
        row[x + 1] = right[row[x + 1]];
      }
    }
  });
}

SorvaneGainLut makeNormalizingLut(int black, int white, const std::array<float, 3>& gains) {
  // With black 64, white 1023 and a gain of 1, 1023 maps to 16383, 64 to 0, and 0 to -1093: noise
  // below black keeps its sign.
  const double scale = static_cast<double>(kSorvaneWhite) / (white - black);
  return {SorvaneGainLut::kForward, black, gains, scale, -kSorvaneWhite, kSorvaneWhite};
}

}  // namespace zephyl
