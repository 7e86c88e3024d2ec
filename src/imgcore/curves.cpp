/*
 * Fills lookup tables with gamma and Gaussian curves and evaluates a monotone cubic. Both gamma
 * tables combine a straight toe with a power law and go through one sampling loop, which maps
 * index 0 to the top index onto 0 to 1. The cubic works in two stages: the constructor checks the
 * points and fixes a slope at each, and evaluation finds the interval around x and blends its two
 * end slopes.
 */
#include "imgcore/curves.h"

#include <algorithm>
#include <numbers>

#include "imgcore/error.h"

namespace zephyl {
namespace {

// Where the straight toe meets the power law, before and after coding.
constexpr double kLinearKnee = 0.0031308;
constexpr double kCodedKnee = 0.040449936;

double powerLaw(double x, double exponent) { return std::pow(x, exponent) * 1.055 - 0.055; }
// The line through the origin with this slope meets the power law at kLinearKnee, so coding has no
// jump there. An exponent of 1 / 2.4 gives about 0.04045 / 0.0031308 = 12.92.
double toeSlope(double exponent) { return powerLaw(kLinearKnee, exponent) / kLinearKnee; }

template <typename Curve>
void tabulate(uint16_t* table, int bits, Curve curve) {
  const int white = (1 << bits) - 1;
  for (int i = 0; i <= white; ++i) {
    // The cap keeps a curve value that rounds to just above 1 from exceeding the top code.
    const float y = std::min(static_cast<float>(curve(static_cast<double>(i) / white)), 1.0f);
    table[i] = saturateCast<uint16_t>(static_cast<float>(white) * y);
  }
}

}  // namespace

void calc_gamma_table(uint16_t* table, int bits, float gamma) {
  const double exponent = 1.0 / gamma;
  const double slope = toeSlope(exponent);
  tabulate(table, bits,
           [&](double x) { return x < kLinearKnee ? slope * x : powerLaw(x, exponent); });
}

void calc_degamma_table(uint16_t* table, int bits, float g) {
  const double slope = toeSlope(g);
  tabulate(table, bits, [&](double x) {
    return x < kCodedKnee ? x / slope : std::pow((x + 0.055) / 1.055, 1.0 / g);
  });
}

void calc_gauss_weight_table(float* table, int center, int variant, float sigma) {
  // Squaring a distance over sigma x sqrt(2) gives d² / (2 sigma²): one sigma from the centre the
  // weight is exp(-0.5), about 0.61.
  const auto width = static_cast<float>(sigma * std::numbers::sqrt2);
  for (int i = 0; i < 256; ++i) {
    // Comparing the two booleans picks the side: kGaussBelow falls where i < center, kGaussAbove
    // where it is not.
    const bool falls = variant == kGaussBothSides || (variant == kGaussBelow) == (i < center);
    table[i] = falls ? std::exp(-square(static_cast<float>(i - center) / width)) : 1.0f;
  }
}

MonotoneCurve::MonotoneCurve(std::span<const CurvePoint> points)
    : points_(points.begin(), points.end()), slopes_(points.size()) {
  ZVK_ASSERT(points.size() >= 2);
  const auto width = [&](size_t i) { return points[i + 1].x - points[i].x; };
  const auto secant = [&](size_t i) { return (points[i + 1].y - points[i].y) / width(i); };
  const size_t last = points.size() - 1;
  for (size_t i = 0; i < last; ++i) ZVK_ASSERT(width(i) > 0);

  slopes_[0] = secant(0);
  slopes_[last] = secant(last - 1);
  for (size_t i = 1; i < last; ++i) {
    // Skipping leaves the slope at its initial 0 and keeps a zero secant out of the divisions
    // below.
    if (secant(i - 1) * secant(i) <= 0) continue;  // a peak or a plateau stays level
    const double before = 2 * width(i) + width(i - 1);
    const double after = width(i) + 2 * width(i - 1);
    // A weighted harmonic mean leans to the flatter side and stays within three times either
    // secant, which prevents overshoot. Equal widths with secants 1 and 3 give 1.5, not 2.
    slopes_[i] = (before + after) / (before / secant(i - 1) + after / secant(i));
  }
}

double MonotoneCurve::operator()(double x) const {
  // Written as a negation so that a NaN also ends here. Past both checks x lies strictly inside,
  // so the search below returns neither the first point nor the end.
  if (!(x > points_.front().x)) return points_.front().y;
  if (x >= points_.back().x) return points_.back().y;
  const auto next = std::upper_bound(points_.begin(), points_.end(), x,
                                     [](double value, const CurvePoint& p) { return value < p.x; });
  const size_t i = next - points_.begin() - 1;
  const double width = next->x - points_[i].x;
  const double rise = next->y - points_[i].y;
  const double t = (x - points_[i].x) / width;
  // The departure from the straight line: it vanishes if both slopes equal the secant, and
  // otherwise makes the curve leave and arrive with the stored slopes.
  const double bend = (slopes_[i] * width - rise) * (1 - t) - (slopes_[i + 1] * width - rise) * t;
  return points_[i].y + t * (rise + (1 - t) * bend);
}

}  // namespace zephyl
