// A lookup table drawn through a few control points: a line through two, a natural cubic spline
// through more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zephyl {

class ToneCurve {
 public:
  // The identity on 0..maxValue, held by its two end points.
  explicit ToneCurve(int maxValue);

  // Returns the position, in the order of x, of the point that now stands for x. A point already
  // within 3 of x stands for it and keeps its own y.
  size_t add_point(int x, int y);

  // Writes maxValue + 1 entries and returns 0. Between the outer points the curve is held to
  // 0..maxValue; beyond them it repeats their y.
  int build_lut(uint16_t* table) const;

 private:
  struct Point {
    int x;
    int y;
  };

  std::vector<double> splineSlopes() const;

  std::vector<Point> points_;  // strictly increasing in x
  int maxValue_;
};

}  // namespace zephyl
