// Tone mapping as a gain: a small brightness image is tone-mapped, its ratio to the original is
// enlarged, and all three channels are multiplied by it. Colours and fine detail thus survive.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imgcore/mat.h"

namespace zephyl {

// Gains are Q7, in 16-bit planes.
inline constexpr int kGainShift = 7;
inline constexpr int kUnitGain = 1 << kGainShift;

// Leans towards the brightest channel, so that a saturated colour is not lifted into clipping.
constexpr int brightnessTimes8(int blue, int green, int red) {
  return blue + green + red + 5 * std::max(std::max(blue, green), red);
}

struct GainLimits {
  int lowest;
  int highest;
};

// gain = (decode[coded] << shift) / original within the limits, or unity where the original is 0.
// `coded` holds 10-bit values; all three planes have one size.
void fillGainMap(const zvk::Mat& coded, const zvk::Mat& original, const uint16_t* decode, int shift,
                 GainLimits limits, const zvk::Mat& gain);

enum class GainRounding { kDown, kNearest };

// Multiplies a 16-bit BGR image in place by a gain map of its size, up to 32767.
void applyGainMap(const zvk::Mat& gain, const zvk::Mat& bgr, GainRounding rounding);

}  // namespace zephyl
