// The number formats of the pipeline's pixel loops.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imgcore/numeric.h"

namespace zephyl {

// From the first stage on, samples have 14 bits.
inline constexpr int kWorkingDepth = 14;

constexpr int whiteLevel(int bits) { return (1 << bits) - 1; }
inline constexpr int kWorkingWhite = whiteLevel(kWorkingDepth);

// Gains are Q10: 1024 is unity.
inline constexpr int kGainShift = 10;
inline constexpr int kUnityGain = 1 << kGainShift;
inline constexpr int kGainHalf = kUnityGain / 2;

template <typename T = int32_t>
T toQ10(float gain) {
  return saturateCast<T>(gain * kUnityGain + 0.5f);
}

// min(white, (sample x gain + rounding) >> 10) for any gain, in 32 bits: samples are first held to
// the smallest value that already comes out white.
class ClippedGain {
 public:
  ClippedGain(int32_t gain, int white, int rounding = 0)
      : gain_(std::clamp(gain, 0, (white + 1) << kGainShift)),
        limit_(safeDivide(static_cast<uint32_t>(white + 1) << kGainShift, gain_) + 1),
        rounding_(rounding),
        white_(white) {}

  uint16_t operator()(uint32_t sample) const {
    return std::min((std::min(sample, limit_) * gain_ + rounding_) >> kGainShift, white_);
  }

 private:
  uint32_t gain_, limit_, rounding_, white_;
};

// `inside` where an 8-bit mask is 255, `outside` where it is 0. Dividing by 256 darkens the result
// by 1/256, which the tuning allows for.
constexpr int blendByMask(int outside, int inside, int mask, int rounding = 0) {
  return (inside * mask + outside * (255 - mask) + rounding) >> 8;
}

}  // namespace zephyl
