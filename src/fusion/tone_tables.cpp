#include "fusion/tone_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

constexpr float kToeSlope = 32.0f;

// Samples a curve from [0, 1] to [0, 1] at x = i / steps. Black stays black without asking the
// curve: for a gamma close to 1 the toe shrinks to the single point 0, where it is 0 / 0.
template <class Curve>
void sampleCurve(uint16_t* table, int bits, int steps, Curve curve) {
  const int white = (1 << bits) - 1;
  table[0] = 0;
  for (int i = 1; i <= white; ++i) {
    const float y = curve(static_cast<float>(i) / static_cast<float>(steps));
    table[i] = static_cast<uint16_t>(std::clamp(saturateCast<int>(y * white + 0.5f), 0, white));
  }
}

// Twice the x at which x^power meets the line of slope 32 through black.
float toeEnd(float power) { return 2.0f * std::pow(2.0f, 5.0f / (power - 1.0f)); }

void calc_darkening_table(uint16_t* table, int bits, float gamma) {
  const float toeY = toeEnd(gamma);
  const float toeX = std::pow(toeY, gamma);
  sampleCurve(table, bits, (1 << bits) - 1,
              [&](float x) { return x <= toeX ? toeY * x / toeX : std::pow(x, 1.0f / gamma); });
}

}  // namespace

float gammaOfStrength(int strength) {
  const double excess = strength < 0 ? 1.0 / (1.0 - 0.01 * strength) - 1.0 : 0.01 * strength;
  return std::clamp(static_cast<float>(excess) + 1.0f, 0.5f, 2.0f);
}

void calc_gamma_toe_table(uint16_t* table, int bits, float g) {
  const float power = 1.0f / g;
  const float toeX = toeEnd(power);
  const float toeY = std::pow(toeX, power);
  const float endSlope = power * std::pow(toeX, power - 1.0f);
  sampleCurve(table, bits, (1 << bits) - 1, [&](float x) {
    if (x > toeX) return std::pow(x, power);
    // The Hermite segment from black to the end of the toe.
    const float t = x / toeX;
    const float u = (toeX - x) / toeX;
    const double fromEnd = ((3.0f - 2.0f * t) * toeY - toeX * endSlope * u) * t * t;
    const double fromBlack = kToeSlope * toeX * t * u * u;
    return static_cast<float>(fromEnd + fromBlack);
  });
}

void calc_mid_tone_table(uint16_t* table, int bits, float gamma) {
  if (gamma > 1.00001f) {
    calc_gamma_toe_table(table, bits, gamma);
  } else if (gamma < 0.99999f) {
    calc_darkening_table(table, bits, gamma);
  } else {
    std::iota(table, table + (1 << bits), uint16_t{0});
  }
}

void calc_brightness_table(uint16_t* table, int bits, int strength) {
  constexpr double kLinearEnd = 0.018;
  const int size = 1 << bits;
  const auto power =
      static_cast<float>(strength < 0 ? 1.0 / (1.0 - 0.014 * strength) : 1.0 + 0.014 * strength);
  const auto slope = static_cast<float>(std::pow(float{kLinearEnd}, power) / kLinearEnd);
  sampleCurve(table, bits, size,
              [&](float x) { return x <= kLinearEnd ? slope * x : std::pow(x, power); });

  // Half a turn about mid-grey.
  std::reverse(table, table + size);
  for (int i = 0; i < size; ++i) table[i] = static_cast<uint16_t>(size - 1 - table[i]);
}

void calc_contrast_table(uint16_t* table, int bits, int strength) {
  const int size = 1 << bits;
  const int quarter = size / 4;
  const double amount = 0.005 * strength;
  for (int i = 0; i < size; ++i) {
    const bool lowerHalf = i < 2 * quarter;
    const int peak = lowerHalf ? quarter : 3 * quarter;
    const auto change = static_cast<int64_t>(amount * (quarter - std::abs(i - peak)));
    table[i] =
        static_cast<uint16_t>(std::clamp<int64_t>(lowerHalf ? i - change : i + change, 0, size));
  }
}

}  // namespace zephyl
