// Corners worth tracking: the strongest of each cell of a grid, kept apart from one another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "raw/track_image.h"

namespace zephyl {

// The largest |xx - yy| or |2 xy| that cornerStrength can take without overflow.
inline constexpr int kCornerTermLimit = (1u << 31) / (217 + 145);

// Twice the smaller eigenvalue of the tensor (xx, xy; xy, yy). The square root in it is replaced by
// two straight lines.
constexpr int cornerStrength(int xx, int xy, int yy) {
  const int p = std::max(xx - yy, yy - xx);
  const int q = std::max(2 * xy, -2 * xy);
  const int larger = std::max(p, q);
  const int smaller = std::min(p, q);
  const int root = 53 * larger < 128 * smaller ? (217 * larger + 145 * smaller + 255) >> 8
                                               : larger + ((51 * smaller + 255) >> 8);
  return std::max(xx + yy - root, 0);
}

// The responses of `count` pixels of a row from the column sums of the gradients' products over
// three rows (xx, xy, yy); the sums begin one column to the left of the first pixel.
void calcMinEigenValieLine(const int* xx, const int* xy, const int* yy, int count,
                           int* __restrict responses);

struct Corner {
  int x;
  int y;
  int response;
};

struct CornerSearch {
  OvraRect area;  // clear of the image's outermost ring
  int columns;
  int rows;
  int picksPerCell;
  int radius;  // corners nearer than this compete for one place
};

// Fills `corners` from the front and returns how many there are, or nothing when the work area
// cannot be allocated. Once `corners` is full, stronger ones replace the weakest.
std::optional<int> calcHarrisMinEigenValue3x3(void* manager, const Gradients& gradients,
                                              const CornerSearch& search,
                                              std::span<Corner> corners);

}  // namespace zephyl
