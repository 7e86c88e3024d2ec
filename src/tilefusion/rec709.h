// The Rec.709 transfer function and its inverse, from 0 to 1, with a toe that meets the power law.
#pragma once

#include <cmath>

namespace zephyl {

inline constexpr double kRec709Knee = 0.018;
inline constexpr double kRec709ToeSlope = 4.513774668618915;

inline double rec709Encode(double x) {
  return x < kRec709Knee ? kRec709ToeSlope * x : 1.099 * std::pow(x, 0.45) - 0.099;
}

inline double rec709Decode(double x) {
  return x < kRec709ToeSlope * kRec709Knee ? x / kRec709ToeSlope
                                           : std::pow((x + 0.099) / 1.099, 1 / 0.45);
}

}  // namespace zephyl
