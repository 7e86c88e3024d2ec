// The perspective mapping from the reference into another frame of the burst, as parts and as the
// matrix in which the pipeline stores it.
#pragma once

#include <array>
#include <vector>

namespace zephyl {

struct PointD {
  double x;
  double y;
};

// A point v goes to (A v + t) / (1 - p . v). The default is the identity.
struct Homography {
  static Homography fromParts(const double A[4], const double t[2], const double p[2]);
  void toParts(double outA[4], double outT[2], double outP[2]) const;

  double denominator(PointD v) const { return 1 - p[0] * v.x - p[1] * v.y; }
  PointD map(PointD v) const {
    const double d = denominator(v);
    return {(t[0] + A[0] * v.x + A[1] * v.y) / d, (t[1] + A[2] * v.x + A[3] * v.y) / d};
  }

  std::array<double, 4> A = {1, 0, 0, 1};  // row by row
  std::array<double, 2> t = {};
  std::array<double, 2> p = {};
};

// At least nine values, row by row: (A0, A1, t0; A2, A3, t1; -p0, -p1, 1).
using HomoMatrix = std::vector<double>;

void InitHomoMatrix(HomoMatrix& pHomoMatrix);
void CopyHomoMatrix(HomoMatrix& pHomoMatrix, const double A[4], const double t[2],
                    const double p[2]);

}  // namespace zephyl
