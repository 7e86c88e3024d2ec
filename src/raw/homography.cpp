/*
 * Converts the mapping between separate parts and the nine-value matrix.
 */
#include "raw/homography.h"

#include <algorithm>

#include "imgcore/error.h"

namespace zephyl {

Homography Homography::fromParts(const double A[4], const double t[2], const double p[2]) {
  return {{A[0], A[1], A[2], A[3]}, {t[0], t[1]}, {p[0], p[1]}};
}

void Homography::toParts(double outA[4], double outT[2], double outP[2]) const {
  std::ranges::copy(A, outA);
  std::ranges::copy(t, outT);
  std::ranges::copy(p, outP);
}

void InitHomoMatrix(HomoMatrix& pHomoMatrix) {
  ZVK_ASSERT(pHomoMatrix.size() >= 9);
  std::ranges::copy(std::array{1, 0, 0, 0, 1, 0, 0, 0, 1}, pHomoMatrix.begin());
}

void CopyHomoMatrix(HomoMatrix& pHomoMatrix, const double A[4], const double t[2],
                    const double p[2]) {
  ZVK_ASSERT(pHomoMatrix.size() >= 9);
  // p is negated because the denominator is 1 - p . v: the last row times (x, y, 1) then yields it
  // directly. Values after the ninth are left alone.
  std::ranges::copy(std::array{A[0], A[1], t[0], A[2], A[3], t[1], -p[0], -p[1], 1.0},
                    pHomoMatrix.begin());
}

}  // namespace zephyl
