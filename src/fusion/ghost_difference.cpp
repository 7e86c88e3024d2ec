/*
 * Measures how far a thumbnail lies from the reference and marks the differences that exceed a
 * limit set by the reference level. The get_diffMap functions produce the difference plane that
 * the get_hard_diffMap functions then test. Those differ only in the limit they hand to markAbove,
 * which tabulates it once per level.
 */
#include "fusion/ghost_difference.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "fusion/mask_ops.h"
#include "imgcore/parallel.h"

namespace zephyl {
namespace {

using zvk::Mat;

// Marks the differences above limitOf(reference).
template <class LimitOf>
Mat markAbove(const Mat& diff, const Mat& reference, LimitOf limitOf) {
  // Limits are kept as int, so one above 255 marks nothing and a negative one marks everything.
  std::array<int, 256> limits;
  for (int level = 0; level < 256; ++level) limits[level] = limitOf(level);

  Mat marks(diff.size(), zvk::k8UC1);
  zvk::forEachRow(diff.size(), [&](int y) {
    std::transform(diff.ptr(y), diff.ptr(y) + diff.cols, reference.ptr(y), marks.ptr(y),
                   [&](int difference, int level) { return difference > limits[level] ? 255 : 0; });
  });
  return marks;
}

// The allowance is slope / 256 of the reference, level below `darkLevel` and gone at the bright
// end.
Mat markAboveAllowance(const Mat& diff, const Mat& reference, int threshold, int darkLevel,
                       int slope) {
  return markAbove(diff, reference, [=](int level) {
    // With slope 16 the allowance is 15 at level 247, 8 at 248, 4 at 250 and 0 from 252 up. With
    // dark level 128 it stays at 8 for the darker levels.
    if (level > 252) return threshold;
    if (level > 247) return threshold + ((slope * (252 - level)) >> 3);
    return threshold + ((slope * std::max(level, darkLevel)) >> 8);
  });
}

// The comparison is made in double precision, where 1.1f lies just above 1.1 and so counts as
// amplified.
bool isAmplified(float gain) { return gain > 1.1; }

}  // namespace

Mat get_diffMap1(const Mat& frame, const Mat& reference, const OvraRect& crop) {
  return get_diffMap2(frame, reference, frame, crop);
}

Mat get_diffMap2(const Mat& frame, const Mat& reference, const Mat& plain, const OvraRect& crop) {
  Mat diff = zeroMask(frame.size());
  zvk::forEachRow(frame.size(), [&](int y) {
    // The rectangle's own border is left out too: sides 0 and 100 leave 1 to 98.
    if (y <= crop.top || y + 1 >= crop.bottom) return;
    const uint8_t* own = frame.ptr(y);
    const uint8_t* wanted = reference.ptr(y);
    const uint8_t* unmatched = plain.ptr(y);
    uint8_t* __restrict out = diff.ptr(y);
    const int end = std::min(crop.right - 1, frame.cols);
    for (int x = std::max(crop.left + 1, 0); x < end; ++x) {
      const auto difference = static_cast<uint8_t>(std::abs(wanted[x] - own[x]));
      out[x] = std::min(own[x], unmatched[x]) != 0 ? difference : 0;
    }
  });
  return diff;
}

Mat get_hard_diffMap(const Mat& diff, const Mat& reference, int threshold) {
  return markAbove(diff, reference,
                   [=](int level) { return threshold + (std::max(level, 128) >> 4); });
}

Mat get_hard_diffMap1(const Mat& diff, const Mat& reference, int threshold, float gain) {
  return markAboveAllowance(diff, reference, threshold, isAmplified(gain) ? 100 : 128, 16);
}

Mat get_hard_diffMap2(const Mat& diff, const Mat& reference, int threshold, float gain) {
  // For gain 3, threshold 10 and reference level 40 the limit is 8 + (8 * 64 >> 8) = 10; for gain
  // 1.4 it is 9.
  const int darkLevel = gain <= 1.5f ? 8 : gain <= 2.0f ? 16 : gain <= 2.5f ? 32 : 64;
  if (isAmplified(gain)) return markAboveAllowance(diff, reference, threshold - 2, darkLevel, 8);
  return markAboveAllowance(diff, reference, threshold, darkLevel, 16);
}

}  // namespace zephyl
