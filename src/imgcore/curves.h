// Lookup tables: gamma pairs, Gaussian weights, and smooth curves through given points.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imgcore/numeric.h"

namespace zephyl {

// An sRGB-shaped curve with the exponent 1 / gamma over 2^bits entries, truncated.
void calc_gamma_table(uint16_t* table, int bits, float gamma);
// The inverse of calc_gamma_table(gamma) when g is 1 / gamma.
void calc_degamma_table(uint16_t* table, int bits, float g);

// The sides of the centre on which a Gaussian weight falls; it is 1 on the other.
enum GaussVariant : int { kGaussBelow = 0, kGaussBothSides = 1, kGaussAbove = 2 };

// 256 weights, one for each value of an 8-bit sample.
void calc_gauss_weight_table(float* table, int center, int variant, float sigma);

struct CurvePoint {
  double x, y;
};

// A smooth cubic through every point that never overshoots: between two neighbours it only rises,
// only falls or stays level, as they do (Fritsch and Butland). Level beyond the first and last.
class MonotoneCurve {
 public:
  // At least two points, with x strictly rising.
  explicit MonotoneCurve(std::span<const CurvePoint> points);

  double operator()(double x) const;

  // The values at 0 to size - 1, rounded to the nearest integer.
  template <typename T>
  std::vector<T> table(int size) const {
    std::vector<T> values(size);
    for (int i = 0; i < size; ++i) values[i] = roundCast<T>((*this)(i));
    return values;
  }

 private:
  std::vector<CurvePoint> points_;
  std::vector<double> slopes_;
};

}  // namespace zephyl
