/*
 * Turns a few control points into a full lookup table. The points stay sorted in x, with both ends
 * in place before any other is added. Building the table solves for a slope at each point, then
 * walks codes and segments upwards together, once, and evaluates a cubic between neighbours; with
 * only the two ends it draws a line and solves nothing.
 */
#include "fusion/tone_curve.h"

#include <algorithm>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

constexpr int kSamePointTolerance = 3;

}  // namespace

ToneCurve::ToneCurve(int maxValue) : points_{{0, 0}, {maxValue, maxValue}}, maxValue_(maxValue) {}

size_t ToneCurve::add_point(int x, int y) {
  // The first point at or above x - 3 either stands for x or marks where x belongs: once 128 is
  // in, 130 finds it and changes nothing.
  auto place = std::ranges::lower_bound(points_, x - kSamePointTolerance, {}, &Point::x);
  if (place == points_.end() || place->x > x + kSamePointTolerance) {
    place = points_.insert(place, {x, y});
  }
  return static_cast<size_t>(place - points_.begin());
}

// The slopes at the points solve a tridiagonal system with 2 on the diagonal.
std::vector<double> ToneCurve::splineSlopes() const {
  const size_t last = points_.size() - 1;
  const auto width = [&](size_t k) { return static_cast<double>(points_[k + 1].x - points_[k].x); };
  const auto chord = [&](size_t k) { return (points_[k + 1].y - points_[k].y) / width(k); };

  std::vector<double> upper(last + 1);
  std::vector<double> slopes(last + 1);
  // No curvature at the first point means 2 * slope 0 + slope 1 = 3 * chord, here divided by 2.
  upper[0] = 0.5;
  slopes[0] = 1.5 * chord(0);
  for (size_t k = 1; k <= last; ++k) {
    double lambda = 1.0;
    double mu = 0.0;
    double rightSide = 3.0 * chord(k - 1);
    if (k < last) {
      lambda = width(k) / (width(k - 1) + width(k));
      mu = width(k - 1) / (width(k - 1) + width(k));
      rightSide = 3.0 * (lambda * chord(k - 1) + mu * chord(k));
    }
    // Stays above 1, as lambda is at most 1 and the entries of upper stay below 1, so it never
    // divides by zero.
    const double pivot = 2.0 - lambda * upper[k - 1];
    upper[k] = mu / pivot;
    slopes[k] = (rightSide - lambda * slopes[k - 1]) / pivot;
  }
  for (size_t k = last; k-- > 0;) slopes[k] -= upper[k] * slopes[k + 1];
  return slopes;
}

int ToneCurve::build_lut(uint16_t* table) const {
  const Point first = points_.front();
  const Point last = points_.back();
  const bool isLine = points_.size() == 2;
  const std::vector<double> slopes = isLine ? std::vector<double>{} : splineSlopes();

  size_t segment = 0;
  for (int i = 0; i <= maxValue_; ++i) {
    // The last point itself is answered here, so the segment search never passes the end.
    if (i < first.x || i >= last.x) {
      table[i] = static_cast<uint16_t>(std::clamp(i < first.x ? first.y : last.y, 0, 65535));
      continue;
    }
    while (points_[segment + 1].x < i) ++segment;
    const Point left = points_[segment];
    const Point right = points_[segment + 1];
    const double width = right.x - left.x;

    double y = 0.0;
    if (isLine) {
      y = left.y + (i - left.x) * ((right.y - left.y) / width);
    } else {
      const double a = (i - left.x) / width;
      const double b = 1.0 - a;
      y = left.y * (3 * b * b - 2 * b * b * b) + slopes[segment] * width * (b * b - b * b * b) +
          right.y * (3 * a * a - 2 * a * a * a) - slopes[segment + 1] * width * (a * a - a * a * a);
    }
    // The spline can overshoot its points, and a point may itself lie above maxValue.
    table[i] = static_cast<uint16_t>(std::clamp(saturateCast<int>(y), 0, maxValue_));
  }
  return 0;
}

}  // namespace zephyl
